// The database sink's panels against kestrel-studio --no-window: pass-through limits the write
// modes, Import from DB on a MySQL resource sends a back-ticked zero-row probe (the schema command
// is answered by a recording stand-in of the bridge), and the Mapping tab flags a second {v}.
// Leaves a screenshot of the Mapping tab.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launch_chromium, start_studio, stop_studio, type Studio } from './studio_process';

const SHOTS = process.env.KX_E2E_SHOTS ?? join(tmpdir(), 'kestrel-e2e-shots');
const WORK = join(tmpdir(), `kestrel-panels-db-e2e-${process.pid}`);
const PROJECT = join(WORK, 'db.kvplan');

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;
const calls: { cmd: string; args: unknown }[] = [];

const col = (dbColumn: string, extra: Record<string, unknown> = {}) =>
  ({ dbColumn, dbType: 'bigint', nullable: true, isPk: false, enabled: true, sourceField: dbColumn, dbFunction: '', ...extra });

beforeAll(async () => {
  mkdirSync(WORK, { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  const node = (id: string, type: string, x: number, props: Record<string, string>, config: Record<string, unknown> = {}) =>
    ({ id, type: 'flowNode', position: { x, y: 60 }, data: { type, label: id, laneId: 'lane_a', status: 'idle', props, config: { enabled: 'true', displayName: '', ...config } } });
  const incoming = [{ id: 'id', name: 'id', type: 'integer' }, { id: 'amount', name: 'amount', type: 'decimal' }, { id: 'city', name: 'city', type: 'string' }];
  const resource = { id: 'res_shop', kind: 'db', label: 'Shop DB', status: 'ok', actions: [], config: { dialect: 'mysql', host: 'localhost', port: '3306', database: 'shop', schema: '', user: 'root' } };
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_t', label: 'DB', userFunctions: [], variables: [], lanes: [{ id: 'lane_a', label: 'Orders', color: '#185FA5', order: 0, collapsed: false, height: 260, variables: [], resources: [resource], transactions: [] }] },
      nodes: [
        node('read', 'source_file', 20, { path: join(WORK, 'in.csv'), format: 'csv', outputSchema: JSON.stringify(incoming) }),
        node('store', 'sink_db', 320, {
          dialect: 'mysql', table: 'orders', mode: 'update', incomingSchema: JSON.stringify(incoming),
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
  // The schema command comes with a later back-end change: record what the panel sends and answer.
  await page.route('**/__kx/invoke/db_infer_schema', async (route) => {
    calls.push({ cmd: 'db_infer_schema', args: route.request().postDataJSON() });
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: true, value: [
      { name: 'id', db_type: 'bigint', nullable: false, position: 0 }, { name: 'amount', db_type: 'decimal(18,4)', nullable: true, position: 1 },
      { name: 'city', db_type: 'varchar(255)', nullable: true, position: 2 }, { name: 'note', db_type: 'text', nullable: true, position: 3 },
    ] }) });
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

describe('database sink', () => {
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

  it('Mapping: Import from DB sends a back-ticked zero-row probe and keeps the known columns; a second {v} is refused', async () => {
    await tab('Mapping');
    await win().getByTestId('dbfn-error-1').waitFor();
    expect(await win().getByTestId('dbfn-error-1').innerText()).toBe("the DB function of column 'amount' uses the row value more than once: use {v} only once");
    await win().getByTestId('import-db').click();
    await win().getByTestId('import-confirm').click();
    expect(calls).toHaveLength(1);
    const req = (calls[0].args as { request: { query: string; connection: { dialect: string; database: string } } }).request;
    expect([req.query, req.connection.dialect, req.connection.database]).toEqual(['SELECT * FROM `orders` WHERE 1=0', 'mysql', 'shop']);
    const props = await saved('store');
    const cols = JSON.parse(props.sinkColumns);
    expect(cols.map((c: { dbColumn: string; dbFunction: string }) => [c.dbColumn, c.dbFunction])).toEqual([['id', ''], ['amount', 'COALESCE({v}, {v})'], ['city', ''], ['note', '']]);
    const out = JSON.parse(props.outputSchema);
    expect(out.map((f: { name: string }) => f.name)).toEqual(['id', 'amount', 'city', '__orders_id']);
    await page.screenshot({ path: join(SHOTS, 'panels-sink-db-mapping.png') });
  });
});
