// File and message dialogs: the shell's native ones in the desktop window, the designer's own
// page dialogs where the shell has none (kestrel-studio --no-window). Outside the desktop window
// each dialog answers null without showing anything; callers treat null as "cancelled". `confirm`
// falls back to the browser's own confirmation box when no dialog can be shown.
import { is_desktop } from './invoke';
import { shell_call } from './shell';
import { ask_in_page, dialog_folder, dialog_start, native_dialogs, normal_path, resolve_path, type ChoiceOption, type DialogFilter } from './page_dialogs';

export type { DialogFilter } from './page_dialogs';

/** The project file filter of the file dialogs. */
export const PROJECT_FILTER: DialogFilter = { name: 'Kestrel Plan', extensions: ['kvplan', 'json'] };

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

/** The native open dialog: a path, a list of paths (multiple), or null when cancelled. */
export async function open_file_dialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  if (!is_desktop()) return null;
  if (!(await native_dialogs())) {
    // As in the native dialog, an open dialog's default path is the folder it starts in.
    const folder = options.defaultPath ? resolve_path(dialog_folder(), options.defaultPath) : normal_path(dialog_folder() || '/');
    const answer = await ask_in_page({
      kind: 'open', title: options.title ?? (options.directory ? 'Choose a folder' : 'Open'), filters: options.filters ?? [],
      multiple: options.multiple ?? false, directory: options.directory ?? false, folder, name: '',
    });
    return typeof answer === 'string' || Array.isArray(answer) ? answer : null;
  }
  const answer = await shell_call<string | string[] | null>('open_dialog', {
    ...options,
    multiple: options.multiple ?? false,
    directory: options.directory ?? false,
  });
  return answer ?? null;
}

/** The native save dialog: the chosen path, or null when cancelled. */
export async function save_file_dialog(options: SaveDialogOptions = {}): Promise<string | null> {
  if (!is_desktop()) return null;
  if (!(await native_dialogs())) {
    const start = dialog_start(options.defaultPath, dialog_folder());
    const answer = await ask_in_page({ kind: 'save', title: options.title ?? 'Save', filters: options.filters ?? [], folder: start.folder, name: start.name });
    return typeof answer === 'string' ? answer : null;
  }
  return (await shell_call<string | null>('save_dialog', { ...options })) ?? null;
}

/** One path from an open dialog's answer: a list gives its first element; nothing gives null. */
export function first_path(answer: string | string[] | null): string | null {
  if (Array.isArray(answer)) return answer.length > 0 ? answer[0] : null;
  return answer ?? null;
}

export async function choose_project_to_save(): Promise<string | null> {
  return save_file_dialog({
    title: 'Save Kestrel pipeline',
    filters: [PROJECT_FILTER],
    defaultPath: 'pipeline.kvplan',
  });
}

export async function choose_project_to_open(): Promise<string | null> {
  return first_path(await open_file_dialog({ title: 'Open Kestrel pipeline', filters: [PROJECT_FILTER] }));
}

/**
 * Asks a yes/no question: a native warning dialog with the OK label and "Cancel" in the desktop
 * window, the page's own question where the shell has no dialogs; the browser's confirmation box
 * (message alone) when the native dialog fails.
 */
export async function confirm(message: string, title: string, okLabel: string): Promise<boolean> {
  if (is_desktop() && !(await native_dialogs())) {
    return (await ask_in_page({ kind: 'question', title, message, okLabel, cancelLabel: 'Cancel' })) === true;
  }
  if (is_desktop()) {
    try {
      const answer = await shell_call<boolean>('message_dialog', {
        message,
        title,
        kind: 'warning',
        okLabel,
        cancelLabel: 'Cancel',
      });
      return answer === true;
    } catch {
      // fall through to the browser's box
    }
  }
  return window.confirm(message);
}

/** Asks for a text in the page's own dialog, in the desktop window as in a browser: the text typed,
 *  null when cancelled. */
export async function ask_text(message: string, title: string, value = '', okLabel = 'OK'): Promise<string | null> {
  const answer = await ask_in_page({ kind: 'text', title, message, value, okLabel });
  return typeof answer === 'string' ? answer : null;
}

/** Asks the page's own question with several answers: the chosen option's value, null when closed. */
export async function ask_choice(message: string, title: string, options: ChoiceOption[]): Promise<string | null> {
  const answer = await ask_in_page({ kind: 'choice', title, message, options });
  return typeof answer === 'string' ? answer : null;
}
