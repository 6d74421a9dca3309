import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const files = new Map<string, string>();
const answers: unknown[] = [];
vi.mock('../bridge', () => ({
  is_desktop: () => true,
  readFile: async (p: string) => { if (!files.has(p)) throw `Read error ${p}`; return files.get(p)!; },
  writeFile: async (p: string, c: string) => { files.set(p, c); whileWriting?.(); },
  shell_call: async () => '0.9.0',
  invoke_command: async () => null,
  choose_project_to_save: async () => answers.shift() ?? null,
  choose_project_to_open: async () => answers.shift() ?? null,
  confirm: async () => answers.shift() === true,
  ask_choice: async (message: string) => { choices.push(message); return answers.shift() ?? null; },
}));
const choices: string[] = [];
/** Runs while a file is being written (after its text was handed over). */
let whileWriting: (() => void) | null = null;

const { create_project_store } = await import('../project/store');
const { create_dirty_tracker } = await import('../project/dirty');
const { create_undo } = await import('../project/undo');
const { comment_version, delete_version, new_project, open_project, save, save_checkpoint, stop_current_run } = await import('./commands');
const { create_event_poller } = await import('../run/polling');
const { RunMonitor, run_monitor } = await import('../run/monitor');
const { create_log_viewer_store } = await import('../run/log_viewer_store');

function context() {
  const api = create_project_store();
  const busy: string[] = [];
  return { api, dirty: create_dirty_tracker(api), undo: create_undo(api), poller: {} as never, busy: (f: string, on: boolean) => busy.push(`${f}:${on}`), busyLog: busy };
}
const saved = (p: string) => JSON.parse(files.get(p)!);
const lastLog = (ctx: ReturnType<typeof context>) => ctx.api.getState().logs.at(-1);

beforeEach(() => { files.clear(); answers.length = 0; choices.length = 0; whileWriting = null; });
afterEach(() => vi.useRealTimers());

describe('project commands', () => {
  it('save without a file asks for one; each later save puts the file before it first in the history, at most 20', async () => {
    const ctx = context();
    answers.push('/p/a.kvplan');
    await save(ctx as never);
    expect(lastLog(ctx)?.message).toBe('Project saved: /p/a.kvplan');
    expect(saved('/p/a.kvplan')).toMatchObject({ formatVersion: 2, studioVersion: '0.9.0', history: [] });
    const first = saved('/p/a.kvplan').version;
    await save(ctx as never);
    expect(saved('/p/a.kvplan').history.map((h: { version: { id: string } }) => h.version.id)).toEqual([first.id]);
    expect(lastLog(ctx)?.message).toBe('Project saved: /p/a.kvplan (history: 1)');
    for (let i = 0; i < 21; i++) await save(ctx as never);
    expect(saved('/p/a.kvplan').history).toHaveLength(20);
    expect(ctx.busyLog.slice(0, 2)).toEqual(['saving:true', 'saving:false']);
  });

  it('run state is not saved, and a reopened project starts idle (also a file that holds a run state)', async () => {
    const ctx = context();
    const lane = ctx.api.getState().pool.lanes[0].id;
    ctx.api.getState().addNode('log', lane, 0, 0);
    const id = ctx.api.getState().nodes.at(-1)!.id;
    ctx.api.getState().setNodeStatus(id, 'error', 'boom');
    ctx.api.getState().setNodeStats(id, { status: 'done', rowsIn: 30, rowsOut: 30 });
    answers.push('/p/run.kvplan');
    await save(ctx as never);
    const node = saved('/p/run.kvplan').plan.nodes.find((n: { id: string }) => n.id === id);
    expect(node.data.status).toBe('idle');
    expect(node.data).not.toHaveProperty('statusMessage');
    // A file written while the state was saved with it still opens idle, its statistics gone.
    node.data.status = 'done';
    node.data.statusMessage = 'old';
    const file = saved('/p/run.kvplan');
    file.plan.nodes = file.plan.nodes.map((n: { id: string }) => (n.id === id ? node : n));
    files.set('/p/run.kvplan', JSON.stringify(file));
    answers.push('/p/run.kvplan');
    await open_project(ctx as never);
    const opened = ctx.api.getState().nodes.find((n) => n.id === id)!;
    expect([opened.data.status, opened.data.statusMessage]).toEqual(['idle', undefined]);
    expect(ctx.api.getState().nodeStats).toEqual({});
  });

  it('opening another project, or a new one, drops the last run from the Monitor', async () => {
    const ctx = context();
    const finished_run = () => { run_monitor.enable(); run_monitor.runStart('r'); run_monitor.nodeEnd(run_monitor.nodeStart('n', 'n')); run_monitor.runEnd(); };
    finished_run();
    files.set('/p/other.kvplan', JSON.stringify({ formatVersion: 2, plan: { pool: ctx.api.getState().pool, nodes: [], edges: [] } }));
    answers.push('/p/other.kvplan');
    await open_project(ctx as never);
    expect(ctx.api.getState().currentPath).toBe('/p/other.kvplan');
    expect([run_monitor.viewState().lastSummary, run_monitor.viewState().nodeTimings]).toEqual([null, []]);
    finished_run();
    await new_project(ctx as never);
    expect(run_monitor.viewState().lastSummary).toBeNull();
  });

  it('an older file with a top-level savedAt becomes a history entry "v" + that time', async () => {
    const ctx = context();
    files.set('/p/old.kvplan', JSON.stringify({ savedAt: '2024-01-02T03:04:05.000Z', pool: { lanes: [] }, nodes: [], edges: [] }));
    ctx.api.setState({ currentPath: '/p/old.kvplan' });
    await save_checkpoint(ctx as never, 'before refactor');
    const f = saved('/p/old.kvplan');
    expect(f.history[0]).toMatchObject({ version: { id: 'v' + Date.parse('2024-01-02T03:04:05.000Z'), label: '' } });
    expect(f.version.label).toBe('before refactor');
  });

  it('comments and deletes versions in the file without touching the store; without a file they warn', async () => {
    const ctx = context();
    await comment_version(ctx as never, 'x');
    expect(lastLog(ctx)).toMatchObject({ level: 'warn', message: 'Save the project first.' });
    answers.push('/p/b.kvplan');
    await save(ctx as never);
    await save(ctx as never);
    await save(ctx as never);
    await comment_version(ctx as never, 'release');
    expect(saved('/p/b.kvplan').version.label).toBe('release');
    expect(lastLog(ctx)?.message).toBe('Comment updated: "release"');
    const ids = () => saved('/p/b.kvplan').history.map((h: { version: { id: string } }) => h.version.id);
    const before = ids();
    await delete_version(ctx as never, 0);
    expect(ids()).toEqual(before.slice(1));
    expect(lastLog(ctx)?.message).toBe('Version deleted from history.');
    await delete_version(ctx as never, 9);
    expect(saved('/p/b.kvplan').history).toHaveLength(1);
    files.set('/p/b.kvplan', '{"nothing": 1}');
    await comment_version(ctx as never, '');
    expect(lastLog(ctx)).toMatchObject({ level: 'error', message: 'Invalid file — could not update the comment.' });
  });

  it('a change made while the file is being written stays unsaved', async () => {
    const ctx = context();
    answers.push('/p/w.kvplan');
    whileWriting = () => ctx.api.getState().updatePool({ label: 'typed during the save' });
    await save(ctx as never);
    expect([saved('/p/w.kvplan').plan.pool.label, ctx.dirty.is_modified(), ctx.dirty.state.getState().modificato]).toEqual(['Main Pool', true, true]);
  });

  it('Save asks when the file changed on disk since it was opened: Cancel writes nothing, Overwrite keeps the other version in the history', async () => {
    const ctx = context();
    // A file of the older shape whose nodes the reading upgrades: opening changes nothing on disk.
    files.set('/p/shared.kvplan', JSON.stringify({ savedAt: '2024-01-02T03:04:05.000Z', pool: ctx.api.getState().pool, nodes: [{ id: 'n1', type: 'flowNode', position: { x: 0, y: 0 }, data: { type: 'sink_file', label: 'out', laneId: ctx.api.getState().pool.lanes[0].id, props: { passthrough: 'true' }, config: {} } }], edges: [] }));
    answers.push('/p/shared.kvplan');
    await open_project(ctx as never);
    await save(ctx as never);
    await save(ctx as never);
    expect(choices).toEqual([]);
    // Another studio saves the same file.
    const other = saved('/p/shared.kvplan');
    other.plan.pool = { ...other.plan.pool, label: 'Saved by the other studio' };
    other.version = { id: 'v1', savedAt: '2025-01-01T00:00:00.000Z', label: 'theirs' };
    files.set('/p/shared.kvplan', JSON.stringify(other, null, 4));
    answers.push(null);
    await save(ctx as never);
    expect(choices[0]).toMatch(/^The file changed on disk since you opened it: \/p\/shared\.kvplan\./);
    expect(saved('/p/shared.kvplan').version.label).toBe('theirs');
    expect(lastLog(ctx)).toMatchObject({ level: 'warn', message: 'Not saved: /p/shared.kvplan changed on disk since it was opened.' });
    answers.push('overwrite');
    await save(ctx as never);
    const written = saved('/p/shared.kvplan');
    expect([written.version.label, written.history[0].version.label, written.history[0].plan.pool.label]).toEqual(['', 'theirs', 'Saved by the other studio']);
    // The page wrote it last: the next save asks nothing.
    await save(ctx as never);
    expect(choices).toHaveLength(2);
  });

  it('the file changed on disk: Reload opens it, Save as writes elsewhere; a comment in the history keeps the page in step', async () => {
    const ctx = context();
    answers.push('/p/c.kvplan');
    await save(ctx as never);
    await comment_version(ctx as never, 'release');
    await save(ctx as never);
    expect(choices).toEqual([]);
    const other = saved('/p/c.kvplan');
    other.plan.pool = { ...other.plan.pool, label: 'From disk' };
    files.set('/p/c.kvplan', JSON.stringify(other));
    ctx.api.getState().updatePool({ label: 'Here' });
    answers.push('reload');
    await save(ctx as never);
    expect([ctx.api.getState().pool.label, ctx.dirty.is_modified()]).toEqual(['From disk', false]);
    expect(lastLog(ctx)?.message).toBe('Project reloaded: /p/c.kvplan (1 versions in history)');
    files.set('/p/c.kvplan', JSON.stringify({ ...other, version: { id: 'v2', savedAt: '', label: 'again' } }));
    answers.push('save_as', '/p/mine.kvplan');
    await save(ctx as never);
    expect([saved('/p/c.kvplan').version.label, ctx.api.getState().currentPath, saved('/p/mine.kvplan').plan.pool.label]).toEqual(['again', '/p/mine.kvplan', 'From disk']);
  });

  it('Open shows the compatibility report of a file that has one, and none for a current file', async () => {
    const ctx = context();
    const shown: unknown[] = [];
    const c = { ...ctx, show_report: (r: unknown) => shown.push(r) };
    const pool = ctx.api.getState().pool;
    const node = (id: string, type: string) => ({ id, type: 'flowNode', position: { x: 0, y: 0 }, data: { type, label: id, laneId: pool.lanes[0].id, props: {}, config: {} } });
    files.set('/p/current.kvplan', JSON.stringify({ formatVersion: 2, plan: { pool, nodes: [node('a', 'log')], edges: [] } }));
    files.set('/p/odd.kvplan', JSON.stringify({ formatVersion: 2, plan: { pool, nodes: [node('a', 'log'), node('b', 'legacy_x')], edges: [] } }));
    answers.push('/p/current.kvplan', '/p/odd.kvplan');
    await open_project(c as never);
    expect(shown).toEqual([]);
    await open_project(c as never);
    expect(shown).toEqual([{ path: '/p/odd.kvplan', newer: false, entries: [expect.objectContaining({ level: 'rewrite', nodeId: 'b' })] }]);
    expect(lastLog(ctx)).toMatchObject({ level: 'warn', message: 'Compatibility: 0 updated automatically, 0 to review, 1 to replace or rewrite.' });
  });

  it('keeps a Max run time of 30 typed in this version through Save and Open; an older file\'s 30 was its default and opens as 0', async () => {
    const ctx = context();
    const lane = ctx.api.getState().pool.lanes[0].id;
    ctx.api.getState().addNode('filter', lane, 0, 0);
    const id = ctx.api.getState().nodes.at(-1)!.id;
    ctx.api.getState().updateNodeAdvanced(id, 'timeoutSec', '30');
    answers.push('/p/limit.kvplan');
    await save(ctx as never);
    const run_time = () => ctx.api.getState().nodes.find((n) => n.id === id)!.data.config.advanced?.timeoutSec;
    const opened = (file: Record<string, unknown>) => { files.set('/p/limit.kvplan', JSON.stringify(file)); answers.push('/p/limit.kvplan'); return open_project(ctx as never); };
    const file = saved('/p/limit.kvplan');
    for (const studioVersion of ['0.9.0', '0.10.1', '1.0.0']) {
      await opened({ ...file, studioVersion });
      expect(run_time(), studioVersion).toBe('30');
    }
    expect(ctx.api.getState().logs.map((l) => l.message).join('\n')).not.toContain('Compatibility');
    await save(ctx as never);
    expect(saved('/p/limit.kvplan').plan.nodes.find((n: { id: string }) => n.id === id).data.config.advanced.timeoutSec).toBe('30');
    const { studioVersion: _v, ...unversioned } = file;
    for (const [name, old] of [['no studio version', unversioned], ['0.8.4', { ...file, studioVersion: '0.8.4' }], ['format 1', { pool: file.plan.pool, nodes: file.plan.nodes, edges: [] }]] as const) {
      await opened(old);
      expect(run_time(), name).toBe('0');
    }
  });

  it('Stop reads on to the run\'s last event: a stopped run whose lane failed is logged and counted as failed', async () => {
    vi.useFakeTimers();
    const c = context();
    const end = { cursor: 1, events: [{ seq: 1, timestamp: 1, event: { type: 'RunFailed', payload: { run_id: 'r', error: 'watchdog: not ready', elapsed_ms: 9 } } }] };
    let stopped = false;
    const poller = create_event_poller(c.api, async () => (stopped ? end : { cursor: 0, events: [] }), new RunMonitor(), create_log_viewer_store());
    poller.setRunId('r');
    c.api.getState().setRunning(true);
    poller.start();
    await vi.advanceTimersByTimeAsync(250);
    stop_current_run({ ...c, poller } as never);
    stopped = true;
    expect([c.api.getState().running, lastLog(c)?.message]).toEqual([false, 'Pipeline interrupted by the user.']);
    await vi.advanceTimersByTimeAsync(250);
    expect([c.api.getState().lastRun?.ok, lastLog(c)?.message, poller.polling()]).toEqual([false, 'Run failed: watchdog: not ready', false]);
  });
});
