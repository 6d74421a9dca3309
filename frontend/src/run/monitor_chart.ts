// Geometry of the monitor's memory charts and timeline: time-axis tick steps, session bands,
// segments cut at gaps in the sampling, the change figure, and connection records folded into
// connections grouped by resource and lane transaction.
import type { ChartPoint, ConnectionRecord } from './monitor';

const SEC = 1000;
const MIN = 60 * SEC;
const HOUR = 60 * MIN;
const STEPS = [100, 200, 500, SEC, 2 * SEC, 5 * SEC, 10 * SEC, 15 * SEC, 30 * SEC, MIN, 2 * MIN, 5 * MIN, 10 * MIN, 15 * MIN, 30 * MIN,
  HOUR, 2 * HOUR, 3 * HOUR, 6 * HOUR, 12 * HOUR, 24 * HOUR];

/** Tick budget of a chart of the given width. */
export const tick_budget = (width: number) => Math.max(2, Math.floor(width / 70));

/** The first step for which duration / step fits the budget; beyond a day, whole days. */
export function tick_step(durationMs: number, budget: number): number {
  for (const s of STEPS) if (durationMs / s <= budget) return s;
  return Math.ceil(durationMs / budget / (24 * HOUR)) * 24 * HOUR;
}

/** Tick positions (ms from the start) from 0 to the duration. */
export function ticks(durationMs: number, budget: number): number[] {
  const step = tick_step(durationMs, budget);
  const out: number[] = [];
  for (let t = 0; t <= durationMs; t += step) out.push(t);
  return out;
}

/** Widths of the session bands: equal minimum shares of 14 px, the rest by duration, 10 px gaps. */
export function band_widths(durations: number[], width: number): number[] {
  const n = durations.length;
  if (n === 0) return [];
  const avail = Math.max(1, width - 10 * (n - 1));
  const min = Math.min(14, avail / n);
  const rest = avail - min * n;
  const ds = durations.map((d) => Math.max(1, d));
  const total = ds.reduce((a, b) => a + b, 0);
  return ds.map((d) => min + (rest * d) / total);
}

/** Cuts points into segments wherever two neighbours lie further apart than the gap limit. */
export function split_at_gaps<T extends { t: number }>(points: T[]): T[][] {
  if (points.length < 3) return points.length ? [points] : [];
  const gaps = points.slice(1).map((p, i) => p.t - points[i].t).sort((a, b) => a - b);
  const mid = gaps.length >> 1;
  const median = gaps.length % 2 ? gaps[mid] : (gaps[mid - 1] + gaps[mid]) / 2;
  const limit = Math.max(1000, 3 * median);
  const out: T[][] = [[points[0]]];
  for (let i = 1; i < points.length; i++) {
    if (points[i].t - points[i - 1].t > limit) out.push([]);
    out[out.length - 1].push(points[i]);
  }
  return out;
}

/**
 * The change figure of a chart: in the session view the first point of the last run minus the
 * first point of the first run; in the run view the last point minus the first.
 */
export function change_figure(runs: ChartPoint[][], pick: (p: ChartPoint) => number, session: boolean): number {
  const shown = runs.filter((r) => r.length > 0);
  if (shown.length === 0) return 0;
  if (session) return pick(shown[shown.length - 1][0]) - pick(shown[0][0]);
  const r = shown[shown.length - 1];
  return pick(r[r.length - 1]) - pick(r[0]);
}

export interface Connection { id: string; nodeId: string; label: string; status: 'open' | 'closed' | 'error'; durationMs?: number; error?: string }
export interface ConnectionGroup { key: string; resource: string; type: string; connections: Connection[] }

/** Folds connection records into connections, grouped by "<resource>::<type>" and connection id. */
export function fold_connections(records: ConnectionRecord[]): ConnectionGroup[] {
  const groups = new Map<string, ConnectionGroup>();
  for (const r of records) {
    const key = `${r.resource}::${r.type}`;
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { key, resource: r.resource, type: r.type, connections: [] }));
    let c = g.connections.find((x) => x.id === r.id);
    if (!c) g.connections.push((c = { id: r.id, nodeId: r.nodeId, label: r.id, status: 'open' }));
    if (r.action === 'error') {
      c.status = 'error';
      c.durationMs = r.durationMs;
      c.error = r.detail;
      continue;
    }
    if (r.detail) c.label = r.detail;
    if (r.action === 'close') {
      c.status = 'closed';
      c.durationMs = r.durationMs;
    }
  }
  return [...groups.values()];
}
