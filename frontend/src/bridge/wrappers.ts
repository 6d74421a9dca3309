// Thin wrappers around the file, secret, project-folder, manual and HTTP-test commands. Each checks
// is_desktop first: outside the desktop window no command is sent and the wrapper either fails
// with its fixed text or answers false, null or an empty list.
import { invoke_command, is_desktop } from './invoke';

export async function readFile(path: string): Promise<string> {
  if (!is_desktop()) throw 'readFile is available only in the desktop app';
  return invoke_command<string>('read_file', { path });
}

export async function writeFile(path: string, content: string): Promise<void> {
  if (!is_desktop()) throw 'writeFile is available only in the desktop app';
  await invoke_command('write_file', { path, content });
}

export async function secretSet(name: string, value: string): Promise<void> {
  if (!is_desktop()) throw 'secretSet is available only in the desktop app';
  await invoke_command('secret_set', { name, value });
}

export async function secretHas(name: string): Promise<boolean> {
  if (!is_desktop()) return false;
  return (await invoke_command<boolean>('secret_has', { name })) === true;
}

export async function secretDelete(name: string): Promise<void> {
  if (!is_desktop()) throw 'secretDelete is available only in the desktop app';
  await invoke_command('secret_delete', { name });
}

/** Tells the back end which project file is open (null: none); answers the working folder. */
export async function studioSetProjectFile(path: string | null): Promise<string | null> {
  if (!is_desktop()) return null;
  return invoke_command<string>('studio_set_project_file', { path });
}

/** One entry of the manuals index; `order` decides the listing order. */
export interface ManualEntry {
  order: number;
  [key: string]: unknown;
}

/** The `manuals` list of a manuals_list answer, copied and sorted by `order` ascending. */
export function sorted_manuals(answer: unknown): ManualEntry[] {
  const list =
    answer !== null && typeof answer === 'object' && Array.isArray((answer as { manuals?: unknown }).manuals)
      ? ((answer as { manuals: ManualEntry[] }).manuals)
      : [];
  return [...list].sort((a, b) => a.order - b.order);
}

export async function manualsList(): Promise<ManualEntry[]> {
  if (!is_desktop()) return [];
  return sorted_manuals(await invoke_command('manuals_list', {}));
}

export async function manualOpen(id: string): Promise<void> {
  if (!is_desktop()) throw 'Manuals open only in the desktop app.';
  await invoke_command('manual_open', { id });
}

/** Runs an HTTP test call in the back end, which resolves the secrets the request names. */
export async function httpTest<R = unknown>(request: Record<string, unknown>): Promise<R> {
  if (!is_desktop()) {
    throw 'The HTTP test runs in the desktop app: the backend makes the call and resolves the secrets';
  }
  return invoke_command<R>('http_test', { request });
}
