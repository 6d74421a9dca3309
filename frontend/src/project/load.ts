// Puts a read project file into the store and marks it as the saved state.
import { empty_environments, type Environments } from './model';
import type { ReadProject } from './file';
import type { ProjectStoreApi } from './store';

export interface LoadHooks {
  mark_loaded(): void;
  reset_undo(): void;
}

export function load_project(api: ProjectStoreApi, path: string, file: unknown, read: ReadProject, hooks?: LoadHooks): void {
  const f = (file && typeof file === 'object' ? file : {}) as { environments?: Partial<Environments> };
  const e = f.environments ?? {};
  api.setState({
    pool: read.plan.pool,
    nodes: read.plan.nodes,
    edges: read.plan.edges,
    newerProject: read.newer ? { formatVersion: read.formatVersion, savedWith: read.savedWith, originalPath: path } : null,
    environments: { ...empty_environments(), active: e.active ?? '', profiles: e.profiles ?? {}, profileRefs: e.profileRefs ?? {} },
    currentPath: path,
    lastRun: null,
    selectedNodeId: null,
    editingNodeId: null,
    selectedResourceId: null,
  });
  hooks?.mark_loaded();
  hooks?.reset_undo();
}
