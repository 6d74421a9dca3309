// The web API nodes through the real back end: a project whose first lane pages through a
// users API with an HTTP Source (2 + 2 + 1 users) and asks for each user's orders with a
// second HTTP Source fed those users as parameter rows (one user's call fails and becomes an
// error row), written as JSON lines; its second lane lists an organisation's repositories with
// a GitHub Source (Link pages, at most 3 items) and publishes them with a Kafka Sink; its third
// lane reads three records with a Kafka Source and writes them as JSON lines. The APIs and the
// Kafka REST proxy are a small node:http server of this test, stopped in teardown. Checked: the
// cards' row counts, the written files and the requests the server received. Leaves a
// screenshot of the canvas.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { jsonl_rows, open_project, plan_edge as edge } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, fresh_work_folder } from './shots';
import { start_recording_server, type Answer, type ReceivedRequest, type RecordingServer } from './test_servers';

const WORK = join(tmpdir(), `kestrel-web-api-e2e-${process.pid}`);
const PROJECT = join(WORK, 'web.kvplan');
const WATCH = join(WORK, 'watch.kvplan');
const ORDERS = join(WORK, 'orders.jsonl');
const RECORDS = join(WORK, 'records.jsonl');

let server: RecordingServer | undefined;
let received: ReceivedRequest[] = [];
let base = '';
let d: Designer | undefined;

function api(req: ReceivedRequest): Answer {
  const url = new URL(req.url ?? '/', base);
  const json = (value: unknown, headers: Record<string, string> = {}) => ({ status: 200, body: JSON.stringify(value), headers: { 'content-type': 'application/json', ...headers } });
  if (url.pathname === '/users') {
    const page = Number(url.searchParams.get('page'));
    const ids = [[1, 2], [3, 4], [5]][page - 1] ?? [];
    return json(ids.map((id) => ({ id, name: `user ${id}` })));
  }
  const orders = /^\/users\/(\d+)\/orders$/.exec(url.pathname);
  if (orders) {
    if (orders[1] === '3') return { status: 500, body: '<html>down</html>', headers: { 'content-type': 'text/html' } };
    return json([{ order: `o-${orders[1]}`, total: Number(orders[1]) * 10 }]);
  }
  if (url.pathname === '/gh/orgs/kx/repos') {
    const page = Number(url.searchParams.get('page'));
    const next = `<${base}/gh/orgs/kx/repos?page=${page + 1}>; rel="next"`;
    return json([1, 2].map((i) => ({ full_name: `kx/repo-${page}-${i}`, stargazers_count: page * 10 + i })), { link: next });
  }
  const kafka = (value: unknown, status = 200) => ({ status, body: value === undefined ? '' : JSON.stringify(value), headers: { 'content-type': 'application/vnd.kafka.v2+json' } });
  if (url.pathname === '/kafka/consumers/kx-e2e' && req.method === 'POST') {
    const name = JSON.parse(req.body).name as string;
    return kafka({ instance_id: name, base_uri: `${base}/kafka/consumers/kx-e2e/instances/${name}` });
  }
  const instance = /^\/kafka\/consumers\/kx-e2e\/instances\/[^/]+(\/\w+)?$/.exec(url.pathname);
  if (instance && req.method === 'DELETE' && !instance[1]) return kafka(undefined, 204);
  if (instance && (instance[1] === '/subscription' || instance[1] === '/offsets') && req.method === 'POST') return kafka(undefined, 204);
  if (instance && instance[1] === '/records' && req.method === 'GET') {
    return kafka(['pen', 'ink', 'pad'].map((item, i) => ({ topic: 'orders', key: `k${i}`, value: { id: i + 1, item }, partition: 0, offset: 40 + i })));
  }
  if (url.pathname === '/kafka/topics/repos' && req.method === 'POST') {
    const records = JSON.parse(req.body).records as unknown[];
    return kafka({ offsets: records.map((_, i) => ({ partition: 0, offset: 7 + i })) });
  }
  return { status: 404, body: 'not found' };
}

beforeAll(async () => {
  fresh_work_folder(WORK);
  server = await start_recording_server(api);
  ({ base, received } = server);

  const node = (id: string, type: string, laneId: string, x: number, props: Record<string, string>) =>
    ({ id, type: 'flowNode', position: { x, y: 60 }, data: { type, label: id, laneId, status: 'idle', props, config: { enabled: 'true', displayName: '' } } });
  const lane = (id: string, label: string, order: number) =>
    ({ id, label, color: '#185FA5', order, collapsed: false, height: 260, variables: [], resources: [], transactions: [] });
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_w', label: 'Web', userFunctions: [], variables: [], lanes: [lane('lane_api', 'API', 0), lane('lane_gh', 'GitHub', 1), lane('lane_kafka', 'Kafka', 2)] },
      nodes: [
        node('users', 'source_http', 'lane_api', 20, { url: `${base}/users`, pagination: 'page', pageSize: '2', jsonPath: '$' }),
        node('orders', 'source_http', 'lane_api', 300, { url: `${base}/users/\${id}/orders`, jsonPath: '$', passthroughInput: 'true' }),
        node('file', 'sink_file', 'lane_api', 580, { path: ORDERS, format: 'json', jsonStructure: 'lines' }),
        node('gh', 'github_source', 'lane_gh', 20, { baseUrl: `${base}/gh/`, owner: 'kx', entity: 'repos', maxItems: '3', token: 'tok' }),
        node('publish', 'sink_kafka', 'lane_gh', 300, { restProxyUrl: `${base}/kafka`, topic: 'repos', key_field: 'full_name' }),
        node('consume', 'source_kafka', 'lane_kafka', 20, { restProxyUrl: `${base}/kafka/`, topics: 'orders', groupId: 'kx-e2e', offsetMode: 'earliest', pollTimeout: '200' }),
        node('records', 'sink_file', 'lane_kafka', 300, { path: RECORDS, format: 'json', jsonStructure: 'lines' }),
      ],
      edges: [edge('users', 'orders'), edge('orders', 'file'), edge('gh', 'publish'), edge('consume', 'records')],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  // A watchdog that waits for a header the test server never sends, one attempt only.
  writeFileSync(WATCH, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_wd', label: 'Watch', userFunctions: [], variables: [], lanes: [lane('lane_wd', 'Watch', 0)] },
      nodes: [
        { ...node('wd', 'watchdog', 'lane_wd', 20, { url: `${base}/ready`, method: 'GET', maxAttempts: '1', intervalSec: '1', timeoutSec: '2' }), type: 'watchdogNode' },
        node('ready', 'sink_file', 'lane_wd', 300, { path: join(WORK, 'ready.jsonl'), format: 'jsonl' }),
      ],
      edges: [edge('wd', 'ready')],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  d = await open_designer([PROJECT, WATCH]);
  await open_project(d.page, 'records');
});

afterAll(async () => {
  await close_designer(d);
  await server?.close();
  rmSync(WORK, { recursive: true, force: true });
});

describe('web API nodes', () => {
  it('a run pages, fetches per parameter row, lists, publishes and consumes; the cards and the files show the rows', async () => {
    const page = d!.page;
    const logText = () => page.getByTestId('log-list').innerText();
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(logText, { timeout: 30_000 }).toContain('✓ Run completed');
    const stats = async (id: string) => (await page.locator(`.react-flow__node[data-id="${id}"]`).getByTestId('card-stats').innerText()).replace(/\s+/g, ' ');
    for (const id of ['users', 'orders', 'file', 'gh', 'publish', 'consume', 'records']) {
      expect(await page.getByTestId(`status-${id}`).getAttribute('data-status')).toBe('done');
    }
    expect(await stats('users')).toMatch(/^↓ 1 ↑ 5\b/);
    expect(await stats('orders')).toMatch(/^↓ 5 ↑ 5\b/);
    expect(await stats('file')).toMatch(/^↓ 5\b/);
    expect(await stats('gh')).toMatch(/^↓ 0 ↑ 3\b/);
    expect(await stats('publish')).toMatch(/^↓ 3 ↑ 0\b/);
    expect(await stats('consume')).toMatch(/^↓ 0 ↑ 3\b/);
    expect(await stats('records')).toMatch(/^↓ 3\b/);
    await page.screenshot({ path: join(SHOTS, 'web-api-nodes-run.png') });

    expect(jsonl_rows(ORDERS).map((l) => [l.id, l.order ?? null, l.status_code, l._error ?? null])).toEqual([
      [1, 'o-1', 200, null], [2, 'o-2', 200, null], [3, null, 0, 'HTTP 500'], [4, 'o-4', 200, null], [5, 'o-5', 200, null],
    ]);
    expect(jsonl_rows(RECORDS).map((l) => [l.id, l.item, l.topic, l.offset])).toEqual([[1, 'pen', 'orders', 40], [2, 'ink', 'orders', 41], [3, 'pad', 'orders', 42]]);

    const targets = received.map((r) => `${r.method} ${r.url}`);
    expect(targets.filter((t) => t.startsWith('GET /users?'))).toEqual(['GET /users?page=1&limit=2', 'GET /users?page=2&limit=2', 'GET /users?page=3&limit=2']);
    expect(targets.filter((t) => /^GET \/users\/\d/.test(t))).toEqual([1, 2, 3, 4, 5].map((id) => `GET /users/${id}/orders`));
    expect(targets.filter((t) => t.startsWith('GET /gh/'))).toEqual(['GET /gh/orgs/kx/repos?per_page=100&page=1', 'GET /gh/orgs/kx/repos?per_page=100&page=2']);
    const github = received.find((r) => r.url.startsWith('/gh/'))!;
    expect([github.headers.authorization, github.headers['user-agent']]).toEqual(['Bearer tok', 'Kestrel']);

    const consumer = received.filter((r) => r.url.startsWith('/kafka/consumers/'));
    const step = (r: ReceivedRequest) => `${r.method} ${r.url.replace(/instances\/[^/?]+/, 'instances/I').replace(/\?.*$/, '')}`;
    expect(consumer.map(step)).toEqual([
      'POST /kafka/consumers/kx-e2e', 'POST /kafka/consumers/kx-e2e/instances/I/subscription', 'GET /kafka/consumers/kx-e2e/instances/I/records',
      'POST /kafka/consumers/kx-e2e/instances/I/offsets', 'POST /kafka/consumers/kx-e2e/instances/I/offsets',
      'DELETE /kafka/consumers/kx-e2e/instances/I',
    ]);
    expect(JSON.parse(consumer[0].body)).toMatchObject({ 'auto.offset.reset': 'earliest', 'auto.commit.enable': 'false' });
    // The group's place before the batch, then, once the file is written, its last record.
    expect(JSON.parse(consumer[3].body).offsets).toEqual([{ topic: 'orders', partition: 0, offset: 39 }]);
    expect(JSON.parse(consumer[4].body).offsets).toEqual([{ topic: 'orders', partition: 0, offset: 42 }]);
    const produced = received.filter((r) => r.url === '/kafka/topics/repos');
    expect(produced).toHaveLength(1);
    const published = JSON.parse(produced[0].body).records as { key: string; value: { full_name: string; stargazers_count: number } }[];
    expect(published.map((r) => [r.key, r.value.full_name, r.value.stargazers_count])).toEqual([
      ['kx/repo-1-1', 'kx/repo-1-1', 11], ['kx/repo-1-2', 'kx/repo-1-2', 12], ['kx/repo-2-1', 'kx/repo-2-1', 21],
    ]);
  });

  it('a failed watchdog shows its error and message on its card, in red', async () => {
    const page = d!.page;
    await page.getByTitle('New, open, save').click();
    await page.getByRole('menuitem', { name: /^Open/ }).click();
    const wd = page.locator('.react-flow__node[data-id="wd"]');
    await wd.waitFor({ timeout: 15_000 });
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(() => page.getByTestId('log-list').innerText(), { timeout: 30_000 }).toContain('Run failed');
    await expect.poll(() => page.getByTestId('status-wd').getAttribute('data-status')).toBe('error');
    const line = wd.getByText('Watchdog [gate]: attempt limit (1)');
    expect(await line.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(239, 68, 68)');
    expect(await wd.locator('.card__icon').innerText()).toBe('✕');
    await page.screenshot({ path: join(SHOTS, 'web-api-watchdog-failed.png') });
  });
});
