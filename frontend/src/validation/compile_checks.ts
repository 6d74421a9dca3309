// The plan compiler's refusals as validation issues: what compile_plan refuses for a node is an
// error on that node with the compiler's text, and its refusals of the whole plan (user functions,
// decode tables, lane variables) are plan-level errors. Where a rule already states the refusal
// (code conditions of a Filter, a Script's body, bridges, placeholders) the rule's issue stays alone,
// and a required setting left empty is named by the check of required settings.
// A refusal of what an expression reads is an error like any other; a name among fields known only
// at run time is a warning. Each node's result is kept per node data object, so a check after one
// edit compiles one node.
import { bypass_disabled_nodes } from '../compiler/bypass';
import { acyclic, lane_variable_names } from '../compiler/expression_scope';
import { graph_index } from '../schema/port_fields';
import { parse_user_functions, type DecodeTable } from '../compiler/kxel';
import {
  compile_bridges, compile_node, decode_tables_refusal, lane_variable_refusals, shared_substitution, user_functions_refusal, PlanCompileError, type LaneContext,
} from '../compiler/plan';
import type { CanvasEdge, CanvasNode, Environments, Pool } from '../model/model';
import type { ValidationIssue } from './issue';
import { missing_node_settings } from './required_settings';

export const COMPILE_REFUSED = 'PLAN_COMPILE_ERROR';
const HINT = 'Run compiles the plan first and stops with this message until it is fixed.';
export const RUNTIME_FIELDS = 'EXPRESSION_RUNTIME_FIELD';
const RUNTIME_HINT = 'The fields arriving here are known only at run time: check the name, or declare the fields upstream.';

/** Kinds whose refusals a rule states in its own words, by the rule's code (or code prefix). */
const STATED_BY_RULE: Record<string, string> = { filter: 'FILTER_CODE_INVALID', script: 'SCRIPT_PARSE_ERROR', bridge_out: 'BRIDGE_', bridge_in: 'BRIDGE_' };

const refused = (nodeId: string | undefined, message: string): ValidationIssue =>
  nodeId === undefined ? { code: COMPILE_REFUSED, severity: 'error', message, hint: HINT } : { nodeId, code: COMPILE_REFUSED, severity: 'error', message, hint: HINT };

// The functions parsed from one user-function list, and each node's refusal (null: compiles) with
// the function list and tables it was compiled against.
const parsed_functions = new WeakMap<readonly string[], ReturnType<typeof parse_user_functions>>();
const NO_FUNCTIONS: readonly string[] = [];
interface Refusal {
  message: string;
  /** The required setting it refuses empty. */
  setting?: string;
}
interface NodeResult { lines: readonly string[]; tables: unknown; feeders: object[]; variables: string; refusal: Refusal | null; warnings: string[] }
const node_results = new WeakMap<object, NodeResult>();

function functions_of(lines: readonly string[]) {
  let r = parsed_functions.get(lines);
  if (!r) parsed_functions.set(lines, (r = parse_user_functions([...lines])));
  return r;
}

// Per node, the settings of the nodes whose edges end at it: the types of its incoming fields come from them.
function feeders_by_node(edges: CanvasEdge[], byId: Map<string, CanvasNode>): Map<string, object[]> {
  const out = new Map<string, object[]>();
  for (const e of edges) {
    const list = out.get(e.target) ?? [];
    list.push(byId.get(e.source)?.data ?? e);
    out.set(e.target, list);
  }
  return out;
}
const NO_FEEDERS: object[] = [];
const same_list = (a: object[], b: object[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** The refusal of one node's settings, or null. A DB source's result also depends on the filter it
 *  pushes down, and a union's on the fields of its flows, so those are not kept; a refusal of the
 *  pushed filter is the filter's own. Other results are kept while the node's settings, the nodes
 *  feeding it (the types of its incoming fields), the functions and the tables stay the same. */
function node_refusal(n: CanvasNode, ctx: LaneContext, lines: readonly string[], tables: unknown, feeders: object[], variables: string): NodeResult {
  const kept = node_results.get(n.data);
  if (kept && kept.lines === lines && kept.tables === tables && kept.variables === variables && same_list(kept.feeders, feeders)) return kept;
  let refusal: Refusal | null = null;
  const warnings: string[] = [];
  try {
    compile_node(n, { ...ctx, warn: (m) => { if (!warnings.includes(m)) warnings.push(m); } });
  } catch (e) {
    if (e instanceof PlanCompileError) {
      if (e.nodeId === undefined || e.nodeId === n.id) refusal = e.setting === undefined ? { message: e.message } : { message: e.message, setting: e.setting };
    } else refusal = { message: e instanceof Error ? e.message : String(e) };
  }
  const result = { lines, tables, feeders, variables, refusal, warnings };
  if (n.data.type !== 'source_db' && n.data.type !== 'union') node_results.set(n.data, result);
  return result;
}

/** The compiler's refusals of the project, less those `ruleIssues` already state. */
export function compile_checks(nodesIn: CanvasNode[], edgesIn: CanvasEdge[], pool: Pool, ruleIssues: ValidationIssue[], environments?: Environments): ValidationIssue[] {
  const stated = (nodeId: string, type: string) => {
    const code = STATED_BY_RULE[type];
    return code !== undefined && ruleIssues.some((i) => i.nodeId === nodeId && i.severity === 'error' && i.code.startsWith(code));
  };
  const { nodes, edges } = bypass_disabled_nodes(nodesIn, edgesIn);
  const lines = pool.userFunctions ?? NO_FUNCTIONS;
  const uf = functions_of(lines);
  const tables = (pool.decodeTables ?? []) as DecodeTable[];
  const out: ValidationIssue[] = [];
  for (const message of [user_functions_refusal(uf.errors), decode_tables_refusal(tables), ...lane_variable_refusals(pool)]) {
    if (message) out.push(refused(undefined, message));
  }
  const byId = new Map(nodes.map((n) => [n.id, n]));
  for (const r of compile_bridges(nodes, pool).refusals) {
    if (!stated(r.nodeId, byId.get(r.nodeId)!.data.type)) out.push(refused(r.nodeId, r.message));
  }
  const substitution = shared_substitution(pool);
  const feeders = feeders_by_node(edges, byId);
  const contexts = new Map<string, LaneContext>();
  const fields = acyclic(nodes, edges) ? new Map() : undefined;
  const index = graph_index(nodes, edges);
  const variables = new Map<string, string>();
  const variables_of = (laneId: string) => {
    let v = variables.get(laneId);
    if (v === undefined) variables.set(laneId, (v = lane_variable_names(pool, laneId, nodes, environments).join('\u0000')));
    return v;
  };
  const context = (laneId: string) => {
    let c = contexts.get(laneId);
    if (!c) {
      c = { functions: uf.functions, tables, substitution, nodes, edges, pool, ...(environments ? { environments } : {}), ...(fields ? { fields } : {}), index, lane: pool.lanes.find((l) => l.id === laneId) };
      contexts.set(laneId, c);
    }
    return c;
  };
  for (const n of nodes) {
    const type = n.data.type;
    if (!n.data.laneId || type === 'lane_start' || type === 'lane_end' || type === 'incompatible') continue;
    const { refusal, warnings } = node_refusal(n, context(n.data.laneId), lines, pool.decodeTables, feeders.get(n.id) ?? NO_FEEDERS, variables_of(n.data.laneId));
    if (refusal === null) for (const message of warnings) out.push({ nodeId: n.id, code: RUNTIME_FIELDS, severity: 'warning', message, hint: RUNTIME_HINT });
    if (refusal === null || stated(n.id, type)) continue;
    if (refusal.setting !== undefined && missing_node_settings(n, pool, substitution).some((m) => m.setting === refusal.setting)) continue;
    out.push(refused(n.id, refusal.message));
  }
  return out;
}
