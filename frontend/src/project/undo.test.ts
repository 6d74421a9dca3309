import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create_project_store, type ProjectStoreApi } from './store';
import { create_dirty_tracker, confirm_discard, type DirtyTracker } from './dirty';
import { create_undo, handle_undo_key, type UndoHistory } from './undo';
import { derived } from './derived_writes';

let api: ProjectStoreApi;
let dirty: DirtyTracker;
let undo: UndoHistory;
const s = () => api.getState();
const lane = () => s().pool.lanes[0].id;

beforeEach(() => {
  vi.useFakeTimers();
  api = create_project_store();
  dirty = create_dirty_tracker(api);
  undo = create_undo(api);
  vi.advanceTimersByTime(500);
});
afterEach(() => {
  dirty.dispose();
  undo.dispose();
  vi.useRealTimers();
});

const move = (id: string, x: number) => s().setNodes(s().nodes.map((n) => (n.id === id ? { ...n, position: { x, y: 0 } } : n)));

describe('dirty tracking', () => {
  it('selection, measurement, status and issue changes never mark the project modified; moving does', () => {
    const id = s().nodes[0].id;
    s().selectNode(id);
    s().setNodes(s().nodes.map((n) => ({ ...n, selected: true, measured: { width: 1 }, data: { ...n.data, uiState: { hasErrors: true } as never } })));
    s().setNodeStatus(id, 'running');
    vi.advanceTimersByTime(400);
    expect(dirty.state.getState().modificato).toBe(false);
    move(id, 99);
    vi.advanceTimersByTime(399);
    expect(dirty.state.getState().modificato).toBe(false);
    expect(dirty.is_modified()).toBe(true);
    vi.advanceTimersByTime(1);
    expect(dirty.state.getState().modificato).toBe(true);
  });

  it('maximising, shrinking and folding a lane never mark the project modified; renaming it does', () => {
    s().updateLane(lane(), { height: 700 });
    s().updateLane(lane(), { collapsed: true });
    vi.advanceTimersByTime(400);
    expect([dirty.state.getState().modificato, dirty.is_modified(), undo.flags.getState().puoAnnullare]).toEqual([false, false, false]);
    s().updateLane(lane(), { label: 'Orders' });
    vi.advanceTimersByTime(400);
    expect([dirty.state.getState().modificato, dirty.is_modified()]).toEqual([true, true]);
  });

  it('a value changed and changed back within 400 ms leaves the project unmodified; mark_saved takes the state', async () => {
    s().updatePool({ label: 'X' });
    vi.advanceTimersByTime(200);
    s().updatePool({ label: 'Main Pool' });
    vi.advanceTimersByTime(400);
    expect(dirty.state.getState().modificato).toBe(false);
    s().updatePool({ label: 'Y' });
    vi.advanceTimersByTime(400);
    expect(dirty.state.getState().modificato).toBe(true);
    const ask = vi.fn(() => true);
    expect(await confirm_discard(dirty, 'open another project', ask)).toBe(true);
    expect(ask).toHaveBeenCalledWith('The project has unsaved changes. Discard them and open another project?', { title: 'Unsaved changes', okLabel: 'Discard changes' });
    dirty.mark_saved();
    expect(dirty.state.getState().modificato).toBe(false);
    expect(dirty.state.getState().salvatoAlle).toBeGreaterThan(0);
    ask.mockClear();
    expect(await confirm_discard(dirty, 'x', ask)).toBe(true);
    expect(ask).not.toHaveBeenCalled();
  });
});

describe('undo', () => {
  it('a drag with pauses under 350 ms is one step; view-only changes make none', () => {
    const id = s().nodes[0].id;
    for (let x = 1; x <= 20; x++) {
      move(id, x);
      vi.advanceTimersByTime(300);
    }
    s().selectNode(id);
    s().setNodeStatus(id, 'done');
    vi.advanceTimersByTime(350);
    expect(undo.flags.getState()).toEqual({ puoAnnullare: true, puoRipetere: false });
    undo.undo();
    expect(s().nodes[0].position).toEqual({ x: 760, y: 60 });
    expect(undo.flags.getState()).toEqual({ puoAnnullare: false, puoRipetere: true });
    undo.redo();
    expect(s().nodes[0].position).toEqual({ x: 20, y: 0 });
  });

  it('undo of a node creation clears its selection; a new change empties redo; depth is 100', () => {
    s().addNode('log', lane(), 0, 0);
    vi.advanceTimersByTime(350);
    const id = s().nodes[2].id;
    s().selectNode(id);
    s().openNodeEditor(id);
    undo.undo();
    expect(s().nodes).toHaveLength(2);
    expect([s().selectedNodeId, s().editingNodeId]).toEqual([null, null]);
    s().updatePool({ label: 'changed' });
    vi.advanceTimersByTime(350);
    expect(undo.flags.getState().puoRipetere).toBe(false);
    for (let i = 0; i < 105; i++) {
      s().updatePool({ label: 'v' + i });
      vi.advanceTimersByTime(350);
    }
    let steps = 0;
    while (undo.flags.getState().puoAnnullare) {
      undo.undo();
      steps++;
    }
    expect(steps).toBe(100);
    expect(s().pool.label).toBe('v4');
  });

  it('a derived write joins the state it follows: no step on a settled state, part of a pending change', () => {
    const id = s().nodes[0].id;
    const schema = (v: string) => derived(() => s().updateNodeProp(id, 'outputSchema', v));
    schema('[1]');
    vi.advanceTimersByTime(400);
    expect([dirty.is_modified(), dirty.state.getState().modificato, undo.flags.getState().puoAnnullare]).toEqual([false, false, false]);
    // A change and the schema it derives, settling together: one step, both undone.
    s().updateNodeConfig(id, { description: 'd' });
    schema('[2]');
    vi.advanceTimersByTime(400);
    expect(dirty.state.getState().modificato).toBe(true);
    // A schema derived after the change settled (an answer arriving later) makes no step of its own.
    schema('[3]');
    vi.advanceTimersByTime(400);
    undo.undo();
    expect([s().nodes[0].data.config.description, s().nodes[0].data.props.outputSchema]).toEqual(['', '[1]']);
    expect(undo.flags.getState().puoAnnullare).toBe(false);
    vi.advanceTimersByTime(400);
    expect(dirty.state.getState().modificato).toBe(false);
  });

  it('the chord undoes outside text fields and leaves text fields alone', () => {
    const h = { undo: vi.fn(), redo: vi.fn() };
    const input = document.createElement('input');
    const div = document.createElement('div');
    const key = (target: Element, k: string, extra: KeyboardEventInit = {}) => {
      const e = new KeyboardEvent('keydown', { key: k, ctrlKey: true, cancelable: true, ...extra });
      Object.defineProperty(e, 'target', { value: target });
      handle_undo_key(e, h);
      return e.defaultPrevented;
    };
    expect(key(input, 'z')).toBe(false);
    expect(key(div, 'z')).toBe(true);
    expect(key(div, 'Z', { shiftKey: true })).toBe(true);
    expect(key(div, 'y')).toBe(true);
    expect(key(div, 'z', { altKey: true })).toBe(false);
    expect([h.undo.mock.calls.length, h.redo.mock.calls.length]).toEqual([1, 2]);
  });
});
