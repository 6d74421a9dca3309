// The panel's readings of a step's outcomes while a run goes on: its files once a second, not at
// every log line the run writes; its tables not at all, only once the run has ended.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';

const calls: string[] = [];
vi.mock('../bridge', async (original) => ({
  ...(await original<typeof import('../bridge')>()),
  readFile: async (path: string) => { calls.push(`read ${path}`); return 'order_id\n1001\n'; },
  list_folder: async () => [],
  invoke_command: async (name: string) => { calls.push(name); return [{ n: 0 }]; },
  httpTest: async () => { throw new Error('no service'); },
}));

const { project_store } = await import('../project/store');
const { load_project } = await import('../project/load');
const { read_project } = await import('../project/file');
const { create_dirty_tracker } = await import('../project/dirty');
const { guide_registry } = await import('./registry');
const { guide_state } = await import('./start');
const { GuidePanel } = await import('./GuidePanel');

const settle = () => act(async () => { await vi.advanceTimersByTimeAsync(0); });

async function open_step(id: string, title: string) {
  const entry = guide_registry().find((e) => e.guide.id === id)!;
  const file = JSON.parse(entry.files[entry.guide.start]);
  const path = `/docs/${id}/${entry.guide.start}`;
  load_project(project_store, path, file, read_project(file));
  guide_state.start(id, path, entry.guide.steps.findIndex((s) => s.title === title));
  render(<GuidePanel dirty={create_dirty_tracker(project_store)} />);
  await settle();
}

/** A run going on for 3 seconds, its events adding a log line every 200 ms. */
async function run_for_3_seconds() {
  act(() => project_store.getState().setRunning(true));
  for (let t = 0; t < 3000; t += 200) {
    await act(async () => {
      project_store.getState().addLog('info', `line ${t}`);
      await vi.advanceTimersByTimeAsync(200);
    });
  }
}

const taken = (prefix: string) => calls.filter((c) => c.startsWith(prefix)).length;

beforeEach(() => {
  vi.useFakeTimers();
  calls.length = 0;
});
afterEach(() => {
  cleanup();
  guide_state.close();
  project_store.getState().setRunning(false);
  vi.useRealTimers();
});

it('reads a running service\'s file once a second, not at each log line', async () => {
  await open_step('service-mode', 'Drop files while it runs');
  expect(taken('read ')).toBe(1);
  calls.length = 0;
  await run_for_3_seconds();
  expect(taken('read ')).toBe(3);
});

it('counts a table once its run has ended, not while the run writes it', async () => {
  await open_step('star-schema', 'Load the warehouse');
  expect(taken('db_query')).toBe(3);
  calls.length = 0;
  await run_for_3_seconds();
  expect(taken('db_query')).toBe(0);
  act(() => project_store.getState().applyRunChanges({ running: false, lastRun: { ok: true, at: Date.now(), startedAt: 0 } }));
  await settle();
  expect(taken('db_query')).toBe(3);
});
