// A DB Source reads the schema its card names, against PostgreSQL (scripts/services/db) with a table
// of the same name in the schemas public and sales and one only in sales: a project saved with the
// side panel's former key opens and runs the sales table; the side panel's Schema field, the card,
// the editor's Schema, Detect schema and the run all name sales. With the Schema set on the DB
// resource instead, a DB Source and a DB Sink whose own Schema is empty read and write sales in
// their card, Mapping heading, Detect, Import from DB and run; Detect describes a query with a row
// parameter. Leaves screenshots of the cards, the detected columns and the imported columns.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { add_db_source, drag_edge, log_text, move_card, open_node_window, project_menu, run_to_end } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { env, missing_test_servers, psql, psql_rows } from './test_servers';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';

const WORK = join(tmpdir(), `kestrel-db-schema-e2e-${process.pid}`);
const PROJECT = join(WORK, 'orders.kvplan');
const LEGACY = join(WORK, 'leads.kvplan');
const ON_RESOURCE = join(WORK, 'resource_schema.kvplan');
const INPUT = join(WORK, 'in.csv');
const OUTPUT = join(WORK, 'out.csv');
const NEEDED = ['KX_TEST_PG_PORT', 'KX_TEST_PG_USER', 'KX_TEST_PG_PASSWORD', 'KX_TEST_PG_DATABASE'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts the databases', 'DB source schema e2e skipped: start the servers with scripts/services/db start');
const ORDERS = `kx_e2e_orders_${process.pid}`;
const LEADS = `kx_e2e_leads_${process.pid}`;
const TARGET = `kx_e2e_target_${process.pid}`;

let d: Designer | undefined;
let page: Page;

const resource = () => ({
  id: 'res_shop', kind: 'db', label: 'Shop DB', status: 'ok', actions: [{ id: 'in', label: 'Add as input', nodeType: 'source_db', propsOverride: {} }, { id: 'out', label: 'Add as output', nodeType: 'sink_db', propsOverride: {} }],
  config: { dialect: 'postgresql', host: '127.0.0.1', port: env('KX_TEST_PG_PORT'), database: env('KX_TEST_PG_DATABASE'), user: env('KX_TEST_PG_USER'), password: env('KX_TEST_PG_PASSWORD') },
});
const flow_node = (id: string, type: string, x: number, props: Record<string, string>, config: Record<string, unknown> = {}, y = 60) =>
  ({ id, type: 'flowNode', position: { x, y }, data: { type, label: id, laneId: 'lane_a', status: 'idle', props, config: { enabled: 'true', displayName: '', ...config } } });
const project = (nodes: unknown[], edges: unknown[]) => JSON.stringify({
  formatVersion: 2,
  plan: {
    pool: { id: 'pool_t', label: 'Shop', userFunctions: [], variables: [], lanes: [{ id: 'lane_a', label: 'Orders', color: '#185FA5', order: 0, collapsed: false, height: 420, variables: [], resources: [resource()], transactions: [] }] },
    nodes, edges,
  },
  environments: { active: '', profiles: {} }, history: [],
});

beforeAll(async () => {
  if (missing.length) return;
  fresh_work_folder(WORK);
  psql(`CREATE SCHEMA IF NOT EXISTS sales;
    DROP TABLE IF EXISTS public.${ORDERS}; DROP TABLE IF EXISTS sales.${ORDERS}; DROP TABLE IF EXISTS sales.${LEADS};
    DROP TABLE IF EXISTS public.${TARGET}; DROP TABLE IF EXISTS sales.${TARGET};
    CREATE TABLE public.${TARGET} (id integer, amount numeric(8,2));
    CREATE TABLE sales.${TARGET} (id integer, amount numeric(8,2), region text);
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
  writeFileSync(INPUT, 'id,amount,region\n7,70.5,north\n8,80,south\n');
  const incoming = [['id', 'integer'], ['amount', 'decimal'], ['region', 'string']].map(([name, type]) => ({ id: name, name, type, physicalName: name }));
  const read = flow_node('read', 'source_file', 440, { path: INPUT, format: 'csv', outputSchema: JSON.stringify(incoming) }, {}, 220);
  writeFileSync(ON_RESOURCE, project([read, write], []));
  d = await open_designer([LEGACY, PROJECT, true, ON_RESOURCE]);
  page = d.page;
});

afterEach((ctx) => shot_if_failed(ctx, page, 'db-schema'));

afterAll(async () => {
  await close_designer(d);
  if (!missing.length) psql(`DROP TABLE IF EXISTS public.${ORDERS}; DROP TABLE IF EXISTS sales.${ORDERS}; DROP TABLE IF EXISTS sales.${LEADS};
    DROP TABLE IF EXISTS public.${TARGET}; DROP TABLE IF EXISTS sales.${TARGET}`);
  rmSync(WORK, { recursive: true, force: true });
});

const shot = (name: string) => page.screenshot({ path: join(SHOTS, `db-schema-${name}.png`) });
const lane = () => page.getByTestId('lane-Orders');
const card = (id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);
const logText = () => log_text(page);
const output_ids = () => readFileSync(OUTPUT, 'utf8').trim().split('\n').slice(1).map((l) => Number(l.split(',')[0])).sort((x, y) => x - y);
async function run() {
  rmSync(OUTPUT, { force: true });
  expect(await run_to_end(page)).toMatch(/✓ Run completed/);
}

describe.skipIf(missing.length > 0)('a DB Source in the schema sales', () => {
  it('saved with the side panel\'s former key opens with its schema and runs the table that exists only in sales', async () => {
    await project_menu(page, 'Open…');
    await card('leads').waitFor();
    // The former key was read into the current one: the compatibility report says so.
    const report = page.getByTestId('compatibility-dialog');
    expect(await report.getByTestId('compatibility-auto').innerText()).toContain('Updated to the current version of the "DB Source" node.');
    await report.getByRole('button', { name: 'OK', exact: true }).click();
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
    const win = await open_node_window(page, db);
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

describe.skipIf(missing.length > 0)('the Schema of a DB resource', () => {
  let src = '';
  const summary = (id: string) => card(id).locator('.card__summary').innerText();
  const rows = (table: string) => psql_rows(`SELECT id FROM ${table} ORDER BY id`);
  const win = () => page.getByTestId('node-window');
  const done = async () => {
    await win().getByRole('button', { name: 'Done' }).first().click();
    await win().waitFor({ state: 'detached' });
  };
  // The chip puts a new node near the lane's top left corner; it is then moved by (dx, dy).
  const add_from_chip = async (action: string, type: string, dx: number, dy: number) => {
    const nodes = page.locator(`.react-flow__node:has([data-node-type="${type}"])`);
    const before = await nodes.count();
    await lane().getByTitle('Add node to canvas').click();
    await lane().getByRole('button', { name: action }).click();
    await expect.poll(() => nodes.count()).toBe(before + 1);
    const id = (await nodes.last().getAttribute('data-id'))!;
    await move_card(page, id, dx, dy);
    return id;
  };

  it('is the schema a DB Source and a DB Sink with an empty Schema detect, import, show and run with', async () => {
    await project_menu(page, 'Open…');
    await card('read').waitFor();
    await lane().getByTitle('Configure Shop DB').click();
    await page.getByTestId('resource-editor').getByLabel('Schema').fill('sales');

    // A node added on the resource starts with its schema; emptied, it still reads the resource's.
    src = await add_from_chip('Add as input', 'source_db', 100, 0);
    await card(src).click();
    const side = page.getByTestId('node-tab');
    await expect.poll(() => side.getByLabel('Schema').inputValue()).toBe('sales');
    await side.getByLabel('Schema').fill('');
    await side.getByLabel('Table').fill(ORDERS);
    await expect.poll(() => summary(src)).toBe(`sales.${ORDERS}`);
    await open_node_window(page, src);
    expect(await win().getByTestId('prop-querySchema').getAttribute('placeholder')).toBe("sales (the resource's)");
    await win().getByRole('tab', { name: 'Mapping', exact: true }).click();
    await win().getByText(`Table: sales.${ORDERS}`).waitFor();
    await win().getByTestId('detect-db').click();
    const names = () => win().getByTestId('db-columns').getByPlaceholder('Column name').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value));
    await expect.poll(names, { timeout: 15_000 }).toEqual(['id', 'amount', 'region']);
    await shot('resource-detected');
    await done();
    await drag_edge(page, src, 'write');
    await expect.poll(() => page.locator('.react-flow__edge').count()).toBe(1);

    await lane().locator('.react-flow__pane').click({ position: { x: 20, y: 320 } });  // nothing selected stays on top
    const sink = await add_from_chip('Add as output', 'sink_db', 0, 150);
    await card(sink).click();
    await expect.poll(() => side.getByLabel('Schema').inputValue()).toBe('sales');
    await side.getByLabel('Schema').fill('');
    await side.getByLabel('Table').fill(TARGET);
    await expect.poll(() => summary(sink)).toBe(`insert → sales.${TARGET}`);
    await drag_edge(page, 'read', sink);
    await expect.poll(() => page.locator('.react-flow__edge').count()).toBe(2);
    await open_node_window(page, sink);
    await win().getByRole('tab', { name: 'Mapping', exact: true }).click();
    await win().getByTestId('import-db').click();
    await win().getByText('Preview — 3 columns').waitFor({ timeout: 15_000 });
    await shot('resource-import');
    await win().getByTestId('import-confirm').click();
    await done();
    await shot('resource-cards');

    await run();
    expect(output_ids()).toEqual(Array.from({ length: 12 }, (_, i) => 101 + i));
    expect(rows(`sales.${TARGET}`)).toBe('7\n8');
    expect(rows(`public.${TARGET}`)).toBe('');
  });

  it('Detect describes a query with a row parameter as the run prepares it', async () => {
    await card(src).click();
    await page.getByTestId('node-tab').getByLabel('SQL Query').fill(`SELECT * FROM sales.${LEADS} WHERE id = \${id}`);
    await open_node_window(page, src);
    await win().getByRole('tab', { name: 'Mapping', exact: true }).click();
    await win().getByTestId('detect-db').click();
    const names = () => win().getByTestId('db-columns').getByPlaceholder('Column name').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value));
    await expect.poll(names, { timeout: 15_000 }).toEqual(['id', 'name']);
    expect(await win().innerText()).not.toContain('syntax error');
    await shot('parameter-detected');
    await done();
  });
});
