// What the messaging and directory panels show is what their run uses, against kestrel-studio
// --no-window and the test servers (scripts/services/mail, brokers and net). Each node is dropped
// from the palette and set up as a user does: a Mail Sink left at its shown server, subject and
// sender name sends its mails with them to the SMTP sink (and without a sender is a Validation
// error that Run's refusal names alike); an MQTT Source picked onto a lane resource
// whose QoS is 0 shows that QoS and subscribes with it; an LDAP Source added from its resource's
// editor shows the attributes it returns. The rows each run writes are read back from files.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { add_resource, choose_option, close_node_window, drag_edge, drop_node, jsonl_rows, log_text, open_node_window, open_project, plan_lane as lane, plan_node as node } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';
import { env, missing_test_servers } from './test_servers';

const WORK = join(tmpdir(), `kestrel-messaging-shown-${process.pid}`);
const PROJECT = join(WORK, 'shown.kvplan');
const TOKEN = `kx-shown-${process.pid}-${Date.now()}`;
const SENDER = `${TOKEN}@example.com`;
const TOPIC = `kx/shown/${process.pid}`;
const NEEDED = ['KX_TEST_SMTP_PORT', 'KX_TEST_SMTP_MAILDIR', 'KX_TEST_MQTT_PORT', 'KX_TEST_LDAP_PORT', 'KX_TEST_LDAP_BASE',
  'KX_TEST_LDAP_BIND_DN', 'KX_TEST_LDAP_BIND_PASSWORD'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts mail, brokers and net', 'messaging shown values e2e skipped: start scripts/services/mail, brokers and net');

let designer: Designer | undefined;

const schema = (...names: string[]) => JSON.stringify(names.map((n) => ({ id: n, name: n, type: 'string', physicalName: n })));
const mqtt_retained = (payload: string) =>
  execFileSync('mosquitto_pub', ['-h', '127.0.0.1', '-p', env('KX_TEST_MQTT_PORT'), '-t', TOPIC, '-q', '1', '-r', ...(payload ? ['-m', payload] : ['-n'])]);

beforeAll(async () => {
  if (missing.length) return;
  fresh_work_folder(WORK);
  writeFileSync(join(WORK, 'people.csv'), 'email,name\nann@example.com,Ann\nbo@example.com,Bo\n');
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_s', label: 'Shown', userFunctions: [], variables: [], lanes: [
        { ...lane('lane_mail', 'Mail', 0), height: 240 }, { ...lane('lane_mqtt', 'Broker', 1), height: 240 }, { ...lane('lane_dir', 'Directory', 2), height: 240 },
      ] },
      nodes: [node('people', 'source_file', 'lane_mail', 0, { path: join(WORK, 'people.csv'), format: 'csv', outputSchema: schema('email', 'name') })],
      edges: [],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  designer = await open_designer([PROJECT]);
  await open_project(designer.page, 'people');
});

afterEach((ctx) => shot_if_failed(ctx, designer?.page, 'shown'));

afterAll(async () => {
  await close_designer(designer);
  if (missing.length) return;
  mqtt_retained('');
  rmSync(WORK, { recursive: true, force: true });
});

const page = () => designer!.page;
const laneOf = (label: string) => page().getByTestId(`lane-${label}`);
const win = () => page().getByTestId('node-window');
const shot = (name: string) => page().screenshot({ path: join(SHOTS, `shown-${name}.png`) });
const value = (testId: string) => win().getByTestId(testId).inputValue();
const open = (id: string) => open_node_window(page(), id);
const choose = (testId: string, option: string | RegExp) => choose_option(win(), testId, option);
const done = () => close_node_window(page());
/** A File Output writing JSON Lines to `file`, fed by `from`. */
async function jsonl_output(laneLabel: string, from: string, file: string): Promise<void> {
  const id = await drop_node(page(), laneOf(laneLabel), 'sink_file', 680, 170);
  await drag_edge(page(), from, id);
  await open(id);
  await choose('prop-format', 'JSON Lines');
  await win().getByTestId('prop-path').fill(join(WORK, file));
  await done();
}
async function run() {
  await page().getByTitle('Clear the log').click();
  await page().getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
  await expect.poll(() => log_text(page()), { timeout: 40_000 }).toContain('✓ Run completed');
}
/** The mails the SMTP sink took from the test's sender, as raw text. */
const mails = () => {
  const dir = join(env('KX_TEST_SMTP_MAILDIR'), 'plain');
  return readdirSync(dir).filter((f) => f.endsWith('.eml')).map((f) => readFileSync(join(dir, f), 'utf8')).filter((m) => m.includes(SENDER));
};
const header = (mail: string, name: string) => new RegExp(`^${name}: (.*)$`, 'mi').exec(mail)?.[1].trim();

describe.skipIf(missing.length > 0)('shown values are the run\'s', () => {
  it('a Mail Sink left at its shown server, subject and sender name sends with them', async () => {
    const mail = await drop_node(page(), laneOf('Mail'), 'mail_sink', 360, 60);
    await drag_edge(page(), 'people', mail);
    await open(mail);
    const shown = { host: await value('prop-smtpHost'), subject: await value('prop-subject'), name: await value('prop-fromName') };
    await choose('prop-toMode', /^From field/);
    const recipientField = await win().getByTestId('prop-toField').innerText();
    await shot('mail-sink-defaults');
    await win().getByTestId('prop-smtpPort').fill(env('KX_TEST_SMTP_PORT'));
    await choose('prop-smtpSecurity', 'None');
    await done();
    // Without a sender: a Validation error before Run, and Run's refusal names the same cause.
    const panel = page().getByTestId('log-panel');
    await panel.getByRole('button', { name: /^Validation/ }).click();
    await expect.poll(() => panel.innerText()).toContain('sender email not configured');
    await shot('mail-sink-no-sender');
    await panel.getByRole('button', { name: /^Log/ }).click();
    await page().getByTitle('Clear the log').click();
    await page().getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(() => log_text(page()), { timeout: 20_000 }).toContain(`mail_sink ${mail}: sender email not configured`);
    expect(mails()).toEqual([]);
    await open(mail);
    await win().getByTestId('prop-fromEmail').fill(SENDER);
    await done();
    await run();
    const sent = mails();
    expect(sent.length).toBe(2);
    // The sink listens on the loopback address the shown host names.
    expect(shown.host).toBe('localhost');
    expect(recipientField).toBe('email (string)');
    for (const m of sent) {
      expect(header(m, 'Subject')).toBe(shown.subject);
      expect(header(m, 'From')).toBe(`${shown.name} <${SENDER}>`);
    }
    expect(sent.map((m) => header(m, 'To')).sort()).toEqual(['ann@example.com', 'bo@example.com']);
  });

  it('an MQTT Source on a resource whose QoS is 0 shows QoS 0 and subscribes with it', async () => {
    mqtt_retained('{"n":1}');
    const broker = laneOf('Broker');
    await add_resource(page(), broker, '⊛ MQTT', 'New MQTT', [['Host', '127.0.0.1'], ['Port', env('KX_TEST_MQTT_PORT')], ['QoS', '0']]);
    await shot('mqtt-resource');
    const source = await drop_node(page(), broker, 'source_mqtt', 80, 40);
    await open(source);
    await choose('resource-picker', /^New MQTT/);
    await win().getByTestId('prop-topic').fill(TOPIC);
    await win().getByTestId('prop-maxQueue').fill('1');
    await win().getByTestId('prop-subscribeTimeout').fill('3000');
    const qos = await win().getByTestId('prop-qos').innerText();
    await shot('mqtt-source-on-resource');
    await done();
    await jsonl_output('Broker', source, 'mqtt.jsonl');
    await run();
    const rows = jsonl_rows(join(WORK, 'mqtt.jsonl'));
    expect(rows.map((r) => [r.topic, r.payload])).toEqual([[TOPIC, { n: 1 }]]);
    expect(qos).toMatch(/^QoS \d /);
    expect(`QoS ${rows[0].qos} `).toBe(qos.slice(0, 6));
  });

  it('an LDAP Source added from its resource reads that directory with the attributes it shows', async () => {
    const dir = laneOf('Directory');
    const editor = await add_resource(page(), dir, '⧉ LDAP / Directory', 'Directory LDAP', [
      ['TLS mode', 'plain'], ['Port', env('KX_TEST_LDAP_PORT')], ['Host', '127.0.0.1'], ['Base DN', env('KX_TEST_LDAP_BASE')],
      ['Bind DN', env('KX_TEST_LDAP_BIND_DN')], ['Password', env('KX_TEST_LDAP_BIND_PASSWORD')],
    ]);
    const nodes = page().locator('.react-flow__node:has([data-node-type="ldap_source"])');
    await editor.getByRole('button', { name: 'Add as query (source)' }).click();
    await nodes.waitFor();
    const source = (await nodes.getAttribute('data-id'))!;
    await open(source);
    await win().getByTestId('prop-filter').fill('(uid=alice)');
    const attributes = await value('prop-attributes');
    await shot('ldap-source-on-resource');
    await done();
    await jsonl_output('Directory', source, 'people.jsonl');
    await run();
    const rows = jsonl_rows(join(WORK, 'people.jsonl'));
    expect(rows.map((r) => r.dn)).toEqual([`uid=alice,ou=people,${env('KX_TEST_LDAP_BASE')}`]);
    const shownColumns = attributes.split(',').map((a) => a.trim()).filter(Boolean);
    // Shown attributes are the columns after dn; none shown reads every attribute of the entry.
    if (shownColumns.length) expect(Object.keys(rows[0])).toEqual(['dn', ...shownColumns]);
    else expect(Object.keys(rows[0])).toEqual(expect.arrayContaining(['dn', 'uid', 'mail', 'objectClass']));
  });
});
