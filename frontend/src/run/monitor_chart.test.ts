import { describe, expect, it } from 'vitest';
import type { ChartPoint, ConnectionRecord } from './monitor';
import { band_widths, change_figure, fold_connections, split_at_gaps, tick_budget, tick_step, ticks } from './monitor_chart';

const pt = (t: number, rss = 0) => ({ t, heapUsed: 0, totalRss: rss, rssWebkit: 0, totalPss: 0, totalPrivate: 0, totalShared: 0 }) as ChartPoint;

describe('monitor charts', () => {
  it('chooses tick steps from the budget', () => {
    expect(ticks(90_000, 4)).toEqual([0, 30_000, 60_000, 90_000]);
    const cases: [number, number, number][] = [[900, 9, 100], [5_000, 4, 2_000], [3_600_000, 4, 15 * 60_000], [5 * 86_400_000, 2, 3 * 86_400_000]];
    for (const [d, budget, step] of cases) expect([d, budget, tick_step(d, budget)]).toEqual([d, budget, step]);
    expect([tick_budget(100), tick_budget(360)]).toEqual([2, 5]);
  });

  it('splits the session strip: equal minimum shares, the rest by duration', () => {
    band_widths([1000, 1000, 8000], 300).forEach((w, i) => expect(w).toBeCloseTo([37.8, 37.8, 204.4][i]));
    expect(band_widths([5], 5)).toEqual([5]);
  });

  it('cuts a series at gaps above three median intervals, at least 1000 ms', () => {
    const pts = [0, 150, 300, 450, 10_450, 10_600].map((t) => pt(t));
    expect(split_at_gaps(pts).map((s) => s.map((p) => p.t))).toEqual([[0, 150, 300, 450], [10_450, 10_600]]);
    expect(split_at_gaps([pt(0), pt(50_000)])).toHaveLength(1);
    expect(split_at_gaps([0, 400, 800, 1900].map((t) => pt(t)))).toHaveLength(1);
  });

  it('change figure compares run starts in the session view and now with the start otherwise', () => {
    const runs = [[pt(0, 10), pt(1, 50)], [], [pt(5, 30), pt(6, 90)]];
    const rss = (p: ChartPoint) => p.totalRss;
    expect([change_figure(runs, rss, true), change_figure(runs, rss, false), change_figure([], rss, true)]).toEqual([20, 60, 0]);
  });

  it('folds connection records into connections by resource and type', () => {
    const rec = (id: string, action: ConnectionRecord['action'], extra: Partial<ConnectionRecord> = {}): ConnectionRecord =>
      ({ id, nodeId: 'n' + id, resource: 'pg', type: 'db', action, timestamp: 0, ...extra });
    const groups = fold_connections([
      rec('c1', 'open'), rec('c2', 'open', { detail: 'orders' }), rec('c1', 'close', { durationMs: 12 }),
      rec('c2', 'error', { durationMs: 3, detail: 'refused' }), rec('c3', 'open', { type: 'ftp' }),
    ]);
    expect(groups.map((g) => [g.key, g.connections.map((c) => [c.id, c.label, c.status, c.durationMs, c.error])])).toEqual([
      ['pg::db', [['c1', 'c1', 'closed', 12, undefined], ['c2', 'orders', 'error', 3, 'refused']]],
      ['pg::ftp', [['c3', 'c3', 'open', undefined, undefined]]],
    ]);
  });
});
