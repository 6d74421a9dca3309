// "Test connection" on FTP and SFTP resources in the designer, through kestrel-studio --no-window
// against the test servers of scripts/services/net (pyftpdlib for FTP, sshd for SFTP): a working
// setting reports the server's login in the log and the badge, a wrong password reports the
// server's refusal, and a password kept in the keychain is used through its ${NAME} reference.
import { afterAll, beforeAll, describe, it } from 'vitest';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { open_project, plan_lane as lane, plan_node as node, test_resources } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { env, missing_test_servers } from './test_servers';
import { SHOTS, fresh_work_folder } from './shots';

const WORK = join(tmpdir(), `kestrel-ftp-tests-e2e-${process.pid}`);
const PROJECT = join(WORK, 'ftp_tests.kvplan');
const NEEDED = ['KX_TEST_PYFTP_PORT', 'KX_TEST_PYFTP_USER', 'KX_TEST_PYFTP_PASSWORD',
  'KX_TEST_SSH_PORT', 'KX_TEST_SSH_USER', 'KX_TEST_SSH_PASSWORD', 'KX_TEST_SSH_KNOWN_HOSTS'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts net', 'FTP connection tests e2e skipped: start the servers with scripts/services/net start');

let designer: Designer | undefined;
const page = () => designer!.page;

const resource = (id: string, label: string, config: Record<string, unknown>) =>
  ({ id, kind: 'ftp', label, status: 'untested', actions: [], config: { host: '127.0.0.1', authType: 'password', ...config } });

beforeAll(async () => {
  if (missing.length) return;
  fresh_work_folder(WORK);
  const ftp = { protocol: 'ftp', port: env('KX_TEST_PYFTP_PORT'), user: env('KX_TEST_PYFTP_USER') };
  const sftp = { protocol: 'sftp', port: env('KX_TEST_SSH_PORT'), user: env('KX_TEST_SSH_USER') };
  const resources = [
    resource('res_ftp', 'Test FTP', { ...ftp, password: env('KX_TEST_PYFTP_PASSWORD') }),
    resource('res_ftp_bad', 'Bad FTP', { ...ftp, password: 'not-the-password' }),
    resource('res_sftp', 'Test SFTP', { ...sftp, password: env('KX_TEST_SSH_PASSWORD') }),
    resource('res_sftp_bad', 'Bad SFTP', { ...sftp, password: 'not-the-password' }),
    resource('res_ftp_secret', 'Secret FTP', { ...ftp, password: '${NEW_SECRET}' }),
  ];
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_f', label: 'Remote', userFunctions: [], variables: [], lanes: [lane('lane_remote', 'Remote', 0, resources)] },
      nodes: [node('list', 'source_ftp', 'lane_remote', 0, { remotePath: '/', outputMode: 'list_files' }, { resourceId: 'res_ftp' })],
      edges: [],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  designer = await open_designer([PROJECT], { keyring: true });
  // The program's throw-away home knows the SSH server's host key.
  mkdirSync(join(designer.studio.home, '.ssh'), { recursive: true });
  copyFileSync(env('KX_TEST_SSH_KNOWN_HOSTS'), join(designer.studio.home, '.ssh', 'known_hosts'));
  await open_project(page(), 'list');
});

afterAll(async () => {
  await close_designer(designer);
  if (!missing.length) rmSync(WORK, { recursive: true, force: true });
});

describe.skipIf(missing.length > 0)('FTP and SFTP connection tests', () => {
  it('reports the login for working settings and the refusal for a wrong password', async () => {
    const ftpAt = `127.0.0.1:${env('KX_TEST_PYFTP_PORT')}`;
    const sshAt = `127.0.0.1:${env('KX_TEST_SSH_PORT')}`;
    const cases: [string, string, RegExp][] = [
      ['Test FTP', 'connected', new RegExp(`"Test FTP" — FTP connected to ${ftpAt} as ${env('KX_TEST_PYFTP_USER')} \\(\\d+ms\\)`)],
      ['Bad FTP', 'error', /"Bad FTP" — FTP login: 530 /],
      ['Test SFTP', 'connected', new RegExp(`"Test SFTP" — SFTP connected to ${sshAt} as ${env('KX_TEST_SSH_USER')} \\(\\d+ms\\)`)],
      ['Bad SFTP', 'error', /"Bad SFTP" — SSH password auth failed: /],
    ];
    await test_resources(page(), cases, async (label) => {
      if (label === 'Test SFTP') await page().screenshot({ path: join(SHOTS, 'ftp-resource-test-ok.png') });
    });
    await page().screenshot({ path: join(SHOTS, 'ftp-resource-test-failed.png') });
  });

  it('expands a ${NAME} reference to a secret saved in the keychain', async () => {
    await page().getByTitle('Environments / profiles (test, dev, prod)').click();
    const dlg = page().getByTestId('environments-dialog');
    await dlg.getByRole('button', { name: '+ secret' }).click();
    const row = dlg.getByTestId('secret-NEW_SECRET');
    await row.getByPlaceholder('new value…').fill(env('KX_TEST_PYFTP_PASSWORD'));
    await row.getByRole('button', { name: 'Save' }).click();
    await row.getByText('✓ present').waitFor({ timeout: 5_000 });
    await dlg.getByTitle('Close').click();
    await test_resources(page(), [['Secret FTP', 'connected',
      new RegExp(`"Secret FTP" — FTP connected to 127\\.0\\.0\\.1:${env('KX_TEST_PYFTP_PORT')} as `)]]);
  });
});
