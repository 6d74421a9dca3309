// Store listeners the designer installs once at start: live validation, the KXEL compiler's
// project user functions and decode tables, bridge schema sync, dirty tracking and undo.
import { set_project_decode_tables, set_project_user_functions, type DecodeTable } from '../kxel';
import { bridge_schema_signature, sync_bridge_schemas } from '../schema/live_propagation';
import { install_validation, type ValidationScheduler } from './live_validation';
import { create_dirty_tracker, type DirtyTracker } from './dirty';
import type { ProjectStoreApi } from './store';
import { create_undo, type UndoHistory } from './undo';

export interface ProjectListeners {
  validation: ValidationScheduler;
  dirty: DirtyTracker;
  undo: UndoHistory;
  dispose(): void;
}

/** Keeps every bridge_in's fields in step with its bridge_out whenever the bridge signature changes. */
export function install_bridge_sync(api: ProjectStoreApi): () => void {
  let last = bridge_schema_signature(api.getState().nodes, api.getState().edges);
  return api.subscribe((s, prev) => {
    if (s.nodes === prev.nodes && s.edges === prev.edges) return;
    const sig = bridge_schema_signature(s.nodes, s.edges);
    if (sig === last) return;
    last = sig;
    sync_bridge_schemas(api);
  });
}

export function install_project_listeners(api: ProjectStoreApi): ProjectListeners {
  const pool = api.getState().pool;
  set_project_user_functions(pool.userFunctions ?? []);
  set_project_decode_tables((pool.decodeTables ?? []) as DecodeTable[]);
  const unsubscribeKxel = api.subscribe((s, prev) => {
    if (s.pool === prev.pool) return;
    if (s.pool.userFunctions !== prev.pool.userFunctions) set_project_user_functions(s.pool.userFunctions ?? []);
    if (s.pool.decodeTables !== prev.pool.decodeTables) set_project_decode_tables((s.pool.decodeTables ?? []) as DecodeTable[]);
  });
  const unsubscribeBridges = install_bridge_sync(api);
  const validation = install_validation(api);
  const dirty = create_dirty_tracker(api);
  const undo = create_undo(api);
  return {
    validation, dirty, undo,
    dispose() {
      unsubscribeKxel();
      unsubscribeBridges();
      validation.dispose();
      dirty.dispose();
      undo.dispose();
    },
  };
}
