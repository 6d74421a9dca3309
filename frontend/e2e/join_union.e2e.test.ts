// A Join and a Union set up as a new user does, against kestrel-studio --no-window: the Join from
// the palette keys on its side panel's "Key field" (both sides), Validation names a key that is no
// field of its side, and the run joins by it; the Union's source field holds the flow names its
// Preview shows, and "Field missing in a flow" takes effect (and Validation says so) without the
// Mapping tab being opened.
// Each screen is photographed at 1400 x 900.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { choose_option, close_node_window, drag_edge, drop_node, jsonl_rows, log_text, open_node_window, project_menu, run_to_end } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';

const WORK = join(tmpdir(), `kestrel-join-union-${process.pid}`);
const USERS = join(WORK, 'users.csv');
const ORDERS = join(WORK, 'orders.csv');
const JOINED = join(WORK, 'joined.jsonl');
const MERGED = join(WORK, 'merged.jsonl');

let d: Designer | undefined;
let page: Page;

beforeAll(async () => {
  fresh_work_folder(WORK);
  writeFileSync(USERS, 'user_id,name\n1,Ada\n2,Bruno\n3,Carla\n');
  writeFileSync(ORDERS, 'user_id,amount\n1,10\n1,20\n2,30\n9,40\n');
  d = await open_designer();
  page = d.page;
});

afterEach((ctx) => shot_if_failed(ctx, page, 'join-union'));

afterAll(async () => {
  await close_designer(d);
  rmSync(WORK, { recursive: true, force: true });
});

const shot = (name: string) => page.screenshot({ path: join(SHOTS, `join-union-${name}.png`) });
let laneName = 'Lane A';
const lane = () => page.getByTestId(`lane-${laneName}`);
const win = () => page.getByTestId('node-window');
const card = (id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);
const side = () => page.getByTestId('node-tab');
const tab = (name: string) => win().getByRole('tab', { name, exact: true }).click();
const drop = (type: string, x: number, y: number) => drop_node(page, lane(), type, x, y);

const open_node = (id: string) => open_node_window(page, id);
const done = () => close_node_window(page);
const choose = (testId: string, label: string | RegExp) => choose_option(win(), testId, label);
/** A File Input reading `path`, its columns detected. */
async function file_input(x: number, y: number, path: string): Promise<string> {
  const id = await drop('source_file', x, y);
  await open_node(id);
  await win().getByTestId('prop-path').fill(path);
  await tab('Mapping');
  await win().getByTestId('detect').click();
  await expect.poll(() => win().getByTestId('file-schema').locator('tbody tr').count()).toBe(2);
  await done();
  return id;
}
/** A File Output writing JSON Lines to `path`. */
async function file_output(x: number, y: number, path: string): Promise<string> {
  const id = await drop('sink_file', x, y);
  await open_node(id);
  await win().getByTestId('prop-path').fill(path);
  await choose('prop-format', /^JSON Lines/);
  await done();
  return id;
}
async function run(outcome: RegExp) {
  expect(await run_to_end(page)).toMatch(outcome);
}
/** The issues on a node's card, as its badge's title lists them. */
const card_issues = async (id: string) => {
  const badge = card(id).getByTestId('issue-badge');
  return (await badge.count()) ? (await badge.getAttribute('title')) ?? '' : '';
};

let join_id = '';

describe('a Join from the palette', () => {
  it('keys on its side panel\'s Key field on both sides, as the editor and the card show', async () => {
    await project_menu(page, 'New');
    const users = await file_input(60, 40, USERS);
    const orders = await file_input(60, 170, ORDERS);
    join_id = await drop('join', 330, 100);
    const out = await file_output(600, 100, JOINED);
    await drag_edge(page, users, join_id, 'output', 'input_left');
    await drag_edge(page, orders, join_id, 'output', 'input_right');
    await drag_edge(page, join_id, out);
    await expect.poll(() => lane().locator('.react-flow__edge').count()).toBe(3);
    await card(join_id).click();
    const key = side().locator('label.field').filter({ hasText: 'Key field' }).locator('input');
    await expect.poll(() => key.inputValue()).toBe('user_id');
    // The user types the key anew, as in the side panel.
    await key.fill('');
    await key.pressSequentially('user_id');
    await expect.poll(() => card(join_id).innerText()).toContain('user_id = user_id');
    await shot('01-join-side-panel');
    await open_node(join_id);
    for (const label of ['Left field', 'Right field']) {
      const field = win().locator('.kp-field').filter({ has: page.locator('.kp-field__label', { hasText: new RegExp(`^${label}$`) }) });
      expect(await field.innerText(), label).toContain('user_id');
    }
    expect(await win().innerText()).not.toContain('— select —');
    await shot('02-join-editor-keys');
    await done();
    await expect.poll(() => card_issues(join_id), { timeout: 5_000 }).not.toMatch(/key/);
  });

  it('with a key that is no field of its side, Validation says so on the node', async () => {
    const key = side().locator('label.field').filter({ hasText: 'Key field' }).locator('input');
    await key.fill('customer');
    await expect.poll(() => card_issues(join_id), { timeout: 5_000 })
      .toContain('error: "Join": the left key "customer" is not among the fields of the left flow');
    expect(await card_issues(join_id)).toContain('error: "Join": the right key "customer" is not among the fields of the right flow');
    await page.getByTestId('log-panel').getByRole('button', { name: /^Validation/ }).click();
    await page.getByTestId('log-panel').getByText('the left key "customer" is not among the fields of the left flow', { exact: false }).first().waitFor();
    await shot('03-join-unknown-key');
    await page.getByTestId('log-panel').getByRole('button', { name: /^Log/ }).click();
    await key.fill('user_id');
    await expect.poll(() => card_issues(join_id), { timeout: 5_000 }).not.toMatch(/key/);
  });

  it('runs an inner join by that key: 3 rows, not 12', async () => {
    await run(/✓ Run completed/);
    const rows = jsonl_rows(JOINED).map((r) => `${r.user_id}:${r.name}:${r.amount}`);
    expect(rows).toEqual(['1:Ada:10', '1:Ada:20', '2:Bruno:30']);
    await shot('04-join-run');
  });
});

describe('a Union from the palette', () => {
  let union = '';

  it('refuses flows without the same fields under "Error", its Mapping tab never opened', async () => {
    laneName = 'Lane B';
    const users = await file_input(60, 40, USERS);
    const orders = await file_input(60, 170, ORDERS);
    union = await drop('union', 330, 100);
    const out = await file_output(600, 100, MERGED);
    await drag_edge(page, users, union, 'output', 'input_main');
    await expect.poll(() => card(union).locator('.react-flow__handle.target').count()).toBe(2);
    const second = (await card(union).locator('.react-flow__handle.target').nth(1).getAttribute('data-handleid'))!;
    await drag_edge(page, orders, union, 'output', second);
    await drag_edge(page, union, out);
    await expect.poll(() => lane().locator('.react-flow__edge').count()).toBe(3);
    await open_node(union);
    await choose('prop-missingField', /^Error/);
    await done();
    // Validation says first what the run refuses, in the run's words.
    const refusal = "the flows do not all have the same fields (missing field = error): 'name' (not in flow_2), 'amount' (not in flow 1)";
    await expect.poll(() => card_issues(union), { timeout: 5_000 }).toBe(`error: "Union": ${refusal}`);
    await run(/✗ Run failed/);
    expect(await log_text(page)).toContain(`union ${union}: ${refusal}`);
    await shot('05-union-missing-field-error');
  });

  it('writes as its source the flow names its Preview shows', async () => {
    await open_node(union);
    await choose('prop-missingField', /^Write null/);
    await choose('prop-addSourceField', /^Yes/);
    await tab('Preview');
    const provenance = win().getByTestId('union-provenance');
    const labels = (await provenance.locator('tbody tr td:first-child').allInnerTexts()).map((t) => t.trim());
    expect(labels).toEqual(['flow 1', 'flow_2']);
    expect((await provenance.locator('tbody tr td:last-child').allInnerTexts()).map((t) => t.trim())).toEqual(['"flow 1"', '"flow_2"']);
    await shot('06-union-preview');
    await done();
    await run(/✓ Run completed/);
    const rows = jsonl_rows(MERGED);
    expect(rows.map((r) => r._union_source)).toEqual(['flow 1', 'flow 1', 'flow 1', 'flow_2', 'flow_2', 'flow_2', 'flow_2']);
    expect(rows[0]).toEqual({ user_id: 1, name: 'Ada', amount: null, _union_source: 'flow 1' });
    expect(rows[3]).toEqual({ user_id: 1, name: null, amount: 10, _union_source: 'flow_2' });
    expect(readFileSync(MERGED, 'utf8').split('\n').filter(Boolean)).toHaveLength(7);
  });
});
