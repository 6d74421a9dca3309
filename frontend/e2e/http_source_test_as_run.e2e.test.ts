// An HTTP Source's "Test connection" sends the request its run sends, and detects its fields with
// the run's data path reader: a project whose lane has an HTTP resource with a base URL made of a
// shared variable, a bearer token and a header; one HTTP Source on that resource with a relative
// URL and a header of its own, and one with an API key under the name its panel shows, a URL made
// of the shared variable and a data path with an array index (which no run follows). Each node is
// tested from its window as a user does, then the plan is run; the small node:http server of this
// test (stopped in teardown) compares what the tests and the run sent. Leaves screenshots of both
// test results.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { close_node_window, log_text, open_node_window, open_project, plan_edge as edge } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, fresh_work_folder } from './shots';
import { start_recording_server, type ReceivedRequest, type RecordingServer } from './test_servers';

const WORK = join(tmpdir(), `kestrel-http-test-e2e-${process.pid}`);
const PROJECT = join(WORK, 'http.kvplan');
const ITEMS = join(WORK, 'items.jsonl');
const KEYED = join(WORK, 'keyed.jsonl');

let server: RecordingServer | undefined;
let received: ReceivedRequest[] = [];
let d: Designer | undefined;

const DOCUMENTS: Record<string, unknown> = {
  '/api/items': { data: { items: [{ sku: 'a', q: 1 }, { sku: 'b', q: 2 }] } },
  '/keyed': { data: [{ items: [{ sku: 'x', q: 9 }] }] },
};

beforeAll(async () => {
  fresh_work_folder(WORK);
  server = await start_recording_server((req) => {
    const doc = DOCUMENTS[new URL(req.url, 'http://127.0.0.1').pathname];
    return { status: doc ? 200 : 404, body: JSON.stringify(doc ?? {}), headers: { 'content-type': 'application/json' } };
  });
  const base = server.base;
  received = server.received;

  const node = (id: string, type: string, x: number, props: Record<string, string>, config: Record<string, string> = {}) =>
    ({ id, type: 'flowNode', position: { x, y: id === 'keyed' || id === 'keyed_out' ? 240 : 60 }, data: { type, label: id, laneId: 'lane_api', status: 'idle', props, config: { enabled: 'true', displayName: '', ...config } } });
  const resource = { id: 'res_api', kind: 'http', label: 'Shop API', status: 'untested', actions: [],
    config: { baseUrl: '${BASE}/api', method: 'GET', authType: 'bearer', bearerToken: 'tok-1', headers: '{"X-Tenant": "7"}' } };
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_h', label: 'HTTP', userFunctions: [], variables: [{ id: 'v_base', name: 'BASE', type: 'string', value: base, scope: 'pool' }],
        lanes: [{ id: 'lane_api', label: 'API', color: '#185FA5', order: 0, collapsed: false, height: 420, variables: [], resources: [resource], transactions: [] }] },
      nodes: [
        node('items', 'source_http', 20, { url: '/items', method: 'GET', responseType: 'json', authType: 'none', jsonPath: '$data.items', headers: '{"X-Trace": "t1"}' }, { resourceId: 'res_api' }),
        node('items_out', 'sink_file', 320, { path: ITEMS, format: 'json', jsonStructure: 'lines' }),
        node('keyed', 'source_http', 20, { url: '${BASE}/keyed', method: 'GET', responseType: 'json', authType: 'api_key', apiKeyValue: 'K123', jsonPath: '$.data.0.items' }),
        node('keyed_out', 'sink_file', 320, { path: KEYED, format: 'json', jsonStructure: 'lines' }),
      ],
      edges: [edge('items', 'items_out'), edge('keyed', 'keyed_out')],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  d = await open_designer([PROJECT]);
  await open_project(d.page, 'keyed_out');
});

afterAll(async () => {
  await close_designer(d);
  await server?.close();
  rmSync(WORK, { recursive: true, force: true });
});

/** What tells the two requests apart for the API: method, path and query, and these headers. */
const request_of = (r: ReceivedRequest) => ({ method: r.method, url: r.url, authorization: r.headers.authorization, tenant: r.headers['x-tenant'], trace: r.headers['x-trace'], key: r.headers['x-api-key'] });

describe('an HTTP Source\'s test connection', () => {
  it('sends the request the run sends and detects the fields the run reads', async () => {
    const page = d!.page;
    const test_node = async (id: string) => {
      const win = await open_node_window(page, id);
      await win.getByTestId('http-test').click();
      await expect.poll(() => win.getByTestId('http-result').innerText(), { timeout: 20_000 }).toMatch(/^HTTP \d+ · /);
      const text = await win.getByTestId('http-result').innerText();
      await win.getByTestId('http-result').scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(SHOTS, `http-source-test-${id}.png`) });
      await close_node_window(page);
      return text;
    };
    const items = await test_node('items');
    expect(items).toMatch(/^HTTP 200 · /);
    expect(items).toContain('2 fields detected');
    const keyed = await test_node('keyed');
    expect(keyed).toMatch(/^HTTP 200 · /);
    expect(keyed).not.toContain('fields detected');
    const tested = received.splice(0).map(request_of);

    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(() => log_text(page), { timeout: 30_000 }).toContain('✓ Run completed');
    const run = received.map(request_of).sort((a, b) => a.url.localeCompare(b.url));

    expect(tested).toEqual([
      { method: 'GET', url: '/api/items', authorization: 'Bearer tok-1', tenant: '7', trace: 't1', key: undefined },
      { method: 'GET', url: '/keyed', authorization: undefined, tenant: undefined, trace: undefined, key: 'K123' },
    ]);
    expect(run).toEqual(tested);
    const lines = (file: string) => readFileSync(file, 'utf8').split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
    expect(lines(ITEMS).map((l) => [l.sku, l.q])).toEqual([['a', 1], ['b', 2]]);
    expect(lines(KEYED)).toEqual([]);
  });
});
