// A Filter's edges after its conditions change. Each condition's output handle is the condition's
// id: a removed condition's edges go with it and every other condition keeps its own. The first
// condition takes over the edges of "output", the handle of a Filter without conditions.
import type { CanvasEdge } from '../model/model';

export function filter_edges_after(edges: CanvasEdge[], filterId: string, was: string[], now: string[]): CanvasEdge[] {
  const handle = (e: CanvasEdge) => e.sourceHandle ?? 'output';
  const removed = new Set(was.filter((id) => !now.includes(id)));
  const takeOver = was.length === 0 && now.length > 0 ? now[0] : null;
  const mine = (e: CanvasEdge) => e.source === filterId && (removed.has(handle(e)) || (takeOver !== null && handle(e) === 'output'));
  if (!edges.some(mine)) return edges;
  return edges.flatMap((e) => {
    if (!mine(e)) return [e];
    return takeOver !== null && handle(e) === 'output' ? [{ ...e, sourceHandle: takeOver }] : [];
  });
}
