// Undo and redo over snapshots of the project store's four project collections. A change settles
// 350 ms after the last one; changes that leave the fingerprint alone make no step. Depth 100. The
// history starts from the state current when it is reset (at start and in the step that loads a
// project), so the first change after a load is already a step. A derived write
// (derived_writes.ts) on the settled state becomes part of that state: no step of its own.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { typing_in } from '../ui/typing';
import { project_fingerprint } from './fingerprint';
import { writing_derived } from './derived_writes';
import type { CanvasEdge, CanvasNode, Environments, Pool } from '../model/model';
import type { ProjectStoreApi } from './store';

export const UNDO_SETTLE_MS = 350;
export const UNDO_DEPTH = 100;

interface Snapshot {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  pool: Pool;
  environments: Environments;
  fingerprint: string;
}

export interface UndoFlags {
  puoAnnullare: boolean;
  puoRipetere: boolean;
}

export interface UndoHistory {
  flags: StoreApi<UndoFlags>;
  undo(): void;
  redo(): void;
  reset_undo(): void;
  /** Settles now: the changes so far become a step, and the next change starts one of its own. */
  checkpoint(): void;
  dispose(): void;
}

export function create_undo(api: ProjectStoreApi): UndoHistory {
  const flags = createStore<UndoFlags>()(() => ({ puoAnnullare: false, puoRipetere: false }));
  let undoStack: Snapshot[] = [];
  let redoStack: Snapshot[] = [];
  let current: Snapshot | null = null;
  let applying = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const update = () => {
    const next = { puoAnnullare: undoStack.length > 0, puoRipetere: redoStack.length > 0 };
    const f = flags.getState();
    if (f.puoAnnullare !== next.puoAnnullare || f.puoRipetere !== next.puoRipetere) flags.setState(next);
  };
  const take = (): Snapshot => {
    const s = api.getState();
    return { nodes: s.nodes, edges: s.edges, pool: s.pool, environments: s.environments, fingerprint: project_fingerprint(s) };
  };
  const settle = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    const snap = take();
    if (!current) current = snap;
    else if (snap.fingerprint === current.fingerprint) current = snap;
    else {
      undoStack.push(current);
      if (undoStack.length > UNDO_DEPTH) undoStack.shift();
      redoStack = [];
      current = snap;
    }
    update();
  };
  const restart = (ms: number) => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(settle, ms);
  };
  const apply = (snap: Snapshot) => {
    applying = true;
    const ids = new Set(snap.nodes.map((n) => n.id));
    const s = api.getState();
    api.setState({
      nodes: snap.nodes, edges: snap.edges, pool: snap.pool, environments: snap.environments,
      selectedNodeId: s.selectedNodeId && ids.has(s.selectedNodeId) ? s.selectedNodeId : null,
      editingNodeId: s.editingNodeId && ids.has(s.editingNodeId) ? s.editingNodeId : null,
    });
    applying = false;
    current = snap;
    update();
  };
  const unsubscribe = api.subscribe((s, prev) => {
    if (applying) return;
    if (s.nodes === prev.nodes && s.edges === prev.edges && s.pool === prev.pool && s.environments === prev.environments) return;
    if (writing_derived() && current && current.fingerprint === project_fingerprint(prev)) current = take();
    else restart(UNDO_SETTLE_MS);
  });

  const history: UndoHistory = {
    flags,
    undo() {
      settle();
      const snap = undoStack.pop();
      if (!snap || !current) {
        update();
        return;
      }
      redoStack.push(current);
      apply(snap);
    },
    redo() {
      settle();
      const snap = redoStack.pop();
      if (!snap) return;
      if (current) undoStack.push(current);
      apply(snap);
    },
    reset_undo() {
      if (timer) clearTimeout(timer);
      timer = null;
      undoStack = [];
      redoStack = [];
      current = take();
      update();
    },
    checkpoint: settle,
    dispose() {
      if (timer) clearTimeout(timer);
      unsubscribe();
    },
  };
  history.reset_undo();
  return history;
}

/** Keyboard chord: Ctrl/⌘ + Z or Y (no Alt) outside text fields and code editors. */
export function handle_undo_key(event: KeyboardEvent, history: Pick<UndoHistory, 'undo' | 'redo'>): void {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
  const key = event.key.toLowerCase();
  if (key !== 'z' && key !== 'y') return;
  if (typing_in(event.target)) return;
  event.preventDefault();
  if (key === 'y' || (key === 'z' && event.shiftKey)) history.redo();
  else history.undo();
}
