// The Preview tab shows what the run produces, each flow built from the palette (and a DB resource's
// chip) with dragged edges, against kestrel-studio --no-window and the test PostgreSQL
// (scripts/services/db). A File Input over a glob samples the first rows its run reads, across the
// files, with its decimals exact; a Transform's preview computes exactly on test rows typed as text;
// a Union of flows with other columns writes every column into a CSV; a DB Source samples its
// table and its query through the database query command, with the variables and the schema its run
// takes, and refuses a query with row parameters. Each sample is compared with the file the run
// writes. Any node's Preview from its lane shows the rows the run gives there, and a File Output's
// what it would write, writing nothing. Each screen is photographed.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { add_db_source, choose_option, plan_lane, close_node_window, drag_edge, drop_node, open_node_window, project_menu, run_to_end } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { env, missing_test_servers, psql } from './test_servers';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';

const WORK = join(tmpdir(), `kestrel-previews-e2e-${process.pid}`);
const PROJECT = join(WORK, 'previews.kvplan');
const file = (name: string) => join(WORK, name);
const NEEDED = ['KX_TEST_PG_PORT', 'KX_TEST_PG_USER', 'KX_TEST_PG_PASSWORD', 'KX_TEST_PG_DATABASE'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts the databases', 'Preview e2e of the DB Source skipped: start the servers with scripts/services/db start');
const SCHEMA = `kx_e2e_preview_${process.pid}`;

let d: Designer | undefined;
let page: Page;

beforeAll(async () => {
  fresh_work_folder(WORK);
  mkdirSync(file('g'));
  mkdirSync(file('h'));
  writeFileSync(file('g/a.csv'), 'id,amount,day\n1,3.50,2024-05-01\n2,0.10,2024-05-02\n');
  writeFileSync(file('g/b.csv'), 'id,amount,day\n3,12345678901234567.89,2024-05-03\n4,7.25,2024-05-04\n');
  writeFileSync(file('h/a.csv'), 'id,amount,day\n');
  writeFileSync(file('h/b.csv'), 'id,amount,day\n9,1.50,2024-06-01\n');
  writeFileSync(file('people.csv'), 'id,name\n1,Ada\n');
  writeFileSync(file('places.csv'), 'id,city\n2,Rome\n');
  writeFileSync(file('items.json'), '[{"sku": "A", "qty": 2}, {"sku": "B"}, {"sku": "C", "qty": 5}]');
  if (!missing.length) {
    psql(`DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE; CREATE SCHEMA ${SCHEMA};
      CREATE TABLE ${SCHEMA}.orders (id integer PRIMARY KEY, amount numeric(20,2), note text, day date);
      INSERT INTO ${SCHEMA}.orders SELECT g, CASE g WHEN 1 THEN 3.50 WHEN 2 THEN 0.10 WHEN 3 THEN 12345678901234567.89 ELSE g * 1.25 END,
        CASE WHEN g % 2 = 0 THEN NULL ELSE 'n' || g END, DATE '2024-05-01' + g - 1 FROM generate_series(1, 25) AS g`);
  }
  // The resource's port comes from a shared variable: the sample resolves it as the run does.
  const shop = {
    id: 'res_shop', kind: 'db', label: 'Shop DB', status: 'ok', actions: [{ id: 'in', label: 'Add as input', nodeType: 'source_db', propsOverride: {} }],
    config: { dialect: 'postgresql', host: '127.0.0.1', port: '${PG_PORT}', database: env('KX_TEST_PG_DATABASE'), user: env('KX_TEST_PG_USER'), password: env('KX_TEST_PG_PASSWORD'), schema: SCHEMA },
  };
  const lane = (id: string, label: string, order: number, resources: unknown[] = []) => ({ ...plan_lane(id, label, order, resources), height: 260 });
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_p', label: 'Previews', userFunctions: [], variables: [{ id: 'v_port', name: 'PG_PORT', type: 'string', value: env('KX_TEST_PG_PORT'), scope: 'pool' }],
        lanes: [lane('lane_f', 'Files', 0), lane('lane_c', 'Calc', 1), lane('lane_u', 'Union', 2), lane('lane_d', 'Database', 3, [shop]), lane('lane_x', 'Explode', 4)] },
      nodes: [], edges: [],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  d = await open_designer([PROJECT]);
  page = d.page;
  await project_menu(page, 'Open…');
  await page.getByTestId('lane-Database').waitFor();
});

afterEach((ctx) => shot_if_failed(ctx, page, 'previews'));

afterAll(async () => {
  await close_designer(d);
  if (!missing.length) psql(`DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE`);
  rmSync(WORK, { recursive: true, force: true });
});

const shot = (name: string) => page.screenshot({ path: join(SHOTS, `previews-${name}.png`) });
const lane = (name: string) => page.getByTestId(`lane-${name}`);
const win = () => page.getByTestId('node-window');
const card = (id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);
const tab = (name: string) => win().getByRole('tab', { name, exact: true }).click();
const done = () => close_node_window(page);
const choose = (testId: string, label: string | RegExp) => choose_option(win(), testId, label);
/** The result table's rows, each as its cells joined by "," with a null as an empty field: a CSV line. */
const table_lines = () => win().getByTestId('result-table').locator('tbody tr').evaluateAll((trs) =>
  trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => (td.querySelector('.kp-null') ? '' : td.textContent ?? '')).join(',')));
const table_head = () => win().getByTestId('result-table').locator('thead th').allTextContents();
const csv_lines = (path: string) => readFileSync(path, 'utf8').trim().split('\n');
async function run() {
  expect(await run_to_end(page)).toMatch(/✓ Run completed/);
}
/** A File Input dropped on a lane, reading `pattern` through its Glob pattern, its columns detected. */
async function glob_input(laneName: string, pattern: string): Promise<string> {
  const id = await drop_node(page, lane(laneName), 'source_file', 60, 60);
  await open_node_window(page, id);
  await win().getByTestId('prop-glob').fill(pattern);
  await tab('Mapping');
  await win().getByTestId('detect').click();
  await expect.poll(() => win().getByTestId('file-schema').locator('tbody tr td code').allInnerTexts()).toEqual(['id', 'amount', 'day']);
  await done();
  return id;
}
/** A File Output dropped on a lane, writing CSV to `path`, fed by `from`. */
async function csv_output(laneName: string, from: string, path: string, x = 620, y = 60): Promise<string> {
  const id = await drop_node(page, lane(laneName), 'sink_file', x, y);
  await open_node_window(page, id);
  await win().getByTestId('prop-path').fill(path);
  await done();
  await drag_edge(page, from, id);
  return id;
}

describe('a File Input over a glob', () => {
  let input = '';

  it('samples the first rows its run reads across the files, decimals exact, as the run writes them', async () => {
    input = await glob_input('Files', file('g/*.csv'));
    await csv_output('Files', input, file('files.csv'));
    await open_node_window(page, input);
    // The row limit counts across the files, as in the run.
    await win().getByTestId('prop-limit').fill('3');
    await tab('Preview');
    await win().getByTestId('sample-file').click();
    await expect.poll(table_lines).toEqual(['1,3.50,2024-05-01', '2,0.10,2024-05-02', '3,12345678901234567.89,2024-05-03']);
    expect(await win().innerText()).toContain('Sample — 3 row(s)');
    await shot('01-file-sample-glob');
    await done();
    await run();
    expect(csv_lines(file('files.csv'))).toEqual(['id,amount,day', '1,3.50,2024-05-01', '2,0.10,2024-05-02', '3,12345678901234567.89,2024-05-03']);
  });

  it('whose first file holds only its header samples the next file\'s rows', async () => {
    await open_node_window(page, input);
    await win().getByTestId('prop-glob').fill(file('h/*.csv'));
    await tab('Preview');
    await win().getByTestId('sample-file').click();
    await expect.poll(table_lines).toEqual(['9,1.50,2024-06-01']);
    await shot('02-file-sample-header-only-first');
    await done();
    await run();
    expect(csv_lines(file('files.csv'))).toEqual(['id,amount,day', '9,1.50,2024-06-01']);
  });
});

describe('a Transform\'s preview', () => {
  it('computes exactly on test rows typed as text, as the run computes', async () => {
    const input = await glob_input('Calc', file('g/*.csv'));
    const calc = await drop_node(page, lane('Calc'), 'transform', 330, 60);
    await drag_edge(page, input, calc);
    await csv_output('Calc', calc, file('calc.csv'));
    await open_node_window(page, calc);
    await tab('Mapping');
    await win().getByRole('button', { name: '+ Import schema' }).click();
    const rows = win().getByTestId('transform-rows').locator('tbody tr');
    await expect.poll(() => rows.count()).toBe(3);
    for (const [i, expression] of [[1, 'amount * 3'], [2, 'add_days(day, 1)']] as const) {
      await rows.nth(i).getByRole('button', { name: 'Write a KXEL expression' }).click();
      await win().getByTestId(`expression-${i}`).fill(expression);
    }
    await tab('Preview');
    // Values copied from the file sample, typed as text.
    await win().getByTestId('mock-rows').fill('[{"id": "2", "amount": "0.10", "day": "2024-05-02"}, {"id": "3", "amount": "12345678901234567.89", "day": "2024-05-03"}]');
    await win().getByTestId('run-preview').click();
    await expect.poll(table_lines, { timeout: 15_000 }).toEqual(['2,0.30,2024-05-03', '3,37037036703703703.67,2024-05-04']);
    await shot('03-transform-preview-decimals');
    await done();
    await run();
    expect(csv_lines(file('calc.csv'))).toEqual(['id,amount,day', '1,10.50,2024-05-02', '2,0.30,2024-05-03', '3,37037036703703703.67,2024-05-04', '4,21.75,2024-05-05']);
  });
});

describe('a Transform\'s preview on numbers', () => {
  it('reads a number written for a decimal field with its digits, as the run reads the file', async () => {
    const calc = await page.locator('[data-testid="lane-Calc"] .react-flow__node:has([data-node-type="transform"])').getAttribute('data-id');
    await open_node_window(page, calc!);
    await tab('Preview');
    await win().getByTestId('mock-rows').fill('[{"id": 2, "amount": 0.10, "day": "2024-05-02"}]');
    await win().getByTestId('run-preview').click();
    await expect.poll(table_lines, { timeout: 15_000 }).toEqual(['2,0.30,2024-05-03']);
    await shot('03b-transform-preview-json-numbers');
    await done();
  });
});

describe('a Union of flows with other columns', () => {
  it('writes into a CSV without chosen columns every column its Preview shows, omitted fields empty', async () => {
    const people = await drop_node(page, lane('Union'), 'source_file', 60, 40);
    const places = await drop_node(page, lane('Union'), 'source_file', 60, 170);
    for (const [id, path] of [[people, file('people.csv')], [places, file('places.csv')]]) {
      await open_node_window(page, id);
      await win().getByTestId('prop-path').fill(path);
      await tab('Mapping');
      await win().getByTestId('detect').click();
      await expect.poll(() => win().getByTestId('file-schema').locator('tbody tr').count()).toBe(2);
      await done();
    }
    const union = await drop_node(page, lane('Union'), 'union', 330, 90);
    await drag_edge(page, people, union, 'output', 'input_main');
    await expect.poll(() => card(union).locator('.react-flow__handle.target').count()).toBe(2);
    const second = (await card(union).locator('.react-flow__handle.target').nth(1).getAttribute('data-handleid'))!;
    await drag_edge(page, places, union, 'output', second);
    const out = await csv_output('Union', union, file('union.csv'));
    await expect.poll(() => lane('Union').locator('.react-flow__edge').count()).toBe(3);
    await open_node_window(page, union);
    await choose('prop-missingField', /^Omit/);
    await tab('Preview');
    const columns = (await win().getByTestId('union-provenance').locator('thead th').allTextContents()).map((t) => t.trim()).slice(1);
    expect(columns).toEqual(['id', 'name', 'city']);
    await shot('04-union-preview');
    await done();
    await open_node_window(page, out);
    await tab('Mapping');
    await win().getByText('No columns chosen: the columns are the 3 incoming fields, in their order (id, name, city)', { exact: false }).waitFor();
    await shot('05-union-file-output-mapping');
    await done();
    await run();
    expect(csv_lines(file('union.csv'))).toEqual([columns.join(','), '1,Ada,', '2,,Rome']);
  });
});

describe('a node\'s Preview from its lane', () => {
  const lines_of = (testId: string) => () => win().getByTestId(testId).locator('tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => (td.querySelector('.kp-null') ? '' : td.textContent ?? '')).join(',')));
  const calc_lane_node = async (type: string) => (await lane('Calc').locator(`.react-flow__node:has([data-node-type="${type}"])`).getAttribute('data-id'))!;

  it('shows the rows the run gives at the node, on a sample of each source', async () => {
    await open_node_window(page, await calc_lane_node('transform'));
    await tab('Preview');
    await win().getByTestId('lane-preview-rows').fill('3');
    await win().getByTestId('run-lane-preview').click();
    await expect.poll(lines_of('port-table-output'), { timeout: 15_000 }).toEqual(['1,10.50,2024-05-02', '2,0.30,2024-05-03', '3,37037036703703703.67,2024-05-04']);
    expect(await win().getByTestId('lane-preview-port-output').innerText()).toMatch(/^output — 3 rows/);
    expect(await win().innerText()).toMatch(/Sample: 3 rows from "[^"]+" \(more follow\)/);
    await shot('08-transform-from-lane');
    await done();
    // The same rows as the run writes, which the earlier run of this lane wrote.
    expect(csv_lines(file('calc.csv')).slice(1, 4)).toEqual(['1,10.50,2024-05-02', '2,0.30,2024-05-03', '3,37037036703703703.67,2024-05-04']);
  });

  it('of a File Output says what it would write and writes nothing; the run then writes just that', async () => {
    rmSync(file('calc.csv'));
    await open_node_window(page, await calc_lane_node('sink_file'));
    await tab('Preview');
    await win().getByTestId('run-lane-preview').click();
    await expect.poll(() => win().getByTestId('lane-preview-writes').innerText(), { timeout: 15_000 }).toContain('Would write — 1 write, nothing written:');
    expect(await win().getByTestId('lane-preview-writes').innerText()).toContain(`${file('calc.csv')}: csv, overwrite`);
    const content = await win().getByTestId('writes-table').locator('tbody tr td').last().innerText();
    expect(existsSync(file('calc.csv'))).toBe(false);
    await shot('09-file-output-would-write');
    await done();
    await run();
    expect(readFileSync(file('calc.csv'), 'utf8').trim()).toBe(content.trim());
  });
});

describe.skipIf(missing.length > 0)('a DB Source\'s Preview', () => {
  let db = '';

  it('without a resource asks for one', async () => {
    const bare = await drop_node(page, lane('Database'), 'source_db', 60, 170);
    await open_node_window(page, bare);
    await tab('Preview');
    expect(await win().innerText()).toContain('Connect a DB resource to the node to sample the data.');
    await done();
    await card(bare).click();
    await page.keyboard.press('Delete');
    await expect.poll(() => card(bare).count()).toBe(0);
  });

  it('samples its table in the resource\'s schema, the resource\'s port from a variable', async () => {
    db = await add_db_source(page, lane('Database'));
    await open_node_window(page, db);
    await tab('Preview');
    expect(await win().innerText()).toContain('Configure a query in the Query tab before sampling.');
    await tab('Configuration');
    await win().getByTestId('prop-table').fill('orders');
    await tab('Preview');
    expect(await win().innerText()).toContain('real read from the DB (dialect postgresql) — the engine runs the query');
    await win().getByTestId('sample-db').click();
    await expect.poll(() => win().innerText(), { timeout: 15_000 }).toContain('Sample — 20 row(s)');
    expect(await table_head()).toEqual(['id', 'amount', 'note', 'day']);
    await done();
  });

  it('samples its query, decimals exact and null in grey, as the run writes them', async () => {
    await card(db).click();
    await page.getByTestId('node-tab').getByLabel('SQL Query').fill(`SELECT id, amount, note, day FROM ${SCHEMA}.orders ORDER BY id;`);
    await csv_output('Database', db, file('db.csv'), 250, 170);
    await open_node_window(page, db);
    await tab('Preview');
    await win().getByTestId('sample-rows').fill('3');
    await win().getByTestId('sample-db').click();
    await expect.poll(table_lines, { timeout: 15_000 }).toEqual(['1,3.50,n1,2024-05-01', '2,0.10,,2024-05-02', '3,12345678901234567.89,n3,2024-05-03']);
    expect(await win().getByTestId('result-table').locator('td .kp-null').allInnerTexts()).toEqual(['null']);
    await shot('06-db-sample-query');
    await win().getByTestId('sample-rows').fill('20');
    await win().getByTestId('sample-db').click();
    await expect.poll(() => win().innerText(), { timeout: 15_000 }).toContain('Sample — 20 row(s)');
    const sampled = await table_lines();
    await done();
    await run();
    const written = csv_lines(file('db.csv'));
    expect(written).toHaveLength(26);
    expect(written.slice(0, 21)).toEqual(['id,amount,note,day', ...sampled]);
  });

  it('refuses a query with row parameters, saying why, and sends nothing', async () => {
    await card(db).click();
    await page.getByTestId('node-tab').getByLabel('SQL Query').fill(`SELECT * FROM ${SCHEMA}.orders WHERE id = \${id}`);
    await open_node_window(page, db);
    await tab('Preview');
    expect(await win().innerText()).toContain('The query takes ${id} from each incoming row: a sample has no incoming row to fill it, so it is not run.');
    expect(await win().getByTestId('sample-db').count()).toBe(0);
    await shot('07-db-sample-row-parameters');
    await done();
  });
});

describe('an Explode of a flow field', () => {
  it('detects the elements\' fields from the file feeding it, as the run writes them', async () => {
    const input = await drop_node(page, lane('Explode'), 'source_file', 60, 60);
    await open_node_window(page, input);
    await choose('prop-format', /^JSON —/);
    await win().getByTestId('prop-path').fill(file('items.json'));
    await done();
    const explode = await drop_node(page, lane('Explode'), 'explode', 330, 60);
    await drag_edge(page, input, explode);
    await csv_output('Explode', explode, file('items.csv'));
    await open_node_window(page, explode);
    await win().getByRole('button', { name: /From flow field/ }).click();
    await choose('prop-flowField', /^content/);
    await tab('Mapping');
    await win().getByTestId('explode-detect').click();
    const physical = win().getByTestId('explode-mapping').locator('tbody tr td:nth-child(3) input');
    await expect.poll(async () => Promise.all((await physical.all()).map((i) => i.inputValue())), { timeout: 15_000 }).toEqual(['sku', 'qty']);
    expect(await win().getByTestId('runtime-fields').count()).toBe(0);
    await shot('04-explode-detect');
    await done();
    // The Database lane's last node refuses to run on purpose: this lane's output is what counts.
    await run_to_end(page);
    expect(csv_lines(file('items.csv'))).toEqual(['sku,qty', 'A,2', 'B,', 'C,5']);
  });
});
