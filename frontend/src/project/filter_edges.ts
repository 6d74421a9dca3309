// A Filter's edges after its conditions change. Each condition is an output handle, in list order,
// and each handle takes a single flow: the first condition takes over the edges of "output", removing
// the last gives them back, and an edge on a removed condition moves to the condition now in its
// place when that one is free, else it goes.
import type { CanvasEdge } from './model';

export function filter_edges_after(edges: CanvasEdge[], filterId: string, was: string[], now: string[]): CanvasEdge[] {
  const handle = (e: CanvasEdge) => e.sourceHandle ?? 'output';
  const moves = new Map<string, string | null>();
  if (was.length === 0 && now.length > 0) moves.set('output', now[0]);
  was.forEach((removed, i) => {
    if (now.includes(removed)) return;
    moves.set(removed, now.length === 0 ? (i === 0 ? 'output' : null) : (now[i] ?? null));
  });
  if (![...moves.keys()].some((from) => edges.some((e) => e.source === filterId && handle(e) === from))) return edges;
  const taken = new Set(edges.filter((e) => e.source === filterId && !moves.has(handle(e))).map(handle));
  const out: CanvasEdge[] = [];
  for (const e of edges) {
    const from = handle(e);
    if (e.source !== filterId || !moves.has(from)) {
      out.push(e);
      continue;
    }
    const to = moves.get(from);
    if (!to || taken.has(to)) continue;
    taken.add(to);
    out.push({ ...e, sourceHandle: to });
  }
  return out;
}
