// The page's link to the back end: a POST of a JSON body to the bridge server that served the page
// (same origin), carrying the per-launch token that the desktop window put in the URL fragment.
// Every answer is an envelope {ok: true, value} or {ok: false, error: text}; a call fails with a
// plain text, never an error object. Bodies are written with write_json, so arguments that hold
// expression trees (bigint literals) keep every digit.
import { write_json } from '../kxel/tree_json';

/** Fragment key under which the window passes the token: http://127.0.0.1:PORT/#kx=TOKEN */
export const TOKEN_FRAGMENT_KEY = 'kx';
/** Request header that carries the token on every bridge call. */
export const TOKEN_HEADER = 'X-Kestrel-Token';

/** The token in a URL fragment ("#kx=..."), or null when there is none. */
export function token_from_fragment(hash: string): string | null {
  const params = new URLSearchParams(hash.startsWith('#') ? hash.slice(1) : hash);
  const token = params.get(TOKEN_FRAGMENT_KEY);
  return token ? token : null;
}

/** The token of this page, or null outside the desktop window. */
export function bridge_token(): string | null {
  if (typeof window === 'undefined') return null;
  return token_from_fragment(window.location.hash);
}

/**
 * Turns one HTTP answer of the bridge into the call's outcome: the value, or a thrown text.
 * A transport failure (refused token, server gone) becomes a text that says so.
 */
export function decode_reply(status: number, body: string): unknown {
  let envelope: unknown;
  try {
    envelope = JSON.parse(body);
  } catch {
    envelope = undefined;
  }
  if (status === 200 && envelope !== null && typeof envelope === 'object' && 'ok' in envelope) {
    const e = envelope as { ok: unknown; value?: unknown; error?: unknown };
    if (e.ok === true) return e.value === undefined ? null : e.value;
    throw typeof e.error === 'string' ? e.error : JSON.stringify(e.error ?? null);
  }
  const detail = body.trim().slice(0, 200);
  throw `bridge call failed: HTTP ${status}${detail ? `: ${detail}` : ''}`;
}

/** Posts a JSON body to a bridge route and answers the decoded value; rejects with a text. */
export async function bridge_post(
  route: string,
  body: unknown,
  headers: Record<string, string> = {},
): Promise<unknown> {
  const token = bridge_token();
  if (token === null) throw `${route}: no desktop bridge on this page`;
  const text = write_json(body);
  let response: Response;
  try {
    response = await fetch(route, {
      method: 'POST',
      headers: { ...headers, 'Content-Type': 'application/json', [TOKEN_HEADER]: token },
      body: text,
    });
  } catch (e) {
    throw `bridge unreachable: ${e instanceof Error ? e.message : String(e)}`;
  }
  return decode_reply(response.status, await response.text());
}
