// invoke_command and is_desktop: the only way the front end reaches the back end's named commands.
// No timeout, no retry, no translation of errors: a failed command rejects with the back end's
// error text (a string). Several calls may be in flight at once.
import { bridge_post, bridge_token } from './transport';

/** Route of the named-command bridge; the command name follows the slash. */
export const INVOKE_ROUTE = '/__kx/invoke/';

/** Options handed to the bridge unchanged: extra request headers. */
export interface InvokeOptions {
  headers?: Record<string, string>;
}

/** True when the page runs inside the desktop window, i.e. the window gave it a bridge token. */
export function is_desktop(): boolean {
  return bridge_token() !== null;
}

/** Calls back-end command `cmd` with its argument object; resolves with the command's JSON result. */
export function invoke_command<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options: InvokeOptions = {},
): Promise<T> {
  return bridge_post(INVOKE_ROUTE + encodeURIComponent(cmd), args, options.headers) as Promise<T>;
}
