import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create_project_store } from '../project/store';
import { create_log_viewer_store, KEEP_ROWS } from './log_viewer_store';
import { RunMonitor } from './monitor';
import { log_text } from './LogPanel';
import { create_event_poller } from './polling';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const reading = (i: number) => ({ heapUsed: 1000 + i, totalRss: 2000 + i, timestamp: i * 100 });

describe('run monitor', () => {
  it('601 readings give 301 points: merged pairs keep the first time and the larger figures, the odd last stays', () => {
    const m = new RunMonitor();
    m.enable();
    m.runStart('r1');
    for (let i = 0; i < 601; i++) m.memorySample(reading(i));
    const series = m.memoryView().runs[0];
    expect(series.points).toHaveLength(301);
    expect(series.points[0]).toMatchObject({ t: 0, heapUsed: 1001, totalRss: 2001 });
    expect(series.points[300]).toMatchObject({ t: 60000, heapUsed: 1600 });
    expect(series.count).toBe(601);
    const run = m.runEnd()!;
    expect(run.peakHeapMb).toBeCloseTo(1600 / 1_048_576);
  });

  it('the 31st run of a session drops the first run\'s series', () => {
    const m = new RunMonitor();
    m.enable();
    for (let i = 1; i <= 31; i++) { m.runStart('run' + i); m.runEnd(); }
    const runs = m.memoryView().runs.map((r) => r.runId);
    expect(runs).toHaveLength(30);
    expect(runs[0]).toBe('run2');
  });

  it('a reading with neither heap nor rss is ignored; stopping ends open timings as interrupted with their counts', () => {
    const m = new RunMonitor();
    m.enable();
    const events: string[] = [];
    m.addReporter({ onEvent: (e) => events.push(e.type), onRunEnd: () => events.push('end') });
    m.memorySample({ heapUsed: 0, timestamp: 1 });
    expect(events).toEqual([]);
    const api = create_project_store();
    const poller = create_event_poller(api, async () => ({}), m);
    poller.apply({ cursor: 3, events: [
      { event: { type: 'RunStarted', payload: { run_id: 'r' } } },
      { event: { type: 'NodeStarted', payload: { run_id: 'r', node_id: 'n1', label: 'Read' } } },
      { event: { type: 'NodeProgress', payload: { run_id: 'r', node_id: 'n1', rows_in: 0, rows_out: 7 } } },
    ] });
    poller.interruptTimings();
    const t = m.viewState().nodeTimings[0];
    expect([t.nodeId, t.interrupted, t.endAt !== undefined]).toEqual(['n1', true, true]);
    expect(events).toEqual(['run_start', 'node_start', 'node_end', 'run_end', 'end']);
  });

  it('loitering growth is measured against the time since the previous snapshot', () => {
    const m = new RunMonitor();
    let now = 0;
    m.now = () => now;
    let size = 10;
    m.watchObject('x', 'Map', 'Map', () => size);
    now = 100_000;
    m.loiteringSnapshot();
    now = 102_000;
    size = 30;
    expect(m.loiteringSnapshot()[0]).toMatchObject({ sizeAtStart: 10, sizeCurrent: 30, growthRate: 10 });
    expect(m.loiteringSnapshot()).toEqual([]);
  });
});

describe('event polling', () => {
  // A poller of run "r", started, whose every call waits until the test answers it with `release`.
  const pending_poller = () => {
    const api = create_project_store();
    const viewer = create_log_viewer_store();
    const cursors: number[] = [];
    let answer: (v: unknown) => void = () => {};
    const call = (cursor: number) => { cursors.push(cursor); return new Promise<never>((r) => { answer = r as never; }); };
    const poller = create_event_poller(api, call as never, new RunMonitor(), viewer);
    poller.setRunId('r');
    poller.start();
    return { api, viewer, cursors, release: (v: unknown) => answer(v), poller };
  };

  it('skips events of another run, sends window logs only to the viewer, and never overlaps a pending call', async () => {
    const { api, viewer, cursors, release, poller } = pending_poller();
    await vi.advanceTimersByTimeAsync(1000);
    expect(cursors).toEqual([0]);
    release({ cursor: 9, events: [
      { event: { type: 'NodeLog', payload: { run_id: 'other', node_id: 'n', message: 'x', target: 'panel' } } },
      { event: { type: 'NodeLog', payload: { run_id: 'r', node_id: 'n', message: 'to window', target: 'window', row_num: 2 } } },
      { event: { type: 'NodeLog', payload: { node_id: 'n', message: 'both', target: 'both_window' } } },
    ] });
    await vi.advanceTimersByTimeAsync(250);
    expect(cursors).toEqual([0, 9]);
    expect(api.getState().logs.map((l) => l.message)).toEqual(['both']);
    await vi.advanceTimersByTimeAsync(100);
    expect(viewer.getState().rows.map((r) => [r.message, r.rowNum])).toEqual([['to window', 2], ['both', 0]]);
    poller.stop();
  });

  it('an answer that arrives after Stop only moves the cursor: no state, log or viewer row of it', async () => {
    const { api, viewer, cursors, release, poller } = pending_poller();
    await vi.advanceTimersByTimeAsync(250);
    poller.stop();
    release({ cursor: 9, events: [
      { event: { type: 'NodeProgress', payload: { run_id: 'r', node_id: 'n', rows_in: 5, rows_out: 5 } } },
      { event: { type: 'NodeLog', payload: { run_id: 'r', node_id: 'n', message: 'late', target: 'both_window' } } },
    ] });
    await vi.advanceTimersByTimeAsync(500);
    expect([api.getState().nodeStats, api.getState().logs, viewer.getState().rows, viewer.getState().open]).toEqual([{}, [], [], false]);
    poller.start();
    await vi.advanceTimersByTimeAsync(250);
    expect(cursors).toEqual([0, 9]);
    poller.stop();
  });
});

describe('node completion in the log', () => {
  // A Filter under its kind's label and a Log renamed "Audit".
  const filter_and_audit = () => {
    const api = create_project_store();
    const lane = api.getState().pool.lanes[0].id;
    api.getState().addNode('filter', lane, 0, 0);
    api.getState().addNode('log', lane, 200, 0);
    const [filter, log] = api.getState().nodes.slice(-2).map((n) => n.id);
    api.getState().updateNodeConfig(log, { displayName: 'Audit' });
    return { api, filter, log };
  };

  it('names the node by its label as the card shows it, with the id after it', async () => {
    const { api, filter, log } = filter_and_audit();
    const done = (node_id: string) => ({ event: { type: 'NodeCompleted', payload: { run_id: 'r', node_id, stats: { rows_in: 30, rows_out: 21, elapsed_ms: 25 } } } });
    const poller = create_event_poller(api, (async () => ({ cursor: 3, events: [done(filter), done(log), done('gone')] })) as never, new RunMonitor(), create_log_viewer_store());
    poller.setRunId('r');
    poller.start();
    await vi.advanceTimersByTimeAsync(250);
    poller.stop();
    expect(api.getState().logs.filter((l) => l.message.includes(' in → ')).map((l) => l.message)).toEqual([
      `Filter (${filter}) — 30 in → 21 out, 25ms`, `Audit (${log}) — 30 in → 21 out, 25ms`, 'gone — 30 in → 21 out, 25ms',
    ]);
  });

  it('names the node the same way in failure and interrupt lines', async () => {
    const { api, filter, log } = filter_and_audit();
    const failed = (node_id: string) => ({ event: { type: 'NodeFailed', payload: { run_id: 'r', node_id, error: 'boom' } } });
    const cut = (node_id: string) => ({ event: { type: 'NodeInterrupted', payload: { run_id: 'r', node_id, reason: 'stop' } } });
    const events = [failed(filter), cut(log), failed('gone')];
    const poller = create_event_poller(api, (async () => ({ cursor: 3, events })) as never, new RunMonitor(), create_log_viewer_store());
    poller.setRunId('r');
    poller.start();
    await vi.advanceTimersByTimeAsync(250);
    poller.stop();
    expect(api.getState().logs.filter((l) => l.level !== 'info').map((l) => [l.level, l.message])).toEqual([
      ['error', `Filter (${filter}): boom`], ['warn', `Audit (${log}): interrupted — stop`], ['error', 'gone: boom'],
    ]);
  });

  it('a node\'s own line is named by its node, so two members logging one outcome read as two lines', async () => {
    const { api, filter, log } = filter_and_audit();
    const said = (node_id: string) => ({ event: { type: 'NodeLog', payload: { run_id: 'r', node_id, node_label: node_id, level: 'info', message: "Transaction 'Load': committed", target: 'panel' } } });
    const poller = create_event_poller(api, (async () => ({ cursor: 2, events: [said(filter), said(log)] })) as never, new RunMonitor(), create_log_viewer_store());
    poller.setRunId('r');
    poller.start();
    await vi.advanceTimersByTimeAsync(250);
    poller.stop();
    const lines = api.getState().logs.filter((l) => l.message.startsWith('Transaction'));
    // The message stays the engine's; the name goes beside it.
    expect(lines.map((l) => [l.nodeId, l.message])).toEqual([[filter, "Transaction 'Load': committed"], [log, "Transaction 'Load': committed"]]);
    expect(log_text(lines).split('\n').map((t) => t.replace(/^\S+ /, ''))).toEqual([
      `[info] Filter (${filter}): Transaction 'Load': committed`, `[info] Audit (${log}): Transaction 'Load': committed`,
    ]);
  });
});

describe('Log Viewer batching', () => {
  const row = (i: number) => ({ timestamp: i, nodeId: 'n', nodeLabel: 'Log', rowNum: i, message: 'm' + i, level: 'info' });

  it('500 rows within 10 ms arrive in batches of 200, 200 and, 80 ms later, 100', () => {
    const v = create_log_viewer_store();
    const sizes: number[] = [];
    v.subscribe((s, p) => { if (s.rows !== p.rows) sizes.push(s.rows.length - p.rows.length); });
    for (let i = 0; i < 500; i++) v.getState().addRow(row(i));
    expect(sizes).toEqual([200, 200]);
    expect(v.getState().open).toBe(true);
    vi.advanceTimersByTime(79);
    expect(sizes).toEqual([200, 200]);
    vi.advanceTimersByTime(1);
    expect(sizes).toEqual([200, 200, 100]);
  });

  it('keeps the newest 50,000 rows; a new session drops pending rows; clearing empties', () => {
    const v = create_log_viewer_store();
    for (let i = 0; i < KEEP_ROWS + 10; i++) v.getState().addRow(row(i));
    vi.advanceTimersByTime(80);
    expect(v.getState().rows).toHaveLength(KEEP_ROWS);
    expect(v.getState().rows[0].rowNum).toBe(10);
    v.getState().addRow(row(1));
    const session = v.getState().sessionId;
    vi.advanceTimersByTime(1);
    v.getState().newSession();
    vi.advanceTimersByTime(100);
    expect(v.getState().rows).toHaveLength(KEEP_ROWS);
    expect(v.getState().sessionId).not.toBe(session);
    v.getState().clearRows();
    expect(v.getState().rows).toEqual([]);
  }, 30_000);
});
