// The database panels against kestrel-studio --no-window and the test databases
// (scripts/services/db): a DB source's Detect on a PostgreSQL table fills its schema from the
// table; on a DB sink, pass-through limits the write modes, Import from DB on a MySQL resource
// sends a back-ticked zero-row probe and imports the table's columns, and the Mapping tab flags
// a second {v}. Leaves a screenshot of the Mapping tab.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launch_chromium, start_studio, stop_studio, type Studio } from './studio_process';
import { env, missing_test_servers, psql } from './test_servers';
import { SHOTS } from './shots';

const WORK = join(tmpdir(), `kestrel-panels-db-e2e-${process.pid}`);
const PROJECT = join(WORK, 'db.kvplan');
const NEEDED = ['KX_TEST_PG_PORT', 'KX_TEST_PG_USER', 'KX_TEST_PG_PASSWORD', 'KX_TEST_PG_DATABASE',
  'KX_TEST_MY_PORT', 'KX_TEST_MY_USER', 'KX_TEST_MY_PASSWORD', 'KX_TEST_MY_DATABASE'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts the databases', 'database panels e2e skipped: start the servers with scripts/services/db start');
const SOURCE_TABLE = `kx_e2e_customers_${process.pid}`;
const SINK_TABLE = `kx_e2e_orders_${process.pid}`;

const mysql = (sql: string) => execFileSync('mysql', ['-h', '127.0.0.1', '-P', env('KX_TEST_MY_PORT'), '-u', env('KX_TEST_MY_USER'),
  env('KX_TEST_MY_DATABASE'), '-e', sql], { env: { ...process.env, MYSQL_PWD: env('KX_TEST_MY_PASSWORD') } });

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;
const calls: { cmd: string; args: unknown }[] = [];

const col = (dbColumn: string, extra: Record<string, unknown> = {}) =>
  ({ dbColumn, dbType: 'bigint', nullable: true, isPk: false, enabled: true, sourceField: dbColumn, dbFunction: '', ...extra });

beforeAll(async () => {
  if (missing.length) return;
  mkdirSync(WORK, { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  psql(`DROP TABLE IF EXISTS ${SOURCE_TABLE}; CREATE TABLE ${SOURCE_TABLE} (id integer PRIMARY KEY, name text NOT NULL, joined date)`);
  mysql(`DROP TABLE IF EXISTS ${SINK_TABLE}; CREATE TABLE ${SINK_TABLE} (id bigint NOT NULL PRIMARY KEY, amount decimal(18,4), city varchar(255), note text)`);
  const node = (id: string, type: string, x: number, props: Record<string, string>, config: Record<string, unknown> = {}) =>
    ({ id, type: 'flowNode', position: { x, y: 60 }, data: { type, label: id, laneId: 'lane_a', status: 'idle', props, config: { enabled: 'true', displayName: '', ...config } } });
  const incoming = [{ id: 'id', name: 'id', type: 'integer' }, { id: 'amount', name: 'amount', type: 'decimal' }, { id: 'city', name: 'city', type: 'string' }];
  const server = (prefix: string) => ({ host: '127.0.0.1', port: env(`${prefix}_PORT`), database: env(`${prefix}_DATABASE`), user: env(`${prefix}_USER`), password: env(`${prefix}_PASSWORD`) });
  const shop = { id: 'res_shop', kind: 'db', label: 'Shop DB', status: 'ok', actions: [], config: { dialect: 'mysql', schema: '', ...server('KX_TEST_MY') } };
  const crm = { id: 'res_crm', kind: 'db', label: 'CRM DB', status: 'ok', actions: [], config: { dialect: 'postgresql', schema: '', ...server('KX_TEST_PG') } };
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_t', label: 'DB', userFunctions: [], variables: [], lanes: [{ id: 'lane_a', label: 'Orders', color: '#185FA5', order: 0, collapsed: false, height: 260, variables: [], resources: [shop, crm], transactions: [] }] },
      nodes: [
        node('customers', 'source_db', 620, { dialect: 'postgresql', table: SOURCE_TABLE, query: '' }, { resourceId: 'res_crm' }),
        node('read', 'source_file', 20, { path: join(WORK, 'in.csv'), format: 'csv', outputSchema: JSON.stringify(incoming) }),
        node('store', 'sink_db', 320, {
          dialect: 'mysql', table: SINK_TABLE, mode: 'update', incomingSchema: JSON.stringify(incoming),
          sinkColumns: JSON.stringify([col('id', { isKey: true, isPk: true }), col('amount', { dbType: 'decimal(18,4)', dbFunction: 'COALESCE({v}, {v})' }), col('city', { dbType: 'varchar(255)' })]),
        }, { resourceId: 'res_shop' }),
      ],
      edges: [{ id: 'e_read_store', source: 'read', sourceHandle: 'output', target: 'store', targetHandle: 'input' }],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  studio = await start_studio([PROJECT]);
  browser = await launch_chromium(studio.home);
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  // What the panels send to the schema command; the real back end answers.
  page.on('request', (request) => {
    if (request.url().endsWith('/__kx/invoke/db_infer_schema')) calls.push({ cmd: 'db_infer_schema', args: request.postDataJSON() });
  });
  await page.goto(studio.url, { waitUntil: 'load' });
  await page.getByTestId('toolbar').waitFor({ timeout: 15_000 });
  await page.getByTitle('New, open, save').click();
  await page.getByRole('menuitem', { name: /^Open/ }).click();
  await page.locator('.react-flow__node[data-id="store"]').waitFor({ timeout: 15_000 });
});

afterAll(async () => {
  await browser?.close();
  await stop_studio(studio);
  if (missing.length) return;
  psql(`DROP TABLE IF EXISTS ${SOURCE_TABLE}`);
  mysql(`DROP TABLE IF EXISTS ${SINK_TABLE}`);
});

const win = () => page.getByTestId('node-window');
const tab = (name: string) => win().getByRole('tab', { name, exact: true }).click();
async function saved(id: string): Promise<Record<string, string>> {
  // The save is written by the back end: wait until the file changes.
  const before = statSync(PROJECT).mtimeMs;
  await page.keyboard.press('Control+s');
  await expect.poll(() => statSync(PROJECT).mtimeMs, { timeout: 15_000 }).not.toBe(before);
  return JSON.parse(readFileSync(PROJECT, 'utf8')).plan.nodes.find((n: { id: string }) => n.id === id).data.props;
}

describe.skipIf(missing.length > 0)('database source', () => {
  it('Detect on a PostgreSQL table fills the output schema from the table', async () => {
    await page.locator('.react-flow__node[data-id="customers"]').dblclick();
    await tab('Mapping');
    await win().getByTestId('detect-db').click();
    await win().getByTestId('db-columns').locator('tr').nth(2).waitFor({ timeout: 15_000 });
    const schema = JSON.parse((await saved('customers')).outputSchema);
    expect(schema.map((f: { name: string; type: string; nullable: boolean; dbType: string }) => [f.name, f.type, f.nullable, f.dbType]))
      .toEqual([['id', 'integer', false, 'int4'], ['name', 'string', false, 'text'], ['joined', 'date', true, 'date']]);
    expect(calls.at(-1)?.args).toMatchObject({ request: { query: `SELECT * FROM ${SOURCE_TABLE} WHERE 1=0`, connection: { dialect: 'postgresql' } } });
    await page.keyboard.press('Escape');
    await expect.poll(() => win().count()).toBe(0);
  });
});

describe.skipIf(missing.length > 0)('database sink', () => {
  it('pass-through limits the write modes and turns update into insert', async () => {
    await page.locator('.react-flow__node[data-id="store"]').dblclick();
    await win().waitFor();
    await win().getByTestId('write-mode').waitFor();
    const modes = () => win().getByTestId('write-mode').getByRole('button').allInnerTexts();
    expect((await modes()).map((t) => t.split('\n')[0])).toEqual(['INSERT', 'UPSERT', 'UPDATE', 'DELETE', 'TRUNC+INS']);
    await win().getByTestId('check-passthroughMasterDetail').check();
    await win().getByText('Pass-through mode active — only INSERT and UPSERT available.').waitFor();
    expect((await modes()).map((t) => t.split('\n')[0])).toEqual(['INSERT', 'UPSERT']);
    const props = await saved('store');
    expect([props.mode, props.passthroughMasterDetail]).toEqual(['insert', 'true']);
  });

  it('Mapping: Import from DB sends a back-ticked zero-row probe and imports the table\'s columns; a second {v} is refused', async () => {
    await tab('Mapping');
    await win().getByTestId('dbfn-error-1').waitFor();
    expect(await win().getByTestId('dbfn-error-1').innerText()).toBe("the DB function of column 'amount' uses the row value more than once: use {v} only once");
    await win().getByTestId('import-db').click();
    await win().getByTestId('import-confirm').click();
    const req = (calls.at(-1)!.args as { request: { query: string; connection: { dialect: string; database: string } } }).request;
    expect([req.query, req.connection.dialect, req.connection.database]).toEqual([`SELECT * FROM \`${SINK_TABLE}\` WHERE 1=0`, 'mysql', env('KX_TEST_MY_DATABASE')]);
    const props = await saved('store');
    const cols = JSON.parse(props.sinkColumns);
    expect(cols.map((c: { dbColumn: string; dbFunction: string }) => [c.dbColumn, c.dbFunction])).toEqual([['id', ''], ['amount', 'COALESCE({v}, {v})'], ['city', ''], ['note', '']]);
    const out = JSON.parse(props.outputSchema);
    expect(out.map((f: { name: string }) => f.name)).toEqual(['id', 'amount', 'city', `__${SINK_TABLE}_id`]);
    await page.screenshot({ path: join(SHOTS, 'panels-sink-db-mapping.png') });
  });
});
