// A plan of the broker and webhook nodes run by kestrel-studio --no-window against the test
// brokers (scripts/services/brokers): CSV rows go to an ActiveMQ queue, a second lane consumes
// the queue and publishes each message to MQTT, a third collects them from MQTT, and a fourth
// turns two webhook calls into rows. The counts are checked on the cards and the rows in the
// files the lanes write.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { edge, lane, node } from './plan_parts';
import { launch_chromium, start_studio, stop_studio, type Studio } from './studio_process';

const SHOTS = process.env.KX_E2E_SHOTS ?? join(tmpdir(), 'kestrel-e2e-shots');
const WORK = join(tmpdir(), `kestrel-brokers-e2e-${process.pid}`);
const PROJECT = join(WORK, 'brokers.kvplan');
const env = (name: string) => process.env[name] ?? '';
const NEEDED = ['KX_TEST_STOMP_PORT', 'KX_TEST_STOMP_USER', 'KX_TEST_STOMP_PASSWORD', 'KX_TEST_MQTT_PORT'];
const missing = NEEDED.filter((n) => !env(n));
if (missing.length && process.env.CI) throw new Error(`${missing.join(', ')} not set: scripts/test starts brokers`);
if (missing.length) console.warn(`brokers e2e skipped: start the servers with scripts/services/brokers start (${missing.join(', ')})`);

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;
let hookPort = 0;
const QUEUE = `kx.e2e.${process.pid}`;
const TOPIC = `kx/e2e/${process.pid}`;

const free_port = () => new Promise<number>((resolve) => {
  const s = createServer();
  s.listen(0, '127.0.0.1', () => {
    const port = (s.address() as { port: number }).port;
    s.close(() => resolve(port));
  });
});


beforeAll(async () => {
  if (missing.length) return;
  rmSync(WORK, { recursive: true, force: true });
  mkdirSync(WORK, { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  hookPort = await free_port();
  writeFileSync(join(WORK, 'cities.csv'), 'id,city\n1,Roma\n2,Oslo\n3,Milano\n');
  const amq = { host: '127.0.0.1', port: env('KX_TEST_STOMP_PORT'), username: env('KX_TEST_STOMP_USER'), password: env('KX_TEST_STOMP_PASSWORD') };
  const mqtt = { id: 'res_mqtt', kind: 'mqtt', label: 'Test MQTT', status: 'ok', actions: [], config: { broker: '127.0.0.1', port: env('KX_TEST_MQTT_PORT') } };
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_b', label: 'Brokers', userFunctions: [], variables: [], lanes: [
        lane('lane_pub', 'Publish', 0), lane('lane_relay', 'Relay', 1, [mqtt]), lane('lane_collect', 'Collect', 2, [mqtt]), lane('lane_hook', 'Hooks', 3),
      ] },
      nodes: [
        node('read', 'source_file', 'lane_pub', 0, { path: join(WORK, 'cities.csv'), format: 'csv' }),
        node('to_amq', 'sink_activemq', 'lane_pub', 260, { ...amq, destination: QUEUE }),
        node('amq_summary', 'sink_file', 'lane_pub', 520, { path: join(WORK, 'amq_summary.csv'), format: 'csv' }),
        node('from_amq', 'source_activemq', 'lane_relay', 0, { ...amq, destination: QUEUE, maxMessages: 3, receiveTimeout: 20000 }),
        node('to_mqtt', 'sink_mqtt', 'lane_relay', 260, { topic: TOPIC, qos: 1, serialization: 'text' }, { resourceId: 'res_mqtt' }),
        node('from_mqtt', 'source_mqtt', 'lane_collect', 0, { topic: TOPIC, maxQueue: 3, subscribeTimeout: 20000 }, { resourceId: 'res_mqtt' }),
        node('mqtt_rows', 'sink_file', 'lane_collect', 260, { path: join(WORK, 'mqtt_rows.jsonl'), format: 'jsonl' }),
        node('hook', 'webhook_receiver', 'lane_hook', 0, { port: hookPort, path: '/e2e', listenSec: 4, pollIntervalMs: 20 }),
        node('hook_rows', 'sink_file', 'lane_hook', 260, { path: join(WORK, 'hook_rows.jsonl'), format: 'jsonl' }),
      ],
      edges: [edge('read', 'to_amq'), edge('to_amq', 'amq_summary'), edge('from_amq', 'to_mqtt'), edge('from_mqtt', 'mqtt_rows'), edge('hook', 'hook_rows')],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  studio = await start_studio([PROJECT]);
  browser = await launch_chromium(studio.home);
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(studio.url, { waitUntil: 'load' });
  await page.getByTestId('toolbar').waitFor({ timeout: 15_000 });
  await page.getByTitle('New, open, save').click();
  await page.getByRole('menuitem', { name: /^Open/ }).click();
  await page.locator('.react-flow__node[data-id="hook"]').waitFor({ timeout: 15_000 });
});

afterAll(async () => {
  await browser?.close();
  await stop_studio(studio);
  if (!missing.length) rmSync(WORK, { recursive: true, force: true });
});

const logText = () => page.getByTestId('log-list').innerText();
const stats = (id: string) => page.locator(`.react-flow__node[data-id="${id}"] [data-testid="card-stats"]`).innerText();
const jsonl = (name: string) => readFileSync(join(WORK, name), 'utf8').trim().split('\n').map((l) => JSON.parse(l));

describe.skipIf(missing.length > 0)('broker and webhook nodes', () => {
  it('carries rows through ActiveMQ and MQTT and turns webhook calls into rows', async () => {
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(logText, { timeout: 15_000 }).toContain('Webhook Receiver: listening on');
    for (const [id, city] of [['h1', 'Roma'], ['h2', 'Oslo']]) {
      const answer = await fetch(`http://127.0.0.1:${hookPort}/e2e`, { method: 'POST', headers: { 'X-Delivery-Id': id }, body: JSON.stringify({ city }) });
      expect(answer.status).toBe(200);
    }
    await expect.poll(logText, { timeout: 40_000 }).toContain('✓ Run completed');
    for (const id of ['read', 'to_amq', 'from_amq', 'to_mqtt', 'from_mqtt', 'hook']) {
      expect(await page.getByTestId(`status-${id}`).getAttribute('data-status')).toBe('done');
    }
    await expect.poll(() => stats('to_amq')).toMatch(/↓ 3\s+↑ 1/);
    expect(await stats('from_amq')).toContain('↑ 3');
    expect(await stats('to_mqtt')).toMatch(/↓ 3\s+↑ 3/);  // rows out: messages published
    expect(await stats('from_mqtt')).toContain('↑ 3');
    expect(await stats('hook')).toContain('↑ 2');
    await page.screenshot({ path: join(SHOTS, 'brokers-run.png') });

    expect(readFileSync(join(WORK, 'amq_summary.csv'), 'utf8')).toMatch(/^_amq_published,_amq_errors,destination,completed_at\n3,0,kx\.e2e\.\d+,/);
    const relayed = jsonl('mqtt_rows.jsonl');
    expect(relayed.map((r) => r.topic)).toEqual([TOPIC, TOPIC, TOPIC]);
    expect(relayed.map((r) => r.payload).sort()).toEqual(['/queue/' + QUEUE, '/queue/' + QUEUE, '/queue/' + QUEUE]);
    const hooks = jsonl('hook_rows.jsonl');
    expect(hooks.map((r) => [r.event_id, r.city])).toEqual([['h1', 'Roma'], ['h2', 'Oslo']]);
  });
});
