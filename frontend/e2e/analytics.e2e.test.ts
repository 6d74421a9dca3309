// Analytics nodes set up as a user does, against kestrel-studio --no-window: dropped from the
// palette between a File Input and a File Output, set in the side panel and the editor, then run.
// An Unpivot runs and leaves out the null cells its panel says it leaves out; an Aggregate's
// functions are one setting for the side panel, the editor, the Query tab, the card and the run;
// a Pivot's empty cell is the 0 it shows; a Data Quality comparison runs the operator it shows and
// writes under the output field it shows, and a pattern rule's invalid regex is a Validation error
// before Run refuses it. A project that kept the functions under their former key opens with them. Each changed screen is photographed.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { close_node_window, drag_edge, drop_node, jsonl_rows, log_text, open_node_window, open_project, plan_lane, plan_node } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';
import { save_over } from './page_state';

const WORK = join(tmpdir(), `kestrel-analytics-e2e-${process.pid}`);
const PROJECT = join(WORK, 'analytics.kvplan');
const OLD_PROJECT = join(WORK, 'old_aggregate.kvplan');
const file = (name: string) => join(WORK, name);

const fields = (list: [string, string][]) => JSON.stringify(list.map(([name, type]) => ({ id: 'f_' + name, name, type, physicalName: name })));
const source = (id: string, laneId: string, csv: string, schema: [string, string][]) =>
  plan_node(id, 'source_file', laneId, 20, { path: file(csv), format: 'csv', outputSchema: fields(schema) });
const sink = (id: string, laneId: string) => plan_node(id, 'sink_file', laneId, 640, { path: file(`${id}.jsonl`), format: 'jsonl' });
const project = (lanes: unknown[], nodes: unknown[], edges: unknown[] = []) => JSON.stringify({
  formatVersion: 2,
  plan: { pool: { id: 'pool_a', label: 'Analytics', userFunctions: [], variables: [], lanes }, nodes, edges },
  environments: { active: '', profiles: {} }, history: [],
});

let d: Designer | undefined;
let page: Page;

beforeAll(async () => {
  fresh_work_folder(WORK);
  writeFileSync(file('quarters.csv'), 'id,q1,q2\n1,10,\n2,,20\n');
  writeFileSync(file('sales.csv'), 'region,amount\nnorth,10\nsouth,5\nnorth,7\n');
  writeFileSync(file('grid.csv'), 'year,month,amount\n2023,jan,5\n2023,feb,7\n2024,jan,3\n');
  writeFileSync(file('checks.csv'), 'id,low,high\n1,1,5\n2,9,3\n');
  writeFileSync(PROJECT, project(
    [plan_lane('lane_q', 'Quarters', 0), plan_lane('lane_s', 'Sales', 1), plan_lane('lane_g', 'Grid', 2), plan_lane('lane_c', 'Checks', 3)],
    [
      source('quarters', 'lane_q', 'quarters.csv', [['id', 'integer'], ['q1', 'integer'], ['q2', 'integer']]), sink('quarters_out', 'lane_q'),
      source('sales', 'lane_s', 'sales.csv', [['region', 'string'], ['amount', 'integer']]), sink('sales_out', 'lane_s'),
      source('grid', 'lane_g', 'grid.csv', [['year', 'integer'], ['month', 'string'], ['amount', 'integer']]), sink('grid_out', 'lane_g'),
      source('checks', 'lane_c', 'checks.csv', [['id', 'integer'], ['low', 'integer'], ['high', 'integer']]), sink('checks_out', 'lane_c'),
    ],
  ));
  const old = plan_node('old_agg', 'aggregate', 'lane_o', 330, { group_by: 'region', functions: '{"count": "*", "sum": "amount"}' });
  writeFileSync(OLD_PROJECT, project(
    [plan_lane('lane_o', 'Old', 0)],
    [source('old_sales', 'lane_o', 'sales.csv', [['region', 'string'], ['amount', 'integer']]), old, sink('old_out', 'lane_o')],
    [{ id: 'e1', source: 'old_sales', sourceHandle: 'output', target: 'old_agg', targetHandle: 'input' },
      { id: 'e2', source: 'old_agg', sourceHandle: 'output', target: 'old_out', targetHandle: 'input' }],
  ));
  d = await open_designer([PROJECT, OLD_PROJECT]);
  page = d.page;
  await open_project(page, 'quarters');
});

afterEach((ctx) => shot_if_failed(ctx, page, 'analytics'));

afterAll(async () => {
  await close_designer(d);
  rmSync(WORK, { recursive: true, force: true });
});

const shot = (name: string) => page.screenshot({ path: join(SHOTS, `analytics-${name}.png`) });
const lane = (label: string) => page.getByTestId(`lane-${label}`);
const card = (id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);
const win = () => page.getByTestId('node-window');
const tab = (name: string) => win().getByRole('tab', { name, exact: true }).click();
/** A field of the node window by its label. */
const field = (label: string, within: Locator = win()) => within.locator('.kp-field').filter({ has: page.locator(`> .kp-field__label:text-is("${label}")`) }).first();
async function choose(scope: Locator, option: string) {
  await scope.locator('.kp-select__button').first().click();
  await scope.getByRole('option', { name: option, exact: true }).first().click();
}
async function close_side_panel() {
  const close = page.getByTitle('Close Properties panel');
  if (await close.count()) {
    await close.click();
    await close.waitFor({ state: 'detached' });
  }
}
/** Drops a node of `type` on the lane between its File Input and File Output and connects both. */
async function place(laneLabel: string, type: string, from: string, to: string): Promise<string> {
  await close_side_panel();
  await lane(laneLabel).scrollIntoViewIfNeeded();
  const pane = (await lane(laneLabel).locator('.react-flow__pane').boundingBox())!;
  const a = (await card(from).boundingBox())!;
  const b = (await card(to).boundingBox())!;
  const id = await drop_node(page, lane(laneLabel), type, (a.x + a.width + b.x) / 2 - 60 - pane.x, a.y + 10 - pane.y);
  await drag_edge(page, from, id);
  await drag_edge(page, id, to);
  await expect.poll(() => lane(laneLabel).locator('.react-flow__edge').count()).toBe(2);
  return id;
}
const open_editor = (id: string) => open_node_window(page, id);
const done = () => close_node_window(page);
const summary = (id: string) => card(id).innerText();
/** Runs the plan with the log cleared first, so that the log holds this run's lines only. */
async function run_to_completion() {
  await page.getByTestId('log-panel').getByRole('button', { name: 'clear', exact: true }).click();
  await expect.poll(() => log_text(page)).not.toContain('Run completed');
  await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
  await expect.poll(() => log_text(page), { timeout: 30_000 }).toContain('✓ Run completed');
}

let unpivot = '', aggregate = '', pivot = '', quality = '';

describe('analytics nodes set up as a user does', () => {
  it('an Unpivot from the palette is set in its editor, showing that nulls are left out', async () => {
    unpivot = await place('Quarters', 'pivot', 'quarters', 'quarters_out');
    await open_editor(unpivot);
    await win().getByRole('button', { name: /^⊟ Unpivot/ }).click();
    expect(await win().getByTestId('prop-unpivotNullMode').locator('.kp-select__button').innerText()).toBe('Exclude rows with null');
    for (const name of ['q1', 'q2']) await win().locator('tr', { has: page.locator(`td:text-is("${name}")`) }).first().click();
    await win().getByText('2 columns → rows · 1 kept').waitFor();
    await shot('unpivot-editor');
    await done();
    expect(await summary(unpivot)).toContain('UNPIVOT · 2 cols · flow');
  });

  it('an Aggregate\'s functions are one setting for its side panel, card, editor and Query tab', async () => {
    aggregate = await place('Sales', 'aggregate', 'sales', 'sales_out');
    await card(aggregate).click();
    const side = page.getByTestId('node-tab');
    await side.waitFor();
    const quick = side.getByTestId('quick-aggFunctions');
    expect(await quick.inputValue()).toBe('count(*), sum(amount)');
    expect(await side.getByLabel('Group by').inputValue()).toBe('region');
    await expect.poll(() => summary(aggregate)).toContain('region · 2 fn · flow');
    await quick.fill('count(*) AS orders, sum(amount');
    expect(await side.getByRole('alert').innerText()).toBe('"sum(amount": a ")" is missing');
    await quick.fill('count(*) AS orders, sum(amount) AS total');
    expect(await side.getByRole('alert').count()).toBe(0);
    await shot('aggregate-side-panel');
    await open_editor(aggregate);
    const alias = (i: number) => win().getByTestId(`agg-row-${i}`).locator('.kp-field').filter({ hasText: 'Alias output' }).locator('input');
    expect([await alias(0).inputValue(), await alias(1).inputValue()]).toEqual(['orders', 'total']);
    await alias(0).fill('n');
    await shot('aggregate-editor');
    await tab('Query');
    const query = win().getByTestId('query-aggFunctions');
    expect(await query.inputValue()).toBe('count(*) AS n, sum(amount) AS total');
    await query.fill('count(*) AS n, sum(amount) AS total, max(amount) AS top');
    await shot('aggregate-query');
    await tab('Configuration');
    await expect.poll(() => win().getByTestId(/^agg-row-/).count()).toBe(3);
    await done();
    await card(aggregate).click();
    await expect.poll(() => page.getByTestId('node-tab').getByTestId('quick-aggFunctions').inputValue()).toBe('count(*) AS n, sum(amount) AS total, max(amount) AS top');
    expect(await summary(aggregate)).toContain('region · 3 fn · flow');
  });

  it('a Pivot shows 0 for a cell without data', async () => {
    pivot = await place('Grid', 'pivot', 'grid', 'grid_out');
    await open_editor(pivot);
    await field('Identity field (GROUP BY)').getByRole('button', { name: 'year', exact: true }).click();
    await choose(win().getByTestId('prop-pivotField'), 'month (string)');
    await choose(win().getByTestId('prop-valueField'), 'amount (integer)');
    for (const value of ['jan', 'feb']) {
      await win().getByRole('button', { name: '+ Add pivot value' }).click();
      await win().getByPlaceholder('jan', { exact: true }).last().fill(value);
    }
    expect(await win().getByTestId('prop-nullValue').inputValue()).toBe('0');
    await shot('pivot-editor');
    await done();
    expect(await summary(pivot)).toContain('PIVOT[stat] month SUM · flow');
  });

  it('a Data Quality comparison shows its operator and, cleared, its output field', async () => {
    quality = await place('Checks', 'data_quality', 'checks', 'checks_out');
    await open_editor(quality);
    await win().getByRole('button', { name: '+ Add rule' }).click();
    const rule = win().locator('.kp-cond').first();
    await choose(field('Field', rule), 'low (integer)');
    await choose(field('Check type', rule), 'Compare fields');
    await choose(field('Field to compare', rule), 'high (integer)');
    expect(await field('Op.', rule).locator('.kp-select__button').innerText()).toBe('>');
    await win().getByTestId('dq-output').fill('');
    expect(await win().getByTestId('dq-output').getAttribute('placeholder')).toBe('_dq');
    await win().getByText('Each row receives a trust score 0–1 in the _dq field.', { exact: false }).waitFor();
    await shot('data-quality-editor');
    await done();
    expect(await summary(quality)).toContain('1 rules · 0 repair · DTS');
  });

  it('the run gives what the panels show', async () => {
    await run_to_completion();
    expect(jsonl_rows(file('quarters_out.jsonl'))).toEqual([{ id: 1, key: 'q1', value: 10 }, { id: 2, key: 'q2', value: 20 }]);
    const sales = jsonl_rows(file('sales_out.jsonl')).map((r) => [r.region, r.n, Number(r.total), r.top]);
    expect(sales).toEqual([['north', 2, 17, 10], ['south', 1, 5, 5]]);
    expect(jsonl_rows(file('grid_out.jsonl'))).toEqual([{ year: 2023, jan: 5, feb: 7 }, { year: 2024, jan: 3, feb: 0 }]);
    const checks = jsonl_rows(file('checks_out.jsonl'));
    expect(checks.map((r) => [r.id, Object.keys(r).includes('_dq'), r._dq?.issues?.length])).toEqual([[1, true, 1], [2, true, 0]]);
    await shot('run-done');
  });

  it('a Data Quality pattern rule with an invalid regex is a Validation error before Run, and Run refuses it', async () => {
    await open_editor(quality);
    await win().getByRole('button', { name: '+ Add rule' }).click();
    const rule = win().locator('.kp-cond').nth(1);
    await choose(field('Field', rule), 'id (integer)');
    await choose(field('Check type', rule), 'Regex pattern');
    await field('Regex pattern', rule).locator('input').fill('([a-');
    await done();
    const panel = page.getByTestId('log-panel');
    await panel.getByRole('button', { name: /^Validation/ }).click();
    await expect.poll(() => panel.innerText()).toContain('invalid regex \'([a-\'');
    await shot('data-quality-invalid-regex');
    await panel.getByRole('button', { name: /^Log/ }).click();
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(() => log_text(page)).toContain("invalid regex '([a-'");
  });

  it('a project that kept the functions under their former key opens with them and runs them', async () => {
    await save_over(page, PROJECT);
    await open_project(page, 'old_agg');
    // The functions were read into the current key: the compatibility report says so.
    const report = page.getByTestId('compatibility-dialog');
    expect(await report.getByTestId('compatibility-auto').innerText()).toContain('Updated to the current version of the "Aggregate" node.');
    await report.getByRole('button', { name: 'OK', exact: true }).click();
    await expect.poll(() => summary('old_agg')).toContain('region · 2 fn · flow');
    await card('old_agg').click();
    await expect.poll(() => page.getByTestId('node-tab').getByTestId('quick-aggFunctions').inputValue()).toBe('count(*), sum(amount)');
    await open_editor('old_agg');
    expect(await win().getByTestId(/^agg-row-/).count()).toBe(2);
    await shot('old-aggregate-editor');
    await done();
    await run_to_completion();
    expect(jsonl_rows(file('old_out.jsonl')).map((r) => [r.region, r.count_all, Number(r.sum_amount)])).toEqual([['north', 2, 17], ['south', 1, 5]]);
    expect(readFileSync(file('old_out.jsonl'), 'utf8')).not.toContain('functions');
  });
});
