// Project commands of the toolbar: new, open, save, save as, clear, run and stop, and the secret
// masking of the plan written to the developer console. Every outcome goes to the store's log.
import { configurable_values_problem } from '../artifact/variable_check';
import { ask_choice, choose_project_to_open, choose_project_to_save, confirm, invoke_command, is_desktop, readFile, writeFile } from '../bridge';
import { error_text } from '../bridge/error_text';
import { compile_plan, plan_json } from '../compiler/plan';
import { check_function_examples } from '../expressions/explain';
import type { EventPoller } from '../run/polling';
import { log_viewer_store } from '../run/log_viewer_store';
import { run_monitor } from '../run/monitor';
import { CREDENTIAL_KEYS } from '../validation/settings_rules';
import { confirm_discard, type DirtyTracker } from '../project/dirty';
import { FORMAT_VERSION, ProjectFormatError, read_project, type CompatibilityEntry, type ReadProject } from '../project/file';
import type { CanvasEdge, CanvasNode, Pool } from '../model/model';
import { load_project } from '../project/load';
import type { ProjectStoreApi } from '../project/store';
import type { UndoHistory } from '../project/undo';
import { apply_lane_import, type ImportSource, type LaneImport } from '../project/lane_import';
import { HISTORY_LIMIT, file_on_disk, file_project, is_obj, project_file_text, put_version_plan, studio_version, type Obj } from './project_file';
import { disk_file_changed, forget_disk_file, remember_disk_file } from '../project/disk_copy';
import { offer_kept_changes } from './recovery';

export { HISTORY_LIMIT };

/** A compatibility report to show: the file it is of, its entries, whether the file is newer. */
export interface PendingReport {
  path: string;
  entries: CompatibilityEntry[];
  newer: boolean;
}

export interface DesignerContext {
  api: ProjectStoreApi;
  dirty: DirtyTracker;
  undo: UndoHistory;
  poller: EventPoller;
  /** Toolbar busy flags, set while opening or saving. */
  busy(flag: 'opening' | 'saving', on: boolean): void;
  /** Shows the compatibility report of a file just opened (the page's dialog). */
  show_report?(report: PendingReport): void;
}

const ask = (message: string, opts: { title: string; okLabel: string }) => confirm(message, opts.title, opts.okLabel);

// Keys whose text values are masked: the credential keys plus the usual secret words.
const SECRET_KEY = new RegExp(`password|passwd|secret|token|api[_-]?key|${CREDENTIAL_KEYS.join('|')}`, 'i');
const CONN_STRING_SECRET = /((?:PWD|Password)\s*=\s*)([^;]*)/gi;

/** A deep copy with secret-looking values replaced by "***", also inside connection strings. */
export function mask_secrets(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(mask_secrets);
  if (typeof value === 'string') return value.replace(CONN_STRING_SECRET, (_m, k: string, v: string) => (v ? k + '***' : k));
  if (!value || typeof value !== 'object') return value;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) {
    out[k] = SECRET_KEY.test(k) && typeof v === 'string' && v !== '' ? '***' : mask_secrets(v);
  }
  return out;
}

export async function new_project(ctx: DesignerContext): Promise<void> {
  if (!(await confirm_discard(ctx.dirty, 'start a new project', ask))) return;
  ctx.api.getState().newProject();
  ctx.dirty.mark_loaded();
  ctx.undo.reset_undo();
  forget_disk_file();
  run_monitor.forgetLastRun();
}

/** Makes a read project file the open project; the Monitor no longer shows the last project's run. */
export function open_read_project(ctx: DesignerContext, path: string, file: unknown, read: ReadProject): void {
  remember_disk_file(path, file);
  load_project(ctx.api, path, file, read, { mark_loaded: ctx.dirty.mark_loaded, reset_undo: ctx.undo.reset_undo });
  run_monitor.forgetLastRun();
}

/** Reads the project file at `path` and makes it the open project, with its log lines and its
 *  compatibility report; `verb` says how in the log ("opened", "reloaded"). Throws what is no
 *  format error. */
async function open_path(ctx: DesignerContext, path: string, verb: string): Promise<void> {
  const log = ctx.api.getState().addLog;
  const file = JSON.parse(await readFile(path));
  let read;
  try {
    read = read_project(file);
  } catch (e) {
    if (e instanceof ProjectFormatError) return log('error', e.message);
    throw e;
  }
  open_read_project(ctx, path, file, read);
  const n = Array.isArray(file.history) ? file.history.length : 0;
  log('ok', `Project ${verb}: ${path}` + (n > 0 ? ` (${n} versions in history)` : ''));
  if (read.report.length > 0) {
    const count = (lvl: string) => read.report.filter((r) => r.level === lvl).length;
    const w = count('rewrite');
    log(w > 0 ? 'warn' : 'info', `Compatibility: ${count('auto')} updated automatically, ${count('review')} to review, ${w} to replace or rewrite.`);
    ctx.show_report?.({ path, entries: read.report, newer: read.newer });
  }
  await offer_kept_changes(ctx.api, file);
}

export async function open_project(ctx: DesignerContext): Promise<void> {
  const log = ctx.api.getState().addLog;
  if (!is_desktop()) return log('warn', 'File opening is available only in the desktop app.');
  if (!(await confirm_discard(ctx.dirty, 'open another project', ask))) return;
  ctx.busy('opening', true);
  try {
    const path = await choose_project_to_open();
    if (!path) return;
    await open_path(ctx, path, 'opened');
  } catch (e) {
    log('error', `Open error: ${error_text(e)}`);
  } finally {
    ctx.busy('opening', false);
  }
}

/** The history a save writes: the file now at the path as first entry, then its own history. */
function previous_history(file: unknown, now: number): unknown[] {
  if (!is_obj(file)) return [];
  const project = file_project(file);
  if (!project) return [];
  let stamp: Obj;
  if (is_obj(file.version)) stamp = file.version;
  else {
    const at = typeof file.savedAt === 'string' ? Date.parse(file.savedAt) : NaN;
    const ms = Number.isNaN(at) ? now : at;
    stamp = { id: 'v' + ms, savedAt: typeof file.savedAt === 'string' ? file.savedAt : new Date(now).toISOString(), label: '' };
  }
  const older = Array.isArray(file.history) ? file.history : [];
  return [{ version: stamp, plan: project }, ...older].slice(0, HISTORY_LIMIT);
}

/** What a save does when the file changed on disk since the page read or wrote it: the user's choice. */
async function changed_on_disk(ctx: DesignerContext, path: string): Promise<'overwrite' | 'done'> {
  const choice = await ask_choice(
    `The file changed on disk since you opened it: ${path}. Another studio or program wrote it. Overwrite it with this project (the version on disk goes into the history), reload it from disk (the unsaved changes here are lost), or save this project as another file?`,
    'The file changed on disk', [
      { label: 'Overwrite', value: 'overwrite' }, { label: 'Reload', value: 'reload' }, { label: 'Save as…', value: 'save_as' },
    ]);
  if (choice === 'overwrite') return 'overwrite';
  if (choice === 'reload') await open_path(ctx, path, 'reloaded');
  else if (choice === 'save_as') await save_as(ctx);
  else ctx.api.getState().addLog('warn', `Not saved: ${path} changed on disk since it was opened.`);
  return 'done';
}

export async function save_project(ctx: DesignerContext, path: string, comment = ''): Promise<void> {
  const disk = await file_on_disk(path);
  if (disk_file_changed(path, disk) && (await changed_on_disk(ctx, path)) === 'done') return;
  const s = ctx.api.getState();
  const now = Date.now();
  const history = previous_history(disk, now);
  const text = project_file_text(s, { id: 'v' + now, savedAt: new Date(now).toISOString(), label: comment }, history, await studio_version());
  await writeFile(path, text);
  remember_disk_file(path, JSON.parse(text));
  ctx.api.setState({ currentPath: path });
  ctx.dirty.mark_saved(s);
  s.addLog('ok', `Project saved: ${path}` + (history.length > 0 ? ` (history: ${history.length})` : ''));
}

export async function save(ctx: DesignerContext): Promise<void> {
  const s = ctx.api.getState();
  if (!s.currentPath || (s.newerProject && s.newerProject.originalPath === s.currentPath)) return save_as(ctx);
  if (!is_desktop()) return s.addLog('warn', 'File saving is available only in the desktop app.');
  ctx.busy('saving', true);
  try {
    await save_project(ctx, s.currentPath);
  } catch (e) {
    s.addLog('error', `Save error: ${error_text(e)}`);
  } finally {
    ctx.busy('saving', false);
  }
}

export async function save_as(ctx: DesignerContext): Promise<void> {
  const s = ctx.api.getState();
  if (!is_desktop()) return s.addLog('warn', 'File saving is available only in the desktop app.');
  const newer = s.newerProject;
  if (newer) {
    const sw = newer.savedWith ? ` (${newer.savedWith})` : '';
    const ok = await confirm(
      `This project comes from a newer Kestrel Studio${sw}. The copy keeps the parts this version does not know as they are, but what you changed here may need a check in the newer version. Save a copy?`,
      'Save a copy', 'Save copy');
    if (!ok) return;
  }
  ctx.busy('saving', true);
  try {
    const path = await choose_project_to_save();
    if (!path) return;
    if (newer && path === newer.originalPath) {
      return s.addLog('warn', 'Choose a different file: the original project, saved by a newer Kestrel Studio, stays untouched.');
    }
    await save_project(ctx, path);
  } catch (e) {
    s.addLog('error', `Save error: ${error_text(e)}`);
  } finally {
    ctx.busy('saving', false);
  }
}

export async function clear_canvas(ctx: DesignerContext): Promise<void> {
  const s = ctx.api.getState();
  const n = s.nodes.filter((x) => x.data.type !== 'lane_start' && x.data.type !== 'lane_end').length;
  if (n === 0 && s.edges.length === 0) return s.clearCanvas();
  const ok = await confirm(`Remove all ${n} ${n === 1 ? 'node' : 'nodes'} and their connections from the canvas? Lanes, resources and variables stay.`, 'Clear canvas', 'Clear');
  if (ok) ctx.api.getState().clearCanvas();
}

/** After the page's next frame (at once where the page draws no frames). */
const painted = () => new Promise<void>((done) => {
  if (typeof requestAnimationFrame === 'undefined') done();
  else requestAnimationFrame(() => setTimeout(done, 0));
});

/** Run: checks the user-function examples, compiles the canvas, starts polling and the engine. */
export async function start_run(ctx: DesignerContext): Promise<void> {
  const api = ctx.api;
  if (api.getState().running) return;
  api.getState().setRunning(true);
  log_viewer_store.getState().newSession();
  const idle = new Map(api.getState().nodes.filter((n) => n.data.status !== 'idle').map((n) => [n.id, { status: 'idle' }]));
  api.getState().applyRunChanges({ statuses: idle, nodeStats: {} });
  const runId = 'run_' + Date.now();
  currentRunId = runId;
  ctx.poller.setRunId(runId);
  const log = api.getState().addLog;
  // The cards drawn idle in a frame of their own, before the compilation's work.
  await painted();
  const check = await check_function_examples(api.getState().pool.userFunctions ?? []);
  if (check.falliti.length > 0) {
    log('error', 'User function examples that are not true — fix them before running:' + check.falliti.map((f) => `\n  • ${f}`).join(''));
    api.getState().setRunning(false);
    return;
  }
  const variablesProblem = await configurable_values_problem(api.getState().pool.variables ?? [], api.getState().environments);
  if (variablesProblem) {
    log('error', variablesProblem);
    api.getState().setRunning(false);
    return;
  }
  let planText: string;
  try {
    const s = api.getState();
    const plan = compile_plan(s.nodes, s.edges, s.pool, runId, { environments: s.environments });
    planText = plan_json(plan);
  } catch (e) {
    log('error', 'Flow compilation failed:\n' + error_text(e));
    api.getState().setRunning(false);
    return;
  }
  ctx.poller.start();
  const started = invoke_command('engine_run', { planJson: planText });
  // The plan, masked, to the developer console once the request has left: the run starts first.
  const shown = planText;
  setTimeout(() => console.info(JSON.stringify(mask_secrets(JSON.parse(shown)), null, 2)), 0);
  try {
    await started;
    log('info', `▶ Run started — runId: ${runId}`);
  } catch (e) {
    log('error', `❌ Run start error: ${error_text(e)}`);
    api.getState().setRunning(false);
    ctx.poller.stop();
  }
}

let currentRunId: string | null = null;

/** Stop: asks the back end to cancel without waiting, marks running nodes idle, and polls on
 *  only for the run's last event, so that how its lanes ended is logged and counted. */
export function stop_current_run(ctx: DesignerContext): void {
  if (currentRunId) invoke_command('stop_run', { runId: currentRunId }).catch(() => undefined);
  ctx.poller.finishStopped();
  const s = ctx.api.getState();
  const idle = new Map(s.nodes.filter((n) => n.data.status === 'running').map((n) => [n.id, { status: 'idle' }]));
  const stats = Object.fromEntries(Object.entries(s.nodeStats).map(([id, st]) => [id, st.status === 'running' ? { ...st, status: 'idle' } : st]));
  s.applyRunChanges({ statuses: idle, nodeStats: stats });
  ctx.poller.interruptTimings();
  ctx.api.getState().addLog('warn', 'Pipeline interrupted by the user.');
  ctx.api.getState().setRunning(false);
}

// Handlers the version-history dialog calls.

async function read_saved(path: string): Promise<Obj | null> {
  const file = JSON.parse(await readFile(path));
  return is_obj(file) && file_project(file) ? file : null;
}

function rewritten(file: Obj, version: Obj, history: unknown[]): Obj {
  return {
    ...file,
    formatVersion: file.formatVersion ?? FORMAT_VERSION,
    version,
    plan: file_project(file),
    environments: is_obj(file.environments) ? file.environments : { active: '', profiles: {} },
    history,
  };
}

function stamp_of(file: Obj, label: string): Obj {
  if (is_obj(file.version)) return { ...file.version, label };
  const now = Date.now();
  return { id: 'v' + now, savedAt: typeof file.savedAt === 'string' ? file.savedAt : new Date(now).toISOString(), label };
}

export async function save_checkpoint(ctx: DesignerContext, comment: string): Promise<void> {
  const path = ctx.api.getState().currentPath;
  if (!path) return ctx.api.getState().addLog('warn', 'Save the project first.');
  try {
    await save_project(ctx, path, comment);
  } catch (e) {
    ctx.api.getState().addLog('error', `Save error: ${error_text(e)}`);
  }
}

/** Rewrites the saved file through `change` (null: leave it); the store is not touched. */
async function rewrite_saved(ctx: DesignerContext, invalid: string, failure: string, change: (file: Obj, history: unknown[]) => Obj | null, done: string): Promise<void> {
  const log = ctx.api.getState().addLog;
  const path = ctx.api.getState().currentPath;
  if (!path) return log('warn', 'Save the project first.');
  try {
    const file = await read_saved(path);
    if (!file) return log('error', invalid);
    const next = change(file, Array.isArray(file.history) ? file.history : []);
    if (!next) return;
    // The page's copy stays in step with the file only when it was before.
    const inStep = !disk_file_changed(path, file);
    const text = JSON.stringify(next, null, 2);
    await writeFile(path, text);
    if (inStep) remember_disk_file(path, JSON.parse(text));
    log('ok', done);
  } catch (e) {
    log('error', `${failure}: ${error_text(e)}`);
  }
}

export function comment_version(ctx: DesignerContext, comment: string): Promise<void> {
  return rewrite_saved(ctx, 'Invalid file — could not update the comment.', 'Could not update the comment',
    (file, history) => rewritten(file, stamp_of(file, comment), history), comment ? `Comment updated: "${comment}"` : 'Comment removed.');
}

export function delete_version(ctx: DesignerContext, index: number): Promise<void> {
  return rewrite_saved(ctx, 'Invalid file.', 'Could not delete the version', (file, history) => {
    if (index < 0 || index >= history.length) return null;
    const version = is_obj(file.version) ? file.version : stamp_of(file, '');
    return rewritten(file, version, history.filter((_, i) => i !== index));
  }, 'Version deleted from history.');
}

/** Puts a history entry's plan into the store as an ordinary, undoable change. Returns whether it did.
 *  `savedWith`: the studio version that wrote the file. */
export async function restore_version(ctx: DesignerContext, plan: { pool: Pool; nodes: CanvasNode[]; edges: CanvasEdge[] }, savedWith?: string): Promise<boolean> {
  if (!(await confirm_discard(ctx.dirty, 'restore this version', ask))) return false;
  const w = put_version_plan(ctx.api, plan, savedWith);
  const log = ctx.api.getState().addLog;
  log('ok', 'Version restored — save to persist.');
  if (w === 1) log('warn', '1 node is not supported by this version and became placeholders — see the Problems panel.');
  else if (w > 1) log('warn', `${w} nodes are not supported by this version and became placeholders — see the Problems panel.`);
  return true;
}

/** Asks for a project file and reads it for the lane import dialog; null when there is nothing to import. */
export async function choose_lanes_source(ctx: DesignerContext): Promise<{ path: string; project: ImportSource } | null> {
  const log = ctx.api.getState().addLog;
  if (!is_desktop()) { log('warn', 'Importing lanes is available only in the desktop app.'); return null; }
  try {
    const path = await choose_project_to_open();
    if (!path) return null;
    const file = JSON.parse(await readFile(path));
    let read;
    try {
      read = read_project(file);
    } catch (e) {
      if (e instanceof ProjectFormatError) { log('error', e.message); return null; }
      throw e;
    }
    const w = read.report.filter((r) => r.level === 'rewrite').length;
    if (w === 1) log('warn', 'The project to import has 1 node not supported by this version: it arrives as placeholders.');
    else if (w > 1) log('warn', `The project to import has ${w} nodes not supported by this version: they arrive as placeholders.`);
    const profiles = is_obj(file.environments) && is_obj(file.environments.profiles) ? (file.environments.profiles as Record<string, Record<string, string>>) : {};
    return { path, project: { pool: read.plan.pool, nodes: read.plan.nodes, edges: read.plan.edges, environments: { profiles } } };
  } catch (e) {
    log('error', `Import error: ${error_text(e)}`);
    return null;
  }
}

/** Applies a built lane import to the store and logs what happened. */
export function import_lanes(api: ProjectStoreApi, r: LaneImport, links: Record<string, string | null>): void {
  const s = api.getState();
  const done = apply_lane_import({ pool: s.pool, nodes: s.nodes, edges: s.edges, profiles: s.environments.profiles }, r, links);
  api.setState({ pool: done.pool, nodes: done.nodes, edges: done.edges, environments: { ...s.environments, profiles: done.profiles } });
  for (const l of done.log) api.getState().addLog(l.level, l.message);
}
