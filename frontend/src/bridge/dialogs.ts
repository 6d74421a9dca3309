// Native file and message dialogs. Outside the desktop window each dialog answers null without
// showing anything; callers treat null as "cancelled". `confirm` falls back to the browser's own
// confirmation box when the native message dialog cannot be shown.
import { is_desktop } from './invoke';
import { shell_call } from './shell';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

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
 * window; the browser's confirmation box (message alone) when that dialog is not available or fails.
 */
export async function confirm(message: string, title: string, okLabel: string): Promise<boolean> {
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
