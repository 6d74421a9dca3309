// Dialogs answered in the page. Without a native window (kestrel-studio --no-window in a browser)
// the open, save, choose-folder and yes/no dialogs are asked by the designer's own dialog: a call
// queues its request here and waits; the page dialog (shell/PageDialog) shows the first pending
// request and answers it. Texts and choices among several answers are asked there always. The
// path helpers are pure and work on "/" paths.
import { createStore } from 'zustand/vanilla';
import { invoke_command } from './invoke';
import { shell_call } from './shell';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** One button of a choice: its label, and the answer it gives. */
export interface ChoiceOption {
  label: string;
  value: string;
}

export type PageDialogRequest =
  | { kind: 'open'; title: string; filters: DialogFilter[]; multiple: boolean; directory: boolean; folder: string; name: string }
  | { kind: 'save'; title: string; filters: DialogFilter[]; folder: string; name: string }
  | { kind: 'question'; title: string; message: string; okLabel: string; cancelLabel: string }
  | { kind: 'text'; title: string; message: string; value: string; okLabel: string }
  | { kind: 'choice'; title: string; message: string; options: ChoiceOption[] };

/** A path, a list of paths (open with `multiple`), null when cancelled; true/false for a question;
 *  the typed text; the chosen option's value. */
export type PageDialogAnswer = string | string[] | boolean | null;

interface Pending {
  id: number;
  request: PageDialogRequest;
  answer(value: PageDialogAnswer): void;
}

/** The requests waiting for an answer, oldest first; the page dialog shows the first. */
export const page_dialogs = createStore<{ pending: Pending[] }>(() => ({ pending: [] }));

let nextId = 0;

export function ask_in_page(request: PageDialogRequest): Promise<PageDialogAnswer> {
  return new Promise((resolve) => {
    const entry: Pending = {
      id: ++nextId,
      request,
      answer(value) {
        page_dialogs.setState((s) => ({ pending: s.pending.filter((p) => p !== entry) }));
        resolve(value);
      },
    };
    page_dialogs.setState((s) => ({ pending: [...s.pending, entry] }));
  });
}

let nativeDialogs: Promise<boolean> | null = null;

/** Whether the shell shows (or scripts) its own dialogs; asked once. A shell that cannot say has them. */
export function native_dialogs(): Promise<boolean> {
  nativeDialogs ??= shell_call<boolean>('native_dialogs').then((v) => v !== false, () => true);
  return nativeDialogs;
}

/** Forgets the shell's answer (tests). */
export function reset_native_dialogs(): void {
  nativeDialogs = null;
}

let startFolder = '';

/** The folder page dialogs start in: the open project's folder (the home folder without one). */
export function set_dialog_folder(folder: string | null): void {
  startFolder = folder ?? '';
}

export function dialog_folder(): string {
  return startFolder;
}

// Path helpers ("/" separated, absolute paths start with "/").

/** The path with "." and ".." resolved and repeated or trailing slashes removed. */
export function normal_path(path: string): string {
  const out: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') out.pop();
    else out.push(part);
  }
  return (path.startsWith('/') ? '/' : '') + out.join('/');
}

/** A typed path: absolute as it is, otherwise taken in `folder`. */
export function resolve_path(folder: string, typed: string): string {
  const t = typed.trim();
  if (t.startsWith('/')) return normal_path(t);
  return normal_path(`${folder || '/'}/${t}`);
}

export function parent_folder(path: string): string {
  const p = normal_path(path);
  const i = p.lastIndexOf('/');
  return i <= 0 ? '/' : p.slice(0, i);
}

export function base_name(path: string): string {
  const p = normal_path(path);
  return p.slice(p.lastIndexOf('/') + 1);
}

/** Where a dialog starts: the default path's folder when it names one, else the start folder; and its file name. */
export function dialog_start(defaultPath: string | undefined, folder: string): { folder: string; name: string } {
  const d = (defaultPath ?? '').trim();
  if (d.startsWith('/')) return { folder: parent_folder(d), name: base_name(d) };
  const base = folder || '/';
  if (d === '') return { folder: normal_path(base), name: '' };
  const full = resolve_path(base, d);
  return { folder: parent_folder(full), name: base_name(full) };
}

/** Whether a file name passes the filters: no filters, a "*" extension, or one of the extensions. */
export function matches_filters(name: string, filters: DialogFilter[]): boolean {
  const exts = filters.flatMap((f) => f.extensions);
  if (exts.length === 0 || exts.includes('*')) return true;
  const lower = name.toLowerCase();
  return exts.some((e) => lower.endsWith('.' + e.toLowerCase()));
}

export interface FolderEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
  /** The last write, in milliseconds since 1970. */
  modified?: number;
}

/** The entries of a folder through the back end's list_directory, folders first. */
export async function list_folder(folder: string): Promise<FolderEntry[]> {
  const answer = await invoke_command<FolderEntry[]>('list_directory', { path: folder });
  return Array.isArray(answer) ? answer : [];
}

/** What a chosen path is: "file", "folder", or null when nothing is there (or the folder cannot be read). */
export async function path_kind(path: string): Promise<'file' | 'folder' | null> {
  const p = normal_path(path);
  if (p === '/') return 'folder';
  let entries: FolderEntry[];
  try {
    entries = await list_folder(parent_folder(p));
  } catch {
    return null;
  }
  const e = entries.find((x) => x.name === base_name(p));
  return e ? (e.is_dir ? 'folder' : 'file') : null;
}
