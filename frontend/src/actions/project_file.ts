// The project file as the project commands write it (format, stamp, plan, environments,
// history) and the pieces of reading one that they share.
import { readFile, shell_call } from '../bridge';
import type { CanvasEdge, CanvasNode, Pool } from '../model/model';
import { FORMAT_VERSION, normalise_nodes, type CompatibilityEntry } from '../project/file';
import { without_run_state } from '../project/load';
import type { ProjectState, ProjectStoreApi } from '../project/store';

export const HISTORY_LIMIT = 20;

export type Obj = Record<string, unknown>;
export const is_obj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);

/** A version stamp: `id` "v" + ms, `savedAt` ISO time, `label`; `recovery` on unsaved changes kept
 *  when the studio stopped (recovery.ts). */
export interface VersionStamp {
  id: string;
  savedAt: string;
  label: string;
  recovery?: boolean;
}

/** The project of a file: its `plan`, else the top-level pool, nodes and edges of the older shape. */
export function file_project(file: Obj): Obj | null {
  if (is_obj(file.plan)) return file.plan;
  if (is_obj(file.pool)) return { pool: file.pool, nodes: file.nodes, edges: file.edges };
  return null;
}

/** The file at `path` now: its JSON value, its text when that is no JSON, undefined when it cannot be read. */
export async function file_on_disk(path: string): Promise<unknown> {
  let text: string;
  try {
    text = await readFile(path);
  } catch {
    return undefined;
  }
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/** The application's version; undefined when it cannot be had. */
export async function studio_version(): Promise<string | undefined> {
  try {
    return await shell_call<string>('app_version');
  } catch {
    return undefined;
  }
}

/** The text of the project file that holds the store's project under `version`. */
export function project_file_text(s: ProjectState, version: VersionStamp, history: unknown[], studioVersion: string | undefined, extra: Obj = {}): string {
  const file: Obj = {
    formatVersion: s.newerProject ? s.newerProject.formatVersion : FORMAT_VERSION,
    ...(studioVersion ? { studioVersion } : {}),
    version,
    plan: { pool: s.pool, nodes: without_run_state(s.nodes), edges: s.edges },
    environments: s.environments,
    history,
    ...extra,
  };
  return JSON.stringify(file, null, 2);
}

/** Puts a version's plan, upgraded as at Open, into the store as an ordinary, undoable change;
 *  answers how many of its nodes became placeholders. */
export function put_version_plan(api: ProjectStoreApi, plan: { pool: Pool; nodes: CanvasNode[]; edges: CanvasEdge[] }, savedWith?: string): number {
  const report: CompatibilityEntry[] = [];
  const graph = normalise_nodes(plan, report, true, savedWith);
  api.setState({ pool: graph.pool, nodes: without_run_state(graph.nodes), edges: graph.edges, selectedNodeId: null, selectedNodeIds: [], editingNodeId: null, selectedResourceId: null });
  return report.filter((r) => r.level === 'rewrite').length;
}
