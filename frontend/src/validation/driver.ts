// Live validation: builds the graph, propagates schemas, runs the rules and attaches each node's
// issues to it. Re-checks 400 ms after the last change of the validation key; the key is cached
// per node data object so drag frames (position-only changes) cost no serialisation.
import type { CanvasEdge, CanvasNode, Pool, UiState } from '../project/model';
import type { ProjectStoreApi } from '../project/store';
import { build_ir } from './ir';
import type { ValidationIssue } from './issue';
import { propagate_schema } from './propagate_schema';
import { validate_graph } from './validate_graph';

export const VALIDATION_DELAY_MS = 400;

export interface ProjectValidation {
  issues: ValidationIssue[];
  valid: boolean;
  updatedNodes: CanvasNode[];
}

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
    return { ...n, data: { ...n.data, uiState } };
  });
}

export function validate_project(nodes: CanvasNode[], edges: CanvasEdge[], pool: Pool): ProjectValidation {
  const ir = build_ir(nodes, edges, pool?.id || 'plan_main', pool?.label || 'Kestrel Pipeline', pool);
  const propagated = propagate_schema(ir);
  const rules = validate_graph(propagated.ir);
  const issues = [...propagated.issues, ...rules.issues];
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

/** The validation key: what validation reads, without issue state, run status and position. */
export function validation_key(nodes: CanvasNode[], edges: CanvasEdge[], pool: Pool): string {
  const n = '[' + nodes.map(node_key).join(',') + ']';
  const e = JSON.stringify(edges.map((x) => ({ id: x.id, s: x.source, t: x.target, sh: x.sourceHandle ?? null, th: x.targetHandle ?? null })));
  const p = JSON.stringify({
    label: pool?.label,
    lanes: (pool?.lanes ?? []).map((l) => ({
      id: l.id, transactions: l.transactions, variables: l.variables,
      resources: (l.resources ?? []).map((r) => ({ id: r.id, kind: r.kind, config: r.config })),
    })),
    variables: pool?.variables,
    userFunctions: pool?.userFunctions ?? [],
    decodeTables: pool?.decodeTables ?? [],
  });
  return `{"n":${n},"e":${e},"p":${p}}`;
}

export interface ValidationScheduler {
  schedule_validation(): void;
  dispose(): void;
}

/** Installs live validation on a store: once at start, then 400 ms after each change of the key. */
export function install_validation(api: ProjectStoreApi, delay = VALIDATION_DELAY_MS): ValidationScheduler {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let lastKey: string | null = null;
  let lastData: unknown[] = [];
  let lastIds: string[] = [];
  // Same node data objects, edges and pool as at the last key: nothing validation reads has changed
  // (a drag frame changes positions only), so the key is not even built.
  const unchanged = (s: { nodes: CanvasNode[]; edges: CanvasEdge[]; pool: Pool }, prev: { edges: CanvasEdge[]; pool: Pool }) =>
    s.edges === prev.edges && s.pool === prev.pool && s.nodes.length === lastData.length && s.nodes.every((n, i) => n.data === lastData[i] && n.id === lastIds[i]);
  const run = () => {
    timer = null;
    try {
      const s = api.getState();
      const result = validate_project(s.nodes, s.edges, s.pool);
      api.setState({ nodes: result.updatedNodes });
    } catch (error) {
      console.error('[Kestrel IR] Validation error:', error);
    }
  };
  const schedule_validation = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(run, delay);
  };
  const unsubscribe = api.subscribe((s, prev) => {
    if (s.nodes === prev.nodes && s.edges === prev.edges && s.pool === prev.pool) return;
    if (unchanged(s, prev)) return;
    lastData = s.nodes.map((n) => n.data);
    lastIds = s.nodes.map((n) => n.id);
    const key = validation_key(s.nodes, s.edges, s.pool);
    if (key === lastKey) return;
    lastKey = key;
    schedule_validation();
  });
  lastKey = validation_key(api.getState().nodes, api.getState().edges, api.getState().pool);
  lastData = api.getState().nodes.map((n) => n.data);
  lastIds = api.getState().nodes.map((n) => n.id);
  schedule_validation();
  return {
    schedule_validation,
    dispose() {
      if (timer) clearTimeout(timer);
      unsubscribe();
    },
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
