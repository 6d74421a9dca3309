// A node's run state (its figures and its status) followed per node. One subscription to the
// project store wakes only the cards whose node's run state changed: an edit elsewhere in the
// project costs each card nothing, where a selector per card would run for all of them.
import { useCallback, useSyncExternalStore } from 'react';
import type { NodeStats } from '../model/model';
import { node_in } from './node_index';
import { project_store, type ProjectStoreApi } from './store';

export interface NodeRun {
  readonly stats?: NodeStats;
  readonly status?: string;
  readonly statusMessage?: string;
}

interface Watch {
  current: Map<string, NodeRun>;
  listeners: Map<string, Set<() => void>>;
}

const watches = new WeakMap<ProjectStoreApi, Watch>();

/** The run state of node `id` now; the same object as long as it has not changed. */
export function node_run(id: string, api: ProjectStoreApi = project_store): NodeRun {
  const { current } = watch_of(api);
  const s = api.getState();
  const stats = s.nodeStats[id];
  const data = node_in(s.nodes, id)?.data;
  const before = current.get(id);
  if (before && before.stats === stats && before.status === data?.status && before.statusMessage === data?.statusMessage) return before;
  const next: NodeRun = { stats, status: data?.status, statusMessage: data?.statusMessage };
  current.set(id, next);
  return next;
}

/** Calls `listener` whenever node `id`'s run state changes; answers the call that stops it. */
export function watch_node_run(id: string, listener: () => void, api: ProjectStoreApi = project_store): () => void {
  const { listeners, current } = watch_of(api);
  node_run(id, api);
  let set = listeners.get(id);
  if (!set) listeners.set(id, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0 && listeners.get(id) === set) {
      listeners.delete(id);
      current.delete(id);
    }
  };
}

/** Node `id`'s run state, rendering again only when it changes. */
export function useNodeRun(id: string): NodeRun {
  const subscribe = useCallback((listener: () => void) => watch_node_run(id, listener), [id]);
  return useSyncExternalStore(subscribe, () => node_run(id));
}

function watch_of(api: ProjectStoreApi): Watch {
  let w = watches.get(api);
  if (w) return w;
  const watch: Watch = { current: new Map(), listeners: new Map() };
  watches.set(api, watch);
  api.subscribe((s, prev) => {
    if (s.nodeStats === prev.nodeStats && s.nodes === prev.nodes) return;
    for (const [id, set] of [...watch.listeners]) {
      const before = watch.current.get(id);
      if (node_run(id, api) !== before) for (const listener of [...set]) listener();
    }
  });
  return watch;
}
