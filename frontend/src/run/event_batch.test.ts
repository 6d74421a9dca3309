import { describe, expect, it, vi } from 'vitest';
import { create_project_store } from '../project/store';
import { create_log_viewer_store } from './log_viewer_store';
import { RunMonitor } from './monitor';
import { create_event_poller } from './polling';

// Two Filters in the start lane, and a poller whose monitor's clock stands far after the records.
function setup(now = 9_000_000) {
  const api = create_project_store();
  const lane = api.getState().pool.lanes[0].id;
  api.getState().addNode('filter', lane, 0, 0);
  api.getState().addNode('filter', lane, 200, 0);
  const [a, b] = api.getState().nodes.slice(-2).map((n) => n.id);
  const monitor = new RunMonitor();
  monitor.enable();
  monitor.now = () => now;
  const poller = create_event_poller(api, async () => ({}), monitor, create_log_viewer_store());
  poller.setRunId('r');
  return { api, a, b, monitor, poller };
}

const rec = (seq: number, timestamp: number, type: string, payload: Record<string, unknown> = {}) =>
  ({ seq, timestamp, event: { type, payload: { run_id: 'r', ...payload } } });

describe('an answer of the event bus', () => {
  it('changes the store once, with every record applied in bus order', () => {
    const { api, a, b, poller } = setup();
    api.getState().setRunning(true);
    let updates = 0;
    api.subscribe(() => { updates += 1; });
    const logs = Array.from({ length: 250 }, (_, i) => rec(10 + i, 1020, 'NodeLog', { node_id: b, message: `line ${i}`, level: 'info', target: 'panel' }));
    poller.apply({ cursor: 300, events: [
      rec(1, 1000, 'RunStarted'),
      rec(2, 1001, 'NodeStarted', { node_id: a, label: 'A' }),
      rec(3, 1002, 'NodeStarted', { node_id: b, label: 'B' }),
      rec(4, 1003, 'NodeProgress', { node_id: a, rows_in: 5, rows_out: 4 }),
      rec(5, 1010, 'NodeCompleted', { node_id: a, stats: { rows_in: 9, rows_out: 7, elapsed_ms: 9 } }),
      rec(6, 1011, 'NodeFailed', { node_id: 'gone', error: 'x' }),
      ...logs,
      rec(299, 1030, 'NodeProgress', { node_id: b, rows_in: 3, rows_out: 3 }),
      rec(300, 1040, 'RunCompleted', { elapsed_ms: 40 }),
    ] });
    expect(updates).toBe(1);
    const s = api.getState();
    const status = (id: string) => s.nodes.find((n) => n.id === id)!.data.status;
    expect([status(a), status(b)]).toEqual(['done', 'running']);
    expect(s.nodeStats[a]).toMatchObject({ status: 'done', rowsIn: 9, rowsOut: 7, elapsedMs: 9 });
    // Still running at the end of the run: marked done, with the counts it last had.
    expect(s.nodeStats[b]).toMatchObject({ status: 'done', rowsIn: 3, rowsOut: 3 });
    expect([s.running, s.lastRun?.ok]).toEqual([false, true]);
    // As 250 single additions would leave the log: the last 201 rows, in order.
    const messages = s.logs.map((l) => l.message);
    expect(messages).toHaveLength(201);
    expect(messages.slice(0, 2)).toEqual(['line 50', 'line 51']);
    expect(messages.slice(-2)).toEqual(['line 249', 'Run completed in 40ms']);
    expect(new Set(s.logs.map((l) => l.id)).size).toBe(201);
  });

  it('keeps what the records before a failing one changed', () => {
    const { api, a, poller } = setup();
    const bad = { seq: 2, timestamp: 1001, event: { type: 'NodeRuleStats', payload: { run_id: 'r', node_id: a, rules: [null] } } };
    expect(() => poller.apply({ cursor: 2, events: [rec(1, 1000, 'NodeStarted', { node_id: a }), bad as never] })).toThrow();
    expect(api.getState().nodeStats[a]?.status).toBe('running');
  });
});

describe('the monitor fed by the bus', () => {
  it('takes its times from the records, so its figures are the engine\'s however late the page applies them', () => {
    const { a, b, monitor, poller } = setup();
    poller.apply({ cursor: 6, events: [
      rec(1, 1000, 'RunStarted'),
      rec(2, 1010, 'NodeStarted', { node_id: a, label: 'A' }),
      rec(3, 1020, 'NodeStarted', { node_id: b, label: 'B' }),
      rec(4, 1100, 'NodeCompleted', { node_id: a, stats: { rows_in: 1, rows_out: 1 } }),
      rec(5, 1300, 'NodeFailed', { node_id: b, error: 'boom' }),
      rec(6, 1758, 'RunCompleted', { elapsed_ms: 756 }),
    ] });
    const run = monitor.viewState().lastSummary!;
    expect([run.startAt, run.endAt, run.totalDurationMs]).toEqual([1000, 1758, 758]);
    expect(run.nodeTimings.map((t) => [t.nodeLabel, t.startAt, t.endAt, t.durationMs])).toEqual([['A', 1010, 1100, 90], ['B', 1020, 1300, 280]]);
  });
});

describe('a stopped run', () => {
  it('is followed to its last event, which alone is applied: how its lanes ended is logged and counted', async () => {
    vi.useFakeTimers();
    try {
      const api = create_project_store();
      const lane = api.getState().pool.lanes[0].id;
      api.getState().addNode('filter', lane, 0, 0);
      const a = api.getState().nodes[api.getState().nodes.length - 1].id;
      const answers = [
        { cursor: 2, events: [rec(1, 1000, 'RunStarted'), rec(2, 1001, 'NodeStarted', { node_id: a, label: 'A' })] },
        { cursor: 3, events: [rec(3, 1002, 'NodeFailed', { node_id: a, error: 'not ready after 3 attempts' })] },
        { cursor: 5, events: [rec(4, 1003, 'RunFailed', { run_id: 'other', error: 'not this run' }), rec(5, 1004, 'RunFailed', { error: 'not ready after 3 attempts', elapsed_ms: 4 })] },
      ];
      let calls = 0;
      const poller = create_event_poller(api, async () => answers[Math.min(calls++, answers.length - 1)], new RunMonitor(), create_log_viewer_store());
      poller.setRunId('r');
      api.getState().setRunning(true);
      const began = Date.now();
      poller.start();
      await vi.advanceTimersByTimeAsync(250);
      expect(api.getState().nodes.find((n) => n.id === a)!.data.status).toBe('running');
      poller.finishStopped();
      api.getState().setRunning(false);
      await vi.advanceTimersByTimeAsync(250);
      expect(api.getState().nodes.find((n) => n.id === a)!.data.status).toBe('running');
      expect([api.getState().lastRun, poller.polling()]).toEqual([null, true]);
      await vi.advanceTimersByTimeAsync(250);
      // Its end says when it began: when polling started, before the engine was asked to run it.
      expect(api.getState().lastRun).toMatchObject({ ok: false, startedAt: began });
      // The node's failure came after Stop, which settled the nodes: only the run's end is logged.
      expect(api.getState().logs.map((l) => l.message).filter((m) => m.includes('not'))).toEqual(['Run failed: not ready after 3 attempts']);
      expect(poller.polling()).toBe(false);
      await vi.advanceTimersByTimeAsync(1000);
      expect(calls).toBe(3);
    } finally {
      vi.useRealTimers();
    }
  });

  it('is not followed when the poller had already read its end', () => {
    const { poller } = setup();
    poller.finishStopped();
    expect(poller.polling()).toBe(false);
  });
});
