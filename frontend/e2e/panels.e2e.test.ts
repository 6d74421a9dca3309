// The node window against kestrel-studio --no-window: a new node's props survive opening every tab,
// the File Input's format switch and Detect through the real engine_preview_node, filter
// conditions reordered and switched to code, a transform preview in select and add mode, and a
// plan configured in its panels (File Input, Filter, File Output) whose run writes exactly the
// matching rows. Each flow leaves a screenshot.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { open_designer, stop_studio, type Studio } from './studio_process';
import { choose_option, close_node_window, drop_node } from './plan_builders';
import { NODE_KINDS, quick_field_keys } from '../src/catalogue/palette';
import { SHOTS } from './shots';
import { save_over } from './page_state';

const WORK = join(tmpdir(), `kestrel-panels-e2e-${process.pid}`);
const PROJECT = join(WORK, 'panels.kvplan');
const INPUT = join(WORK, 'orders.csv');
const OUTPUT = join(WORK, 'big_orders.csv');

const ROWS = [
  ['1', 'Ada', '250.50', 'Roma'], ['2', 'Bruno', '80', 'Milano'], ['3', 'Carla', '100', 'Torino'],
  ['4', 'Dario', '1200', 'Napoli'], ['5', 'Elena', '99.99', 'Bari'], ['6', 'Fabio', '101', 'Roma'],
];

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;

function node(id: string, type: string, laneId: string, x: number, y: number, props: Record<string, string>, config: Record<string, unknown> = {}) {
  return { id, type: 'flowNode', position: { x, y }, data: { type, label: id, laneId, status: 'idle', props, config: { enabled: 'true', displayName: '', ...config } } };
}
const lane = (id: string, label: string, order: number) => ({ id, label, color: '#185FA5', order, collapsed: false, height: 260, variables: [], resources: [], transactions: [] });
const edge = (s: string, sh: string, t: string) => ({ id: `e_${s}_${t}`, source: s, sourceHandle: sh, target: t, targetHandle: 'input' });

beforeAll(async () => {
  mkdirSync(WORK, { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(INPUT, 'id,name,amount,city\n' + ROWS.map((r) => r.join(',')).join('\n') + '\n');
  const filter = { conditions: [{ id: 'cond_1', label: 'big', color: '#4a9eff', mode: 'visual', clauses: [{ id: 'c_1', field: '', operator: '==', value: '', logic: 'AND' }] }] };
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_t', label: 'Panels', userFunctions: [], variables: [], lanes: [lane('lane_a', 'Orders', 0), lane('lane_b', 'Scratch', 1)] },
      nodes: [
        node('read', 'source_file', 'lane_a', 20, 60, { path: INPUT, format: 'csv' }),
        node('keep', 'filter', 'lane_a', 300, 60, {}, { filter }),
        node('write', 'sink_file', 'lane_a', 580, 60, { path: OUTPUT, format: 'csv' }),
        node('doc', 'source_file', 'lane_b', 20, 40, { format: 'csv' }),
        node('shape', 'transform', 'lane_b', 300, 40, {}),
        node('route', 'filter', 'lane_b', 560, 40, {}),
      ],
      edges: [edge('read', 'output', 'keep'), edge('keep', 'cond_1', 'write')],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  ({ studio, browser, page } = await open_designer([PROJECT, true]));
  await page.getByTitle('New, open, save').click();
  await page.getByRole('menuitem', { name: /^Open/ }).click();
  await page.locator('.react-flow__node[data-id="read"]').waitFor({ timeout: 15_000 });
});

afterAll(async () => {
  await browser?.close();
  await stop_studio(studio);
});

const win = () => page.getByTestId('node-window');
async function open(id: string) {
  await page.locator(`.react-flow__node[data-id="${id}"]`).dblclick();
  await win().waitFor();
}
const tab = (name: string) => win().getByRole('tab', { name, exact: true }).click();
const choose = (testId: string, option: string | RegExp) => choose_option(win(), testId, option);
const done = () => close_node_window(page);
/** Saves to the opened project file and returns a node's stored data. */
async function saved(id: string): Promise<{ props: Record<string, string>; config: Record<string, unknown> }> {
  await save_over(page, PROJECT);
  const plan = JSON.parse(readFileSync(PROJECT, 'utf8')).plan;
  return plan.nodes.find((n: { id: string }) => n.id === id).data;
}
const shot = (name: string) => page.screenshot({ path: join(SHOTS, `panels-${name}.png`) });

describe('node window', () => {
  it('opening a new node and visiting every tab stores nothing', async () => {
    const id = await drop_node(page, page.getByTestId('lane-Scratch'), 'join', 160, 190);
    await open(id);
    expect(await win().getByRole('tab').allInnerTexts()).toEqual(['Configuration', 'Mapping', 'General', 'Query', 'Advanced', 'Preview']);
    for (const t of ['Mapping', 'General', 'Query', 'Advanced', 'Preview', 'Configuration']) await tab(t);
    await shot('join-configuration');
    await done();
    const data = await saved(id);
    expect(data.props).toEqual(Object.fromEntries(NODE_KINDS.join.fields.flatMap((f) => quick_field_keys(f).map((k) => [k, f.default]))));
  });

  it('File Input: csv to json stores json\'s fixed schema, back to csv keeps it, Detect through the engine replaces it', async () => {
    await open('doc');
    await choose('prop-format', /^JSON — the document/);
    expect(JSON.parse((await saved('doc')).props.outputSchema).map((f: { name: string }) => f.name)).toEqual(['content', 'raw']);
    await choose('prop-format', 'CSV');
    expect(JSON.parse((await saved('doc')).props.outputSchema).map((f: { name: string }) => f.name)).toEqual(['content', 'raw']);
    await tab('Mapping');
    expect(await win().getByTestId('detect').isDisabled()).toBe(true);
    await win().getByText(/Detect reads the file of a static path/).waitFor();
    await tab('Configuration');
    await win().getByTestId('prop-path').fill(INPUT);
    await tab('Mapping');
    await win().getByTestId('detect').click();
    await expect.poll(() => win().getByTestId('file-schema').locator('tbody tr').count()).toBe(4);
    const data = await saved('doc');
    const schema = JSON.parse(data.props.outputSchema);
    expect(schema.map((f: { name: string; type: string }) => `${f.name}:${f.type}`)).toEqual(['id:integer', 'name:string', 'amount:decimal', 'city:string']);
    expect(JSON.parse(data.props.tipiDedotti)).toEqual({ id: 'integer', name: 'string', amount: 'decimal', city: 'string' });
    expect(JSON.parse(data.props.schemaAvvisi)).toEqual(['amount: mixed values (decimal/integer) → inferred decimal']);
    await shot('file-input-detected');
    await tab('Preview');
    await win().getByTestId('sample-file').click();
    await expect.poll(() => win().getByTestId('result-table').locator('tbody tr').count()).toBe(6);
    await done();
  });

  it('Filter: conditions are reordered and one switches to code', async () => {
    await open('route');
    await win().getByTestId('add-condition').click();
    await win().getByTestId('add-condition').click();
    await win().getByTestId('condition-0').getByPlaceholder('output name').fill('first');
    await win().getByTestId('condition-1').getByPlaceholder('output name').fill('second');
    await win().getByTestId('condition-1').getByPlaceholder('field_name').fill('amount');
    await win().getByTestId('condition-1').getByTitle('Move up').click();
    expect(await win().getByTestId('condition-0').getByPlaceholder('output name').inputValue()).toBe('second');
    await win().getByTestId('condition-0').getByTitle(/^KXEL expression/).click();
    await win().getByTestId('condition-0').getByText('Valid KXEL expression').waitFor();
    await win().getByTestId('condition-0').locator('.monaco-editor').waitFor({ timeout: 20_000 });
    await shot('filter-code');
    await done();
    const conds = ((await saved('route')).config.filter as { conditions: { label: string; mode: string; code?: string }[] }).conditions;
    expect(conds.map((c) => [c.label, c.mode])).toEqual([['second', 'code'], ['first', 'visual']]);
    expect(conds[0].code).toMatch(/\bamount\b/);
  });

  it('Transform: the engine previews the rules in select and in add mode', async () => {
    await open('shape');
    await tab('Mapping');
    await win().getByTestId('transform-rows').locator('tbody tr').first().getByPlaceholder('input_field').fill('name');
    await win().getByTestId('output-0').fill('shout');
    await win().getByRole('button', { name: 'Write a KXEL expression' }).click();
    await win().getByTestId('expression-0').fill('upper(name)');
    await tab('Preview');
    await win().getByTestId('mock-rows').fill('[{"name":"ada","age":3},{"name":"bo","age":5}]');
    await win().getByTestId('run-preview').click();
    await expect.poll(() => win().getByTestId('result-table').locator('th').allTextContents()).toEqual(['shout']);
    expect(await win().getByTestId('result-table').locator('td').allTextContents()).toEqual(['ADA', 'BO']);
    await tab('Mapping');
    await choose('unmapped', /^Pass unchanged/);
    await tab('Preview');
    await win().getByTestId('run-preview').click();
    await expect.poll(() => win().getByTestId('result-table').locator('th').allTextContents()).toEqual(['name', 'age', 'shout']);
    await shot('transform-preview');
    await done();
  });

  it('File Input, Filter and File Output configured in their panels run to exactly the matching rows', async () => {
    await open('read');
    await tab('Mapping');
    await win().getByTestId('detect').click();
    await expect.poll(() => win().getByTestId('file-schema').locator('tbody tr').count()).toBe(4);
    await done();
    await open('keep');
    const card = win().getByTestId('condition-0');
    await card.getByText('— select —').first().click();
    await card.getByRole('option', { name: 'amount' }).click();
    await card.getByText('= equals').click();
    await card.getByRole('option', { name: '> greater than' }).click();
    await card.getByPlaceholder('value').fill('100');
    await card.getByTestId('equivalent-kxel').getByText('to_float(amount) > 100').waitFor();
    await shot('filter-visual');
    await done();
    await open('write');
    await tab('Mapping');
    await win().getByTestId('choose-columns').click();
    await expect.poll(() => win().getByTestId('file-columns').locator('tbody tr').count()).toBe(4);
    await shot('file-output-columns');
    await done();
    // The scratch lane's unconnected nodes would fail the run.
    await page.getByTestId('lane-Scratch').getByTitle('Delete lane').click();
    await page.getByTestId('lane-Scratch').waitFor({ state: 'detached' });
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await page.waitForFunction(() => /✓ Run completed/.test(document.querySelector('[data-testid="log-list"]')?.textContent ?? ''), null, { timeout: 30_000 });
    expect(existsSync(OUTPUT)).toBe(true);
    const lines = readFileSync(OUTPUT, 'utf8').trim().split(/\r?\n/);
    expect(lines[0]).toBe('id,name,amount,city');
    expect(lines.slice(1)).toEqual(ROWS.filter((r) => Number(r[2]) > 100).map((r) => r.join(',')));
    await shot('run-done');
  });
});
