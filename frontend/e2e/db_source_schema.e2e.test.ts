// A DB Source reads the schema its card names, against PostgreSQL (scripts/services/db) with a table
// of the same name in the schemas public and sales and one only in sales: a project saved with the
// side panel's former key opens and runs the sales table; the side panel's Schema field, the card,
// the editor's Schema, Detect schema and the run all name sales. Leaves screenshots of the card and
// of the detected columns.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { add_db_source, drag_edge, project_menu } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { missing_test_servers, psql } from './test_servers';

const SHOTS = process.env.KX_E2E_SHOTS ?? join(tmpdir(), 'kestrel-e2e-shots');
const WORK = join(tmpdir(), `kestrel-db-schema-e2e-${process.pid}`);
const PROJECT = join(WORK, 'orders.kvplan');
const LEGACY = join(WORK, 'leads.kvplan');
const OUTPUT = join(WORK, 'out.csv');
const env = (name: string) => process.env[name] ?? '';
const NEEDED = ['KX_TEST_PG_PORT', 'KX_TEST_PG_USER', 'KX_TEST_PG_PASSWORD', 'KX_TEST_PG_DATABASE'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts the databases', 'DB source schema e2e skipped: start the servers with scripts/services/db start');
const ORDERS = `kx_e2e_orders_${process.pid}`;
const LEADS = `kx_e2e_leads_${process.pid}`;


let d: Designer | undefined;
let page: Page;

const resource = () => ({
  id: 'res_shop', kind: 'db', label: 'Shop DB', status: 'ok', actions: [{ id: 'in', label: 'Add as input', nodeType: 'source_db', propsOverride: {} }],
  config: { dialect: 'postgresql', host: '127.0.0.1', port: env('KX_TEST_PG_PORT'), database: env('KX_TEST_PG_DATABASE'), user: env('KX_TEST_PG_USER'), password: env('KX_TEST_PG_PASSWORD') },
});
const flow_node = (id: string, type: string, x: number, props: Record<string, string>, config: Record<string, unknown> = {}) =>
  ({ id, type: 'flowNode', position: { x, y: 60 }, data: { type, label: id, laneId: 'lane_a', status: 'idle', props, config: { enabled: 'true', displayName: '', ...config } } });
const project = (nodes: unknown[], edges: unknown[]) => JSON.stringify({
  formatVersion: 2,
  plan: {
    pool: { id: 'pool_t', label: 'Shop', userFunctions: [], variables: [], lanes: [{ id: 'lane_a', label: 'Orders', color: '#185FA5', order: 0, collapsed: false, height: 300, variables: [], resources: [resource()], transactions: [] }] },
    nodes, edges,
  },
  environments: { active: '', profiles: {} }, history: [],
});

beforeAll(async () => {
  if (missing.length) return;
  rmSync(WORK, { recursive: true, force: true });
  mkdirSync(WORK, { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  psql(`CREATE SCHEMA IF NOT EXISTS sales;
    DROP TABLE IF EXISTS public.${ORDERS}; DROP TABLE IF EXISTS sales.${ORDERS}; DROP TABLE IF EXISTS sales.${LEADS};
    CREATE TABLE public.${ORDERS} (id integer PRIMARY KEY, amount numeric(8,2));
    INSERT INTO public.${ORDERS} SELECT g, g FROM generate_series(1, 5) AS g;
    CREATE TABLE sales.${ORDERS} (id integer PRIMARY KEY, amount numeric(8,2), region text);
    INSERT INTO sales.${ORDERS} SELECT g, g, 'north' FROM generate_series(101, 112) AS g;
    CREATE TABLE sales.${LEADS} (id integer PRIMARY KEY, name text);
    INSERT INTO sales.${LEADS} VALUES (1, 'Ada'), (2, 'Bruno'), (3, 'Carla')`);
  const write = flow_node('write', 'sink_file', 600, { path: OUTPUT, format: 'csv' });
  // Saved by the side panel of an earlier version: the schema under "schema", no "querySchema".
  const legacy = flow_node('leads', 'source_db', 40, { schema: 'sales', table: LEADS, limit: '0', orderBy: '', query: 'SELECT * FROM ', dialect: 'postgresql' }, { resourceId: 'res_shop' });
  writeFileSync(LEGACY, project([legacy, write], [{ id: 'e1', source: 'leads', sourceHandle: 'output', target: 'write', targetHandle: 'input' }]));
  writeFileSync(PROJECT, project([write], []));
  d = await open_designer([LEGACY, PROJECT]);
  page = d.page;
});

afterEach(async (ctx) => {
  if (ctx.task.result?.state === 'fail') await page?.screenshot({ path: join(SHOTS, `db-schema-failed-${ctx.task.name.slice(0, 24).replace(/\W+/g, '-')}.png`) }).catch(() => undefined);
});

afterAll(async () => {
  await close_designer(d);
  if (!missing.length) psql(`DROP TABLE IF EXISTS public.${ORDERS}; DROP TABLE IF EXISTS sales.${ORDERS}; DROP TABLE IF EXISTS sales.${LEADS}`);
  rmSync(WORK, { recursive: true, force: true });
});

const shot = (name: string) => page.screenshot({ path: join(SHOTS, `db-schema-${name}.png`) });
const lane = () => page.getByTestId('lane-Orders');
const card = (id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);
const logText = () => page.getByTestId('log-list').innerText();
const output_ids = () => readFileSync(OUTPUT, 'utf8').trim().split('\n').slice(1).map((l) => Number(l.split(',')[0])).sort((x, y) => x - y);
async function run() {
  rmSync(OUTPUT, { force: true });
  const before = (await logText()).split('✓ Run completed').length;
  await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
  await expect.poll(async () => (await logText()).split('✓ Run completed').length, { timeout: 30_000 }).toBe(before + 1);
}

describe.skipIf(missing.length > 0)('a DB Source in the schema sales', () => {
  it('saved with the side panel\'s former key opens with its schema and runs the table that exists only in sales', async () => {
    await project_menu(page, 'Open…');
    await card('leads').waitFor();
    expect(await card('leads').innerText()).toContain(`sales.${LEADS}`);
    await card('leads').click();
    await expect.poll(() => page.getByTestId('node-tab').getByLabel('Schema').inputValue()).toBe('sales');
    await run();
    expect(await logText()).not.toContain('does not exist');
    expect(output_ids()).toEqual([1, 2, 3]);
  });

  it('set in the side panel is the schema of the card, the editor, Detect schema and the run', async () => {
    await project_menu(page, 'Open…');
    await card('write').waitFor();
    const db = await add_db_source(page, lane());
    await card(db).click();
    const tab = page.getByTestId('node-tab');
    await tab.getByLabel('Schema').fill('sales');
    await tab.getByLabel('Table').fill(ORDERS);
    await expect.poll(() => card(db).innerText()).toContain(`sales.${ORDERS}`);
    await shot('card');
    await card(db).dblclick();
    const win = page.getByTestId('node-window');
    await win.waitFor();
    expect(await win.getByTestId('prop-querySchema').inputValue()).toBe('sales');
    await win.getByRole('tab', { name: 'Mapping', exact: true }).click();
    await win.getByTestId('detect-db').click();
    const names = () => win.getByTestId('db-columns').getByPlaceholder('Column name').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value));
    await expect.poll(names, { timeout: 15_000 }).toEqual(['id', 'amount', 'region']);
    await shot('detected');
    await win.getByRole('button', { name: 'Done' }).first().click();
    await win.waitFor({ state: 'detached' });
    await drag_edge(page, db, 'write');
    await expect.poll(() => page.locator('.react-flow__edge').count()).toBe(1);
    await run();
    expect(output_ids()).toEqual(Array.from({ length: 12 }, (_, i) => 101 + i));
  });
});
