// Disabled-node bypass: a disabled node with at most one input leaves the plan; the edges of its
// data outputs are re-linked to its input's source. Edges of its reject, catch and signal ports
// are dropped, so they never receive the ordinary flow.
import type { CanvasEdge, CanvasNode } from '../model/model';
import { build_ir } from '../analysis/ir';
import { pool_placeholder } from './pool_placeholder';

const NEVER_BYPASSED = new Set(['lane_start', 'lane_end', 'error_handler']);

export const is_disabled = (n: CanvasNode) => !NEVER_BYPASSED.has(n.data?.type) && String(n.data?.config?.enabled ?? 'true') === 'false';

function port_role(node: CanvasNode, handle: string): string {
  const outs = build_ir([node], [], '', '', pool_placeholder).nodes[0].outputs;
  const port = outs.find((p) => p.id === handle);
  if (port) return port.role;
  return handle === 'reject' || handle === 'catch' ? handle : 'data';
}

export function bypass_disabled_nodes(nodes: CanvasNode[], edges: CanvasEdge[]): { nodes: CanvasNode[]; edges: CanvasEdge[] } {
  let list = nodes;
  let current = edges;
  for (const node of nodes.filter(is_disabled)) {
    const incoming = current.filter((e) => e.target === node.id);
    if (incoming.length >= 2) continue;
    const outgoing = current.filter((e) => e.source === node.id);
    current = current.filter((e) => e.source !== node.id && e.target !== node.id);
    list = list.filter((n) => n.id !== node.id);
    if (incoming.length === 1) {
      const from = incoming[0];
      for (const e of outgoing) {
        if (port_role(node, e.sourceHandle || 'output') !== 'data') continue;
        const copy: CanvasEdge = { ...e, id: `${e.id}__bypass_${node.id}`, source: from.source };
        if (from.sourceHandle !== undefined) copy.sourceHandle = from.sourceHandle;
        else delete copy.sourceHandle;
        current = [...current, copy];
      }
    }
  }
  return { nodes: list, edges: current };
}
