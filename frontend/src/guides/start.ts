// Starting a guide: continue from the stored project, or copy the start files into
// "<Documents>/Kestrel Guides/<NN>-<id>" and open the copy. A fresh start over an earlier attempt
// removes that folder first, once the user agreed, so no file of the attempt stays. Either way the
// guide's project opens with an empty log.
import { confirm, is_desktop, list_folder, readFile, set_dialog_folder, shell_call, studioSetProjectFile, writeFile } from '../bridge';
import { read_project } from '../project/file';
import { open_read_project, type DesignerContext } from '../actions/commands';
import { guide_folder_name, type GuideEntry } from './registry';
import { read_progress, write_progress } from './progress';

export interface GuideState {
  activeId: string | null;
  step: number;
  stepStartedAt: number;
  projectPath: string;
  finished: boolean;
}

type Listener = (s: GuideState) => void;
let state: GuideState = { activeId: null, step: 0, stepStartedAt: 0, projectPath: '', finished: false };
const listeners = new Set<Listener>();
const set = (s: GuideState) => { state = s; listeners.forEach((l) => l(s)); };

export const guide_state = {
  get: () => state,
  subscribe(l: Listener) { listeners.add(l); return () => { listeners.delete(l); }; },
  start(id: string, projectPath: string, step = 0) {
    set({ activeId: id, step, stepStartedAt: Date.now(), projectPath, finished: false });
    write_progress(id, { step, projectPath, finished: false });
  },
  goTo(step: number) {
    if (!state.activeId) return;
    set({ ...state, step, stepStartedAt: Date.now() });
    write_progress(state.activeId, { step, projectPath: state.projectPath, finished: false });
  },
  finish() {
    if (!state.activeId) return;
    set({ ...state, finished: true });
    write_progress(state.activeId, { step: state.step, projectPath: state.projectPath, finished: true });
  },
  close() { set({ ...state, activeId: null }); },
};

/** Opens the guide's project with a log of its own: the lines of what came before are gone. */
function open_text(ctx: DesignerContext, path: string, text: string) {
  const file = JSON.parse(text);
  const read = read_project(file);
  ctx.api.getState().clearLogs();
  open_read_project(ctx, path, file, read);
}

/** What Start over asks before it removes the earlier attempt's folder. */
export function start_over_text(folder: string): string {
  return `Start over removes the folder ${folder} with everything in it: the guide's project as you left it and the files its runs wrote. The guide then starts from a fresh copy of its start files.`;
}

/** The project path, or null when the user kept the unsaved changes or the earlier attempt. */
export async function start_guide(ctx: DesignerContext, entry: GuideEntry, mode: 'continue' | 'fresh'): Promise<string | null> {
  if (!is_desktop()) throw new Error('Guides are available in the desktop app.');
  if (ctx.dirty.is_modified() && !(await confirm('The project has unsaved changes. Discard them and start the guide?', 'Unsaved changes', 'Discard changes'))) return null;
  const g = entry.guide;
  const stored = read_progress()[g.id];
  if (mode === 'continue' && stored?.projectPath) {
    try {
      open_text(ctx, stored.projectPath, await readFile(stored.projectPath));
      guide_state.start(g.id, stored.projectPath, Math.min(stored.step, g.steps.length - 1));
      return stored.projectPath;
    } catch {
      /* start afresh */
    }
  }
  const docs = await shell_call<string>('documents_dir');
  const name = guide_folder_name(g);
  const folder = `${docs}/Kestrel Guides/${name}`;
  if ((await list_folder(folder).catch(() => [])).length > 0) {
    if (!(await confirm(start_over_text(folder), 'Start over', 'Remove and start over'))) return null;
    await shell_call<string>('guide_folder_clear', { folder: name });
  }
  for (const [rel, text] of Object.entries(entry.files)) await writeFile(`${folder}/${rel}`, text);
  const path = `${folder}/${g.start}`;
  open_text(ctx, path, entry.files[g.start]);
  // The folder may have been removed and made anew under the same path: the studio then works in
  // the new one, also when the project it had open was this guide's (its path unchanged).
  await studioSetProjectFile(path).then(set_dialog_folder, () => undefined);
  guide_state.start(g.id, path, 0);
  return path;
}
