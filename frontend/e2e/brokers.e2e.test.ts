// A plan of the broker and webhook nodes run by kestrel-studio --no-window against the test
// brokers (scripts/services/brokers): CSV rows go to an ActiveMQ queue, a second lane consumes
// the queue and publishes each message to MQTT, a third collects them from MQTT, and a fourth
// turns two webhook calls into rows. The CSV rows come through a named pipe once the third lane
// has subscribed (the broker's log shows it): MQTT keeps no message for a subscriber still to
// come. The counts are checked on the cards and the rows in the files the lanes write. "Test connection" on an MQTT resource reaches the broker through the
// back end, and fails on a port where nothing listens.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { card_stats, jsonl_rows, log_text, open_project, plan_edge as edge, plan_lane as lane, plan_node as node } from './plan_builders';
import { unused_port } from './ports';
import { close_designer, open_designer, type Designer } from './studio_process';
import { env, missing_test_servers } from './test_servers';
import { SHOTS, fresh_work_folder } from './shots';

const WORK = join(tmpdir(), `kestrel-brokers-e2e-${process.pid}`);
const PROJECT = join(WORK, 'brokers.kvplan');
const INPUT = join(WORK, 'cities.fifo');
const NEEDED = ['KX_TEST_STOMP_PORT', 'KX_TEST_STOMP_USER', 'KX_TEST_STOMP_PASSWORD', 'KX_TEST_MQTT_PORT', 'KX_TEST_MQTT_LOG'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts brokers', 'brokers e2e skipped: start the servers with scripts/services/brokers start');

let designer: Designer | undefined;
let hookPort = 0;
let closedPort = 0;
const QUEUE = `kx.e2e.${process.pid}`;
const TOPIC = `kx/e2e/${process.pid}-${Date.now()}`;

beforeAll(async () => {
  if (missing.length) return;
  fresh_work_folder(WORK);
  hookPort = unused_port();
  closedPort = unused_port();
  execFileSync('mkfifo', [INPUT]);
  const amq = { host: '127.0.0.1', port: env('KX_TEST_STOMP_PORT'), username: env('KX_TEST_STOMP_USER'), password: env('KX_TEST_STOMP_PASSWORD') };
  const mqtt = { id: 'res_mqtt', kind: 'mqtt', label: 'Test MQTT', status: 'ok', actions: [], config: { broker: '127.0.0.1', port: env('KX_TEST_MQTT_PORT') } };
  const mqttDown = { id: 'res_mqtt_down', kind: 'mqtt', label: 'Down MQTT', status: 'untested', actions: [], config: { broker: '127.0.0.1', port: String(closedPort) } };
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_b', label: 'Brokers', userFunctions: [], variables: [], lanes: [
        lane('lane_pub', 'Publish', 0), lane('lane_relay', 'Relay', 1, [mqtt]), lane('lane_collect', 'Collect', 2, [mqtt]), lane('lane_hook', 'Hooks', 3, [mqttDown]),
      ] },
      nodes: [
        node('read', 'source_file', 'lane_pub', 0, { path: INPUT, format: 'csv' }),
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
  designer = await open_designer([PROJECT]);
  await open_project(designer.page, 'hook');
});

afterAll(async () => {
  await close_designer(designer);
  if (!missing.length) rmSync(WORK, { recursive: true, force: true });
});

const page = () => designer!.page;
const logText = () => log_text(page());
const stats = (id: string) => card_stats(page(), id);
const jsonl = (name: string) => jsonl_rows(join(WORK, name));
/** The broker's log has a line "<time>: <client> <qos> <topic>" for each subscription. */
const subscribed = (topic: string) => readFileSync(env('KX_TEST_MQTT_LOG'), 'utf8').split('\n').some((l) => /^\d+: \S+ \d /.test(l) && l.endsWith(` ${topic}`));

describe.skipIf(missing.length > 0)('broker and webhook nodes', () => {
  it('carries rows through ActiveMQ and MQTT and turns webhook calls into rows', async () => {
    const pipe = openSync(INPUT, 'r+'); // both ends: the input ends only at closeSync
    try {
      await page().getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
      await expect.poll(logText, { timeout: 15_000 }).toContain('Webhook Receiver: listening on');
      for (const [id, city] of [['h1', 'Roma'], ['h2', 'Oslo']]) {
        const answer = await fetch(`http://127.0.0.1:${hookPort}/e2e`, { method: 'POST', headers: { 'X-Delivery-Id': id }, body: JSON.stringify({ city }) });
        expect(answer.status).toBe(200);
      }
      await expect.poll(() => subscribed(TOPIC), { timeout: 20_000 }).toBe(true);
      writeSync(pipe, 'id,city\n1,Roma\n2,Oslo\n3,Milano\n');
    } finally {
      closeSync(pipe);
    }
    await expect.poll(logText, { timeout: 40_000 }).toContain('✓ Run completed');
    for (const id of ['read', 'to_amq', 'from_amq', 'to_mqtt', 'from_mqtt', 'hook']) {
      expect(await page().getByTestId(`status-${id}`).getAttribute('data-status')).toBe('done');
    }
    await expect.poll(() => stats('to_amq')).toMatch(/↓ 3\s+↑ 1/);
    expect(await stats('from_amq')).toContain('↑ 3');
    expect(await stats('to_mqtt')).toMatch(/↓ 3\s+↑ 3/);  // rows out: messages published
    expect(await stats('from_mqtt')).toContain('↑ 3');
    expect(await stats('hook')).toContain('↑ 2');
    await page().screenshot({ path: join(SHOTS, 'brokers-run.png') });

    expect(readFileSync(join(WORK, 'amq_summary.csv'), 'utf8')).toMatch(/^_amq_published,_amq_errors,destination,completed_at\n3,0,kx\.e2e\.\d+,/);
    const relayed = jsonl('mqtt_rows.jsonl');
    expect(relayed.map((r) => r.topic)).toEqual([TOPIC, TOPIC, TOPIC]);
    expect(relayed.map((r) => r.payload).sort()).toEqual(['/queue/' + QUEUE, '/queue/' + QUEUE, '/queue/' + QUEUE]);
    const hooks = jsonl('hook_rows.jsonl');
    expect(hooks.map((r) => [r.event_id, r.city])).toEqual([['h1', 'Roma'], ['h2', 'Oslo']]);
  });

  it('tests an MQTT resource against the broker and a port where nothing listens', async () => {
    for (const [label, badge, line] of [
      ['Test MQTT', 'connected', '"Test MQTT" — broker answered the connection'],
      ['Down MQTT', 'error', '"Down MQTT" — MQTT connection failed: '],
    ]) {
      await page().getByTitle(`Configure ${label}`).first().click();
      const editor = page().getByTestId('resource-editor');
      await editor.getByRole('button', { name: 'Test connection' }).click();
      await expect.poll(logText, { timeout: 15_000 }).toContain(line);
      await expect.poll(() => editor.locator('.badge').innerText()).toBe(badge);
    }
    await page().screenshot({ path: join(SHOTS, 'brokers-resource-test.png') });
  });
});
