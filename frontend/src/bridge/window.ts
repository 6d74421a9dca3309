// The desktop window as the page sees it: its close request and destroying it.
import { is_desktop } from './invoke';
import { listen } from './events';
import { shell_call } from './shell';

/** Event the window sends when the user closes it; the window stays until the page destroys it. */
export const CLOSE_REQUESTED_EVENT = 'kx:close-requested';

export function on_close_requested(cb: () => void): () => void {
  return listen(CLOSE_REQUESTED_EVENT, () => cb());
}

/** Closes the window and ends the program. */
export async function destroy_window(): Promise<void> {
  if (!is_desktop()) return;
  await shell_call('destroy');
}
