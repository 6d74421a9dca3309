// The project fingerprint: JSON text of what a save would keep, without view and run state.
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
  return JSON.stringify({ pool: s.pool, environments: s.environments, nodes, edges });
}
