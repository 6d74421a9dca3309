// The project fingerprint: JSON text of what a save would keep, without view and run state (a
// lane's height and folding are view state: the file keeps them, but they change nothing that runs).
import type { CanvasEdge, CanvasNode, Environments, Pool } from './model';

export interface ProjectParts {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  pool: Pool;
  environments: Environments;
}

export function project_fingerprint(s: ProjectParts): string {
  const nodes = s.nodes.map((n) => {
    const { selected: _s, dragging: _d, measured: _m, resizing: _r, ...rest } = n;
    const { status: _st, statusMessage: _sm, uiState: _u, ...data } = n.data ?? ({} as CanvasNode['data']);
    return { ...rest, data };
  });
  const edges = s.edges.map((e) => {
    const { selected: _s, animated: _a, ...rest } = e;
    return rest;
  });
  const lanes = s.pool.lanes.map((l) => {
    const { collapsed: _c, height: _h, ...rest } = l;
    return rest;
  });
  return JSON.stringify({ pool: { ...s.pool, lanes }, environments: s.environments, nodes, edges });
}
