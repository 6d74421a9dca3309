// Live validation on a store: checks once at start, then 400 ms after the last change of the
// validation key.
import type { ProjectStoreApi } from './store';
import { key_tracker, validate_project } from '../validation/driver';

export const VALIDATION_DELAY_MS = 400;

export interface ValidationScheduler {
  schedule_validation(): void;
  dispose(): void;
}

/** Installs live validation on a store: once at start, then 400 ms after each change of the key. */
export function install_validation(api: ProjectStoreApi, delay = VALIDATION_DELAY_MS): ValidationScheduler {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    timer = null;
    try {
      const s = api.getState();
      const result = validate_project(s.nodes, s.edges, s.pool, s.environments);
      if (!result.updatedNodes.some((n, i) => n !== s.nodes[i])) return;
      // The cards take the results in a task of their own, so the page can draw between the two;
      // a new check or dispose() cancels the write with the timer.
      timer = setTimeout(() => {
        timer = null;
        if (api.getState().nodes === s.nodes) api.setState({ nodes: result.updatedNodes });
        else schedule_validation();
      }, 0);
    } catch (error) {
      console.error('[Kestrel IR] Validation error:', error);
    }
  };
  const schedule_validation = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(run, delay);
  };
  const key_changed = key_tracker(api.getState());
  const unsubscribe = api.subscribe((s, prev) => {
    if (s.nodes === prev.nodes && s.edges === prev.edges && s.pool === prev.pool && s.environments === prev.environments) return;
    if (key_changed(s)) schedule_validation();
  });
  schedule_validation();
  return {
    schedule_validation,
    dispose() {
      if (timer) clearTimeout(timer);
      unsubscribe();
    },
  };
}
