// The settings that name a file or folder on the machine that runs the plan, and which of their
// texts are relative (resolved from the project's folder by the studio, from the artifact's
// folder by the runner).
type Obj = Record<string, unknown>;

/** The props of each node kind that name a local file or folder; the first ones only while the
 *  node's `pathSource` is static (with "lane_var" the lane variable `laneVarName` holds it). */
export const LOCAL_PATH_PROPS: Record<string, { bySource?: string[]; always?: string[] }> = {
  source_file: { bySource: ['path', 'glob'] },
  sink_file: { always: ['path'] },
  dir_watcher: { bySource: ['directory'], always: ['dedupFile'] },
  source_ftp: { always: ['stateFile'] },
  shell_exec: { always: ['cwd'] },
  ssh_exec: { always: ['keyPath'] },
};

export function is_relative_path(path: string): boolean {
  return path !== '' && !/^([\\/~]|[A-Za-z]:[\\/])/.test(path);
}

/** The props keys of a node that name a local path as the engine reads them now. */
export function local_path_keys(type: string, props: Obj): string[] {
  const kind = LOCAL_PATH_PROPS[type];
  if (!kind) return [];
  const source = props.pathSource ?? 'static';
  return [...(kind.always ?? []), ...(source === 'static' ? kind.bySource ?? [] : [])];
}

/** The lane variable a node reads its path from ("lane_var" path source), if any. */
export function path_variable(type: string, props: Obj): string | null {
  return LOCAL_PATH_PROPS[type]?.bySource && props.pathSource === 'lane_var' && typeof props.laneVarName === 'string' ? props.laneVarName : null;
}
