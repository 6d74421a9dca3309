// The first hour of a new user, against kestrel-studio --no-window without a dialog script, so
// every dialog is the page's own: a new project (the Error Handler out of the way in the lane's
// corner, the toolbar on one line), four nodes dropped and connected (a new Filter connects before
// it has a condition; the edge to a node below-left starts at its handle), Detect, a filter
// condition, a transform with `amount * 2` and its engine preview, the File Output mapping, a run
// watched with Properties and the Monitor docked, Save as through the page's dialog (and its
// replace question), then a new process: Open, idle cards, a second run; the output is checked
// byte for byte after each run. Each changed screen is photographed at 1400 x 900.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { close_node_window, drag_edge, drop_node, open_node_window, project_menu, run_to_end } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';

const WORK = join(tmpdir(), `kestrel-first-hour-${process.pid}`);
const INPUT = join(WORK, 'orders.csv');
const OUTPUT = join(WORK, 'out', 'big_orders.csv');
const PROJECT = join(WORK, 'projects', 'orders.kvplan');

// 30 orders: a customer with a comma (quoted), accented names, decimals with trailing zeros.
const NAMES = ['Rossi, Ada', 'Zoë', 'Björn', 'Chiara', 'Dario', 'Elena'];
const CITIES = ['Roma', 'Milano', 'Oslo', 'Torino', 'Napoli'];
const CENTS = ['00', '50', '10', '90', '05'];
const ORDERS = Array.from({ length: 30 }, (_, i) => ({
  id: String(i + 1), customer: NAMES[i % NAMES.length], city: CITIES[i % CITIES.length],
  amount: `${((i + 1) * 53) % 280 + 20}.${CENTS[i % CENTS.length]}`,
}));
const csv_field = (v: string) => (/[",\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v);
// Twice a two-place decimal, as exact text: 250.50 -> 501.00.
const twice = (amount: string) => {
  const cents = BigInt(amount.replace('.', '')) * 2n;
  return `${cents / 100n}.${String(cents % 100n).padStart(2, '0')}`;
};
const KEPT = ORDERS.filter((o) => Number(o.amount) > 100);
const EXPECTED = 'id,customer,city,amount,twice\n'
  + KEPT.map((o) => [o.id, o.customer, o.city, o.amount, twice(o.amount)].map(csv_field).join(',') + '\n').join('');

let d: Designer | undefined;
let page: Page;

beforeAll(async () => {
  fresh_work_folder(WORK);
  writeFileSync(INPUT, 'id,customer,city,amount\n' + ORDERS.map((o) => [o.id, o.customer, o.city, o.amount].map(csv_field).join(',')).join('\n') + '\n');
  d = await open_designer();
  page = d.page;
});

afterEach((ctx) => shot_if_failed(ctx, page, 'first-hour'));

afterAll(async () => {
  await close_designer(d);
  rmSync(WORK, { recursive: true, force: true });
});

const shot = (name: string) => page.screenshot({ path: join(SHOTS, `first-hour-${name}.png`) });
const lane = () => page.getByTestId('lane-Lane A');
const win = () => page.getByTestId('node-window');
const card = (id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);
const logText = () => page.getByTestId('log-list').innerText();
const box = async (loc: ReturnType<Page['locator']>) => (await loc.boundingBox())!;

const menu = (item: string) => project_menu(page, item);
const drop = (type: string, x: number, y: number) => drop_node(page, lane(), type, x, y);
const open_node = (id: string) => open_node_window(page, id);
const tab = (name: string) => win().getByRole('tab', { name, exact: true }).click();
const done = () => close_node_window(page);
/** Answers the page's own file dialog with a typed path. */
async function page_dialog(path: string, verb: 'Open' | 'Save', name?: string) {
  const dlg = page.getByTestId('page-file-dialog');
  await dlg.waitFor();
  await expect.poll(() => dlg.getByTestId('page-dialog-list').innerText()).not.toContain('Reading the folder');
  if (name) await shot(name);
  await dlg.getByTestId('page-dialog-path').fill(path);
  await dlg.getByRole('button', { name: verb, exact: true }).click();
}
async function run_to_completion() {
  expect(await run_to_end(page)).toMatch(/✓ Run completed/);
}

let file = '', filter = '', shape = '', sink = '';

describe('the first hour', () => {
  it('a new project: the toolbar on one line, the Error Handler in the lane\'s top-right corner', async () => {
    await menu('New');
    const bar = await box(page.getByTestId('toolbar'));
    expect(bar.height).toBeLessThan(40);
    for (const id of ['run-state']) {
      const lines = await page.getByTestId(id).evaluate((e) => e.getClientRects().length);
      expect(lines).toBe(1);
    }
    const count = page.locator('.toolbar__count');
    expect(await count.evaluate((e) => e.getClientRects().length)).toBe(1);
    expect((await box(count)).x + (await box(count)).width).toBeLessThanOrEqual(1400);
    const canvas = await box(lane().locator('.lane-canvas'));
    const handler = await box(lane().locator('.react-flow__node[data-id^="error_handler_"]'));
    expect(canvas.x + canvas.width - (handler.x + handler.width)).toBeLessThan(40);
    expect(handler.y - canvas.y).toBeLessThan(40);
    await shot('01-new-project');
  });

  it('four nodes are dropped and connected; a new Filter connects at once and the edge below-left leaves its handle', async () => {
    file = await drop('source_file', 90, 50);
    filter = await drop('filter', 380, 50);
    shape = await drop('transform', 200, 150);
    sink = await drop('sink_file', 560, 150);
    // No condition yet: the Filter offers its output and reject handles.
    expect(await card(filter).locator('.react-flow__handle.source').evaluateAll((hs) => hs.map((h) => h.getAttribute('data-handleid')))).toEqual(['output', 'reject']);
    await drag_edge(page, file, filter);
    await drag_edge(page, filter, shape);
    await drag_edge(page, shape, sink);
    await expect.poll(() => page.locator('.react-flow__edge').count()).toBe(3);
    // The edge from the Filter to the Transform below-left starts at the output handle and stays
    // outside the Filter card: nothing of it hides behind the card to emerge at a corner.
    const route = await page.evaluate(([f, t]) => {
      const edge = [...document.querySelectorAll('.react-flow__edge')].find((e) => e.getAttribute('data-id')?.startsWith(`e_${f}_output_${t}_`));
      const path = edge?.querySelector('path.react-flow__edge-path') as SVGPathElement | null;
      const cardBox = document.querySelector(`.react-flow__node[data-id="${f}"]`)!.getBoundingClientRect();
      const handle = document.querySelector(`.react-flow__node[data-id="${f}"] .react-flow__handle[data-handleid="output"]`)!.getBoundingClientRect();
      if (!path) return null;
      const m = path.getScreenCTM()!;
      const at = (l: number) => { const p = path.getPointAtLength(l); return { x: m.a * p.x + m.c * p.y + m.e, y: m.b * p.x + m.d * p.y + m.f }; };
      const length = path.getTotalLength();
      const inside = Array.from({ length: 101 }, (_, i) => at((length * i) / 100))
        .filter((p) => p.x > cardBox.left + 2 && p.x < cardBox.right - 2 && p.y > cardBox.top + 2 && p.y < cardBox.bottom - 2);
      const start = at(0);
      return { inside: inside.length, fromHandle: Math.hypot(start.x - (handle.left + handle.width / 2), start.y - (handle.top + handle.height / 2)) };
    }, [filter, shape]);
    expect(route).not.toBeNull();
    expect(route!.inside).toBe(0);
    expect(route!.fromHandle).toBeLessThan(6);
    // Icon-only buttons carry a name of their own.
    await expect.poll(() => card(filter).getByRole('button', { name: 'Configure Filter: Filter' }).count()).toBe(1);
    expect(await card(shape).getByRole('button', { name: 'Open editor: Transform fields' }).count()).toBe(1);
    await page.mouse.click(700, 860);
    await shot('02-connected');
  });

  it('File Input: the path and Detect', async () => {
    await open_node(file);
    await win().getByTestId('prop-path').fill(INPUT);
    await tab('Mapping');
    await win().getByTestId('detect').click();
    await expect.poll(() => win().getByTestId('file-schema').locator('tbody tr').count()).toBe(4);
    expect(await win().getByRole('button', { name: 'Remove this field' }).count()).toBe(4);
    await shot('03-file-input-detected');
    await done();
  });

  it('Filter: amount > 100; the condition takes over the connected output', async () => {
    await open_node(filter);
    await win().getByTestId('add-condition').click();
    const c = win().getByTestId('condition-0');
    await c.getByText('— select —').first().click();
    await c.getByRole('option', { name: 'amount' }).click();
    await c.getByText('= equals').click();
    await c.getByRole('option', { name: '> greater than' }).click();
    await c.getByPlaceholder('value').fill('100');
    await c.getByTestId('equivalent-kxel').getByText('to_float(amount) > 100').waitFor();
    await done();
    const handles = await card(filter).locator('.react-flow__handle.source').evaluateAll((hs) => hs.map((h) => h.getAttribute('data-handleid')));
    expect(handles).toHaveLength(2);
    expect(handles[0]).toMatch(/^cond_/);
    await expect.poll(() => page.locator('.react-flow__edge').count()).toBe(3);
  });

  it('Transform fields: `amount * 2` through the engine preview', async () => {
    await open_node(shape);
    await tab('Mapping');
    await win().getByTestId('add-field').click();
    await win().getByTestId('output-4').fill('twice');
    await win().getByRole('button', { name: 'Write a KXEL expression' }).nth(4).click();
    await win().getByTestId('expression-4').fill('amount * 2');
    expect(await win().getByRole('button', { name: 'Remove this field' }).count()).toBe(5);
    await shot('04-transform-mapping');
    await tab('Preview');
    await win().getByTestId('mock-rows').fill('[{"id": 7, "customer": "Zoë", "city": "Oslo", "amount": 125}]');
    await win().getByTestId('run-preview').click();
    await expect.poll(() => win().getByTestId('result-table').locator('th').allTextContents(), { timeout: 15_000 })
      .toEqual(['id', 'customer', 'city', 'amount', 'twice']);
    expect(await win().getByTestId('result-table').locator('td').allTextContents()).toEqual(['7', 'Zoë', 'Oslo', '125', '250']);
    await shot('05-transform-preview');
    await done();
  });

  it('File Output: the path, and the Mapping says in which order the columns are written', async () => {
    await open_node(sink);
    await win().getByTestId('prop-path').fill(OUTPUT);
    await tab('Mapping');
    await win().getByText(/^No columns chosen: the columns are the \d+ incoming fields, in their order \(id, customer, city, amount/).waitFor();
    await shot('06-file-output-mapping');
    await done();
  });

  it('a run, watched with Properties and the Monitor docked, writes exactly the kept orders', async () => {
    await run_to_completion();
    expect(readFileSync(OUTPUT, 'utf8')).toBe(EXPECTED);
    const log = await logText();
    expect(log).toContain(`Filter (${filter}) — 30 in → ${KEPT.length} out`);
    expect(log).toContain(`Transform fields (${shape}) — ${KEPT.length} in → ${KEPT.length} out`);
    await card(filter).click();
    await page.getByTestId('side-panel').waitFor();
    await page.getByRole('button', { name: 'Monitor' }).click();
    await page.getByTestId('monitor').getByRole('button', { name: /^Nodes/ }).click();
    await page.getByTestId('monitor-nodes').waitFor();
    const lanes = await box(page.locator('.designer__lanes'));
    const work = await box(page.locator('.designer__work'));
    expect(lanes.width).toBeGreaterThanOrEqual(work.width / 2 - 1);
    // The Nodes table scrolls inside the docked panel: scrolled to its end, the Status column shows
    // within the panel, and the panel itself does not scroll sideways.
    const dock = page.locator('.monitor-dock');
    const scroller = page.locator('.monitor-dock .monitor__body');
    const right = async (loc: ReturnType<Page['locator']>) => { const b = await box(loc); return b.x + b.width; };
    expect(await right(scroller)).toBeLessThanOrEqual(await right(dock) + 0.5);
    expect(await dock.evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
    await scroller.evaluate((e) => { e.scrollLeft = e.scrollWidth; });
    const status = page.getByTestId('monitor-nodes').locator('th', { hasText: 'Status' });
    expect(await right(status)).toBeLessThanOrEqual(await right(dock) + 0.5);
    await scroller.evaluate((e) => { e.scrollLeft = 0; });
    // The narrowed lanes have settled: the lone Error Handler of Lane B is back in its corner.
    const laneB = page.getByTestId('lane-Lane B');
    await expect.poll(async () => await right(laneB.locator('.react-flow__node')) <= await right(laneB.locator('.lane-canvas'))).toBe(true);
    await shot('07-run-monitor');
    await page.getByTestId('monitor-dock-close').click();
    await page.getByTitle('Close Properties panel').click();
  });

  it('Save as goes through the page\'s dialog, which starts in the home folder and asks before replacing', async () => {
    await menu('Save as…');
    await expect.poll(() => page.getByTestId('page-dialog-folder').innerText()).toBe(d!.studio.home);
    await page_dialog(PROJECT, 'Save', '08-save-as-dialog');
    await expect.poll(logText).toContain(`Project saved: ${PROJECT}`);
    const saved = JSON.parse(readFileSync(PROJECT, 'utf8'));
    expect(saved.plan.nodes.map((n: { data: { status: string } }) => n.data.status)).not.toContain('done');
    expect(saved.plan.edges.find((e: { source: string }) => e.source === filter).sourceHandle).toMatch(/^cond_/);
    // Again, now from the project's folder: the same name asks before replacing it.
    await menu('Save as…');
    await expect.poll(() => page.getByTestId('page-dialog-folder').innerText()).toBe(join(WORK, 'projects'));
    expect(await page.getByTestId('page-dialog-path').inputValue()).toBe(join(WORK, 'projects', 'pipeline.kvplan'));
    await expect.poll(() => page.getByTestId('page-dialog-list').innerText()).toContain('orders.kvplan');
    await page.getByTestId('page-dialog-path').fill('orders.kvplan');
    await page.getByTestId('page-file-dialog').getByRole('button', { name: 'Save', exact: true }).click();
    const question = page.getByTestId('page-question');
    await question.getByText(`A file named “orders.kvplan” already exists in “${join(WORK, 'projects')}”. Replace it?`, { exact: false }).waitFor();
    await shot('09-replace-question');
    await question.getByRole('button', { name: 'Replace' }).click();
    await expect.poll(logText).toContain(`Project saved: ${PROJECT} (history: 1)`);
  });

  it('in a new process the project opens through the page\'s dialog with idle cards and runs again to the same bytes', async () => {
    await close_designer(d);
    rmSync(OUTPUT);
    d = await open_designer();
    page = d.page;
    await menu('Open…');
    await page_dialog(PROJECT, 'Open', '10-open-dialog');
    await expect.poll(logText).toContain(`Project opened: ${PROJECT}`);
    for (const id of [file, filter, shape, sink]) {
      await card(id).waitFor();
      expect(await page.getByTestId(`status-${id}`).getAttribute('data-status')).toBe('idle');
    }
    await shot('11-reopened');
    await run_to_completion();
    expect(existsSync(OUTPUT)).toBe(true);
    expect(readFileSync(OUTPUT, 'utf8')).toBe(EXPECTED);
    for (const id of [file, filter, shape, sink]) expect(await page.getByTestId(`status-${id}`).getAttribute('data-status')).toBe('done');
    await shot('12-second-run');
  });
});
