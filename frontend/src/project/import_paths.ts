// Relative paths in lanes being imported: the open project resolves them from its own folder, the
// source project from its folder, so where the two folders differ they name other files. Keeping
// them rewrites each so that it names, from the open project's folder, the file it named in the
// source project (still relative, or absolute when the open project has no folder).
import { is_relative_path, local_path_keys, path_variable } from '../analysis/local_paths';
import { normal_path } from '../bridge/page_dialogs';
import { node_label } from '../model/model';
import type { LaneImport } from './lane_import';

export interface MovedPath {
  /** Where it is written: a node, a lane variable or a lane resource, by its label. */
  where: string;
  /** The text as written. */
  path: string;
  /** The text that names the same file from the open project's folder. */
  kept: string;
}

/** `to` (an absolute path) written relative to the folder `from`; absolute when `from` is empty. */
export function path_from(from: string, to: string): string {
  if (!from) return normal_path(to);
  const a = normal_path(from).split('/').filter(Boolean);
  const b = normal_path(to).split('/').filter(Boolean);
  let common = 0;
  while (common < a.length && common < b.length && a[common] === b[common]) common++;
  return [...a.slice(common).map(() => '..'), ...b.slice(common)].join('/') || '.';
}

// A text that starts with a ${NAME} reference gets its folder from the variable: left as it is.
const movable = (v: unknown): v is string => typeof v === 'string' && is_relative_path(v.trim()) && !v.trim().startsWith('${');

type Found = { where: string; path: string };

function found_paths(r: LaneImport): Found[] {
  const out: Found[] = [];
  for (const n of r.nodes) {
    const props = n.data.props ?? {};
    const label = node_label(n);
    for (const key of local_path_keys(n.data.type, props)) if (movable(props[key])) out.push({ where: `${label} · ${key}`, path: String(props[key]).trim() });
    const name = path_variable(n.data.type, props);
    const lane = r.lanes.find((l) => l.id === n.data.laneId);
    const v = name === null ? undefined : lane?.variables.find((x) => x.name === name);
    if (v && movable(v.value)) out.push({ where: `lane "${lane!.label}" variable ${v.name}`, path: v.value.trim() });
  }
  for (const lane of r.lanes) {
    for (const res of lane.resources) {
      const db = res.config?.database;
      if (res.config?.dialect === 'sqlite' && db !== ':memory:' && movable(db)) out.push({ where: `resource "${res.label}" of lane "${lane.label}"`, path: String(db).trim() });
    }
  }
  return out.filter((f, i) => !out.slice(0, i).some((g) => g.where === f.where && g.path === f.path));
}

/** The relative paths of the import that change meaning between the two folders (none when they are one). */
export function moved_paths(r: LaneImport, sourceFolder: string, openFolder: string): MovedPath[] {
  if (normal_path(sourceFolder) === normal_path(openFolder || '/') && openFolder) return [];
  return found_paths(r).map((f) => ({ ...f, kept: path_from(openFolder, `${sourceFolder}/${f.path}`) }));
}

/** The import with each moved path rewritten to name the source project's file. */
export function keep_moved_paths(r: LaneImport, sourceFolder: string, openFolder: string): LaneImport {
  if (moved_paths(r, sourceFolder, openFolder).length === 0) return r;
  const kept = (v: string) => path_from(openFolder, `${sourceFolder}/${v.trim()}`);
  const nodes = r.nodes.map((n) => {
    const props = { ...(n.data.props ?? {}) };
    let changed = false;
    for (const key of local_path_keys(n.data.type, props)) {
      if (movable(props[key])) { props[key] = kept(props[key] as string); changed = true; }
    }
    return changed ? { ...n, data: { ...n.data, props } } : n;
  });
  const used = new Map<string, Set<string>>();
  for (const n of r.nodes) {
    const name = path_variable(n.data.type, n.data.props ?? {});
    if (name !== null) used.set(n.data.laneId, (used.get(n.data.laneId) ?? new Set()).add(name));
  }
  const lanes = r.lanes.map((l) => ({
    ...l,
    variables: l.variables.map((v) => (used.get(l.id)?.has(v.name) && movable(v.value) ? { ...v, value: kept(v.value) } : v)),
    resources: l.resources.map((res) => (res.config?.dialect === 'sqlite' && res.config.database !== ':memory:' && movable(res.config.database)
      ? { ...res, config: { ...res.config, database: kept(res.config.database as string) } } : res)),
  }));
  return { ...r, nodes, lanes };
}
