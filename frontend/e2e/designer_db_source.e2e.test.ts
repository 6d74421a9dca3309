// A DB Source added from a PostgreSQL resource's chip (scripts/services/db) keeps the new node's
// starter query, and the user sets only a table: the Configuration tab, the card, the side panel
// and the validation all say the table is read, and a run reads every row of the table into a
// CSV file. Leaves screenshots of the Configuration tab and of the finished run.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { add_db_source, drag_edge, project_menu } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { env, missing_test_servers, psql } from './test_servers';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';
import { next_frame, page_pause } from './page_state';

const WORK = join(tmpdir(), `kestrel-db-source-e2e-${process.pid}`);
const PROJECT = join(WORK, 'orders.kvplan');
const OUTPUT = join(WORK, 'orders.csv');
const NEEDED = ['KX_TEST_PG_PORT', 'KX_TEST_PG_USER', 'KX_TEST_PG_PASSWORD', 'KX_TEST_PG_DATABASE'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts the databases', 'DB source e2e skipped: start the servers with scripts/services/db start');
const TABLE = `kx_e2e_table_runs_${process.pid}`;
const ROWS = 300;

let d: Designer | undefined;
let page: Page;

beforeAll(async () => {
  if (missing.length) return;
  fresh_work_folder(WORK);
  psql(`DROP TABLE IF EXISTS ${TABLE}; CREATE TABLE ${TABLE} (id integer PRIMARY KEY, amount numeric(8,2));
    INSERT INTO ${TABLE} SELECT g, g * 1.5 FROM generate_series(1, ${ROWS}) AS g`);
  const shop = {
    id: 'res_shop', kind: 'db', label: 'Shop DB', status: 'ok', actions: [{ id: 'in', label: 'Add as input', nodeType: 'source_db', propsOverride: {} }],
    config: { dialect: 'postgresql', host: '127.0.0.1', port: env('KX_TEST_PG_PORT'), database: env('KX_TEST_PG_DATABASE'), user: env('KX_TEST_PG_USER'), password: env('KX_TEST_PG_PASSWORD') },
  };
  const sink = { id: 'write', type: 'flowNode', position: { x: 600, y: 60 }, data: { type: 'sink_file', label: 'write', laneId: 'lane_a', status: 'idle', props: { path: OUTPUT, format: 'csv' }, config: { enabled: 'true', displayName: '' } } };
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_t', label: 'Shop', userFunctions: [], variables: [], lanes: [{ id: 'lane_a', label: 'Orders', color: '#185FA5', order: 0, collapsed: false, height: 300, variables: [], resources: [shop], transactions: [] }] },
      nodes: [sink], edges: [],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  d = await open_designer([PROJECT]);
  page = d.page;
});

afterEach((ctx) => shot_if_failed(ctx, page, 'db-source'));

afterAll(async () => {
  await close_designer(d);
  if (!missing.length) psql(`DROP TABLE IF EXISTS ${TABLE}`);
  rmSync(WORK, { recursive: true, force: true });
});

const shot = (name: string) => page.screenshot({ path: join(SHOTS, `db-source-${name}.png`) });
const lane = () => page.getByTestId('lane-Orders');
const card = (id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);
const logText = () => page.getByTestId('log-list').innerText();

describe.skipIf(missing.length > 0)('a DB Source with only a table', () => {
  it('is told that its table is read (Configuration tab, card, side panel, validation), and a run reads all of it', async () => {
    await project_menu(page, 'Open…');
    await card('write').waitFor();
    const db = await add_db_source(page, lane());
    await card(db).dblclick();
    const win = page.getByTestId('node-window');
    await win.waitFor();
    const field = win.locator('.kp-field').filter({ has: page.getByTestId('prop-table') });
    // Before and after the table is set, the starter query counts as no query.
    expect(await field.locator('.kp-field__label').textContent()).toBe('Table');
    await win.getByTestId('prop-table').fill(TABLE);
    expect(await field.locator('.kp-field__label').textContent()).toBe('Table');
    expect(await field.locator('.kp-field__hint').textContent()).toBe('Used if there is no custom query in the Query tab');
    expect(await win.innerText()).not.toContain('IGNORED');
    await shot('configuration');
    await win.getByRole('button', { name: 'Done' }).first().click();
    await win.waitFor({ state: 'detached' });
    await expect.poll(() => card(db).locator('.card__summary').innerText()).toBe(TABLE);
    expect(await card(db).innerText()).not.toContain('SELECT');
    expect(await page.getByTestId('node-tab').innerText()).not.toContain('IGNORED');
    await page.getByTestId('log-panel').getByRole('button', { name: /^Validation/ }).click();
    // Validation runs 400 ms after the last change: a pause on the page's clock outlasts it.
    await page_pause(page, 600);
    await next_frame(page);
    expect(await page.getByTestId('log-panel').innerText()).not.toContain('is ignored');
    await page.getByTestId('log-panel').getByRole('button', { name: /^Log/ }).click();
    // The run reads every row of the table.
    await drag_edge(page, db, 'write');
    await expect.poll(() => page.locator('.react-flow__edge').count()).toBe(1);
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(logText, { timeout: 30_000 }).toMatch(/✓ Run completed/);
    const lines = readFileSync(OUTPUT, 'utf8').trim().split('\n');
    expect(lines[0]).toBe('id,amount');
    expect(lines.slice(1).map((l) => Number(l.split(',')[0])).sort((x, y) => x - y)).toEqual(Array.from({ length: ROWS }, (_, i) => i + 1));
    await expect.poll(() => card(db).getByTestId('card-stats').innerText()).toContain(`↑ ${ROWS}`);
    const viewer = page.getByTestId('log-viewer');
    if (await viewer.count()) await viewer.getByTitle('Close').click();
    await shot('run');
  });
});
