// The project fingerprint: JSON text of what a save would keep, without view and run state (a
// lane's height and folding are view state: the file keeps them, but they change nothing that runs).
// The text of each node and edge is kept per object: the store never changes one in place, so a
// fingerprint after a change serialises only the nodes and edges that changed.
import type { CanvasEdge, CanvasNode, Environments, Pool } from '../model/model';

export interface ProjectParts {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  pool: Pool;
  environments: Environments;
}

const node_texts = new WeakMap<CanvasNode, string>();
const edge_texts = new WeakMap<CanvasEdge, string>();

function node_text(n: CanvasNode): string {
  let text = node_texts.get(n);
  if (text === undefined) {
    const { selected: _s, dragging: _d, measured: _m, resizing: _r, ...rest } = n;
    const { status: _st, statusMessage: _sm, uiState: _u, ...data } = n.data ?? ({} as CanvasNode['data']);
    text = JSON.stringify({ ...rest, data });
    node_texts.set(n, text);
  }
  return text;
}

function edge_text(e: CanvasEdge): string {
  let text = edge_texts.get(e);
  if (text === undefined) {
    const { selected: _s, animated: _a, ...rest } = e;
    text = JSON.stringify(rest);
    edge_texts.set(e, text);
  }
  return text;
}

export function project_fingerprint(s: ProjectParts): string {
  const lanes = s.pool.lanes.map((l) => {
    const { collapsed: _c, height: _h, ...rest } = l;
    return rest;
  });
  const head = JSON.stringify({ pool: { ...s.pool, lanes }, environments: s.environments });
  return `${head.slice(0, -1)},"nodes":[${s.nodes.map(node_text).join(',')}],"edges":[${s.edges.map(edge_text).join(',')}]}`;
}
