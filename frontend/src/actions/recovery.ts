// The unsaved changes of a page whose studio is asked to stop, kept and offered again. A project
// with a file keeps them as the newest entry of that file's history (the saved version stays as
// it is, and History lists them); an untitled project, one whose file cannot take them, or one
// read from a newer studio's file (which stays untouched), as a project file of its own in the
// recovery folder. Opening a file whose newest history entry holds
// such changes newer than its saved version offers them; the next studio offers, as it starts, the
// newest file of the recovery folder not yet recovered.
import { ask_choice, list_folder, readFile, writeFile } from '../bridge';
import { error_text } from '../bridge/error_text';
import type { Environments } from '../model/model';
import { disk_file_changed, remember_disk_file } from '../project/disk_copy';
import { without_run_state } from '../project/load';
import type { DirtyTracker } from '../project/dirty';
import type { ProjectStoreApi } from '../project/store';
import { HISTORY_LIMIT, file_project, is_obj, project_file_text, put_version_plan, studio_version, type Obj, type VersionStamp } from './project_file';

export const RECOVERY_LABEL = 'Unsaved changes kept when the studio stopped';
const RECOVERY_FILE = /^unsaved-[0-9-]+\.kvplan$/;

interface Keeper {
  api: ProjectStoreApi;
  dirty: DirtyTracker;
}

/** Where a page kept its unsaved changes: `kept` is its own file (in its history), a file of the
 *  recovery folder, or null when it had none; `error` when it could not keep them. */
export interface KeptChanges {
  project: string | null;
  kept: string | null;
  error?: string;
}

const two = (n: number) => String(n).padStart(2, '0');
/** "unsaved-20260115-143005-123.kvplan" for a time in ms. */
export function recovery_file_name(ms: number): string {
  const d = new Date(ms);
  return `unsaved-${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}-${String(d.getMilliseconds()).padStart(3, '0')}.kvplan`;
}

/** How many times a page writes its entry into a project file that others write at the same time. */
const KEEP_WRITES = 5;

/** Puts `entry` first in the history of the project file at `path`, read afresh each time, until a
 *  reading finds it there: pages of one file stopping together (or another studio saving it) write
 *  over each other's entries otherwise. False when the file is no project or the entry never stays. */
async function keep_in_history(path: string, entry: Obj): Promise<boolean> {
  const mine = JSON.stringify(entry);
  let inStep: boolean | undefined;
  for (let writes = 0; ; writes++) {
    const file: unknown = JSON.parse(await readFile(path));
    if (!is_obj(file) || !file_project(file)) return false;
    const history: unknown[] = Array.isArray(file.history) ? file.history : [];
    if (history.some((h) => JSON.stringify(h) === mine)) return true;
    if (writes === KEEP_WRITES) return false;
    inStep ??= !disk_file_changed(path, file);
    const text = JSON.stringify({ ...file, history: [entry, ...history].slice(0, HISTORY_LIMIT) }, null, 2);
    await writeFile(path, text);
    if (inStep) remember_disk_file(path, JSON.parse(text));
  }
}

/** Keeps the project's unsaved changes, if it has any, where the next studio finds them. */
export async function keep_unsaved_changes(ctx: Keeper, recoveryFolder: string): Promise<KeptChanges> {
  const s = ctx.api.getState();
  const project = s.currentPath;
  if (!ctx.dirty.is_modified()) return { project, kept: null };
  const now = Date.now();
  const version: VersionStamp = { id: 'v' + now, savedAt: new Date(now).toISOString(), label: RECOVERY_LABEL, recovery: true };
  // A file a newer studio wrote stays untouched: its project's changes go to a file of their own.
  if (project && s.newerProject?.originalPath !== project) {
    const entry = { version, plan: { pool: s.pool, nodes: without_run_state(s.nodes), edges: s.edges }, environments: s.environments };
    try {
      if (await keep_in_history(project, entry)) return { project, kept: project };
    } catch {
      // the file cannot take them: a file of their own
    }
  }
  if (!recoveryFolder) return { project, kept: null, error: 'there is no home folder to keep them in' };
  const path = `${recoveryFolder}/${recovery_file_name(now)}`;
  try {
    await writeFile(path, project_file_text(s, version, [], await studio_version(), project ? { recoveryOf: project } : {}));
    return { project, kept: path };
  } catch (e) {
    return { project, kept: null, error: error_text(e) };
  }
}

const when = (iso: string) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString();
};

/** Puts kept changes into the store as a change of the open project, to save or undo. */
function recover(api: ProjectStoreApi, entry: Obj, environments: unknown, savedWith?: string): void {
  put_version_plan(api, entry as never, savedWith);
  if (is_obj(environments)) api.setState({ environments: { ...api.getState().environments, ...(environments as Partial<Environments>) } });
}

/** After Open: when the file's newest history entry holds changes kept when a studio stopped, newer
 *  than its saved version, offers them. */
export async function offer_kept_changes(api: ProjectStoreApi, file: unknown): Promise<void> {
  if (!is_obj(file) || !Array.isArray(file.history) || !is_obj(file.history[0])) return;
  const entry = file.history[0] as Obj;
  const stamp = is_obj(entry.version) ? entry.version : {};
  const saved = is_obj(file.version) ? Date.parse(String(file.version.savedAt)) : NaN;
  if (stamp.recovery !== true || !is_obj(entry.plan) || !(Date.parse(String(stamp.savedAt)) > (Number.isNaN(saved) ? 0 : saved))) return;
  const at = when(String(stamp.savedAt));
  const choice = await ask_choice(
    `Recover unsaved changes from ${at}? A studio was stopped while this project held changes that were not saved; they are kept in its version history. Recover puts them in place of the saved version shown now (Undo goes back to it); until you save, the file stays as it is.`,
    'Unsaved changes kept', [{ label: 'Recover', value: 'recover' }, { label: 'Keep the saved version', value: 'keep' }]);
  if (choice !== 'recover') return;
  recover(api, entry.plan as Obj, entry.environments, typeof file.studioVersion === 'string' ? file.studioVersion : undefined);
  api.getState().addLog('ok', `Recovered the unsaved changes from ${at} — save to keep them.`);
}

/** As the studio starts: offers the newest untitled project's changes kept in the recovery folder.
 *  Recovered ones are marked so, and offered no more. */
export async function offer_recovery_file(ctx: Keeper, recoveryFolder: string): Promise<void> {
  if (!recoveryFolder) return;
  let names: string[];
  try {
    names = (await list_folder(recoveryFolder)).filter((e) => !e.is_dir && RECOVERY_FILE.test(e.name)).map((e) => e.name).sort().reverse();
  } catch {
    return;
  }
  for (const name of names) {
    const path = `${recoveryFolder}/${name}`;
    let file: unknown;
    try {
      file = JSON.parse(await readFile(path));
    } catch {
      continue;
    }
    if (!is_obj(file) || !is_obj(file.version) || file.version.recovery !== true || !file_project(file)) continue;
    const of = typeof file.recoveryOf === 'string' ? file.recoveryOf : 'an untitled project';
    const at = when(String(file.version.savedAt));
    const choice = await ask_choice(
      `Recover unsaved changes from ${at}? A studio was stopped while ${of} held changes that were not saved; they are kept in ${path}. Recover opens them here as a new project, to save where you choose.`,
      'Unsaved changes kept', [{ label: 'Recover', value: 'recover' }, { label: 'Not now', value: 'later' }]);
    if (choice !== 'recover') return;
    if (ctx.dirty.is_modified()) {
      ctx.api.getState().addLog('warn', `Not recovered: this project has unsaved changes. The kept ones stay in ${path}.`);
      return;
    }
    recover(ctx.api, file_project(file)!, file.environments, typeof file.studioVersion === 'string' ? file.studioVersion : undefined);
    await writeFile(path, JSON.stringify({ ...file, version: { ...file.version, recovery: false, recoveredAt: new Date().toISOString() } }, null, 2));
    ctx.api.getState().addLog('ok', `Recovered the unsaved changes of ${of} from ${at} — save to keep them.`);
    return;
  }
}
