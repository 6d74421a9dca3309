// Validation of a project: builds the graph, propagates schemas, runs the rules and the plan compiler's
// checks, and attaches each node's issues to it. The validation key is cached
// per node data object so drag frames (position-only changes) cost no serialisation.
import type { CanvasEdge, CanvasNode, Environments, Pool, UiState } from '../model/model';
import { compile_checks } from './compile_checks';
import { required_settings_checks } from './required_settings';
import { build_ir } from '../analysis/ir';
import type { ValidationIssue } from './issue';
import { propagate_schema } from './propagate_schema';
import { validate_graph } from './validate_graph';

export interface ProjectValidation {
  issues: ValidationIssue[];
  valid: boolean;
  updatedNodes: CanvasNode[];
}

const same_issues = (a: UiState['issues'], b: UiState['issues']) => a.length === b.length && a.every((x, i) =>
  x.severity === b[i].severity && x.message === b[i].message && x.code === b[i].code && x.hint === b[i].hint);

const same_ui_state = (a: UiState | undefined, b: UiState) => !!a && a.hasErrors === b.hasErrors && a.errorCount === b.errorCount
  && a.hasWarnings === b.hasWarnings && a.warningCount === b.warningCount && same_issues(a.issues, b.issues);

/** Each node with its issues as `uiState`; a node whose issues are unchanged stays the same object. */
export function attach_issues(issues: ValidationIssue[], nodes: CanvasNode[]): CanvasNode[] {
  const groups = new Map<string, ValidationIssue[]>();
  for (const i of issues) if (i.nodeId !== undefined) (groups.get(i.nodeId) ?? groups.set(i.nodeId, []).get(i.nodeId)!).push(i);
  return nodes.map((n) => {
    const list = groups.get(n.id) ?? [];
    const errors = list.filter((i) => i.severity === 'error').length;
    const warnings = list.filter((i) => i.severity === 'warning').length;
    const uiState: UiState = {
      hasErrors: errors > 0, errorCount: errors, hasWarnings: warnings > 0, warningCount: warnings,
      issues: list.map((i) => ({ severity: i.severity, message: i.message, code: i.code, hint: i.hint })),
    };
    if (same_ui_state(n.data?.uiState, uiState)) return n;
    return { ...n, data: { ...n.data, uiState } };
  });
}

/** `environments`: the project's profiles, whose variable names expressions may read. */
export function validate_project(nodes: CanvasNode[], edges: CanvasEdge[], pool: Pool, environments?: Environments): ProjectValidation {
  const ir = build_ir(nodes, edges, pool?.id || 'plan_main', pool?.label || 'Kestrel Pipeline', pool);
  const propagated = propagate_schema(ir, { nodes, edges, pool });
  const rules = validate_graph(propagated.ir);
  const issues = [...propagated.issues, ...rules.issues, ...compile_checks(nodes, edges, pool, rules.issues, environments), ...required_settings_checks(nodes, edges, pool)];
  return { issues, valid: !issues.some((i) => i.severity === 'error'), updatedNodes: attach_issues(issues, nodes) };
}

const node_key_cache = new WeakMap<object, string>();

function node_key(n: CanvasNode): string {
  const cached = node_key_cache.get(n.data);
  if (cached !== undefined) return `{"id":${JSON.stringify(n.id)},"type":${JSON.stringify(n.type)},"data":${cached}}`;
  const { uiState: _u, status: _s, statusMessage: _m, irRef: _r, ...data } = n.data ?? ({} as CanvasNode['data']);
  const text = JSON.stringify(data);
  if (n.data) node_key_cache.set(n.data, text);
  return `{"id":${JSON.stringify(n.id)},"type":${JSON.stringify(n.type)},"data":${text}}`;
}

function edges_key(edges: CanvasEdge[]): string {
  return JSON.stringify(edges.map((x) => ({ id: x.id, s: x.source, t: x.target, sh: x.sourceHandle ?? null, th: x.targetHandle ?? null })));
}

function pool_key(pool: Pool): string {
  return JSON.stringify({
    label: pool?.label,
    lanes: (pool?.lanes ?? []).map((l) => ({
      id: l.id, transactions: l.transactions, variables: l.variables,
      resources: (l.resources ?? []).map((r) => ({ id: r.id, kind: r.kind, config: r.config })),
    })),
    variables: pool?.variables,
    userFunctions: pool?.userFunctions ?? [],
    decodeTables: pool?.decodeTables ?? [],
  });
}

/** The validation key: what validation reads, without issue state, run status and position. */
export function validation_key(nodes: CanvasNode[], edges: CanvasEdge[], pool: Pool): string {
  return `{"n":[${nodes.map(node_key).join(',')}],"e":${edges_key(edges)},"p":${pool_key(pool)}}`;
}

interface ProjectParts { nodes: CanvasNode[]; edges: CanvasEdge[]; pool: Pool; environments?: Environments }

/** What validation reads of the profiles: the variable names they give values to. */
const profile_names_key = (e: Environments | undefined) =>
  JSON.stringify(Object.values(e?.profiles ?? {}).map((values) => Object.keys(values ?? {})));

/** The validation key kept in its parts (per node, edges, pool), so that a change compares only the
 * parts whose objects changed: a drag frame or a typed character costs no whole-project text. */
export function key_tracker(start: ProjectParts) {
  let nodes = start.nodes;
  let nodeKeys = nodes.map(node_key);
  let edges = start.edges;
  let edgesKey = edges_key(edges);
  let pool = start.pool;
  let poolKey = pool_key(pool);
  let environments = start.environments;
  let profilesKey = profile_names_key(environments);
  /** Takes the state's parts; answers whether the key differs from the last one. */
  return (s: ProjectParts): boolean => {
    let changed = false;
    if (s.nodes !== nodes) {
      const keys = s.nodes.map((n, i) => {
        const was = nodes[i];
        return was && was.data === n.data && was.id === n.id && was.type === n.type ? nodeKeys[i] : node_key(n);
      });
      changed = keys.length !== nodeKeys.length || keys.some((k, i) => k !== nodeKeys[i]);
      nodes = s.nodes;
      nodeKeys = keys;
    }
    if (s.edges !== edges) {
      const key = edges_key(s.edges);
      changed ||= key !== edgesKey;
      edges = s.edges;
      edgesKey = key;
    }
    if (s.pool !== pool) {
      const key = pool_key(s.pool);
      changed ||= key !== poolKey;
      pool = s.pool;
      poolKey = key;
    }
    if (s.environments !== environments) {
      const key = profile_names_key(s.environments);
      changed ||= key !== profilesKey;
      environments = s.environments;
      profilesKey = key;
    }
    return changed;
  };
}

export interface IssueGroup {
  title: string;
  issues: ValidationIssue[];
}

/** Issues as the validation list shows them: errors first, by lane and node label; plan-level under "Plan". */
export function validation_list(issues: ValidationIssue[], nodes: CanvasNode[], pool: Pool): IssueGroup[] {
  const plan = issues.filter((i) => i.nodeId === undefined);
  const laneLabel = (id?: string) => pool.lanes.find((l) => l.id === id)?.label ?? '';
  const byNode = new Map(nodes.map((n) => [n.id, n]));
  const placed = issues.filter((i) => i.nodeId !== undefined).slice().sort((a, b) => {
    if (a.severity !== b.severity) return a.severity === 'error' ? -1 : 1;
    const na = byNode.get(a.nodeId!);
    const nb = byNode.get(b.nodeId!);
    const la = laneLabel(na?.data.laneId).localeCompare(laneLabel(nb?.data.laneId));
    if (la !== 0) return la;
    return (na?.data.label ?? '').localeCompare(nb?.data.label ?? '');
  });
  const groups: IssueGroup[] = [];
  if (plan.length > 0) groups.push({ title: 'Plan', issues: plan });
  if (placed.length > 0) groups.push({ title: 'Nodes', issues: placed });
  return groups;
}
