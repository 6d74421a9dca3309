// Opening a node's window (every tab, or its full-window editor) and its side panel, then closing
// them without a change, leaves the project unmodified and adds no undo step, for every kind: what
// the views derive (schemas, stored defaults, fields pushed downstream) counts as part of the state
// they opened on. A change made afterwards is modified and undone in one step.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { node_capability } from '../catalogue/node_kinds';
import { SidePanel } from '../canvas/SidePanel';
import { create_dirty_tracker, type DirtyTracker } from '../project/dirty';
import { project_fingerprint } from '../project/fingerprint';
import { project_store } from '../project/store';
import { create_undo, type UndoHistory } from '../project/undo';
import { CENSUS_KINDS, census_project } from '../../tests/support/settings_census';
import { NodeWindowHost } from './NodeWindowHost';

// The code editor loads Monaco lazily; nothing here types into it.
vi.mock('../editor/code_editor_view', () => ({ default: () => null }));

afterEach(() => {
  cleanup();
  act(() => project_store.getState().closeNodeEditor());
});

// The store's follow-ups run on the next turns of the event loop.
const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));
const WINDOW_OR_EDITOR = ['node-window', 'tmap-editor', 'parser-editor', 'serializer-editor'];

/** The census project of `kind` in the application's store, its node's first data output feeding a Log. */
function place(kind: string): string {
  const env = census_project(kind);
  const s = env.api.getState();
  const out = node_capability(kind).staticOutputPorts.find((p) => p.role === 'data' && p.connectable !== false);
  if (out) {
    s.addNode('log', s.pool.lanes[0].id, 600, 0);
    const log = env.api.getState().nodes.at(-1)!.id;
    s.setEdges([...env.api.getState().edges, { id: 'e_out', source: env.id, target: log, sourceHandle: out.id, targetHandle: 'input' }]);
  }
  const { nodes, edges, pool, environments } = env.api.getState();
  project_store.setState({ nodes, edges, pool, environments, selectedNodeId: null, editingNodeId: null, selectedResourceId: null });
  return env.id;
}

/** Selects the node (its side panel), opens its window or editor, visits every tab, closes all. */
async function open_and_close(id: string) {
  act(() => project_store.getState().selectNode(id));
  await settle();
  act(() => project_store.getState().openNodeEditor(id));
  const shown = await screen.findByTestId((t) => WINDOW_OR_EDITOR.includes(t), {}, { timeout: 20_000 });
  await settle();
  const settings = within(shown).queryByRole('button', { name: '⚙ Node window' });
  if (settings) {
    fireEvent.click(settings);
    await screen.findByTestId('node-window', {}, { timeout: 20_000 });
  }
  const win = screen.queryByTestId('node-window');
  for (const tab of win ? within(win).getAllByRole('tab') : []) {
    fireEvent.click(tab);
    await settle();
  }
  act(() => project_store.getState().closeNodeEditor());
  act(() => project_store.getState().selectNode(null));
  await settle();
}

/** Places `kind`, installs dirty tracking and undo, opens and closes its views, then runs `check`. */
async function opened_and_closed(kind: string, check: (id: string, t: { dirty: DirtyTracker; undo: UndoHistory }) => Promise<void>) {
  const id = place(kind);
  await settle();
  const dirty = create_dirty_tracker(project_store);
  const undo = create_undo(project_store);
  try {
    render(<><NodeWindowHost /><SidePanel onClose={() => undefined} /></>);
    await open_and_close(id);
    await check(id, { dirty, undo });
  } finally {
    dirty.dispose();
    undo.dispose();
  }
}

describe('a node window opened and closed without a change', () => {
  it.each(CENSUS_KINDS)('%s: leaves the project unmodified and adds no undo step', (kind) => opened_and_closed(kind, async (_id, { dirty, undo }) => {
    expect(dirty.is_modified()).toBe(false);
    const closed = project_fingerprint(project_store.getState());
    undo.undo();
    expect(undo.flags.getState().puoAnnullare).toBe(false);
    expect(project_fingerprint(project_store.getState())).toBe(closed);
  }));

  it.each(['aggregate', 'dir_watcher', 'join', 'script', 'webhook_receiver'])('%s: a change after it is modified and one Undo takes it back', (kind) => opened_and_closed(kind, async (id, { dirty, undo }) => {
    const closed = project_fingerprint(project_store.getState());
    act(() => project_store.getState().updateNodeConfig(id, { description: 'a real change' }));
    await settle();
    expect(dirty.is_modified()).toBe(true);
    undo.undo();
    await settle();
    expect(project_fingerprint(project_store.getState())).toBe(closed);
    expect([dirty.is_modified(), undo.flags.getState().puoAnnullare]).toEqual([false, false]);
  }));
});
