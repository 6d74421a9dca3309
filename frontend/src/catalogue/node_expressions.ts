// Where each node kind keeps the expressions and templates it evaluates on rows: one entry per
// setting, with what the setting's expressions read (its scope) and how a text is written into it.
// The plan compiler checks every one of them against its scope, the editors show that check as the
// user types, and a test puts every kind of mistake into every entry.

/** What the expressions of a setting read. */
export type ExpressionScopeKind =
  | 'input' // the fields of the main input (bare names)
  | 'join' // left.x and right.x
  | 'aggregate_output' // the groups an Aggregate writes
  | 'serializer' // the fields of the serializer's input handles
  | 'script' // the input's fields and those the script sets
  | 'tmap'; // input.x over the TMap's inputs

export interface ExpressionSlot {
  kind: string;
  /** The setting as messages and editors name it. */
  setting: string;
  /** 'kxel' an expression, 'script' a Script's lines, 'template' a text with {field} and ${VAR},
   *  'field' a field's name alone (a visual clause, a transformation's source). */
  syntax: 'kxel' | 'script' | 'template' | 'field';
  scope: ExpressionScopeKind;
  /** How an expression of the slot names an incoming field. */
  field: (name: string) => string;
  /** The node's props and config blocks with `text` in the slot, over a fresh node's, for a node
   *  that receives `incoming` (what an editor loads from its input, a TMap's input fields). */
  place: (text: string, incoming: IncomingField[]) => { props?: Record<string, string>; config?: Record<string, unknown> };
}

export interface IncomingField { name: string; type: string }

const bare = (name: string) => name;
const json = (v: unknown) => JSON.stringify(v);
const ONE_INPUT = [{ id: 'input', label: 'input' }];

export const EXPRESSION_SLOTS: readonly ExpressionSlot[] = [
  {
    kind: 'filter', setting: 'code condition', syntax: 'kxel', scope: 'input', field: bare,
    place: (code) => ({ config: { filter: { conditions: [{ id: 'c1', label: 'big', mode: 'code', code }] } } }),
  },
  {
    kind: 'filter', setting: 'visual clause', syntax: 'field', scope: 'input', field: bare,
    place: (field) => ({ config: { filter: { conditions: [{ id: 'c1', label: 'big', mode: 'visual', clauses: [{ id: 'k1', field, operator: '>', value: '15', logic: 'AND' }] }] } } }),
  },
  {
    kind: 'filter', setting: 'template condition', syntax: 'field', scope: 'input', field: bare,
    place: (field) => ({ config: { filter: { conditions: [{ id: 'c1', label: 'big', mode: 'template', templateId: 'num_greater', templateParams: { field, threshold: '15' } }] } } }),
  },
  {
    kind: 'transform', setting: 'expression', syntax: 'kxel', scope: 'input', field: bare,
    place: (expression) => ({ props: { transformFields: json([{ id: 'f1', output: 'out', type: 'any', presetId: 'expr', expression, enabled: true }]) } }),
  },
  {
    kind: 'transform', setting: 'transformation source', syntax: 'field', scope: 'input', field: bare,
    place: (source) => ({ props: { transformFields: json([{ id: 'f1', source, output: 'out', type: 'string', presetId: 'str_upper', params: {}, enabled: true }]) } }),
  },
  {
    kind: 'tmap', setting: 'output field', syntax: 'kxel', scope: 'tmap', field: (name) => `main.${name}`,
    place: (expression, incoming) => ({ config: { tmap: tmap_model(incoming, { fields: [{ id: 'o1', name: 'out', type: 'string', expression }] }) } }),
  },
  {
    kind: 'tmap', setting: 'output filter', syntax: 'kxel', scope: 'tmap', field: (name) => `main.${name}`,
    place: (filter, incoming) => ({ config: { tmap: tmap_model(incoming, { filter, fields: [{ id: 'o1', name: 'copy', type: 'string', expression: '"x"' }] }) } }),
  },
  {
    kind: 'tmap', setting: 'transform', syntax: 'kxel', scope: 'tmap', field: (name) => `main.${name}`,
    place: (expression, incoming) => ({
      config: { tmap: tmap_model(incoming, { transforms: [{ id: 't1', outputName: 'calc', outputType: 'string', expression }], fields: [{ id: 'o1', name: 'calc', type: 'string', expression: 'calc' }] }) },
    }),
  },
  {
    kind: 'join', setting: 'custom condition', syntax: 'kxel', scope: 'join', field: (name) => `left.${name}`,
    place: (customCondition) => ({ props: { join_type: 'custom', customCondition } }),
  },
  {
    kind: 'script', setting: 'code', syntax: 'script', scope: 'script', field: bare,
    place: (cond) => ({ props: { code: `if ${cond} {\n  flag = true\n}` } }),
  },
  {
    kind: 'json_serializer', setting: 'tree expression', syntax: 'kxel', scope: 'serializer', field: bare,
    place: (expr) => ({ props: { _treeNodes: json([{ id: 'n1', key: 'out', type: 'string', expr }]) }, config: { serializerInputs: ONE_INPUT, jsonSerializer: { inputs: { input: {} }, mappings: {} } } }),
  },
  {
    kind: 'json_serializer', setting: 'tree condition', syntax: 'kxel', scope: 'serializer', field: bare,
    place: (condition) => ({ props: { _treeNodes: json([{ id: 'n1', key: 'out', type: 'string', expr: '"x"', condition }]) }, config: { serializerInputs: ONE_INPUT, jsonSerializer: { inputs: { input: {} }, mappings: {} } } }),
  },
  {
    kind: 'json_serializer', setting: 'tree source field', syntax: 'field', scope: 'serializer', field: bare,
    place: (sourceField) => ({ props: { _treeNodes: json([{ id: 'n1', key: 'out', type: 'string', sourceHandle: 'input', sourceField }]) }, config: { serializerInputs: ONE_INPUT, jsonSerializer: { inputs: { input: {} }, mappings: {} } } }),
  },
  {
    kind: 'xml_serializer', setting: 'tree expression', syntax: 'kxel', scope: 'serializer', field: bare,
    place: (expr) => ({ props: { _treeNodes: json([{ id: 'n1', xmlName: 'out', kind: 'element', expr }]) }, config: { serializerInputs: ONE_INPUT, xmlSerializer: { inputs: { input: {} }, mappings: {} } } }),
  },
  {
    kind: 'xml_serializer', setting: 'tree source field', syntax: 'field', scope: 'serializer', field: bare,
    place: (sourceField) => ({ props: { _treeNodes: json([{ id: 'n1', xmlName: 'out', kind: 'element', sourceHandle: 'input', sourceField }]) }, config: { serializerInputs: ONE_INPUT, xmlSerializer: { inputs: { input: {} }, mappings: {} } } }),
  },
  {
    kind: 'aggregate', setting: 'function filter', syntax: 'kxel', scope: 'input', field: bare,
    place: (filter) => ({ props: { group_by: 'name', aggFunctions: json([{ fn: 'sum', field: 'amount', alias: 'total', filter }]) } }),
  },
  {
    kind: 'aggregate', setting: 'HAVING', syntax: 'kxel', scope: 'aggregate_output', field: bare,
    // Grouped by every incoming field, so that HAVING reads each of them.
    place: (having, incoming) => ({ props: { group_by: incoming.map((f) => f.name).join(', '), aggFunctions: json([{ fn: 'count', alias: 'n' }]), having } }),
  },
  {
    kind: 'window', setting: 'streak condition', syntax: 'kxel', scope: 'input', field: bare,
    place: (expr) => ({ props: { windows: json([{ fn: 'streak', outputField: 'run', expr }]) } }),
  },
  {
    kind: 'data_quality', setting: 'custom rule', syntax: 'kxel', scope: 'input', field: bare,
    place: (expression) => ({ props: { dqConfig: json({ rules: [{ id: 'r1', field: 'amount', checkType: 'custom', expression }] }) } }),
  },
  {
    kind: 'data_quality', setting: 'repair expression', syntax: 'kxel', scope: 'input', field: bare,
    place: (repairExpression) => ({ props: { dqConfig: json({ rules: [{ id: 'r1', field: 'amount', checkType: 'not_null', repair: 'expression', repairExpression }] }) } }),
  },
  {
    kind: 'log', setting: 'message template', syntax: 'template', scope: 'input', field: (name) => `{${name}}`,
    place: (logTemplate) => ({ props: { logTemplate } }),
  },
];

/** A TMap whose main input carries the incoming fields, as its editor loads them. */
function tmap_model(incoming: IncomingField[], o: { filter?: string; fields: Record<string, unknown>[]; transforms?: Record<string, unknown>[] }): Record<string, unknown> {
  return {
    inputs: [{ id: 'in_main', label: 'main', isMain: true, fields: incoming.map((f) => ({ id: 'm_' + f.name, name: f.name, type: f.type })) }],
    transforms: o.transforms ?? [],
    outputs: [{ id: 'out_1', label: 'out', fields: o.fields, ...(o.filter !== undefined ? { filter: o.filter } : {}) }],
  };
}

/** The slots of one kind. */
export const expression_slots = (kind: string): ExpressionSlot[] => EXPRESSION_SLOTS.filter((s) => s.kind === kind);
