// A plan holding the FTP source run by kestrel-studio --no-window against the test FTP server
// (pyftpdlib from scripts/services/net): one lane lists the remote folder, another reads its CSV
// files (one of them gzip-packed) into a JSON Lines file. The counts are checked on the cards and
// the rows in the files the lanes write.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { plan_edge as edge, plan_lane as lane, plan_node as node } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { env, missing_test_servers } from './test_servers';
import { SHOTS, fresh_work_folder } from './shots';

const WORK = join(tmpdir(), `kestrel-remote-files-e2e-${process.pid}`);
const PROJECT = join(WORK, 'remote.kvplan');
const NEEDED = ['KX_TEST_PYFTP_PORT', 'KX_TEST_PYFTP_USER', 'KX_TEST_PYFTP_PASSWORD', 'KX_TEST_PYFTP_ROOT'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts net', 'remote files e2e skipped: start the servers with scripts/services/net start');

let designer: Designer | undefined;
const page = () => designer!.page;
const FOLDER = `e2e_${process.pid}`;

beforeAll(async () => {
  if (missing.length) return;
  fresh_work_folder(WORK);
  const remote = join(env('KX_TEST_PYFTP_ROOT'), FOLDER);
  mkdirSync(remote, { recursive: true });
  writeFileSync(join(remote, 'a.csv'), 'id,city\n1,Roma\n2,Oslo\n');
  writeFileSync(join(remote, 'b.csv'), 'id,city\n3,Milano\n');
  mkdirSync(join(remote, 'packed'), { recursive: true });
  writeFileSync(join(remote, 'packed', 'c.csv.gz'), gzipSync('id,city\n4,Bergen\n5,Torino\n'));
  const ftp = { id: 'res_ftp', kind: 'ftp', label: 'Test FTP', status: 'ok', actions: [],
    config: { protocol: 'ftp', host: '127.0.0.1', port: env('KX_TEST_PYFTP_PORT'), user: env('KX_TEST_PYFTP_USER'), password: env('KX_TEST_PYFTP_PASSWORD') } };
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_r', label: 'Remote', userFunctions: [], variables: [], lanes: [
        lane('lane_list', 'List', 0, [ftp]), lane('lane_read', 'Read', 1, [ftp]), lane('lane_gz', 'Packed', 2, [ftp]),
      ] },
      nodes: [
        node('list', 'source_ftp', 'lane_list', 0, { remotePath: `/${FOLDER}`, outputMode: 'list_files', recursive: 'true' }, { resourceId: 'res_ftp' }),
        node('list_rows', 'sink_file', 'lane_list', 260, { path: join(WORK, 'list.jsonl'), format: 'jsonl' }),
        node('read', 'source_ftp', 'lane_read', 0, { remotePath: `/${FOLDER}`, filePattern: '*.csv' }, { resourceId: 'res_ftp' }),
        node('read_rows', 'sink_file', 'lane_read', 260, { path: join(WORK, 'read.jsonl'), format: 'jsonl' }),
        node('gz', 'source_ftp', 'lane_gz', 0, { remotePath: `/${FOLDER}/packed`, compression: 'gzip' }, { resourceId: 'res_ftp' }),
        node('gz_rows', 'sink_file', 'lane_gz', 260, { path: join(WORK, 'gz.jsonl'), format: 'jsonl' }),
      ],
      edges: [edge('list', 'list_rows'), edge('read', 'read_rows'), edge('gz', 'gz_rows')],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  designer = await open_designer([PROJECT]);
  await page().getByTitle('New, open, save').click();
  await page().getByRole('menuitem', { name: /^Open/ }).click();
  await page().locator('.react-flow__node[data-id="gz"]').waitFor({ timeout: 15_000 });
});

afterAll(async () => {
  await close_designer(designer);
  if (!missing.length) {
    rmSync(WORK, { recursive: true, force: true });
    rmSync(join(env('KX_TEST_PYFTP_ROOT'), FOLDER), { recursive: true, force: true });
  }
});

const logText = () => page().getByTestId('log-list').innerText();
const stats = (id: string) => page().locator(`.react-flow__node[data-id="${id}"] [data-testid="card-stats"]`).innerText();
const jsonl = (name: string) => readFileSync(join(WORK, name), 'utf8').trim().split('\n').map((l) => JSON.parse(l));

describe.skipIf(missing.length > 0)('FTP source', () => {
  it('lists the remote folder and reads its files, a gzip one included', async () => {
    await page().getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(logText, { timeout: 40_000 }).toContain('✓ Run completed');
    for (const id of ['list', 'read', 'gz']) {
      expect(await page().getByTestId(`status-${id}`).getAttribute('data-status')).toBe('done');
    }
    await expect.poll(() => stats('list')).toContain('↑ 4');
    expect(await stats('read')).toContain('↑ 3');
    expect(await stats('gz')).toContain('↑ 2');
    await page().screenshot({ path: join(SHOTS, 'remote-files-run.png') });

    expect(jsonl('list.jsonl').map((r) => r.path).sort()).toEqual(
      [`/${FOLDER}/a.csv`, `/${FOLDER}/b.csv`, `/${FOLDER}/packed`, `/${FOLDER}/packed/c.csv.gz`]);
    expect(jsonl('read.jsonl').map((r) => [r.city, r._filename])).toEqual([['Roma', 'a.csv'], ['Oslo', 'a.csv'], ['Milano', 'b.csv']]);
    expect(jsonl('gz.jsonl').map((r) => [r.city, r._filename, r._filepath])).toEqual(
      [['Bergen', 'c.csv', `/${FOLDER}/packed/c.csv.gz`], ['Torino', 'c.csv', `/${FOLDER}/packed/c.csv.gz`]]);
  });
});
