// A DB resource written with shared variables (user, password, database, and a Port typed as a
// variable), the active profile giving the database: its Test connection, a DB Source's Detect
// schema and the run all reach the test PostgreSQL (scripts/services/db) with the values the run
// resolves. Leaves screenshots of the resource editor after the test and of the detected columns.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { add_db_source, drag_edge, log_text, open_node_window, open_project, plan_lane, plan_node } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { env, missing_test_servers, psql } from './test_servers';
import { unused_port } from './ports';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';

const WORK = join(tmpdir(), `kestrel-resource-vars-e2e-${process.pid}`);
const PROJECT = join(WORK, 'shop.kvplan');
const OUTPUT = join(WORK, 'out.csv');
const NEEDED = ['KX_TEST_PG_PORT', 'KX_TEST_PG_USER', 'KX_TEST_PG_PASSWORD', 'KX_TEST_PG_DATABASE'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts the databases', 'resource variables e2e skipped: start the servers with scripts/services/db start');
const TABLE = `kx_e2e_vars_${process.pid}`;

let d: Designer | undefined;
let page: Page;

function project(): string {
  const shared = (name: string, value: string) => ({ id: `var_${name}`, name, type: 'string', value, scope: 'pool' });
  const resource = {
    id: 'res_shop', kind: 'db', label: 'Shop DB', status: 'untested', actions: [{ id: 'in', label: 'Add as input', nodeType: 'source_db', propsOverride: {} }],
    config: { dialect: 'postgresql', host: '127.0.0.1', port: '5432', database: '${DB}', user: '${PGUSER}', password: '${PGPW}' },
  };
  return JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: {
        id: 'pool_v', label: 'Shop', userFunctions: [],
        // The database's default names none that exists: the active profile gives the real one.
        variables: [shared('PGUSER', env('KX_TEST_PG_USER')), shared('PGPW', env('KX_TEST_PG_PASSWORD')), shared('PGPORT', env('KX_TEST_PG_PORT')), shared('DB', 'kx_no_such_db')],
        lanes: [plan_lane('lane_a', 'Orders', 0, [resource])],
      },
      nodes: [plan_node('write', 'sink_file', 'lane_a', 600, { path: OUTPUT, format: 'csv' })],
      edges: [],
    },
    environments: { active: 'test', profiles: { test: { DB: env('KX_TEST_PG_DATABASE') } }, profileRefs: {} },
    history: [],
  });
}

beforeAll(async () => {
  if (missing.length) return;
  fresh_work_folder(WORK);
  psql(`DROP TABLE IF EXISTS public.${TABLE}; CREATE TABLE public.${TABLE} (id integer PRIMARY KEY, amount numeric(8,2));
    INSERT INTO public.${TABLE} SELECT g, g * 10 FROM generate_series(1, 4) AS g`);
  writeFileSync(PROJECT, project());
  d = await open_designer([PROJECT]);
  page = d.page;
});

afterEach((ctx) => shot_if_failed(ctx, page, 'resource-vars'));

afterAll(async () => {
  await close_designer(d);
  if (!missing.length) psql(`DROP TABLE IF EXISTS public.${TABLE}`);
  rmSync(WORK, { recursive: true, force: true });
});

const card = (id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);

describe.skipIf(missing.length > 0)('a DB resource written with variables', () => {
  it('is tested, detected and run with the values the run resolves, its Port typed as a variable', async () => {
    await open_project(page, 'write');
    await page.getByTitle('Configure Shop DB').first().click();
    const editor = page.getByTestId('resource-editor');
    const port = editor.getByPlaceholder('5432');
    // A failed test shows its reason beside the badge, not only in the log.
    await port.fill(String(await unused_port()));
    await editor.getByRole('button', { name: 'Test connection' }).click();
    await expect.poll(() => editor.locator('.badge').innerText(), { timeout: 45_000 }).toBe('error');
    const reason = await editor.getByTestId('resource-test-failure').innerText();
    expect(reason).toMatch(/connect|refused/i);
    expect(await log_text(page)).toContain(`"Shop DB" — ${reason}`);
    await page.screenshot({ path: join(SHOTS, 'resource-vars-test-failed.png') });
    await port.fill('');
    await port.pressSequentially('${PGPORT}x');
    expect(await port.inputValue()).toBe('${PGPORT}');
    await editor.getByRole('button', { name: 'Test connection' }).click();
    await expect.poll(() => log_text(page), { timeout: 20_000 }).toContain('"Shop DB" — connection successful (postgresql)');
    await expect.poll(() => editor.locator('.badge').innerText()).toBe('connected');
    expect(await editor.getByTestId('resource-test-failure').count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, 'resource-vars-tested.png') });

    const lane = page.getByTestId('lane-Orders');
    const db = await add_db_source(page, lane);
    await card(db).click();
    await page.getByTestId('node-tab').getByLabel('Table').fill(TABLE);
    const win = await open_node_window(page, db);
    await win.getByRole('tab', { name: 'Mapping', exact: true }).click();
    await win.getByTestId('detect-db').click();
    const names = () => win.getByTestId('db-columns').getByPlaceholder('Column name').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value));
    await expect.poll(names, { timeout: 15_000 }).toEqual(['id', 'amount']);
    await page.screenshot({ path: join(SHOTS, 'resource-vars-detected.png') });
    await win.getByRole('button', { name: 'Done' }).first().click();
    await win.waitFor({ state: 'detached' });

    await drag_edge(page, db, 'write');
    await expect.poll(() => page.locator('.react-flow__edge').count()).toBe(1);
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(() => log_text(page), { timeout: 30_000 }).toContain('✓ Run completed');
    expect(readFileSync(OUTPUT, 'utf8').trim().split('\n').slice(1).map((l) => Number(l.split(',')[0])).sort()).toEqual([1, 2, 3, 4]);
  });
});
