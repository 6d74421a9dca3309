// The HTTP source's connection test: the node compiled alone as the run gets it (the back end builds
// the request with the run's own reading), the fields detected in the value the back end found at
// the data JSON path, the variable text and request of an HTTP resource's test, and the fixed
// response fields per response type.
import { write_json } from '../compiler/kxel';
import { node_run_entry, type RunProject } from '../compiler/node_run_entry';
import type { CanvasNode, Environments, ProjectVariable } from '../model/model';

/** Values of the variables a test may use: shared (active profile first), then the lane's over them. */
export function test_variables(shared: ProjectVariable[], lane: ProjectVariable[], env: Environments | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  const usable = (v: ProjectVariable) => v.type !== 'secret' && v.type !== 'materialize';
  const profile = env?.active ? env.profiles[env.active] ?? {} : {};
  for (const v of shared.filter(usable)) out[v.name] = profile[v.name] !== undefined && profile[v.name] !== '' ? profile[v.name] : v.value;
  for (const v of lane.filter(usable)) out[v.name] = v.value;
  return out;
}

/** Replaces ${NAME} by a known value; unknown names stay as written for the back end. */
export const fill_variables = (text: string, vars: Record<string, string>) =>
  text.replace(/\$\{\s*([A-Za-z_][A-Za-z0-9_]*)\s*\}/g, (m, name: string) => (name in vars ? vars[name] : m));

const json_object = (text: string): Record<string, unknown> | undefined => {
  try { const v = JSON.parse(text); return v && typeof v === 'object' && !Array.isArray(v) ? v : undefined; } catch { return undefined; }
};

/** The `http_test` request for the panel's settings (props with their shown defaults applied). */
export function http_test_request(p: Record<string, string>, vars: Record<string, string>): Record<string, unknown> {
  const get = (k: string, d = '') => p[k] ?? d;
  const fill = (t: string) => fill_variables(t, vars);
  const auth = get('authType', 'none');
  const headers: Record<string, string> = { Accept: 'application/json, text/plain, */*' };
  if (auth === 'bearer') headers.Authorization = 'Bearer ' + get('bearerToken');
  if (auth === 'api_key' && get('apiKeyIn', 'header') === 'header') headers[get('apiKeyName') || 'X-Api-Key'] = get('apiKeyValue');
  if (auth === 'oauth2_ac') headers.Authorization = 'Bearer ' + get('oauth2AccessToken');
  for (const [k, v] of Object.entries(json_object(get('headers', '{}')) ?? {})) headers[k] = String(v);
  let url = get('url');
  if (auth === 'api_key' && get('apiKeyIn', 'header') === 'query') url += (url.includes('?') ? '&' : '?') + (get('apiKeyName') || 'X-Api-Key') + '=' + get('apiKeyValue');
  const qp = json_object(get('queryParams', '{}'));
  if (qp && Object.keys(qp).length) url += (url.includes('?') ? '&' : '?') + Object.entries(qp).map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(String(v))}`).join('&');
  const method = get('method', 'GET');
  let body: string | undefined;
  if (['POST', 'PUT', 'PATCH'].includes(method) && get('body', '{}') !== '') {
    body = fill(get('body', '{}'));
    if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) headers['Content-Type'] = get('contentType') || 'application/json';
  }
  const request: Record<string, unknown> = { method, url: fill(url), headers: Object.fromEntries(Object.entries(headers).map(([k, v]) => [k, fill(v)])) };
  if (body !== undefined) request.body = body;
  if (auth === 'basic') request.basicAuth = { username: fill(get('username')), password: fill(get('password')) };
  return request;
}

/** The `http_node_test` arguments: the node's settings envelope as the plan compiler writes it (its
 *  resource with the shared variables of the active profile) and the variables its lane has in a run.
 *  Throws the compiler's refusal of the node. */
export function http_node_test_args(project: RunProject, node: CanvasNode): { specJson: string; variablesJson: string } {
  const { entry, variables } = node_run_entry(project, node);
  return { specJson: write_json(entry.spec), variablesJson: write_json(variables) };
}

/** What `http_node_test` answers. `data` is the value the run's path reader found at the data JSON
 *  path (null: nothing there; absent: the body is no JSON). */
export interface HttpNodeTestAnswer { ok: boolean; status: number; contentType: string; latencyMs?: number; body: string; url: string; data?: unknown }

/** Field type of a JSON value. */
const json_type = (v: unknown) => v === null ? 'string' : typeof v === 'boolean' ? 'boolean' : typeof v === 'number' ? (Number.isInteger(v) ? 'integer' : 'decimal') : typeof v === 'string' ? 'string' : 'object';

/** Fields of the value found at the data path (of its first element when it is a list). */
export function detect_json_fields(found: unknown): { name: string; type: string }[] {
  const v = Array.isArray(found) ? found[0] : found;
  if (!v || typeof v !== 'object') return [];
  return Object.entries(v as Record<string, unknown>).map(([name, x]) => ({ name, type: json_type(x) }));
}

export { http_fixed_fields } from '../schema/kind_outputs';
