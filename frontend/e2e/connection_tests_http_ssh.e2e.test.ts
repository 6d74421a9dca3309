// "Test connection" on HTTP, GitHub and SSH resources in the designer, through kestrel-studio
// --no-window: the HTTP and GitHub resources call a small HTTP server of the test (GitHub's
// rate-limit answer for the token it knows) and a port where nothing listens; the SSH resources
// log in to the test sshd (scripts/services/net; its host key in the studio's known_hosts) with
// the right and a wrong password. Each resource ends with its badge and log line.
import { afterAll, beforeAll, describe, it } from 'vitest';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { open_project, plan_lane as lane, plan_node as node, test_resources } from './plan_builders';
import { unused_port } from './ports';
import { close_designer, open_designer, type Designer } from './studio_process';
import { env, missing_test_servers } from './test_servers';
import { SHOTS, fresh_work_folder } from './shots';

const WORK = join(tmpdir(), `kestrel-conn-http-ssh-e2e-${process.pid}`);
const PROJECT = join(WORK, 'connections.kvplan');
const NEEDED = ['KX_TEST_SSH_PORT', 'KX_TEST_SSH_USER', 'KX_TEST_SSH_PASSWORD', 'KX_TEST_SSH_KNOWN_HOSTS'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts net', 'SSH resource tests skipped: start the servers with scripts/services/net start');

const TOKEN = 'ghp_e2e_token';
let designer: Designer | undefined;
let api: Server | undefined;

// /health answers 200; /rate_limit as GitHub does, 401 "Bad credentials" for another token.
const start_api = () => new Promise<number>((resolve) => {
  api = createHttpServer((req, res) => {
    if (req.url === '/rate_limit') {
      const known = req.headers.authorization === `Bearer ${TOKEN}`;
      res.writeHead(known ? 200 : 401, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(JSON.stringify(known ? { resources: {}, rate: { limit: 5000, remaining: 4321, reset: 1700000000, used: 679 } } : { message: 'Bad credentials' }));
      return;
    }
    res.writeHead(req.url === '/health' ? 200 : 404, { 'Content-Type': 'text/plain' });
    res.end('up');
  });
  api.listen(0, '127.0.0.1', () => resolve((api!.address() as { port: number }).port));
});

beforeAll(async () => {
  fresh_work_folder(WORK);
  const apiPort = await start_api();
  const closedPort = unused_port();
  const base = `http://127.0.0.1:${apiPort}`;
  const res = (id: string, kind: string, label: string, config: Record<string, string>) => ({ id, kind, label, status: 'untested', actions: [], config });
  const ssh = { host: '127.0.0.1', port: env('KX_TEST_SSH_PORT'), user: env('KX_TEST_SSH_USER'), authType: 'password' };
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_c', label: 'Connections', userFunctions: [], variables: [], lanes: [
        lane('lane_http', 'HTTP', 0, [
          res('res_api', 'http', 'Test API', { baseUrl: `${base}/health`, method: 'GET', authType: 'none', headers: '{}', timeoutSec: '5' }),
          res('res_api_down', 'http', 'Down API', { baseUrl: `http://127.0.0.1:${closedPort}/health`, method: 'GET', authType: 'none', headers: '{}' }),
        ]),
        lane('lane_gh', 'GitHub', 1, [
          res('res_gh', 'github', 'Test GitHub', { token: TOKEN, baseUrl: base, perPage: '100' }),
          res('res_gh_bad', 'github', 'Bad GitHub', { token: 'ghp_wrong', baseUrl: base, perPage: '100' }),
        ]),
        lane('lane_ssh', 'SSH', 2, [
          res('res_ssh', 'ssh', 'Test SSH', { ...ssh, password: env('KX_TEST_SSH_PASSWORD') }),
          res('res_ssh_bad', 'ssh', 'Bad SSH', { ...ssh, password: 'not-the-password' }),
        ]),
      ] },
      nodes: [node('ssh', 'ssh_exec', 'lane_ssh', 0, { command: 'echo ok' }, { resourceId: 'res_ssh' })],
      edges: [],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  designer = await open_designer([PROJECT]);
  if (!missing.length) {
    mkdirSync(join(designer.studio.home, '.ssh'), { recursive: true });
    copyFileSync(env('KX_TEST_SSH_KNOWN_HOSTS'), join(designer.studio.home, '.ssh', 'known_hosts'));
  }
  await open_project(designer.page, 'ssh');
});

afterAll(async () => {
  await close_designer(designer);
  await new Promise((resolve) => (api ? api.close(resolve) : resolve(undefined)));
  rmSync(WORK, { recursive: true, force: true });
});

const page = () => designer!.page;

describe('Test connection on HTTP and GitHub resources', () => {
  it('reaches the test server and reports a port where nothing listens and a wrong token', async () => {
    await test_resources(page(), [
      ['Test API', 'connected', '"Test API" — HTTP 200'],
      ['Down API', 'error', '"Down API" — request failed: '],
      ['Test GitHub', 'connected', '"Test GitHub" — Connected to GitHub — 4321 requests/hour remaining'],
      ['Bad GitHub', 'error', '"Bad GitHub" — Invalid or missing token (401)'],
    ]);
    await page().screenshot({ path: join(SHOTS, 'connection-tests-http-github.png') });
  });
});

describe.skipIf(missing.length > 0)('Test connection on SSH resources', () => {
  it('logs in to the test sshd and reports a refused password', async () => {
    await test_resources(page(), [
      ['Test SSH', 'connected', `"Test SSH" — Connection to 127.0.0.1:${env('KX_TEST_SSH_PORT')} succeeded (`],
      ['Bad SSH', 'error', '"Bad SSH" — SSH: password authentication failed — '],
    ]);
    await page().screenshot({ path: join(SHOTS, 'connection-tests-ssh.png') });
  });
});
