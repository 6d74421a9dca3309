// Window-shell services beside the named commands (dialogs, title, destroy, version, Documents
// folder). Same transport and failure texts as invoke_command; a service the shell does not grant
// fails with the shell's refusal text.
import { bridge_post } from './transport';

/** Route of the window-shell services; the service name follows the slash. */
export const SHELL_ROUTE = '/__kx/shell/';

export function shell_call<T = unknown>(service: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge_post(SHELL_ROUTE + encodeURIComponent(service), args) as Promise<T>;
}
