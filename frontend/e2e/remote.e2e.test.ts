// A plan of the remote-file and command nodes run by kestrel-studio --no-window against the test
// servers (scripts/services/net): CSV rows are written by the FTP sink to pyftpdlib, a shell
// command's output lines become rows, and an SSH command runs on the test sshd (its host key in
// the studio's known_hosts). The counts are checked on the cards and the rows in the files.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { plan_edge as edge, plan_lane as lane, plan_node as node } from './plan_builders';
import { launch_chromium, start_studio, stop_studio, type Studio } from './studio_process';
import { env, missing_test_servers } from './test_servers';
import { SHOTS, fresh_work_folder } from './shots';

const WORK = join(tmpdir(), `kestrel-remote-e2e-${process.pid}`);
const PROJECT = join(WORK, 'remote.kvplan');
const NEEDED = ['KX_TEST_PYFTP_PORT', 'KX_TEST_PYFTP_ROOT', 'KX_TEST_SSH_PORT', 'KX_TEST_SSH_PASSWORD', 'KX_TEST_SSH_KNOWN_HOSTS'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts net', 'remote e2e skipped: start the servers with scripts/services/net start');

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;
const FOLDER = `/e2e_${process.pid}`;

beforeAll(async () => {
  if (missing.length) return;
  fresh_work_folder(WORK);
  writeFileSync(join(WORK, 'cities.csv'), 'id,city\n1,Roma\n2,Oslo\n3,Milano\n');
  const ftp = { id: 'res_ftp', kind: 'ftp', label: 'Test FTP', status: 'ok', actions: [], config: {
    protocol: 'ftp', host: '127.0.0.1', port: env('KX_TEST_PYFTP_PORT'), user: env('KX_TEST_PYFTP_USER'), password: env('KX_TEST_PYFTP_PASSWORD') } };
  const ssh = { host: '127.0.0.1', port: env('KX_TEST_SSH_PORT'), user: env('KX_TEST_SSH_USER'), authType: 'password', password: env('KX_TEST_SSH_PASSWORD') };
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_r', label: 'Remote', userFunctions: [], variables: [], lanes: [
        lane('lane_ftp', 'Upload', 0, [ftp]), lane('lane_shell', 'Shell', 1), lane('lane_ssh', 'SSH', 2),
      ] },
      nodes: [
        node('read', 'source_file', 'lane_ftp', 0, { path: join(WORK, 'cities.csv'), format: 'csv' }),
        node('upload', 'sink_ftp', 'lane_ftp', 260, { remotePath: FOLDER, fileName: 'cities.csv' }, { resourceId: 'res_ftp' }),
        node('upload_status', 'sink_file', 'lane_ftp', 520, { path: join(WORK, 'status.jsonl'), format: 'jsonl' }),
        node('shell', 'shell_exec', 'lane_shell', 0, { command: "printf 'alpha\\nbeta\\n'" }),
        node('shell_rows', 'sink_file', 'lane_shell', 260, { path: join(WORK, 'shell.jsonl'), format: 'jsonl' }),
        node('ssh', 'ssh_exec', 'lane_ssh', 0, { ...ssh, command: 'echo remote; echo oops >&2', outputMode: 'summary' }),
        node('ssh_rows', 'sink_file', 'lane_ssh', 260, { path: join(WORK, 'ssh.jsonl'), format: 'jsonl' }),
      ],
      edges: [edge('read', 'upload'), edge('upload', 'upload_status'), edge('shell', 'shell_rows'), edge('ssh', 'ssh_rows')],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  studio = await start_studio([PROJECT]);
  mkdirSync(join(studio.home, '.ssh'), { recursive: true });
  copyFileSync(env('KX_TEST_SSH_KNOWN_HOSTS'), join(studio.home, '.ssh', 'known_hosts'));
  browser = await launch_chromium(studio.home);
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(studio.url, { waitUntil: 'load' });
  await page.getByTestId('toolbar').waitFor({ timeout: 15_000 });
  await page.getByTitle('New, open, save').click();
  await page.getByRole('menuitem', { name: /^Open/ }).click();
  await page.locator('.react-flow__node[data-id="ssh"]').waitFor({ timeout: 15_000 });
});

afterAll(async () => {
  await browser?.close();
  await stop_studio(studio);
  if (!missing.length) {
    rmSync(WORK, { recursive: true, force: true });
    rmSync(join(env('KX_TEST_PYFTP_ROOT'), FOLDER), { recursive: true, force: true });
  }
});

const logText = () => page.getByTestId('log-list').innerText();
const stats = (id: string) => page.locator(`.react-flow__node[data-id="${id}"] [data-testid="card-stats"]`).innerText();
const jsonl = (name: string) => readFileSync(join(WORK, name), 'utf8').trim().split('\n').map((l) => JSON.parse(l));

describe.skipIf(missing.length > 0)('remote file and command nodes', () => {
  it('uploads rows over FTP and turns shell and SSH output into rows', async () => {
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(logText, { timeout: 40_000 }).toContain('✓ Run completed');
    for (const id of ['read', 'upload', 'shell', 'ssh']) {
      expect(await page.getByTestId(`status-${id}`).getAttribute('data-status')).toBe('done');
    }
    await expect.poll(() => stats('upload')).toMatch(/↓ 3\s+↑ 1/);
    expect(await stats('shell')).toContain('↑ 2');
    expect(await stats('ssh')).toContain('↑ 1');
    await page.screenshot({ path: join(SHOTS, 'remote-run.png') });

    expect(readFileSync(join(env('KX_TEST_PYFTP_ROOT'), FOLDER, 'cities.csv'), 'utf8')).toBe('city,id\nRoma,1\nOslo,2\nMilano,3\n');
    const [status] = jsonl('status.jsonl');
    expect([status.status, status.rows_written, status.file_path]).toEqual(['ok', 3, `${FOLDER}/cities.csv`]);
    expect(jsonl('shell.jsonl').map((r) => [r.line, r.line_number, r.stream])).toEqual([['alpha', 1, 'stdout'], ['beta', 2, 'stdout']]);
    const [remote] = jsonl('ssh.jsonl');
    expect([remote.stdout, remote.stderr, remote.ssh_exit_code, remote.ok]).toEqual(['remote\n', 'oops\n', 0, true]);
  });
});
