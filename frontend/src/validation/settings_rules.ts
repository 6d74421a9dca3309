// Rule groups that look at the settings of single nodes and of the pool.
import { SUSPENDED_KINDS } from '../catalogue/palette';
import { setting_value } from '../catalogue/node_settings';
import { VALUE_FORMATS } from '../catalogue/node_settings_file';
import { compile_expression, parse_script, parse_user_functions, pretty_script_error, script_statement_kinds, script_variable_use, type DecodeTable } from '../compiler/kxel';
import type { TMapConfig } from '../model/model';
import { json_list, parse_json } from '../model/fields';
import { is_boundary, issue, label_of, type GraphView } from './graph';
import type { IRNode } from '../analysis/ir';
import type { ValidationIssue } from './issue';
import { union_columns, union_flow_list, union_missing_fields, union_overrides } from '../schema/union_mapping';
import { regex_problem } from '../compiler/regex_check';
import type { FilterCondition } from '../analysis/filter_conditions';
import { db_source_query, quoted_query_params, query_params, scan_custom_sql } from '../analysis/sql_params';

export const CREDENTIAL_KEYS = ['password', 'bearerToken', 'token', 'hmacSecret', 'authValue', 'keyPassphrase', 'smtpPass', 'apiKeyValue', 'oauth2ClientSecret', 'oauth2AccessToken'];
const CRED_HINT = 'Declare a secret in Environments (+ secret), set its value in the keychain, and write ${NAME} here: the value then stays out of the project and of the artifact.';
/** A credential value typed as it is, not a `${NAME}` reference. */
export const in_clear = (v: unknown) => typeof v === 'string' && v.trim() !== '' && !v.includes('${');

export function credentials_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const n of g.ir.nodes) {
    const keys = CREDENTIAL_KEYS.filter((k) => in_clear(n._uiRef.props?.[k]));
    if (keys.length > 0) res.push(issue(n, 'CREDENTIAL_IN_CLEAR', 'warning', `Credential written in clear (${keys.join(', ')}): it is saved in the project and in the artifact`, CRED_HINT));
  }
  for (const lane of g.ir.pool?.lanes ?? []) {
    for (const r of lane.resources ?? []) {
      const keys = CREDENTIAL_KEYS.filter((k) => in_clear(r.config?.[k]));
      if (keys.length > 0) {
        res.push(issue(null, 'CREDENTIAL_IN_CLEAR', 'warning', `Resource "${r.label}" of lane "${lane.label}": credential written in clear (${keys.join(', ')}): it is saved in the project and in the artifact`, CRED_HINT));
      }
    }
  }
  return res;
}

export function incompatible_rule(g: GraphView): ValidationIssue[] {
  return g.ir.nodes.filter((n) => n._uiRef.type === 'incompatible').map((n) =>
    issue(n, 'NODE_INCOMPATIBLE', 'error', `Node type "${String(n._uiRef.props?.originalType ?? '') || 'unknown'}" is not supported by this version of Kestrel Studio`,
      'Replace it with a supported node (or remove it), then reconnect its connections. The original data is kept until you delete the node.'));
}

export function suspended_rule(g: GraphView): ValidationIssue[] {
  return g.ir.nodes.filter((n) => SUSPENDED_KINDS[n._uiRef.type]).map((n) => {
    const product = SUSPENDED_KINDS[n._uiRef.type];
    return issue(n, 'NODE_SUSPENDED', 'error', `"${label_of(n)}": ${product} nodes are not available in this version — the node would neither publish nor consume`,
      `Remove the node or replace it (e.g. File Output, DB Sink, MQTT). ${product} will return in a later version`);
  });
}

const WHOLE = /^[+-]?\d+$/;

function collect_counter_names(v: unknown, out: Set<string>) {
  if (typeof v === 'string') {
    for (const m of v.matchAll(/next\(\s*["']([^"']*)["']\s*\)/g)) out.add(m[1].trim());
    for (const m of v.matchAll(/lane\.(\w+)\+\+/g)) out.add(m[1]);
  } else if (Array.isArray(v)) v.forEach((x) => collect_counter_names(x, out));
  else if (v && typeof v === 'object') Object.values(v).forEach((x) => collect_counter_names(x, out));
}

export function counters_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const lane of g.ir.pool?.lanes ?? []) {
    for (const v of (lane.variables ?? []).filter((x) => x.type === 'counter')) {
      const value = String(v.value ?? '').trim();
      if (value !== '' && !WHOLE.test(value)) {
        res.push(issue(null, 'COUNTER_BAD_START', 'error', `Counter "${v.name}" of lane "${lane.label}": the start value "${value}" is not a whole number`, 'Write a whole number (e.g. 1000), or leave it empty to start from 1.'));
      }
      const step = String(v.counterStep ?? '').trim();
      if (step !== '' && (!WHOLE.test(step) || parseInt(step, 10) === 0)) {
        res.push(issue(null, 'COUNTER_BAD_STEP', 'error', `Counter "${v.name}" of lane "${lane.label}": the step "${step}" must be a whole number other than 0`, 'Typical values: 1, 10, -1. Empty means 1.'));
      }
    }
  }
  const perLane = new Map<string, Map<string, IRNode[]>>();
  for (const n of g.ir.nodes) {
    const names = new Set<string>();
    collect_counter_names(n._uiRef.props, names);
    collect_counter_names(n._uiRef.config, names);
    const lane = perLane.get(n._uiRef.laneId) ?? perLane.set(n._uiRef.laneId, new Map()).get(n._uiRef.laneId)!;
    for (const name of names) (lane.get(name) ?? lane.set(name, []).get(name)!).push(n);
  }
  const flagged: ValidationIssue[] = [];
  for (const lane of perLane.values()) {
    for (const [name, nodes] of lane) {
      if (nodes.length < 2) continue;
      const who = nodes.map((n) => `"${label_of(n)}"`).join(', ');
      for (const n of nodes) {
        flagged.push(issue(n, 'COUNTER_SHARED_NAME', 'warning', `Counter "${name}" is advanced by ${who}: each node has its own sequence, so the numbers repeat`,
          'To share one sequence, generate the number once (e.g. after a Union, or before splitting the flow) and pass it on as a field. To keep separate sequences, give them different names or a prefix.'));
      }
    }
  }
  return [...res, ...flagged];
}

function decode_tables(g: GraphView): DecodeTable[] {
  return (g.ir.pool?.decodeTables ?? []) as DecodeTable[];
}

/** The regular expressions a condition's mode uses: its regex clauses', or its regex template's. */
function condition_patterns(c: FilterCondition): string[] {
  if (c.mode === 'visual') return (c.clauses ?? []).filter((x) => x.operator === 'regex').map((x) => x.value ?? '');
  if (c.mode === 'template' && c.templateId === 'str_regex') return [c.templateParams?.pattern ?? ''];
  return [];
}

export function filter_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  const functions = parse_user_functions(g.ir.pool?.userFunctions ?? []).functions;
  for (const n of g.ir.nodes.filter((x) => x._uiRef.type === 'filter')) {
    const f = (n._uiRef.config?.filter ?? {}) as { conditions?: Record<string, unknown>[]; execMode?: string };
    const conds = Array.isArray(f.conditions) ? f.conditions : [];
    for (const c of conds) {
      const cl = String(c.label ?? '');
      if (c.mode === 'code') {
        const code = String(c.code ?? '').trim();
        let problem: string | undefined;
        if (code === '') problem = 'the KXEL expression is empty';
        else {
          const r = compile_expression(code, { userFunctions: functions, decodeTables: decode_tables(g) });
          if (!r.ok) problem = r.error.message;
        }
        if (problem !== undefined) {
          res.push(issue(n, 'FILTER_CODE_INVALID', 'error', `Filter "${label_of(n)}", condition "${cl}": ${problem}`,
            'Code mode takes a boolean KXEL expression, e.g. amount > 100 && lower(country) == "it"'));
        }
      } else if (c.mode === 'template' && !c.templateId) {
        res.push(issue(n, 'FILTER_NO_TEMPLATE', 'error', `Filter "${label_of(n)}", condition "${cl}": no template selected`, 'Choose a template, or switch the condition to the visual builder'));
      }
      for (const pattern of condition_patterns(c as FilterCondition)) {
        const problem = regex_problem(pattern);
        if (problem === undefined) continue;
        res.push(issue(n, 'FILTER_REGEX_INVALID', 'error', `Filter "${label_of(n)}", condition "${cl}": invalid regex '${pattern}'`,
          `The run refuses the filter at start: ${problem}`));
      }
    }
    if (f.execMode === 'ordered_wait' && conds.length >= 2) {
      const reach = (port: string) => {
        const s = new Set<string>();
        for (const e of g.outgoing(n.id).filter((x) => x.sourcePort === port)) { s.add(e.target); for (const d of g.downstream(e.target)) s.add(d); }
        s.delete(n.id);
        return s;
      };
      conds.slice(0, -1).forEach((c, i) => {
        const mine = reach(String(c.id));
        const later = new Set<string>([...reach('reject'), ...conds.slice(i + 1).flatMap((x) => [...reach(String(x.id))])]);
        const shared = g.ir.nodes.filter((m) => mine.has(m.id) && later.has(m.id));
        if (shared.length === 0) return;
        res.push(issue(n, 'FILTER_ORDER_SHARED', 'warning',
          `Filter "${label_of(n)}": branch "${String(c.label ?? '')}" reaches ${shared.map((m) => `"${label_of(m)}"`).join(', ')}, also reached by a later branch or by reject — the ordered mode cannot wait for ${shared.length === 1 ? 'it' : 'them'}`,
          'Give each branch its own downstream nodes, or use the parallel mode'));
      });
    }
  }
  return res;
}

const KEYED_JOINS = new Set(['inner', 'left', 'right', 'full', 'semi', 'anti']);

/** The key fields of one side of a join: its single key, then its composite parts. */
export function join_key_fields(props: Record<string, unknown>, side: 'left' | 'right'): string[] {
  const single = String(props[side === 'left' ? 'leftKey' : 'rightKey'] ?? '').trim();
  const composite = json_list(props.compositeKeys) ?? [];
  return [single, ...composite.map((k) => String(k?.[side] ?? '').trim())].filter((name) => name !== '');
}

/** The fields known on a join's side: its input's, or the chosen Materialize dataset's. */
function join_side_fields(g: GraphView, n: IRNode, side: 'left' | 'right'): { fields: string[]; what: string } {
  const props = n._uiRef.props ?? {};
  if (side === 'right' && props.rightSource === 'materialize') {
    const name = String(props.materializeName ?? '').trim();
    const lane = g.ir.pool?.lanes.find((l) => l.id === n._uiRef.laneId);
    const v = lane?.variables.find((x) => x.type === 'materialize' && x.name === name);
    const mat = v ? g.byId.get('ln_' + v.value) : undefined;
    return { fields: (mat?.schema.input ?? []).map((f) => f.name), what: `the Materialize "${name}"` };
  }
  const port = side === 'left' ? 'input_left' : 'input_right';
  const e = g.incoming(n.id).find((x) => x.targetPort === port);
  return { fields: (e?.schema ?? []).map((f) => f.name), what: `the ${side} flow` };
}

export function join_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const n of g.ir.nodes.filter((x) => x._uiRef.type === 'join')) {
    const props = n._uiRef.props ?? {};
    const type = String(props.join_type ?? '').trim() || 'inner';
    if (!KEYED_JOINS.has(type)) continue;
    const keys = { left: join_key_fields(props, 'left'), right: join_key_fields(props, 'right') };
    if (keys.left.length === 0 && keys.right.length === 0) {
      res.push(issue(n, 'JOIN_NO_KEY', 'warning', `"${label_of(n)}": ${type.toUpperCase()} join without a key — every left row matches every right row`,
        'Choose the left and right key fields in the panel (for a cartesian product on purpose, choose CROSS)'));
      continue;
    }
    for (const side of ['left', 'right'] as const) {
      if (keys[side].length === 0) {
        res.push(issue(n, 'JOIN_KEY_MISSING', 'error', `"${label_of(n)}": the ${side} key is empty — no ${side} row has the key of the other side`,
          `Choose the ${side} key field in the panel`));
        continue;
      }
      const { fields, what } = join_side_fields(g, n, side);
      if (fields.length === 0) continue;
      for (const name of keys[side].filter((k) => !fields.includes(k))) {
        res.push(issue(n, 'JOIN_KEY_UNKNOWN', 'error', `"${label_of(n)}": the ${side} key "${name}" is not among the fields of ${what}`,
          `Fields of ${what}: ${fields.join(', ')}`));
      }
    }
  }
  return res;
}

/** What an Explode's start refuses besides its required settings, in the engine's words: a flow
 *  field source without an incoming flow. */
export function explode_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const n of g.ir.nodes.filter((x) => x._uiRef.type === 'explode')) {
    const source = String(n._uiRef.props?.explodeSource ?? '').trim() || 'materialize';
    if (source === 'flow_field' && g.incoming(n.id).length === 0) {
      res.push(issue(n, 'EXPLODE_NO_INPUT', 'error', `"${label_of(n)}": no connected input.`, 'Connect the flow whose field is exploded'));
    }
  }
  return res;
}

/** A File Output writing the value of a field, with no field to write or one that does not arrive:
 *  the run would write an empty line per row. */
export function file_output_field_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  const hint = 'Choose the field in "Field to write", or write the flow rows (a table or document format)';
  for (const n of g.ir.nodes.filter((x) => x._uiRef.type === 'sink_file')) {
    const props = n._uiRef.props ?? {};
    if (!VALUE_FORMATS.includes(setting_value('sink_file', 'format', props)) && props.writeMode2 !== 'raw_field') continue;
    const field = setting_value('sink_file', 'rawField', props).trim();
    if (field === '') {
      res.push(issue(n, 'FILE_OUTPUT_NO_FIELD', 'error', `"${label_of(n)}": "Value of a field" has no field to write`, hint));
      continue;
    }
    const fields = g.incoming(n.id).flatMap((e) => (e.schema ?? []).map((f) => f.name));
    if (fields.length > 0 && !fields.includes(field)) {
      res.push(issue(n, 'FILE_OUTPUT_NO_FIELD', 'error', `"${label_of(n)}": "Value of a field" writes the field "${field}", which does not arrive here: every row would be an empty line`,
        `${hint}. Incoming fields: ${[...new Set(fields)].join(', ')}`));
    }
  }
  return res;
}

/** A union whose "Field missing in a flow" is "error" while its flows' columns differ: the run refuses it. */
export function union_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const n of g.ir.nodes.filter((x) => x._uiRef.type === 'union')) {
    const props = n._uiRef.props ?? {};
    const into = g.incoming(n.id);
    if (into.length === 0) {
      res.push(issue(n, 'UNION_NO_FLOW', 'error', `"${label_of(n)}": no connected flow`, 'Connect the flows to merge to the handles on the left side of the node'));
      continue;
    }
    if (String(props.missingField ?? '') !== 'error') continue;
    const flows = union_flow_list(n._uiRef.config?.unionInputs, into.map((e) => e.targetPort), (h) => into.find((e) => e.targetPort === h)?.schema ?? []);
    const problem = union_missing_fields(union_columns(flows, union_overrides(props.unionOverrides)), flows);
    if (problem) res.push(issue(n, 'UNION_MISSING_FIELD', 'error', `"${label_of(n)}": ${problem}`, 'Give every flow the same fields, or choose "Write null" or "Omit" for a field missing in a flow'));
  }
  return res;
}

export function retry_catch_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const n of g.ir.nodes.filter((x) => !is_boundary(x))) {
    const stored = n._uiRef.config?.advanced?.onError;
    if ((stored === 'retry_handler' || stored === 'retry_catch') && !['source_db', 'sink_db', 'sink_ftp'].includes(n._uiRef.type) && g.incoming(n.id).length > 0) {
      res.push(issue(n, 'RETRY_NOT_APPLICABLE', 'warning', `Node "${label_of(n)}" has retry enabled but receives incoming data, which cannot be read twice — the retry is ignored`,
        'Retry applies to nodes without incoming data (sources) and to the database nodes. Choose "Error handler" or "Catch on node"'));
    }
    if (n.outputs.some((p) => p.id === 'catch') && !g.outgoing(n.id).some((e) => e.sourcePort === 'catch')) {
      res.push(issue(n, 'CATCH_NOT_CONNECTED', 'warning', `Node "${label_of(n)}" catches its errors but the catch handle is not connected — a failure will go to the lane's error handler`,
        'Connect the catch handle downstream, or choose "Error handler" as the error-handling mode'));
    }
  }
  return res;
}

export function mixed_types_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const n of g.ir.nodes) {
    const l = json_list(n._uiRef.props?.schemaAvvisi);
    if (!l || l.length === 0) continue;
    res.push(issue(n, 'SCHEMA_TIPO_AMBIGUO', 'warning', `"${label_of(n)}": type inferred from non-homogeneous values — ${l.map(String).join(' · ')}`,
      'Check the type in the mapping panel. If the declared type does not hold all values, at Run the non-convertible ones become NULL without error.'));
  }
  return res;
}

export function narrow_types_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const n of g.ir.nodes) {
    const tp = n._uiRef.props?.tipiDedotti;
    const os = n._uiRef.props?.outputSchema;
    if (typeof tp !== 'string' || typeof os !== 'string' || !tp.trim() || !os.trim()) continue;
    const inferred = parse_json(tp);
    const fields = json_list(os);
    if (!inferred || typeof inferred !== 'object' || Array.isArray(inferred) || !fields) continue;
    const entries: string[] = [];
    for (const f of fields) {
      if (!f?.name || !f.type) continue;
      const t = (inferred as Record<string, string>)[f.name as string];
      if (t === undefined) continue;
      const holds = f.type === t || f.type === 'string' || (f.type === 'decimal' && t === 'integer');
      if (!holds) entries.push(`${f.name}: declared ${f.type}, in the file it is ${t}`);
    }
    if (entries.length > 0) {
      res.push(issue(n, 'SCHEMA_TIPO_INCOMPATIBILE', 'error', `"${label_of(n)}": the declared type does not hold the file values — ${entries.join(' · ')}. At Run those fields become NULL, without error.`,
        'Fix the type in the mapping panel (or reload the sample from the file: the type is realigned to the data). The engine converts based on the declared type and, if the conversion fails, writes NULL instead of stopping.'));
    }
  }
  return res;
}

export function generator_input_rule(g: GraphView): ValidationIssue[] {
  return g.ir.nodes.filter((n) => n._uiRef.type === 'script' && n._uiRef.props?.sourceMode === 'genera' && g.incoming(n.id).length > 0).map((n) =>
    issue(n, 'SCRIPT_GENERATORE_CON_INGRESSO', 'error',
      `"${label_of(n)}" is configured as a generator, but still has an incoming connection: at Run it will behave as a transformer (one pass per row), not as a generator.`,
      'Turning off "Generate" mode hides the port but does NOT delete the edge already drawn: disconnect it, or set the node back to "From the flow" mode.'));
}

export function script_checks(g: GraphView, n: IRNode): ValidationIssue[] {
  if (n._uiRef.type !== 'script') return [];
  const props = n._uiRef.props ?? {};
  const code = String(props.code ?? '');
  const res: ValidationIssue[] = [];
  try {
    const parsed = parse_script(code);
    if (!parsed.ok) throw parsed.error;
    const kinds = script_statement_kinds(parsed.value);
    if (props.sourceMode === 'genera' && code.trim() !== '' && !kinds.has('Emit')) {
      res.push(issue(n, 'SCRIPT_GENERATOR_NO_EMIT', 'error', `"${label_of(n)}" generates rows but has no "emit": it will produce none`,
        'In "Generate" mode the working row does not come out on its own: rows come out only from "emit" instructions.'));
    }
    if (kinds.has('Reject') && String(props.hasReject ?? 'false') !== 'true') {
      res.push(issue(n, 'SCRIPT_REJECT_PORT_OFF', 'warning', `"${label_of(n)}" uses "reject" but the reject port is not active: discarded rows disappear`,
        'Activate the reject port in the node panel and connect it, or use "skip" if the rows should simply be discarded.'));
    }
    const use = script_variable_use(parsed.value);
    const lane = g.ir.pool?.lanes.find((l) => l.id === n._uiRef.laneId);
    const declared = new Set([
      ...(lane?.variables ?? []).map((v) => v.name),
      ...(g.ir.pool?.variables ?? []).filter((v) => v.type !== 'secret' && v.type !== 'materialize').map((v) => v.name),
    ]);
    for (const name of use.lette) {
      if (declared.has(name) || use.scritte.includes(name)) continue;
      res.push(issue(n, 'SCRIPT_LANE_VAR_UNDECLARED', 'warning',
        `"${label_of(n)}": var("${name}") is read but declared neither in the lane nor among the shared variables, nor assigned before — it will always be null`,
        `Declare "${name}" in the lane variables, or write it with var("${name}") = … before reading it. If it is a typo, fix the name.`));
    }
  } catch (e) {
    const text = e && typeof e === 'object' && 'line' in e ? pretty_script_error(e as never) : e instanceof Error ? e.message : String(e);
    res.push(issue(n, 'SCRIPT_PARSE_ERROR', 'error', `"${label_of(n)}": ${text}`,
      'The Run does not start until the body compiles. Instructions: let, assignment, if/else, repeat, for, emit, skip, reject, log, error.'));
  }
  return res;
}

const used_in = (text: string, name: string) => {
  const esc = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`(^|[^\\p{L}\\p{N}_."'])${esc}\\b(?!\\s*\\.)`, 'u').test(text);
};

export function tmap_order_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const n of g.ir.nodes.filter((x) => x._uiRef.type === 'tmap')) {
    const ts = (n._uiRef.config?.tmap as TMapConfig | undefined)?.transforms ?? [];
    if (ts.length < 2) continue;
    const entries: string[] = [];
    ts.forEach((t, i) => {
      for (const later of ts.slice(i + 1)) {
        if (later.outputName && used_in(t.expression ?? '', later.outputName)) entries.push(`"${t.outputName}" uses "${later.outputName}", which is defined later`);
      }
    });
    if (entries.length > 0) {
      res.push(issue(n, 'TMAP_ORDINE_TRASFORMAZIONI', 'warning', `"${label_of(n)}": ${entries.join('; ')} — at Run that value will be empty.`,
        'Transformations are computed in the order they are listed: one can only use those that come BEFORE. Move the cited one higher up.'));
    }
  }
  return res;
}

export function tmap_filter_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const n of g.ir.nodes.filter((x) => x._uiRef.type === 'tmap')) {
    const tm = n._uiRef.config?.tmap as TMapConfig | undefined;
    if (!tm) continue;
    const tnames = new Set((tm.transforms ?? []).map((t) => t.outputName).filter(Boolean));
    for (const o of tm.outputs) {
      const filter = String(o.filter ?? '');
      if (!filter.trim()) continue;
      const names = o.fields.map((f) => f.name).filter((x) => x && !tnames.has(x) && used_in(filter, x));
      if (names.length === 0) continue;
      res.push(issue(n, 'TMAP_FILTRO_SU_CAMPO_USCITA', 'warning',
        `"${label_of(n)}" — the output filter "${o.label ?? '?'}" uses ${names.map((x) => `"${x}"`).join(', ')}, which ${names.length === 1 ? 'is a field' : 'are fields'} of that same output: at Run it will be empty.`,
        'The filter is evaluated before the output row is built, so it reads only inputs and transformations. Move that value among the transformations (on the left): from there it is readable both by the filter and by the output fields.'));
    }
  }
  return res;
}

export function error_handler_checks(n: IRNode): ValidationIssue[] {
  if (n._uiRef.type !== 'error_handler') return [];
  const rules = json_list(n._uiRef.props?.rules);
  if (!rules) return [];
  const res: ValidationIssue[] = [];
  rules.forEach((r, i) => {
    if (r?.action === 'retry' || r?.action === 'skip') {
      res.push(issue(n, 'ERROR_RULE_LEGACY_ACTION', 'warning', `"${label_of(n)}": rule #${i + 1} uses action "${r.action}", no longer executable by the handler`,
        r.action === 'retry'
          ? 'Retry is configured on the node (Advanced → Error: "Retry"), because it applies only before the operation is committed. Here the rule behaves like "Emit".'
          : 'To let the node itself handle the error, set on the node Advanced → Error: "Catch on node". Here the rule behaves like "Emit".'));
    }
    if (r?.matchType === 'error_code') {
      res.push(issue(n, 'ERROR_RULE_CODE_UNAVAILABLE', 'warning', `"${label_of(n)}": rule #${i + 1} filters on the error code, which the engine does not populate yet`,
        'Node errors arrive as a message, not as a code: the rule will never match. Use "Node type is" or "Always".'));
    }
  });
  return res;
}

export function exclude_critical_check(n: IRNode): ValidationIssue[] {
  const a = n._uiRef.config?.advanced;
  if (a?.excludeFromErrorLog !== 'true' || a?.critical !== 'true') return [];
  return [issue(n, 'EXCLUDE_LOG_VS_CRITICAL', 'warning', `"${label_of(n)}": marked both as "exclude from log" and "Critical"`,
    'Safety wins: an error here interrupts the lane anyway and is logged in the panel (but it is not sent to error_out). Remove "Critical" to truly silence it.')];
}

/** What a DB Sink's start refuses besides its required settings: unreadable columns. */
export function db_node_checks(n: IRNode): ValidationIssue[] {
  if (n._uiRef.type !== 'sink_db' || readable_sink_columns(n._uiRef.props?.sinkColumns)) return [];
  return [issue(n, 'SINKDB_COLUMNS_UNREADABLE', 'error', "setting 'sinkColumns' cannot be read", 'The Mapping tab\'s columns are not a JSON list of columns, each with its dbColumn: import or add them again.')];
}

/** Whether the engine reads a DB Sink's column list: absent or blank, or a list of columns with their names. */
function readable_sink_columns(v: unknown): boolean {
  const list = typeof v === 'string' ? (v.trim() === '' ? [] : parse_json(v)) : v ?? [];
  return Array.isArray(list) && list.every((c) => c !== null && typeof c === 'object' && typeof (c as Record<string, unknown>).dbColumn === 'string');
}

export function db_source_checks(g: GraphView, n: IRNode): ValidationIssue[] {
  if (n._uiRef.type !== 'source_db') return [];
  const q = db_source_query(n._uiRef.props ?? {});
  const table = String(n._uiRef.props?.table ?? '').trim();
  const res: ValidationIssue[] = [];
  if (q !== '' && table !== '') {
    res.push(issue(n, 'QUERY_OVERRIDES_TABLE', 'warning', `"${label_of(n)}": table "${table}" is ignored, the custom SQL query runs`,
      'The engine runs the custom query and ignores schema, table, limit and ordering. Clear the query to go back to reading from the table.'));
  }
  for (const name of quoted_query_params(q)) {
    res.push(issue(n, 'QUERY_PARAM_QUOTED', 'error', `"${label_of(n)}": parameter \`\${${name}}\` is inside quotes`,
      `Write \`= \${${name}}\` without quotes: the value is bound, and the driver adds the quotes. With quotes the query would look for the string "?".`));
  }
  const inc = g.incoming(n.id);
  const fields: string[] = [];
  for (const e of inc) for (const f of g.byId.get(e.source)?.schema.output ?? []) if (!fields.includes(f.name)) fields.push(f.name);
  for (const name of query_params(q)) {
    if (fields.includes(name)) continue;
    if (inc.length === 0) {
      res.push(issue(n, 'QUERY_PARAM_UNKNOWN', 'error', `"${label_of(n)}": the query uses parameter \`\${${name}}\` but no flow reaches the node`,
        'Connect upstream the node that computes the parameter: its row configures the query'));
    } else {
      res.push(issue(n, 'QUERY_PARAM_UNKNOWN', 'error', `"${label_of(n)}": the query uses parameter \`\${${name}}\`, which is not among the incoming fields`,
        `Incoming fields: ${fields.length > 0 ? fields.join(', ') : '(none)'}`));
    }
  }
  return res;
}

const TX_DIALECTS = new Set(['postgresql', 'oracle', 'informix', 'odbc']);
const KNOWN_DIALECTS = new Set(['postgresql', 'mysql', 'sqlite', 'oracle', 'informix', 'odbc']);

function dialect_of(g: GraphView, n: IRNode): string | undefined {
  const lane = g.ir.pool?.lanes.find((l) => l.id === n._uiRef.laneId);
  const rid = n._uiRef.config?.resourceId;
  const r = lane?.resources.find((x) => x.id === rid);
  const d = r?.config?.dialect;
  return typeof d === 'string' ? d : undefined;
}

export function transactions_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  const groups = new Map<string, IRNode[]>();
  for (const n of g.ir.nodes.filter((x) => x._uiRef.type === 'sink_db' && String(x._uiRef.props?.transactionId ?? '') !== '')) {
    const txId = String(n._uiRef.props.transactionId);
    const lane = g.ir.pool?.lanes.find((l) => l.id === n._uiRef.laneId);
    if (!lane?.transactions.some((t) => t.id === txId)) {
      res.push(issue(n, 'TX_UNDECLARED', 'error', 'The transaction of this node does not exist in its lane', 'Choose a transaction of the lane in the node panel, or none'));
      continue;
    }
    const key = n._uiRef.laneId + '\u0000' + txId;
    (groups.get(key) ?? groups.set(key, []).get(key)!).push(n);
  }
  for (const [key, members] of groups) {
    const [laneId, txId] = key.split('\u0000');
    const tx = g.ir.pool.lanes.find((l) => l.id === laneId)!.transactions.find((t) => t.id === txId)!;
    const name = (tx.name as string) || tx.id;
    const mode = (tx.mode as string) || 'native';
    const firstRes = members[0]._uiRef.config?.resourceId;
    for (const m of members) {
      const rid = m._uiRef.config?.resourceId;
      const d = dialect_of(g, m);
      // A member without its DB resource is named by the resource's required rule.
      if (!rid) continue;
      if (d && KNOWN_DIALECTS.has(d) && !TX_DIALECTS.has(d)) {
        res.push(issue(m, 'TX_UNSUPPORTED_DIALECT', 'error', `Transactions are not available on ${d}: the run would stop with an error`, 'Remove the node from the transaction'));
      } else if (mode === 'xa' && d && KNOWN_DIALECTS.has(d) && d !== 'postgresql') {
        res.push(issue(m, 'TX_XA_UNSUPPORTED_DIALECT', 'error', `XA transaction "${name}": only PostgreSQL resources can take part (two-phase commit is not available on ${d})`, 'Use a native transaction with a single resource'));
      } else if (mode === 'native' && rid !== firstRes) {
        res.push(issue(m, 'TX_NATIVE_RESOURCE_MISMATCH', 'error', `Native transaction "${name}": all members must use the same resource`, 'Use the same resource, or an XA transaction (PostgreSQL only)'));
      }
    }
  }
  return res;
}

export function custom_sql_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const n of g.ir.nodes.filter((x) => x._uiRef.type === 'sink_db')) {
    const p = n._uiRef.props ?? {};
    const mode = String(p.customQueryMode ?? '');
    if (mode === '' || mode === 'none') continue;
    if (mode === 'bulk_sql') {
      res.push(issue(n, 'SINKDB_BULK_REMOVED', 'error', '"SQL bulk" is no longer available', 'Move the statement to the post-write SQL (Query tab) and set the query mode to Disabled'));
      continue;
    }
    const sql = String(p.customSql ?? '').trim();
    if (sql === '') continue;  // a required setting, named by its declaration
    if (mode === 'stored_proc' && dialect_of(g, n) === 'sqlite') res.push(issue(n, 'SINKDB_PROC_SQLITE', 'error', 'SQLite has no stored procedures', 'Use Parametrized SQL'));
    if (p.passthroughMasterDetail === 'true') {
      res.push(issue(n, 'SINKDB_CUSTOM_MASTER_DETAIL', 'error', 'Master-detail pass-through is not available with custom SQL', 'It needs the generated key of an INSERT: disable custom SQL or the pass-through'));
    }
    const scan = scan_custom_sql(sql);
    if (scan.quoted.length > 0) {
      const q = scan.quoted[0];
      res.push(issue(n, 'SINKDB_CUSTOM_QUOTED', 'error', `{${q}} is inside quotes in the custom SQL`, `Write {${q}} without quotes: the value is passed as a parameter`));
    }
    const spm = String(p.storedProcMode ?? 'per_row');
    if (mode === 'stored_proc' && (spm === 'once' || spm === 'per_batch') && (scan.fields.length === 0 || scan.fields.some((f) => f !== 'rows'))) {
      res.push(issue(n, 'SINKDB_PROC_BATCH_ROWS', 'error', 'Stored procedure once per batch: use only {rows}', 'The call receives the rows of the batch as JSON in {rows}, e.g. CALL load_rows({rows})'));
    }
  }
  return res;
}
