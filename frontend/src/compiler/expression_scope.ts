// What the expressions of a node may read, from the one derivation of port fields: the fields of
// its input ports (with their types) and the variables of its lane. The plan compiler refuses an
// expression that reads anything else; the editors show the same check as the user types.
import type { CanvasEdge, CanvasNode, Environments, Pool } from '../model/model';
import type { SchemaField } from '../model/fields';
import { handle_state, incoming_state, materialize_fields, output_fields, upstream_state, type FieldGraph, type PortFields } from '../schema/port_fields';
import { shown_default } from '../catalogue/node_settings';
import type { ExpressionScopeKind } from '../catalogue/node_expressions';
import type { TMapConfig } from '../model/model';
import {
  compile_expression, fields_type_environment, parse_script, pretty_expr_error, pretty_script_error, scope_problems, script_problems, template_problems,
  unknown_field_message, type ExprScope, type FieldSet, type ScopeProblem, type TypeEnvironment, type UserFunction,
} from './kxel';

const str = (v: unknown) => (v === undefined || v === null ? '' : String(v));

/** A port's fields as a scope part: where the run may add fields of its own, an unknown name is
 *  only a warning. */
export const field_set = (state: PortFields): FieldSet =>
  ({ names: state.fields.map((f) => f.name), ...(state.runtime || state.more ? { runtime: true } : {}) });

/** The variables a node of the lane may read with var("X"): the pool's (each environment gives
 *  them their values), those an environment profile names, and the lane's, but the Materialize
 *  datasets, and those a Script of the lane sets. */
export function lane_variable_names(pool: Pool, laneId: string | undefined, nodes: CanvasNode[], environments?: Environments): string[] {
  const out = new Set<string>();
  for (const v of pool.variables ?? []) if (v.type !== 'materialize') out.add(v.name);
  for (const values of Object.values(environments?.profiles ?? {})) for (const name of Object.keys(values ?? {})) out.add(name);
  for (const v of pool.lanes.find((l) => l.id === laneId)?.variables ?? []) if (v.type !== 'materialize') out.add(v.name);
  for (const n of nodes) {
    if (n.data.type !== 'script' || n.data.laneId !== laneId) continue;
    for (const line of str(n.data.props.code).split('\n')) {
      const m = /^\s*var\(\s*(["'])(.*?)\1\s*\)\s*=(?!=)/.exec(line);
      if (m) out.add(m[2]);
    }
  }
  return [...out];
}

/** The variables part of a node's scope: none (nothing checked) without the pool. */
const variables_of = (g: ScopeGraph, node: CanvasNode): { variables?: string[] } =>
  g.pool ? { variables: lane_variable_names(g.pool, node.data.laneId, g.nodes, g.environments) } : {};

/** A field list's scope part and types; undefined (nothing checked) for a node nothing feeds. */
function from_state(state: PortFields | undefined): { set?: FieldSet; types?: TypeEnvironment } {
  if (!state) return {};
  return { set: field_set(state), types: fields_type_environment(state.fields) };
}

const fed = (edges: CanvasEdge[], nodeId: string, handle?: string) =>
  edges.some((e) => e.target === nodeId && (handle === undefined || (e.targetHandle || 'input') === handle));

/** The fields arriving at the node's main input; undefined when nothing feeds it. Fields pushed
 *  into the node stand for its input, but where the port feeding it adds fields only the run knows
 *  (a webhook's body), so may the pushed list. */
function main_input(g: FieldGraph, node: CanvasNode): PortFields | undefined {
  const own = node.data.props.incomingSchema;
  const feeding = fed(g.edges, node.id);
  if (!feeding && (own === undefined || own === '' || own === '[]')) return undefined;
  const state = incoming_state(g, node.id);
  if (state.runtime || state.more || !feeding) return state;
  const upstream = upstream_state(g, node.id);
  return upstream.runtime || upstream.more ? { ...state, more: true } : state;
}

/** The rows an Aggregate, Window or Pivot reads: its input, or its Materialize dataset. */
function analytic_source(g: FieldGraph, node: CanvasNode): PortFields | undefined {
  const p = (k: string) => str(node.data.props[k] ?? shown_default(node.data.type, k, node.data.props));
  if (p('dataSource') === 'materialize') {
    const fields = materialize_fields(g.nodes, g.pool, node.id, p('materializeName'));
    return fields.length > 0 ? { fields } : undefined;
  }
  return main_input(g, node);
}

export interface ScopeGraph extends FieldGraph {
  pool?: Pool;
  /** The project's profiles: a name one of them gives a value counts as a variable. */
  environments?: Environments;
}

/** The scope of a node's expressions over its main input (Filter, Transform, Script, Data Quality,
 *  Log, Aggregate filters, Window conditions). */
export function input_scope(g: ScopeGraph, node: CanvasNode): ExprScope {
  const { set, types } = from_state(node.data.type === 'aggregate' || node.data.type === 'window' ? analytic_source(g, node) : main_input(g, node));
  return { ...(set ? { fields: set } : {}), ...(types ? { types } : {}), ...variables_of(g, node) };
}

/** A HAVING clause reads the groups an Aggregate writes. */
export function aggregate_output_scope(g: ScopeGraph, node: CanvasNode): ExprScope {
  const source = analytic_source(g, node);
  const out = output_fields(g, node.id, 'output');
  const { set, types } = source ? from_state(out) : {};
  return { ...(set ? { fields: set } : {}), ...(types ? { types } : {}), ...variables_of(g, node) };
}

/** A Join's custom condition: left.x and right.x, each side from its port (the right one from the
 *  Materialize dataset when it reads one). */
export function join_scope(g: ScopeGraph, node: CanvasNode): ExprScope {
  const inputs = new Map<string, FieldSet>();
  const typed = new Map<string, TypeEnvironment>();
  const side = (name: string, state: PortFields | undefined) => {
    if (!state) return;
    inputs.set(name, field_set(state));
    typed.set(name, fields_type_environment(state.fields));
  };
  side('left', fed(g.edges, node.id, 'input_left') ? handle_state(g, node.id, 'input_left') : undefined);
  const materialize = str(node.data.props.rightSource) === 'materialize';
  if (materialize) {
    const fields = materialize_fields(g.nodes, g.pool, node.id, str(node.data.props.materializeName));
    side('right', fields.length > 0 ? { fields } : undefined);
  } else side('right', fed(g.edges, node.id, 'input_right') ? handle_state(g, node.id, 'input_right') : undefined);
  return {
    inputs,
    types: { field: () => undefined, qualified: (input, name) => typed.get(input)?.field(name) },
    ...variables_of(g, node),
  };
}

/** A serializer tree's text as the run reads it: `row.x` is the row's own field x. */
export function strip_row_prefix(text: string): string {
  return text.replace(/\brow\.([\p{L}_][\p{L}\p{N}_]*)/gu, '$1');
}

/** A serializer's tree: each input handle's fields by its handle, and a bare name (row.x) among
 *  the fields of all of them, as the run resolves it. */
export function serializer_scope(g: ScopeGraph, node: CanvasNode, handles: string[]): ExprScope {
  const inputs = new Map<string, FieldSet>();
  const all: SchemaField[] = [];
  let runtime = false;
  const into = g.edges.filter((e) => e.target === node.id).map((e) => e.targetHandle || 'input');
  for (const h of new Set([...handles, ...into])) {
    if (!into.includes(h)) continue;
    const state = handle_state(g, node.id, h);
    inputs.set(h, field_set(state));
    all.push(...state.fields);
    runtime ||= state.runtime === true || state.more === true;
  }
  const variables = variables_of(g, node);
  if (into.length === 0) return variables;
  return { fields: { names: [...new Set(all.map((f) => f.name))], ...(runtime ? { runtime: true } : {}) }, inputs, types: fields_type_environment(all), ...variables };
}

/** A Script reads its input's fields and those it sets itself (in any line: a branch may set one
 *  that a later line reads). */
export function script_scope(g: ScopeGraph, node: CanvasNode): ExprScope {
  const base = input_scope(g, node);
  const generator = str(node.data.props.sourceMode) === 'genera';
  const parsed = parse_script(str(node.data.props.code));
  const assigned = new Set<string>();
  if (parsed.ok) {
    const walk = (list: typeof parsed.value) => {
      for (const s of list) {
        if (s.kind === 'Assign') assigned.add(s.field);
        if (s.kind === 'If') { walk(s.then); walk(s.else); }
        if (s.kind === 'Repeat' || s.kind === 'For') walk(s.body);
      }
    };
    walk(parsed.value);
  }
  const fields: FieldSet | undefined = generator ? { names: [] } : base.fields;
  return { ...base, ...(fields ? { fields } : {}), names: [...assigned] };
}

/** The scope a node of the plan compiler's graph reads. */
export const scope_graph = (nodes: CanvasNode[], edges: CanvasEdge[], pool: Pool | undefined, cache?: Map<string, PortFields>, environments?: Environments): ScopeGraph =>
  ({ nodes, edges, ...(pool ? { pool } : {}), ...(cache ? { cache } : {}), ...(environments ? { environments } : {}) });

/** Whether the edges form no cycle (then derived port fields may be kept for the whole graph). */
export function acyclic(nodes: CanvasNode[], edges: CanvasEdge[]): boolean {
  const indeg = new Map(nodes.map((n) => [n.id, 0]));
  const inner = edges.filter((e) => indeg.has(e.source) && indeg.has(e.target));
  for (const e of inner) indeg.set(e.target, indeg.get(e.target)! + 1);
  const queue = nodes.filter((n) => indeg.get(n.id) === 0).map((n) => n.id);
  let done = 0;
  while (queue.length > 0) {
    const id = queue.pop()!;
    done++;
    for (const e of inner) {
      if (e.source !== id) continue;
      const d = indeg.get(e.target)! - 1;
      indeg.set(e.target, d);
      if (d === 0) queue.push(e.target);
    }
  }
  return done === nodes.length;
}

/** A TMap's expressions read input.x over its inputs, as its editor loaded their fields. */
export function tmap_scope(g: ScopeGraph, node: CanvasNode): ExprScope {
  const tm = node.data.config.tmap as TMapConfig | undefined;
  const inputs = new Map<string, FieldSet>();
  const typed = new Map<string, TypeEnvironment>();
  for (const i of tm?.inputs ?? []) {
    if (i.fields.length === 0) continue;
    inputs.set(i.id, { names: i.fields.map((f) => f.name), label: i.label });
    typed.set(i.id, fields_type_environment(i.fields.map((f) => ({ name: f.name, type: f.type || 'string' }))));
  }
  return { inputs, types: { field: () => undefined, qualified: (input, name) => typed.get(input)?.field(name) }, ...variables_of(g, node) };
}

/** The scope of one kind of expression setting of a node. */
export function scope_of(kind: ExpressionScopeKind, g: ScopeGraph, node: CanvasNode): ExprScope {
  switch (kind) {
    case 'input': return input_scope(g, node);
    case 'join': return join_scope(g, node);
    case 'aggregate_output': return aggregate_output_scope(g, node);
    case 'script': return script_scope(g, node);
    case 'tmap': return tmap_scope(g, node);
    case 'serializer': return serializer_scope(g, node, []);
  }
}

/** The labels a setting's qualified references (left.x, main.x) resolve. */
export function scope_labels(kind: ExpressionScopeKind, node: CanvasNode): Map<string, string> | undefined {
  if (kind === 'join') return new Map([['left', 'left'], ['right', 'right']]);
  if (kind === 'tmap') return new Map(((node.data.config.tmap as TMapConfig | undefined)?.inputs ?? []).map((i) => [i.label, i.id]));
  if (kind === 'serializer') {
    const handles = [...new Set(['input', ...Object.keys(((node.data.config.jsonSerializer ?? node.data.config.xmlSerializer) as { inputs?: object } | undefined)?.inputs ?? {})])];
    return new Map(handles.map((h) => [h, h]));
  }
  return undefined;
}

/** What an editor shows under a text as the user types: the compiler's refusal ("error"), or the
 *  warnings of a text that compiles (names of fields known only at run time). */
export interface TextCheck {
  error?: string;
  warnings: string[];
}

/** The check the plan compiler makes of a setting's text, for its editor. */
export function check_setting_text(text: string, syntax: 'kxel' | 'script' | 'template' | 'field', scope: ExprScope, options: { labels?: Map<string, string>; functions?: UserFunction[] } = {}): TextCheck {
  if (syntax === 'template' || syntax === 'script') {
    let problems: ScopeProblem[];
    if (syntax === 'script') {
      const parsed = parse_script(text);
      if (!parsed.ok) return { error: pretty_script_error(parsed.error), warnings: [] };
      problems = script_problems(parsed.value, scope);
    } else problems = template_problems(text, scope);
    const error = problems.find((p) => p.severity === 'error');
    return { ...(error ? { error: error.message } : {}), warnings: problems.filter((p) => p.severity === 'warning').map((p) => p.message) };
  }
  if (syntax === 'field') {
    const set = scope.fields;
    const name = text.trim();
    if (!set || name === '' || set.names.includes(name)) return { warnings: [] };
    return set.runtime ? { warnings: [unknown_field_message(name, set)] } : { error: unknown_field_message(name, set), warnings: [] };
  }
  const r = compile_expression(text, { ...(options.labels ? { labelToInputId: options.labels } : {}), ...(options.functions ? { userFunctions: options.functions } : {}), scope });
  if (!r.ok) return { error: pretty_expr_error(r.error), warnings: [] };
  return { warnings: scope_problems(text, r.value, scope).filter((p) => p.severity === 'warning').map((p) => p.message) };
}
