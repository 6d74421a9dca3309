// Puts a read project file into the store and marks it as the saved state. Run state is not part
// of a project: a loaded project starts idle, whatever its file holds. A TMap input without fields
// takes those of the node connected to it, as connecting gives them.
import { empty_environments, type CanvasNode, type Environments } from '../model/model';
import type { ReadProject } from './file';
import type { ProjectStoreApi } from './store';
import { fill_empty_tmap_inputs } from '../schema/live_propagation';
import { derived } from './derived_writes';

export interface LoadHooks {
  mark_loaded(): void;
  reset_undo(): void;
}

/** The nodes as a project keeps them: status "idle", no status message of a run. */
export function without_run_state(nodes: CanvasNode[]): CanvasNode[] {
  return nodes.map((n) => {
    if (!n?.data || (n.data.status === 'idle' && !('statusMessage' in n.data))) return n;
    const { statusMessage: _message, ...data } = n.data;
    return { ...n, data: { ...data, status: 'idle' } };
  });
}

export function load_project(api: ProjectStoreApi, path: string, file: unknown, read: ReadProject, hooks?: LoadHooks): void {
  const f = (file && typeof file === 'object' ? file : {}) as { environments?: Partial<Environments> };
  const e = f.environments ?? {};
  // What the listeners and follow-ups derive from the loaded project (schemas kept in step along
  // bridges and edges) belongs to it, not to a change after it.
  derived(() => {
    api.setState({
      pool: read.plan.pool,
      nodes: without_run_state(read.plan.nodes),
      edges: read.plan.edges,
      newerProject: read.newer ? { formatVersion: read.formatVersion, savedWith: read.savedWith, originalPath: path } : null,
      environments: { ...empty_environments(), active: e.active ?? '', profiles: e.profiles ?? {}, profileRefs: e.profileRefs ?? {} },
      currentPath: path,
      lastRun: null,
      nodeStats: {},
      selectedNodeId: null,
      selectedNodeIds: [],
      editingNodeId: null,
      selectedResourceId: null,
    });
    fill_empty_tmap_inputs(api);
  });
  hooks?.mark_loaded();
  hooks?.reset_undo();
}
