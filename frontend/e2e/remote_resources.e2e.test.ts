// A resource the panel lets a user pick is the one the run uses, for the FTP Sink and the SSH
// node, against the test servers of scripts/services/net (pyftpdlib for FTP, sshd): the user adds
// the resource from the lane's strip, fills its editor, drops the nodes from the palette, picks the
// resource in the node window and runs. The FTP file arrives on the server with the rows; the SSH
// command runs as the resource's user; the SSH window shows the resource in place of the node's own
// connection fields, which the run does not read then. Screenshots of both windows and of the run.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { add_resource, close_node_window, drag_edge, drop_node, jsonl_rows, open_node_window, project_menu, run_to_end } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { env, missing_test_servers } from './test_servers';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';

const WORK = join(tmpdir(), `kestrel-remote-resources-e2e-${process.pid}`);
const INPUT = join(WORK, 'cities.csv');
const SSH_ROWS = join(WORK, 'ssh.jsonl');
const NEEDED = ['KX_TEST_PYFTP_PORT', 'KX_TEST_PYFTP_USER', 'KX_TEST_PYFTP_PASSWORD', 'KX_TEST_PYFTP_ROOT',
  'KX_TEST_SSH_PORT', 'KX_TEST_SSH_USER', 'KX_TEST_SSH_PASSWORD', 'KX_TEST_SSH_KNOWN_HOSTS'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts net', 'remote resources e2e skipped: start the servers with scripts/services/net start');
const FOLDER = `res_e2e_${process.pid}`;

let d: Designer | undefined;
let page: Page;

beforeAll(async () => {
  if (missing.length) return;
  fresh_work_folder(WORK);
  writeFileSync(INPUT, 'id,city\n1,Roma\n2,Oslo\n');
  d = await open_designer();
  page = d.page;
  mkdirSync(join(d.studio.home, '.ssh'), { recursive: true });
  copyFileSync(env('KX_TEST_SSH_KNOWN_HOSTS'), join(d.studio.home, '.ssh', 'known_hosts'));
});

afterEach((ctx) => shot_if_failed(ctx, page, 'remote-resources'));

afterAll(async () => {
  await close_designer(d);
  if (!missing.length) {
    rmSync(WORK, { recursive: true, force: true });
    rmSync(join(env('KX_TEST_PYFTP_ROOT'), FOLDER), { recursive: true, force: true });
  }
});

const lane = (name: string) => page.getByTestId(`lane-${name}`);
const win = () => page.getByTestId('node-window');


const open_node = (id: string) => open_node_window(page, id);
const done = () => close_node_window(page);
async function choose(testId: string, option: RegExp) {
  await win().getByTestId(testId).locator('button').first().click();
  await page.getByRole('option', { name: option }).click();
}
async function run() {
  expect(await run_to_end(page, undefined, 40_000)).toMatch(/✓ Run completed/);
}

describe.skipIf(missing.length > 0)('resources picked in the node window', () => {
  it('an FTP Sink writes through the FTP resource it is given, and an SSH node logs in as its SSH resource says', async () => {
    await project_menu(page, 'New');
    await add_resource(page, lane('Lane A'), '⇄ FTP / SFTP', 'New FTP', [
      ['Protocol', 'ftp'], ['Port', env('KX_TEST_PYFTP_PORT')], ['Host', '127.0.0.1'],
      ['User', env('KX_TEST_PYFTP_USER')], ['Password', env('KX_TEST_PYFTP_PASSWORD')],
    ]);
    await add_resource(page, lane('Lane B'), '⌁ SSH', 'SSH Server', [
      ['Host', '127.0.0.1'], ['Port', env('KX_TEST_SSH_PORT')], ['User', env('KX_TEST_SSH_USER')], ['Password', env('KX_TEST_SSH_PASSWORD')],
    ]);

    const file = await drop_node(page, lane('Lane A'), 'source_file', 90, 60);
    const upload = await drop_node(page, lane('Lane A'), 'sink_ftp', 420, 60);
    await drag_edge(page, file, upload);
    await open_node(file);
    await win().getByTestId('prop-path').fill(INPUT);
    await done();
    await open_node(upload);
    await choose('resource-picker', /^New FTP/);
    await win().getByText(`New FTP · FTP · 127.0.0.1:${env('KX_TEST_PYFTP_PORT')}`).waitFor();
    await win().getByTestId('prop-remotePath').fill(`/${FOLDER}`);
    await win().getByTestId('prop-fileName').fill('cities.csv');
    await page.screenshot({ path: join(SHOTS, 'remote-resources-ftp-sink.png') });
    await done();

    const ssh = await drop_node(page, lane('Lane B'), 'ssh_exec', 90, 60);
    const rows = await drop_node(page, lane('Lane B'), 'sink_file', 420, 60);
    await drag_edge(page, ssh, rows);
    await open_node(ssh);
    expect(await win().getByTestId('prop-host').count()).toBe(1);
    await choose('ssh-resource', /^SSH Server$/);
    await win().getByText(`SSH Server · ${env('KX_TEST_SSH_USER')}@127.0.0.1:${env('KX_TEST_SSH_PORT')}`, { exact: false }).waitFor();
    expect([await win().getByTestId('prop-host').count(), await win().getByTestId('prop-password').count()]).toEqual([0, 0]);
    await win().getByTestId('prop-command').fill('echo from-the-resource; whoami');
    await page.screenshot({ path: join(SHOTS, 'remote-resources-ssh.png') });
    await done();
    await open_node(rows);
    await win().getByTestId('prop-path').fill(SSH_ROWS);
    await choose('prop-format', /^JSON Lines$/);
    await done();

    await run();
    await page.screenshot({ path: join(SHOTS, 'remote-resources-run.png') });
    const uploaded = join(env('KX_TEST_PYFTP_ROOT'), FOLDER, 'cities.csv');
    expect(existsSync(uploaded)).toBe(true);
    expect(readFileSync(uploaded, 'utf8')).toBe('city,id\nRoma,1\nOslo,2\n');
    const out = jsonl_rows(SSH_ROWS);
    expect(out.map((r) => [r.line, r.ssh_host, r.ssh_user])).toEqual([
      ['from-the-resource', '127.0.0.1', env('KX_TEST_SSH_USER')],
      [env('KX_TEST_SSH_USER'), '127.0.0.1', env('KX_TEST_SSH_USER')],
    ]);
  });
});
