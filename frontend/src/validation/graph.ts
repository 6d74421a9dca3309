// Small queries over the validation graph shared by the rule groups.
import type { IREdge, IRNode, ValidationIR } from '../analysis/ir';
import type { ValidationIssue } from './issue';

export interface GraphView {
  ir: ValidationIR;
  byId: Map<string, IRNode>;
  incoming(id: string): IREdge[];
  outgoing(id: string): IREdge[];
  downstream(id: string): Set<string>;
  upstream(id: string): Set<string>;
}

export function graph_view(ir: ValidationIR): GraphView {
  const byId = new Map(ir.nodes.map((n) => [n.id, n]));
  const inc = new Map<string, IREdge[]>();
  const out = new Map<string, IREdge[]>();
  for (const e of ir.edges) {
    (inc.get(e.target) ?? inc.set(e.target, []).get(e.target)!).push(e);
    (out.get(e.source) ?? out.set(e.source, []).get(e.source)!).push(e);
  }
  const reach = (start: string, next: (id: string) => string[]) => {
    const seen = new Set<string>();
    const stack = next(start);
    while (stack.length > 0) {
      const id = stack.pop()!;
      if (seen.has(id)) continue;
      seen.add(id);
      stack.push(...next(id));
    }
    return seen;
  };
  return {
    ir,
    byId,
    incoming: (id) => inc.get(id) ?? [],
    outgoing: (id) => out.get(id) ?? [],
    downstream: (id) => reach(id, (x) => (out.get(x) ?? []).map((e) => e.target)),
    upstream: (id) => reach(id, (x) => (inc.get(x) ?? []).map((e) => e.source)),
  };
}

export const canvas_id = (n: IRNode) => n.id.replace(/^ln_/, '');
export const label_of = (n: IRNode) => n._uiRef.label || canvas_id(n);
export const is_boundary = (n: IRNode) => n.operation === 'lane_boundary';

export function issue(node: IRNode | null, code: string, severity: 'error' | 'warning', message: string, hint?: string): ValidationIssue {
  const i: ValidationIssue = node ? { nodeId: canvas_id(node), code, severity, message } : { code, severity, message };
  if (hint !== undefined) i.hint = hint;
  return i;
}
