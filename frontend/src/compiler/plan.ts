// The plan compiler: turns the designer's project (canvas nodes and edges of every lane, the pool,
// the environments) into the plan the engine runs. Synchronous; stops at the first problem with
// one error text. Nothing in the project is changed.
import { channel_key, find_bridge_partner } from '../catalogue/bridges';
import { compile_transform_fields, transform_field_warnings } from '../expressions/compile_transform_fields';
import { read_rows } from '../expressions/transform_field_rows';
import { profile_value } from '../model/environments';
import type { CanvasEdge, CanvasNode, Environments, Lane, NodeConfig, Pool, ProjectVariable, TMapConfig } from '../model/model';
import { dq_output_field, json_list, parse_json, type DqConfig } from '../model/fields';
import { incoming_fields } from '../schema/live_propagation';
import { union_run_columns } from '../schema/union_mapping';
import type { GraphIndex, PortFields } from '../schema/port_fields';
import { condition_to_kxel, template_param_problem, type FilterCondition } from '../analysis/filter_conditions';
import { node_settings, shown_default, written_defaults } from '../catalogue/node_settings';
import { holds } from '../catalogue/node_settings_types';
import { node_kind } from '../catalogue/palette';
import { compile_query_binds, is_starter_query } from '../analysis/sql_params';
import { bypass_disabled_nodes } from './bypass';
import { db_node_dialect, db_node_schema, sink_create_columns } from './db_table';
import {
  brace_reference_problems, check_decode_tables, compile_expression, parse_script, parse_user_functions, pretty_expr_error, pretty_script_error,
  scope_problems, script_problems, template_problems, unknown_field_message, walk_expr, write_json,
  type DecodeTable, type ExprNode, type ExprScope, type ScriptStmt, type ScopeProblem, type TypeEnvironment, type UserFunction,
} from './kxel';
import { aggregate_output_scope, input_scope, lane_variable_names, strip_row_prefix, join_scope, scope_graph, script_scope, serializer_scope, type ScopeGraph } from './expression_scope';
import { regex_problem } from './regex_check';
import { compile_tmap } from './tmap';

/** A refusal of the plan compiler; `nodeId` names the node whose settings were refused when that
 *  is another node than the one compiled (a filter pushed into its DB source). */
export class PlanCompileError extends Error {
  /** `setting`: the node's required setting whose emptiness the compiler refuses. */
  constructor(message: string, readonly nodeId?: string, readonly setting?: string) {
    super(message);
  }
}

const fail = (message: string, nodeId?: string): never => {
  throw new PlanCompileError(message, nodeId);
};

/** Refuses a node whose required setting is empty. */
const fail_required = (message: string, setting: string): never => {
  throw new PlanCompileError(message, undefined, setting);
};

export interface CompileOptions {
  forArtifact?: boolean;
  environments?: Environments;
}

type Obj = Record<string, unknown>;

export interface Plan {
  run_id: string;
  lanes: Obj[];
  bridges: Obj[];
}

/** A node's entry in its lane's plan. */
export interface NodePlan {
  node_id: string;
  node_type: string;
  label: string;
  config: Obj;
  spec: { version: 1; props: Obj; config: Obj; resource: Obj | null; resourceId: string };
}

const str = (v: unknown) => (v === undefined || v === null ? '' : String(v));
const CONFIGURABLE_TYPES = new Set(['string', 'number', 'boolean', 'json', 'object']);

export function runtime_configurable_variables(pool: Pool): string[] {
  return (pool.variables ?? []).filter((v) => v.configurable !== undefined && v.configurable !== null && CONFIGURABLE_TYPES.has(v.type)).map((v) => v.name);
}

/** Kahn's order within a lane; nodes on or behind a cycle follow in node order. */
export function order_lane_nodes(nodes: CanvasNode[], edges: CanvasEdge[]): CanvasNode[] {
  const ids = new Set(nodes.map((n) => n.id));
  const inner = edges.filter((e) => ids.has(e.source) && ids.has(e.target));
  const indeg = new Map(nodes.map((n) => [n.id, 0]));
  for (const e of inner) indeg.set(e.target, indeg.get(e.target)! + 1);
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const queue = nodes.filter((n) => indeg.get(n.id) === 0);
  const out: CanvasNode[] = [];
  while (queue.length > 0) {
    const n = queue.shift()!;
    out.push(n);
    for (const e of inner) {
      if (e.source !== n.id) continue;
      const d = indeg.get(e.target)! - 1;
      indeg.set(e.target, d);
      if (d === 0) queue.push(byId.get(e.target)!);
    }
  }
  for (const n of nodes) if (!out.includes(n)) out.push(n);
  return out;
}

export function substitute_shared_variables(config: Obj, map: Map<string, string>): Obj {
  const out: Obj = {};
  for (const [k, v] of Object.entries(config)) {
    out[k] = typeof v === 'string'
      ? v.replace(/\$\{([^}]+)\}/g, (m, name: string) => (map.has(name.trim()) ? map.get(name.trim())! : m))
      : v;
  }
  return out;
}

function leading_int(text: string): number {
  const m = /^\s*(-?\d+)/.exec(text);
  return m ? parseInt(m[1], 10) : NaN;
}

/** What every node of a plan compiles against: the user functions and decode tables, the
 *  shared-variable values substituted into resource settings, and the node and edge lists after
 *  the disabled-node bypass. */
export interface PlanContext {
  functions: UserFunction[];
  tables: DecodeTable[];
  substitution: Map<string, string>;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  /** The pool, for the variables an expression may read; without it variables are not checked. */
  pool?: Pool;
  /** The project's profiles, whose names count as variables too. */
  environments?: Environments;
  /** Takes the warnings of the node's expressions (fields known only at run time). */
  warn?: (message: string) => void;
  /** Port fields derived so far, shared by the nodes of one check of a graph without cycles. */
  fields?: Map<string, PortFields>;
  /** The nodes and edges indexed, for a check that derives the ports of many nodes. */
  index?: GraphIndex;
}

/** The graph the node's scopes are derived from. */
const graph_of = (ctx: PlanContext): ScopeGraph => ({ ...scope_graph(ctx.nodes, ctx.edges, ctx.pool, ctx.fields, ctx.environments), ...(ctx.index ? { index: ctx.index } : {}) });

/** A plan context with the pool lane whose nodes are compiled. */
export interface LaneContext extends PlanContext {
  lane: Lane | undefined;
}

interface ExprOptions {
  labels?: Map<string, string>;
  nodeId?: string;
  /** The incoming fields' types: arithmetic on a field of a type it never computes with is refused. */
  types?: TypeEnvironment;
  /** What the expression may read: a field, variable or type it does not have is refused. */
  scope?: ExprScope;
}

function expr_or(text: string, ctx: PlanContext, withTables: boolean, onError: (detail: string) => string, options: ExprOptions = {}): ExprNode {
  const r = compile_expression(text, {
    userFunctions: ctx.functions, ...(withTables ? { decodeTables: ctx.tables } : {}), ...(options.labels ? { labelToInputId: options.labels } : {}),
    ...(options.types ? { types: options.types } : {}), ...(options.scope ? { scope: options.scope } : {}),
  });
  if (!r.ok) fail(onError(pretty_expr_error(r.error)), options.nodeId);
  const tree = (r as { ok: true; value: ExprNode }).value;
  if (options.scope) warn_scope(ctx, text, tree, options.scope, onError);
  return tree;
}

/** Passes the warnings of an expression that compiles (names of fields known only at run time)
 *  to the context's listener. */
function warn_scope(ctx: PlanContext, text: string, tree: ExprNode, scope: ExprScope, onError: (detail: string) => string): void {
  if (!ctx.warn) return;
  for (const p of scope_problems(text, tree, scope)) if (p.severity === 'warning') ctx.warn(onError(p.message));
}

/** Refuses a scope's errors that a check outside compile_expression found (a template's names, a
 *  script's), and passes on its warnings. */
function scope_or(problems: ScopeProblem[], ctx: PlanContext, onError: (detail: string) => string, nodeId?: string): void {
  const error = problems.find((p) => p.severity === 'error');
  if (error) fail(onError(error.message), nodeId);
  for (const p of problems) ctx.warn?.(onError(p.message));
}

/** The scope of a node's expressions over its main input, derived once, when first asked. */
function lazy_scope(node: CanvasNode, ctx: PlanContext, make: (g: ScopeGraph, node: CanvasNode) => ExprScope = input_scope): () => ExprScope {
  let scope: ExprScope | undefined;
  return () => (scope ??= make(graph_of(ctx), node));
}

/** Refuses the first problem of a compiled tree in its scope (shown with a caret under it) and
 *  passes on the warnings. */
function checked(text: string, tree: ExprNode, scope: ExprScope, ctx: PlanContext, onError: (detail: string) => string, nodeId?: string): ExprNode {
  const problems = scope_problems(text, tree, scope).map((p) => ({ ...p, message: pretty_expr_error({ message: p.message, pos: p.pos, source: text }) }));
  scope_or(problems, ctx, onError, nodeId);
  return tree;
}

/** Filter conditions: visual and template conditions as they are, code conditions with their tree. */
export function compile_filter(node: CanvasNode, ctx: PlanContext): Obj {
  const f = (node.data.config.filter ?? {}) as Obj;
  const conds = Array.isArray(f.conditions) ? (f.conditions as Obj[]) : [];
  const label = node.data.label;
  const scope = lazy_scope(node, ctx);
  return {
    conditions: conds.map((c) => {
      const empty = template_param_problem(c as FilterCondition);
      const where = `Filter "${label}", condition "${str(c.label)}"`;
      if (empty) fail(`${where}: ${empty}`, node.id);
      if (c.mode !== 'code') {
        // A visual or template condition names its fields; the engine evaluates it itself.
        const text = condition_to_kxel(c as FilterCondition, f.caseSensitive !== false, str(f.nullBehavior) || 'exclude');
        const tree = text.trim() === '' ? undefined : compile_expression(text, { userFunctions: ctx.functions });
        if (tree?.ok) {
          const { types: _t, ...names } = scope();
          checked(text, tree.value, names, ctx, (d) => `${where}:\n${d}`, node.id);
        }
        return c;
      }
      const code = str(c.code).trim();
      if (code === '') fail(`${where}: the KXEL expression is empty`, node.id);
      const tree = expr_or(code, ctx, true, (d) => `${where}: not a valid KXEL expression (the old JavaScript code mode is no longer supported)\n${d}`, { nodeId: node.id });
      return { ...c, expr: checked(code, tree, scope(), ctx, (d) => `${where}:\n${d}`, node.id) };
    }),
    null_behavior: (f.nullBehavior as string) ?? 'exclude',
    case_sensitive: f.caseSensitive !== false,
    exec_mode: f.execMode === 'ordered_wait' ? 'ordered_wait' : 'parallel',
  };
}

function detect_filter_pushdown(node: CanvasNode, ctx: PlanContext): CanvasNode | undefined {
  if ((node.data.props.pushdown ?? 'auto') === 'off') return undefined;
  const out = ctx.edges.filter((e) => e.source === node.id && (e.sourceHandle || 'output') !== 'catch');
  if (out.length !== 1) return undefined;
  const target = ctx.nodes.find((n) => n.id === out[0].target);
  if (!target || target.data.type !== 'filter') return undefined;
  if (ctx.edges.filter((e) => e.target === target.id).length !== 1) return undefined;
  if (ctx.edges.some((e) => e.source === target.id && e.sourceHandle === 'reject')) return undefined;
  const conds = (target.data.config.filter as Obj | undefined)?.conditions;
  return Array.isArray(conds) && conds.length > 0 ? target : undefined;
}

export function file_source_fields(props: Obj): Obj[] {
  const format = str(props.format) || 'csv';
  if (!['csv', 'tsv', 'excel'].includes(format)) return [];
  const list = json_list(props.outputSchema);
  if (!list) return [];
  return list.filter((f) => f && typeof f.name === 'string' && f.name !== '').map((f) => ({
    name: f.name, physical: str(f.physicalName) || f.name, type: f.type, transform: str(f.transform),
  }));
}


function compile_serializer_tree(node: CanvasNode, inputIds: string[], kind: string, pathKey: string, ctx: PlanContext): Obj[] {
  const treeText = node.data.props._treeNodes;
  const label = node.data.label;
  const parsed = parse_json(treeText ?? '[]');
  const tree = Array.isArray(parsed) ? (parsed as Obj[]) : [];
  const labels = new Map<string, string>();
  const addHandles = (list: Obj[]) => {
    for (const n of list) {
      if (!n || typeof n !== 'object') continue;
      for (const h of [n.sourceHandle, n.iterHandle, ...(Array.isArray(n.sources) ? (n.sources as Obj[]).map((s) => s?.handle) : [])]) {
        if (typeof h === 'string' && h) labels.set(h, h);
      }
      if (Array.isArray(n.children)) addHandles(n.children as Obj[]);
    }
  };
  addHandles(tree);
  for (const id of inputIds) labels.set(id, id);
  const scope = serializer_scope(graph_of(ctx), node, [...labels.keys()]);
  const walk = (list: Obj[], parent: string): Obj[] => list.map((n) => {
    const name = str(n[pathKey]);
    const path = parent ? parent + '/' + name : name;
    const out: Obj = { ...n };
    const handle = str(n.sourceHandle);
    const source = str(n.sourceField);
    const fields = scope.inputs?.get(handle);
    if (source !== '' && fields && !fields.names.includes(source)) {
      const message = `${kind} "${label}", "${path}", source field: ${unknown_field_message(source, fields, [], handle)}`;
      if (fields.runtime) ctx.warn?.(message);
      else fail(message);
    }
    for (const [key, irKey, word] of [['expr', 'exprIr', 'expression'], ['condition', 'conditionIr', 'condition']] as const) {
      const text = strip_row_prefix(str(n[key]).trim());
      delete out[irKey];
      if (text === '') continue;
      out[irKey] = expr_or(text, ctx, false, (d) => `${kind} "${label}", "${path}", ${word}:\n${d}`, { labels, scope });
    }
    if (Array.isArray(n.children)) out.children = walk(n.children as Obj[], path);
    return out;
  });
  return walk(tree, '');
}

/** A field mapping the engine reads: empty, or a JSON list of entries whose names are texts and
 *  whose `include` is true or false. */
function readable_field_mapping(text: unknown): boolean {
  if (str(text).trim() === '') return true;
  const list = parse_json(text);
  const texts = ['sourceField', 'outputName', 'type', 'transform'];
  return Array.isArray(list) && list.every((e) => e && typeof e === 'object' && !Array.isArray(e)
    && texts.every((k) => (e as Obj)[k] === undefined || typeof (e as Obj)[k] === 'string')
    && ((e as Obj).include === undefined || typeof (e as Obj).include === 'boolean'));
}

function has_direct_ref(tree: ExprNode): boolean {
  let found = false;
  walk_expr(tree, (n) => { if (n.kind === 'DirectFieldRef') found = true; });
  return found;
}

function compile_dq(node: CanvasNode, ctx: PlanContext): Obj {
  const label = node.data.label;
  const scope = lazy_scope(node, ctx);
  const raw = node.data.props.dqConfig;
  const cfg = raw === undefined || raw === '' ? {} : parse_json(raw);
  if (!cfg || typeof cfg !== 'object' || Array.isArray(cfg)) fail(`Data Quality "${label}": unreadable configuration`);
  const c = cfg as Obj;
  const rules = (Array.isArray(c.rules) ? (c.rules as Obj[]) : []).map((r) => {
    const rl = str(r.label) || str(r.id);
    const repair = str(r.repair) || 'none';
    // Absent members run as the panel shows them.
    const out: Obj = {
      id: str(r.id), field: str(r.field), dimension: str(r.dimension) || 'completeness', label: str(r.label), severity: str(r.severity) || 'error',
      enabled: r.enabled !== false, check_type: str(r.checkType) || 'not_null',
      pattern: str(r.pattern), min: str(r.min), max: str(r.max), list: str(r.list),
      mat_name: str(r.matName), ref_field: str(r.refField), compare_field: str(r.compareField), compare_op: str(r.compareOp) || '>',
      repair, repair_default: str(r.repairDefault), repair_fields: str(r.repairFields),
      repair_field: repair === 'lookup_from_materialize' ? str(r.repairFileKey) || str(r.repairField) : str(r.repairField),
      repair_separator: r.repairSeparator === undefined ? ' ' : str(r.repairSeparator),
    };
    const detail = (d: string) => `Data Quality "${label}", rule "${rl}":\n${d}`;
    if (out.enabled && out.check_type === 'pattern') {
      const problem = regex_problem(str(r.pattern));
      if (problem) fail(`Data Quality "${label}", rule "${rl}": invalid regex '${str(r.pattern)}': ${problem}`);
    }
    if (r.checkType === 'custom') {
      const t = str(r.expression).trim();
      if (!t) fail(`Data Quality "${label}", rule "${rl}": the 'custom' check requires an expression.`);
      out.expression = expr_or(t, ctx, true, detail, { scope: scope() });
    }
    if (repair === 'expression') {
      const t = str(r.repairExpression).trim();
      if (!t) fail(`Data Quality "${label}", rule "${rl}": the 'expression' repair requires an expression.`);
      out.repair_expression = expr_or(t, ctx, true, detail, { scope: scope() });
    }
    if (repair === 'lookup_from_materialize') out.lookup_field = str(r.repairFileValue);
    if (repair === 'lookup_from_file') {
      fail(`Data Quality "${label}", rule "${rl}": file lookup is not supported. Load the file with source_file → materialize("my_table") and use "lookup_from_materialize".`);
    }
    return out;
  });
  const w = (c.weights ?? {}) as Obj;
  const th = (c.thresholds ?? {}) as Obj;
  return {
    rules,
    weights: { completeness: w.completeness ?? 0.3, conformity: w.conformity ?? 0.3, consistency: w.consistency ?? 0.2, accuracy: w.accuracy ?? 0.2 },
    thresholds: { valid: th.valid ?? 0.8, warning: th.warning ?? 0.6 },
    output_field: dq_output_field(c as unknown as DqConfig),
    show_original: c.showOriginal === true,
    score_before_repair: c.scoreBeforeRepair === true,
  };
}

/** LAG/LEAD's "Value if null" typed like its source field in the schema the window panel keeps
 *  (the incoming fields with their types): a number for integer and decimal fields, a flag for
 *  boolean ones, the text for the others and for fields of no known type. */
function typed_null_default(w: Obj, schemaText: unknown, label: string): unknown {
  const text = str(w.nullDefault);
  const t = text.trim();
  const source = (json_list(schemaText) ?? []).find((f) => f && f.name === str(w.field) && !str(f.id).startsWith('win_'));
  const type = str(source?.type);
  const refuse = (what: string) =>
    fail(`Window "${label}", field "${str(w.outputField)}": the value if null "${text}" is not ${what}, as the source field "${str(w.field)}" (${type}) holds`);
  if (type === 'integer') {
    if (!/^[+-]?\d+$/.test(t)) refuse('a whole number');
    return Number.isSafeInteger(Number(t)) ? Number(t) : BigInt(t);
  }
  if (type === 'decimal' || type === 'number') {
    if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(t)) refuse('a number');
    return Number(t);
  }
  if (type === 'boolean') {
    if (t !== 'true' && t !== 'false') refuse('true or false');
    return t === 'true';
  }
  return text;
}

function per_type(node: CanvasNode, ctx: PlanContext, lane: { nodePlanConfig: Obj }, resource: Obj | null): Obj {
  const type = node.data.type;
  const props = node.data.props ?? {};
  const config = node.data.config ?? {};
  const label = node.data.label;
  const scope = lazy_scope(node, ctx);
  const add: Obj = {};
  switch (type) {
    case 'source_db': {
      const q = str(props.query);
      if (/\$\{\s*[A-Za-z_][A-Za-z0-9_]*\s*\}/.test(q)) add.queryCompiled = compile_query_binds(q);
      const filter = detect_filter_pushdown(node, ctx);
      if (filter) {
        const f = compile_filter(filter, ctx);
        add.pushdown = { filter: (filter.data.config.displayName as string) || filter.data.label, conditions: f.conditions, null_behavior: f.null_behavior, case_sensitive: f.case_sensitive };
      }
      break;
    }
    case 'source_file':
      add.fields = file_source_fields(props);
      break;
    case 'sink_file': {
      // The engine refuses columns it cannot read at its start: the same refusal here, before the run.
      const text = str(props.fileColumns).trim();
      const columns = text === '' ? [] : parse_json(text);
      if (!Array.isArray(columns) || columns.some((c) => !c || typeof c !== 'object' || Array.isArray(c)))
        fail(`File Output "${label}": invalid field mapping: the columns are not a list of column objects`);
      // Without chosen columns a table's columns are the fields the designer shows arriving.
      if ((columns as unknown[]).length === 0) {
        const names = incoming_fields(ctx.nodes, ctx.edges, node.id).map((f) => f.name);
        if (names.length > 0) add.inputFields = names;
      }
      break;
    }
    case 'source_ftp':
      add.fields = file_source_fields({ ...props, format: str(props.fileFormat) || 'csv' })
        .filter((f) => !String(f.name).startsWith('_file') && f.name !== '_modified_at');
      break;
    case 'xml_parser': {
      const x = (config.xmlParser ?? {}) as Obj;
      Object.assign(add, {
        sourceField: str(x.sourceField), hasReject: x.hasReject === true, flows: x.flows ?? [],
        ignoreNamespaces: x.ignoreNamespaces !== false, trimText: x.trimText !== false, applyTypes: x.applyTypes !== false,
      });
      break;
    }
    case 'json_parser': {
      const x = (config.jsonParser ?? {}) as Obj;
      Object.assign(add, { sourceField: str(x.sourceField), hasReject: x.hasReject === true, flows: x.flows ?? [] });
      break;
    }
    case 'json_serializer': {
      const js = (config.jsonSerializer ?? {}) as Obj;
      const inputs = (js.inputs ?? {}) as Obj;
      Object.assign(add, {
        output_field: str(props.outputField) || 'content', pretty: props.pretty === 'true', envelope: str(props.envelope),
        null_default: props.nullDefault === undefined ? 'null' : str(props.nullDefault), on_error: str(props.onError) || 'reject',
        tree: compile_serializer_tree(node, Object.keys(inputs), 'JSON Serializer', 'key', ctx),
        mappings: js.mappings ?? {}, inputs, apply_types: props.applyTypes !== 'false',
      });
      break;
    }
    case 'xml_serializer': {
      const xs = (config.xmlSerializer ?? {}) as Obj;
      const legacy = parse_json(props.xmlStructure);
      Object.assign(add, {
        output_field: str(props.outputField) || 'xml_output', pretty: props.pretty === 'true', root_element: str(props.rootElement) || 'record',
        root_ns_prefix: str(props.rootNsPrefix), root_namespace: str(props.rootNamespace), namespaces: str(props.namespaces),
        xml_declaration: (props.xmlDeclaration ?? 'true') === 'true', encoding: str(props.encoding) || 'UTF-8',
        on_error: str(props.onError) || 'reject', validate: props.validateOutput === 'true',
        tree: compile_serializer_tree(node, Object.keys((xs.inputs ?? {}) as Obj), 'XML Serializer', 'xmlName', ctx),
        legacy: Array.isArray(legacy) ? legacy : [], mappings: xs.mappings ?? {},
      });
      break;
    }
    case 'join': {
      if ((str(props.join_type) || 'inner') !== 'custom') break;
      const t = str(props.customCondition).trim();
      if (!t) fail_required(`Join "${label}": the custom join condition is empty`, 'customCondition');
      const parsed = expr_or(t, ctx, true, (d) => `Join "${label}": the custom condition is not a valid KXEL expression\n${d}`, { labels: new Map([['left', 'left'], ['right', 'right']]) });
      const tree = checked(t, parsed, join_scope(graph_of(ctx), node), ctx, (d) => `Join "${label}", the custom condition:\n${d}`);
      if (has_direct_ref(tree)) fail(`Join "${label}": in the custom condition every field needs its side — left.field or right.field`);
      add.condition = tree;
      break;
    }
    case 'filter':
      Object.assign(add, compile_filter(node, ctx));
      break;
    case 'log': {
      const template = str(props.logTemplate);
      if (template.trim() !== '') scope_or(template_problems(template, scope()), ctx, (d) => `Log "${label}", the message template: ${d}`);
      break;
    }
    case 'sink_db':
      if (props.createIfNotExists === 'true' || props.dropAndCreate === 'true') {
        const columns = sink_create_columns(props.sinkColumns, incoming_fields(ctx.nodes, ctx.edges, node.id), db_node_dialect(props, resource));
        if (columns.length > 0) add.create_columns = columns;
      }
      break;
    case 'explode':
      if (!readable_field_mapping(props.explodeMapping)) fail(`Explode "${label}": unreadable field mapping`, node.id);
      break;
    case 'tmap':
      if (config.tmap) {
        try {
          Object.assign(add, compile_tmap(config.tmap as TMapConfig, ctx.functions, ctx.pool ? lane_variable_names(ctx.pool, node.data.laneId, ctx.nodes, ctx.environments) : undefined));
        } catch (e) {
          fail(`TMap "${label}": ${(e as Error).message}`);
        }
      }
      break;
    case 'transform': {
      const text = props.transformFields;
      if (text === undefined || text === '' ) break;
      if (!Array.isArray(parse_json(text))) fail(`Transform "${label}": unreadable fields configuration`);
      // The rows as the panel shows them (an older row's transformation, `enabled` absent: enabled).
      const rows = read_rows(text, []).rows;
      const result = compile_transform_fields(rows, ctx.functions, scope());
      if (result.errors.length > 0) fail(`Transform "${label}" — ${result.errors.length} error(s):\n` + result.errors.map((e) => '  • ' + e.message).join('\n'));
      for (const r of rows) if (r.enabled !== false) for (const w of transform_field_warnings(r, scope())) ctx.warn?.(`Transform "${label}": ${w}`);
      add.mode = props.unmappedFields === 'passthrough' ? 'add' : 'select';
      add.fields = result.compiled;
      break;
    }
    case 'script': {
      const r = parse_script(str(props.code));
      if (!r.ok) fail(`Script "${label}":\n  • ${pretty_script_error(r.error)}`);
      const body = (r as { ok: true; value: ScriptStmt[] }).value;
      scope_or(script_problems(body, script_scope(graph_of(ctx), node)), ctx, (d) => `Script "${label}":\n  • ${d}`);
      add.body = body;
      break;
    }
    case 'bridge_out':
      lane.nodePlanConfig = { bridge_id: channel_key(node) };
      break;
    case 'bridge_in': {
      const delivery = str(props.delivery);
      const t = leading_int(str(props.waitTimeoutSec ?? '0'));
      lane.nodePlanConfig = {
        bridge_id: channel_key(node),
        all_at_once: delivery === 'all' ? true : delivery !== '' ? false : props.syncMode === 'gate',
        timeout_sec: Number.isFinite(t) && t > 0 ? t : 0,
      };
      break;
    }
    case 'union': {
      if (props.unionMapping !== undefined && !Array.isArray(parse_json(props.unionMapping))) fail(`Union "${label}": unreadable field mapping`, node.id);
      const { flows, columns } = union_run_columns(node.id, { nodes: ctx.nodes, edges: ctx.edges });
      const ui = Array.isArray(config.unionInputs) ? (config.unionInputs as Obj[]) : [];
      const handle_labels: Obj = {};
      for (const f of flows) handle_labels[f.handle] = f.label;
      Object.assign(add, {
        mode: str(props.unionMode) || 'concat', fields: columns, missing_field: str(props.missingField) || 'null',
        add_source_field: props.addSourceField === 'true', source_field_name: str(props.sourceFieldName) || '_union_source',
        zip_mismatch: str(props.zipMismatch) || 'truncate', handle_labels,
      });
      lane.nodePlanConfig = { union_inputs: ui };
      break;
    }
    case 'pivot': {
      const mode = str(props.pivotMode) || 'pivot';
      if (mode === 'pivot') {
        if (!str(props.pivotField) || !str(props.valueField)) fail_required(`Pivot "${label}": pivot field and value field are required.`, str(props.pivotField) ? 'valueField' : 'pivotField');
        const nv = str(props.nullValue ?? shown_default('pivot', 'nullValue')).trim();
        if (nv !== '' && !/^-?\d+(\.\d+)?$/.test(nv) && nv !== 'true' && nv !== 'false') {
          console.warn(`[pivot "${label}"] empty cell value "${nv}" is text: if the pivot columns are numeric, downstream operations may fail.`);
        }
      } else if (mode === 'unpivot') {
        const cols = parse_json(props.unpivotColumns);
        if (!Array.isArray(cols) || cols.length === 0) fail_required(`Pivot "${label}": select at least one column to rotate (unpivot).`, 'unpivotColumns');
      } else {
        fail(`Pivot "${label}": unknown mode '${mode}'`);
      }
      break;
    }
    case 'data_quality':
      Object.assign(add, compile_dq(node, ctx));
      break;
    case 'aggregate': {
      const fns = parse_json(props.aggFunctions ?? '');
      // A blank text is no functions, as the engine reads it.
      if (str(props.aggFunctions).trim() !== '' && !Array.isArray(fns)) fail(`Aggregate "${label}": unreadable functions configuration`);
      const list = Array.isArray(fns) ? (fns as Obj[]) : [];
      if (list.length === 0) fail_required(`Aggregate "${label}": no aggregation function. Open the Mapping tab and add at least one.`, 'aggFunctions');
      const win = str(props.window);
      if (win !== '' && win !== 'none') {
        fail(`Aggregate "${label}": time windows are not supported by this node. Aggregate collapses rows into groups (GROUP BY) and materializes. For windows, use a dedicated node.`);
      }
      add.functions = list.map((f) => {
        const alias = str(f.alias).trim() || (str(f.field) ? `${f.fn}_${f.field}` : `${f.fn}_all`);
        const out: Obj = { field: str(f.field), fn: f.fn, alias, separator: f.separator === undefined ? ', ' : str(f.separator) };
        const ft = str(f.filter).trim();
        const detail = (d: string) => `Aggregate "${label}", the filter of "${str(f.alias) || str(f.fn)}":\n${d}`;
        if (ft) out.filter = expr_or(ft, ctx, true, detail, { scope: scope() });
        return out;
      });
      const having = str(props.having).trim();
      if (having) add.having = expr_or(having, ctx, true, (d) => `Aggregate "${label}", the HAVING clause:\n${d}`, { scope: aggregate_output_scope(graph_of(ctx), node) });
      break;
    }
    case 'window': {
      const ws = parse_json(props.windows ?? '');
      if (str(props.windows).trim() !== '' && !Array.isArray(ws)) fail(`Window "${label}": unreadable functions configuration`);
      const list = Array.isArray(ws) ? (ws as Obj[]) : [];
      if (list.length === 0) fail_required(`Window "${label}": no function configured. Open the Mapping tab and add at least one.`, 'windows');
      add.windows = list.map((w) => {
        // offset and n as the panel shows them when absent (the engine's gap of sessionize differs).
        const out: Obj = { fn: w.fn, field: str(w.field), output_field: str(w.outputField) || 'win_' + w.fn, offset: w.offset ?? 1, n: w.n ?? 3 };
        if (w.nullDefault !== undefined && w.nullDefault !== '') out.null_default = typed_null_default(w, props.outputSchema, label);
        if (w.fn === 'streak') {
          const t = str(w.expr).trim();
          if (!t) fail(`Window "${label}", field "${str(w.outputField)}": the streak function needs a condition (e.g. amount > 0)`);
          const detail = (d: string) => `Window "${label}", condition of "${str(w.outputField)}":\n${d}`;
          out.expr = expr_or(t, ctx, true, detail, { scope: scope() });
        }
        return out;
      });
      break;
    }
    default:
      break;
  }
  return add;
}

/** The placeholder refusal: every node of a kind this designer does not know, in node order. */
function placeholder_refusal(nodes: CanvasNode[]): string | null {
  const placeholders = nodes.filter((n) => n.data.type === 'incompatible');
  if (placeholders.length === 0) return null;
  const head = placeholders.length === 1
    ? 'A node is not supported by this version of Kestrel Studio — replace or remove it:'
    : `${placeholders.length} nodes are not supported by this version of Kestrel Studio — replace or remove them:`;
  const lines = placeholders.map((n) => `  • "${n.data.label}" (${str((n.data.incompatible as Obj | undefined)?.originalType) || 'unknown type'})`);
  return [head, ...lines].join('\n');
}

export function user_functions_refusal(errors: { name?: string; message: string }[]): string | null {
  if (errors.length === 0) return null;
  return `User functions — ${errors.length} error(s):\n` + errors.map((e) => `  • ${e.name ? e.name + ': ' : ''}${e.message}`).join('\n');
}

export function decode_tables_refusal(tables: DecodeTable[]): string | null {
  const dt = check_decode_tables(tables);
  if (dt.length === 0) return null;
  return `Decode tables — ${dt.length} error(s):\n` + dt.map((e) => `  • ${e.table ? e.table + ': ' : ''}${e.message}`).join('\n');
}

/** A refusal that names the node it is about. */
export interface NodeRefusal {
  nodeId: string;
  message: string;
}

/** The bridges of the plan, and the refusals of the bridge nodes: the first problem of every Bridge
 *  Out in node order, then every Bridge In without a partner. */
export function compile_bridges(nodes: CanvasNode[], pool: Pool): { bridges: Obj[]; refusals: NodeRefusal[] } {
  const laneLabel = (id: string) => pool.lanes.find((l) => l.id === id)?.label ?? id;
  const bridges: Obj[] = [];
  const refusals: NodeRefusal[] = [];
  const refuse = (n: CanvasNode, message: string) => refusals.push({ nodeId: n.id, message });
  for (const bo of nodes.filter((n) => n.data.type === 'bridge_out')) {
    const key = channel_key(bo);
    if (!key) { refuse(bo, `Bridge Out "${bo.data.label}": channel without a code — open its panel to recreate it`); continue; }
    const channel = str(bo.data.props.channelName) || key;
    const partners = nodes.filter((n) => n.data.type === 'bridge_in' && n.data.laneId !== bo.data.laneId && channel_key(n) === key);
    if (partners.length === 0) { refuse(bo, `Bridge "${channel}" (lane "${laneLabel(bo.data.laneId)}"): no Bridge In is linked to it — link one from its panel`); continue; }
    if (partners.length > 1) { refuse(bo, `Bridge "${channel}": ${partners.length} Bridge In nodes share this channel — the engine feeds only one`); continue; }
    const producers = nodes.filter((n) => n.data.type === 'bridge_out' && channel_key(n) === key);
    if (producers.length > 1) { refuse(bo, `Bridge "${channel}": ${producers.length} Bridge Out nodes share this channel — the engine feeds only one`); continue; }
    bridges.push({ bridge_id: key, source_lane: bo.data.laneId, source_node: bo.id, target_lane: partners[0].data.laneId, target_node: partners[0].id });
  }
  for (const bi of nodes.filter((n) => n.data.type === 'bridge_in')) {
    if (!find_bridge_partner(bi, nodes)) refuse(bi, `Bridge In "${bi.data.label}" (lane "${laneLabel(bi.data.laneId)}"): not linked to any Bridge Out — choose one in its panel`);
  }
  return { bridges, refusals };
}

/** Lane variables that hide a shared variable configurable at run time, for runs and artifacts alike. */
export function lane_variable_refusals(pool: Pool): string[] {
  const rtc = new Set(runtime_configurable_variables(pool));
  const out: string[] = [];
  for (const lane of pool.lanes) {
    for (const v of lane.variables ?? []) {
      if (rtc.has(v.name)) out.push(`Lane "${lane.label}": the lane variable "${v.name}" hides the shared variable configurable at run time. Rename one of the two.`);
    }
  }
  return out;
}

/** The values substituted for "${name}" in resource settings: every shared variable but the
 *  materialize and secret ones (and, for an artifact, the runtime-configurable ones), the active
 *  profile's value first. */
export function shared_substitution(pool: Pool, options: CompileOptions = {}): Map<string, string> {
  const configurable = options.forArtifact ? new Set(runtime_configurable_variables(pool)) : new Set<string>();
  const subst = new Map<string, string>();
  for (const v of pool.variables ?? []) {
    if (v.type === 'materialize' || v.type === 'secret' || configurable.has(v.name)) continue;
    subst.set(v.name, profile_value(options.environments, v.name) ?? str(v.value));
  }
  return subst;
}

/** A lane resource's settings as the run gets them: the config of the lane's resource with that
 *  id, its shared variables substituted; null when the lane has no such resource. */
export function lane_resource_settings(lane: Lane | undefined, resourceId: string, substitution: Map<string, string>): Obj | null {
  const res = resourceId ? lane?.resources.find((r) => r.id === resourceId) : undefined;
  return res ? substitute_shared_variables(res.config ?? {}, substitution) : null;
}

/** The same for a probe of the designer: the lane's resource as a run from the designer gets it. */
export function resource_run_settings(pool: Pool, environments: Environments | undefined, laneId: string, resourceId: string): Obj | null {
  return lane_resource_settings(pool.lanes.find((l) => l.id === laneId), resourceId, shared_substitution(pool, { environments }));
}

export function compile_plan(nodesIn: CanvasNode[], edgesIn: CanvasEdge[], pool: Pool, runId: string, options: CompileOptions = {}): Plan {
  return build_plan(nodesIn, edgesIn, pool, runId, options, null);
}

/** The plan a Preview runs: compiled as Run compiles it, but a node whose settings the compiler
 *  refuses stays in the plan without settings, its refusal beside it (node id → the text Run would
 *  stop with), so that only a preview that needs that node fails with it. A refusal of the whole
 *  plan (user functions, decode tables, lane variables) still throws. */
export function compile_preview_plan(nodesIn: CanvasNode[], edgesIn: CanvasEdge[], pool: Pool, runId: string, options: CompileOptions = {}): { plan: Plan; refusals: Record<string, string> } {
  const refusals = new Map<string, string>();
  const plan = build_plan(nodesIn, edgesIn, pool, runId, options, refusals);
  return { plan, refusals: Object.fromEntries(refusals) };
}

/** `refusals`: where the refusals of single nodes go instead of being thrown. */
function build_plan(nodesIn: CanvasNode[], edgesIn: CanvasEdge[], pool: Pool, runId: string, options: CompileOptions, refusals: Map<string, string> | null): Plan {
  const { nodes, edges } = bypass_disabled_nodes(nodesIn, edgesIn);
  const refuse = (message: string | null | undefined) => { if (message) fail(message); };
  const refuse_node = (nodeId: string, message: string | null | undefined) => {
    if (!message) return;
    if (!refusals) return fail(message);
    if (!refusals.has(nodeId)) refusals.set(nodeId, message);
  };

  if (refusals) for (const n of nodes) refuse_node(n.id, placeholder_refusal([n]));
  else refuse(placeholder_refusal(nodes));
  const uf = parse_user_functions(pool.userFunctions ?? []);
  refuse(user_functions_refusal(uf.errors));
  const tables = (pool.decodeTables ?? []) as DecodeTable[];
  refuse(decode_tables_refusal(tables));
  const bridged = compile_bridges(nodes, pool);
  for (const r of bridged.refusals) refuse_node(r.nodeId, r.message);
  const bridges = bridged.bridges;

  const laneIds: string[] = [];
  for (const n of nodes) if (n.data.laneId && !laneIds.includes(n.data.laneId)) laneIds.push(n.data.laneId);
  const substitution = shared_substitution(pool, options);
  refuse(lane_variable_refusals(pool)[0]);

  const ctx: PlanContext = { functions: uf.functions, tables, substitution, nodes, edges, pool, ...(options.environments ? { environments: options.environments } : {}) };
  const lanes = laneIds.map((laneId) => compile_lane(laneId, pool, { ...ctx, lane: pool.lanes.find((l) => l.id === laneId) }, options, refusals));
  return { run_id: runId, lanes, bridges };
}

/** A refused node's place in a preview's plan: its id, kind and label, no settings. */
function refused_entry(n: CanvasNode): NodePlan {
  return {
    node_id: n.id, node_type: n.data.type, label: str(n.data.config?.displayName) || n.data.label || n.data.type, config: {},
    spec: { version: 1, props: {}, config: {}, resource: null, resourceId: '' },
  };
}

function lane_variables(lane: Lane | undefined, pool: Pool, env: Environments | undefined) {
  const variables: Obj = {};
  const datasets: Obj[] = [];
  const counters: Obj[] = [];
  for (const v of pool.variables ?? []) {
    if (v.type === 'materialize') datasets.push({ name: v.name, node_id: v.value });
    else variables[v.name] = profile_value(env, v.name) ?? str(v.value);
  }
  for (const v of (lane?.variables ?? []) as ProjectVariable[]) {
    if (v.type === 'materialize') datasets.push({ name: v.name, node_id: v.value });
    else if (v.type === 'counter') {
      const stepText = str(v.counterStep).trim() || '1';
      const step = leading_int(stepText);
      counters.push({ name: v.name, step: Number.isFinite(step) && step !== 0 ? step : 1, reset: v.counterReset === 'session' ? 'session' : 'run' });
      const start = str(v.value).trim();
      if (start !== '') variables[v.name] = start;
    } else variables[v.name] = str(v.value);
  }
  return { variables, datasets, counters };
}

/** The variables a run gives the nodes of a lane: the shared ones (the active profile's value
 *  first), then the lane's own. Previews send them so that a path resolves as in the run. */
export function lane_run_variables(pool: Pool, laneId: string, env: Environments | undefined): Obj {
  return lane_variables(pool.lanes.find((l) => l.id === laneId), pool, env).variables;
}

/** Per kind, the props compiled into `config`: they leave `props`, so each setting reaches the
 *  engine once and its account of the props it did not read stays true. */
const COMPILED_INTO_CONFIG: Record<string, string[]> = {
  aggregate: ['aggFunctions', 'having'],
  join: ['customCondition'],
  transform: ['transformFields', 'unmappedFields'],
  union: ['unionMode', 'unionMapping', 'unionOverrides', 'missingField', 'addSourceField', 'sourceFieldName', 'zipMismatch'],
  window: ['windows'],
  data_quality: ['dqConfig'],
  source_file: ['outputSchema'],
};

/** The node's props as the engine reads them. A DB source whose query is still the starter text
 *  ("SELECT * FROM " and nothing after) has no query: it reads its table, as Detect does. A DB
 *  node's schema is the one its probes and card show (the node's, else its resource's). */
function compiled_props(n: CanvasNode, resource: Obj | null): Obj {
  const props: Obj = { ...written_defaults(n.data.type), ...n.data.props };
  for (const key of COMPILED_INTO_CONFIG[n.data.type] ?? []) delete props[key];
  if (n.data.type === 'source_db' && is_starter_query(str(props.query))) props.query = '';
  if (n.data.type === 'source_db' || n.data.type === 'sink_db') props.querySchema = db_node_schema(props, resource);
  return props;
}

/** Refuses a `${NAME}` of a setting the run fills in (a path, a URL) that names no variable of the
 *  node's lane (nor, where the run reads the row's fields too, a field of its input). */
function check_setting_references(n: CanvasNode, ctx: PlanContext): void {
  const props = n.data.props ?? {};
  const scope = lazy_scope(n, ctx);
  for (const d of node_settings(n.data.type)) {
    if (!d.refs || (d.refs.when && !holds(d.refs.when, props))) continue;
    const text = str(props[d.key]);
    if (!text.includes('${')) continue;
    const kind = node_kind(n.data.type)?.label ?? n.data.type;
    scope_or(brace_reference_problems(text, scope(), d.refs), ctx, (detail) => `${kind} "${n.data.label}", the setting "${d.key}": ${detail}`, n.id);
  }
}

/** One node's plan entry: its id, type and label, and the settings envelope the engine gets.
 *  Throws PlanCompileError with the compiler's text when the node's settings are refused. */
export function compile_node(n: CanvasNode, ctx: LaneContext): NodePlan {
  const cfg: NodeConfig = { ...(n.data.config ?? {}) };
  if (cfg.advanced) cfg.advanced = { ...cfg.advanced, maxRunSec: n.data.type === 'dir_watcher' ? '0' : str(cfg.advanced.timeoutSec) || '0' };
  const rid = str(cfg.resourceId);
  const resource = lane_resource_settings(ctx.lane, rid, ctx.substitution);
  const holder = { nodePlanConfig: {} as Obj };
  check_setting_references(n, ctx);
  Object.assign(cfg, per_type(n, ctx, holder, resource));
  return {
    node_id: n.id,
    node_type: n.data.type,
    label: str(n.data.config?.displayName) || n.data.label || n.data.type,
    config: holder.nodePlanConfig,
    spec: { version: 1, props: compiled_props(n, resource), config: cfg as Obj, resource, resourceId: rid },
  };
}

function compile_lane(laneId: string, pool: Pool, ctx: LaneContext, options: CompileOptions, refusals: Map<string, string> | null): Obj {
  const lane = ctx.lane;
  const { variables, datasets, counters } = lane_variables(lane, pool, options.environments);
  const members = ctx.nodes.filter((n) => n.data.laneId === laneId && n.data.type !== 'lane_start' && n.data.type !== 'lane_end');
  const ordered = order_lane_nodes(members, ctx.edges);
  const ids = new Set(members.map((n) => n.id));
  const planEdges = ctx.edges.filter((e) => ids.has(e.source) && ids.has(e.target)).map((e) => ({
    edge_id: e.id, source_node: e.source, target_node: e.target, source_handle: e.sourceHandle || 'output', target_handle: e.targetHandle || 'input',
  }));
  const out: Obj = {
    lane_id: laneId,
    label: lane?.label ?? laneId,
    nodes: ordered.map((n) => {
      if (!refusals) return compile_node(n, ctx);
      if (refusals.has(n.id)) return refused_entry(n);
      try {
        return compile_node(n, ctx);
      } catch (e) {
        if (!(e instanceof PlanCompileError)) throw e;
        refusals.set(n.id, e.message);
        return refused_entry(n);
      }
    }),
    edges: planEdges,
    variables,
    transactions: (lane?.transactions ?? []).map((t) => ({ id: t.id, name: t.name, mode: t.mode })),
    datasets,
  };
  if (counters.length > 0) out.counters = counters;
  return out;
}

/** The plan as JSON text for `engine_run`; big integers keep their digits. */
export function plan_json(plan: Plan): string {
  return write_json(plan);
}
