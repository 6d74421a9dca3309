// Dirty tracking: whether the open project differs from its saved state, settled 400 ms after
// the last change of nodes, edges, pool or environments. The saved state is taken at start and in
// the step that loads a project, so every change after a load counts. A derived write
// (derived_writes.ts) on an unmodified project becomes part of the saved state.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { project_fingerprint, type ProjectParts } from './fingerprint';
import { writing_derived } from './derived_writes';
import type { ProjectStoreApi } from './store';

export const DIRTY_SETTLE_MS = 400;

export interface ModifiedState {
  modificato: boolean;
  salvatoAlle: number;
}

export interface DirtyTracker {
  state: StoreApi<ModifiedState>;
  is_modified(): boolean;
  /** The project as `written` (the state the file now holds; the store's now by default) is the
   *  saved state: a change made while it was being written stays modified. */
  mark_saved(written?: ProjectParts): void;
  mark_loaded(): void;
  dispose(): void;
}

export function create_dirty_tracker(api: ProjectStoreApi): DirtyTracker {
  const state = createStore<ModifiedState>()(() => ({ modificato: false, salvatoAlle: 0 }));
  let saved = project_fingerprint(api.getState());
  let timer: ReturnType<typeof setTimeout> | null = null;

  const settle = () => {
    timer = null;
    const m = project_fingerprint(api.getState()) !== saved;
    if (state.getState().modificato !== m) state.setState({ modificato: m });
  };
  const restart = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(settle, DIRTY_SETTLE_MS);
  };
  const unsubscribe = api.subscribe((s, prev) => {
    if (s.nodes === prev.nodes && s.edges === prev.edges && s.pool === prev.pool && s.environments === prev.environments) return;
    if (writing_derived() && saved === project_fingerprint(prev)) saved = project_fingerprint(s);
    else restart();
  });

  return {
    state,
    is_modified() {
      return project_fingerprint(api.getState()) !== saved;
    },
    mark_saved(written = api.getState()) {
      if (timer) clearTimeout(timer);
      timer = null;
      saved = project_fingerprint(written);
      state.setState({ modificato: project_fingerprint(api.getState()) !== saved, salvatoAlle: Date.now() });
    },
    mark_loaded() {
      if (timer) clearTimeout(timer);
      timer = null;
      saved = project_fingerprint(api.getState());
      state.setState({ modificato: false });
    },
    dispose() {
      if (timer) clearTimeout(timer);
      unsubscribe();
    },
  };
}

/** True at once when not modified; otherwise asks through `confirm`. */
export async function confirm_discard(
  tracker: DirtyTracker, actionWords: string,
  confirm: (message: string, opts: { title: string; okLabel: string }) => Promise<boolean> | boolean,
): Promise<boolean> {
  if (!tracker.is_modified()) return true;
  return confirm(`The project has unsaved changes. Discard them and ${actionWords}?`, { title: 'Unsaved changes', okLabel: 'Discard changes' });
}
