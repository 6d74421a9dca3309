// What a user meets in the designer after the first plan, against kestrel-studio --no-window:
// flows dropped on a TMap's "new input" handle are drawn at once and after reopening, and a flow
// dropped there while the main input is taken goes to a new input; closing a node editor keeps
// the canvas's zoom and position; maximising a lane leaves the project unchanged; an HTTP source
// added from a tested resource calls the resource's Base URL (a small HTTP server of the test).
// Each screen is photographed at 1400 x 900.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { drag_edge, drop_node, project_menu } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';
import { next_frame, page_pause, standing_still } from './page_state';

const WORK = join(tmpdir(), `kestrel-second-hour-${process.pid}`);
const FLOWS = join(WORK, 'flows.kvplan');
const SAVED = join(WORK, 'saved.kvplan');

const schema = (...names: string[]) => JSON.stringify(names.map((n) => ({ id: n, name: n, type: 'string', physicalName: n })));
function file_node(id: string, label: string, y: number, props: Record<string, string>) {
  return { id, type: 'flowNode', position: { x: 0, y }, data: { type: 'source_file', label, laneId: 'lane_a', status: 'idle', props: { format: 'csv', ...props }, config: { enabled: 'true', displayName: label } } };
}
function project(nodes: unknown[]) {
  const lane = { id: 'lane_a', label: 'Orders', color: '#185FA5', order: 0, collapsed: false, height: 420, variables: [], resources: [], transactions: [] };
  return { formatVersion: 2, plan: { pool: { id: 'pool_t', label: 'Flows', userFunctions: [], variables: [], lanes: [lane] }, nodes, edges: [] }, environments: { active: '', profiles: {} }, history: [] };
}

let d: Designer | undefined;
let page: Page;
let api: Server | undefined;
let apiBase = '';
const ITEMS = [{ id: 1, name: 'bolt' }, { id: 2, name: 'nut' }];

beforeAll(async () => {
  fresh_work_folder(WORK);
  writeFileSync(FLOWS, JSON.stringify(project([
    file_node('orders', 'orders', 0, { path: join(WORK, 'orders.csv'), outputSchema: schema('order_id', 'customer_id') }),
    file_node('customers', 'customers', 120, { path: join(WORK, 'customers.csv'), outputSchema: schema('customer_id', 'name') }),
    file_node('regions', 'regions', 240, { path: join(WORK, 'regions.csv'), outputSchema: schema('region', 'label') }),
    // No declared columns and no fixed schema: its flow brings no fields.
    file_node('notes', 'notes', 360, { path: join(WORK, 'notes.xml'), format: 'xml' }),
  ])));
  api = createServer((req, res) => {
    res.writeHead(req.url === '/items' ? 200 : 404, { 'Content-Type': 'application/json' });
    res.end(req.url === '/items' ? JSON.stringify(ITEMS) : '{}');
  });
  await new Promise<void>((resolve) => api!.listen(0, '127.0.0.1', resolve));
  apiBase = `http://127.0.0.1:${(api.address() as { port: number }).port}/items`;
  // Scripted dialog answers, in the order the tests ask.
  d = await open_designer([FLOWS, SAVED, SAVED, true, FLOWS]);
  page = d.page;
});

afterEach((ctx) => shot_if_failed(ctx, page, 'second-hour'));

afterAll(async () => {
  await close_designer(d);
  await new Promise((resolve) => (api ? api.close(resolve) : resolve(undefined)));
  rmSync(WORK, { recursive: true, force: true });
});

const shot = (name: string) => page.screenshot({ path: join(SHOTS, `second-hour-${name}.png`) });
const lane = () => page.getByTestId('lane-Orders');
const card = (id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);
const logText = () => page.getByTestId('log-list').innerText();
const box = async (loc: ReturnType<Page['locator']>) => (await loc.boundingBox())!;

const menu = (item: string) => project_menu(page, item);
const drop = (type: string, x: number, y: number) => drop_node(page, lane(), type, x, y);
const connect = (from: string, to: string, handle: string) => drag_edge(page, from, to, 'output', handle);
/** The edges the canvas draws into `target`, as "source→handle", with a path of their own. */
const drawn = (target: string) => page.evaluate((t) => [...document.querySelectorAll('.react-flow__edge')]
  .filter((e) => e.querySelector('path.react-flow__edge-path')?.getAttribute('d'))
  .map((e) => e.getAttribute('data-id')!)
  .filter((id) => id.includes(`_output_${t}_`))
  .map((id) => id.slice(2, id.indexOf('_output_')) + '→' + id.slice(id.indexOf(`_output_${t}_`) + `_output_${t}_`.length).replace(/_\d+$/, ''))
  .sort(), target);

describe('flows into a TMap', () => {
  let tmap = '';

  it('a second and a third flow dropped on "Drop here to add a new input" are drawn at once, each on its own input', async () => {
    await menu('Open…');
    await card('regions').waitFor();
    tmap = await drop('tmap', 950, 160);
    await connect('orders', tmap, 'input_main');
    await expect.poll(() => drawn(tmap)).toEqual(['orders→input_main']);
    await connect('customers', tmap, 'input_new');
    await expect.poll(() => drawn(tmap)).toHaveLength(2);
    await connect('regions', tmap, 'input_new');
    await expect.poll(() => drawn(tmap)).toHaveLength(3);
    const lines = drawn(tmap);
    const handles = (await lines).map((l) => l.split('→')[1]);
    expect(new Set(handles).size).toBe(3);
    expect(handles.filter((h) => h.startsWith('input_') && h !== 'input_main')).toHaveLength(2);
    expect(await card(tmap).innerText()).toContain('◆ customers · left');
    expect(await card(tmap).innerText()).toContain('◆ regions · left');
    expect(await logText()).not.toMatch(/already connected|refused/i);
    await page.mouse.click(700, 860);
    await shot('tmap-three-flows');
  });

  it('the lines are there after save and reopen', async () => {
    const before = await drawn(tmap);
    await menu('Save as…');
    await expect.poll(logText).toMatch(/Project saved: .*saved\.kvplan/);
    const saved = JSON.parse(readFileSync(SAVED, 'utf8')).plan;
    expect(saved.edges.filter((e: { target: string }) => e.target === tmap)).toHaveLength(3);
    await menu('Open…');
    await expect.poll(logText).toMatch(/Project opened: .*saved\.kvplan/);
    await card(tmap).waitFor();
    await expect.poll(() => drawn(tmap)).toEqual(before);
    await shot('tmap-reopened');
    expect(await page.title()).toBe('Kestrel Studio — saved');
  });

  it('a flow dropped on "Drop here to add a new input" while a flow without fields holds the main input goes to a new input', async () => {
    const second = await drop('tmap', 950, 330);
    await connect('notes', second, 'input_new');
    await expect.poll(() => drawn(second)).toEqual(['notes→input_main']);
    await connect('customers', second, 'input_new');
    await expect.poll(() => drawn(second)).toHaveLength(2);
    const lines = await drawn(second);
    expect(lines.filter((l) => l.endsWith('→input_main'))).toEqual(['notes→input_main']);
    expect(lines.find((l) => l.startsWith('customers→'))).toMatch(/^customers→input_\d+_[a-z0-9]{4}$/);
    expect(await card(second).innerText()).toContain('◆ customers · left');
    await page.mouse.click(700, 860);
    await shot('tmap-main-without-fields');
  });
});

const view = (laneLabel: string) => page.getByTestId(`lane-${laneLabel}`).locator('.react-flow__viewport');
const viewport = (laneLabel: string) => view(laneLabel).evaluate((e) => (e as HTMLElement).style.transform);
async function zoom_in(laneLabel: string) {
  const pane = await box(page.getByTestId(`lane-${laneLabel}`).locator('.react-flow__pane'));
  const before = await viewport(laneLabel);
  await page.mouse.move(pane.x + pane.width / 2, pane.y + pane.height / 2);
  await page.mouse.wheel(0, -150);
  await expect.poll(() => viewport(laneLabel)).not.toBe(before);
  await standing_still(view(laneLabel));
}
/** The page title once the project's changes so far have settled: its dirty mark comes 400 ms
 *  after the last change, counted here on the page's own clock. */
async function settled_title(): Promise<string> {
  await page_pause(page, 600);
  await next_frame(page);
  return page.title();
}

describe('the view', () => {
  it('closing a node editor keeps the zoom and position the user had', async () => {
    await zoom_in('Orders');
    const before = await viewport('Orders');
    expect(before).not.toMatch(/scale\(0\.8\)/);
    await card('orders').dblclick();
    await page.getByTestId('node-window').waitFor();
    await shot('editor-open');
    await page.getByTestId('node-window').getByRole('button', { name: 'Done' }).first().click();
    await page.getByTestId('node-window').waitFor({ state: 'detached' });
    // Nothing is to move: a while on the page's clock, longer than any refit the canvas would
    // make after a resize, then the view at rest, so that a refit late on a slow page is seen too.
    await page_pause(page, 1200);
    await standing_still(view('Orders'));
    expect(await viewport('Orders')).toBe(before);
    await shot('editor-closed');
  });

  it('maximising a lane, zooming and docking the Monitor leave a new project unchanged: Open asks nothing', async () => {
    // A change of the project itself: New asks to discard it (the scripted answer is yes).
    await drop('log', 300, 330);
    await expect.poll(() => page.title()).toMatch(/^• /);
    await menu('New');
    await page.getByTestId('lane-Lane A').waitFor();
    await standing_still(view('Lane A'));
    expect(await settled_title()).not.toMatch(/^•/);
    await page.getByTestId('lane-Lane A').getByTitle('Maximize').click();
    await zoom_in('Lane A');
    await page.locator('.vtab[data-guide="monitor"]').click();
    await page.getByTestId('monitor-dock-close').waitFor();
    await standing_still(view('Lane A'));
    expect(await settled_title()).not.toMatch(/^•/);
    await shot('view-state-unchanged');
    await menu('Open…');
    await expect.poll(logText).toMatch(/Project opened: .*flows\.kvplan/);
    await card('orders').waitFor();
  });
});

describe('an HTTP source from a resource', () => {
  it('added from the chip of a tested resource, it calls the resource\'s Base URL', async () => {
    await lane().getByRole('button', { name: 'Add resource' }).click();
    await lane().getByRole('button', { name: '⇄ HTTP / REST API' }).click();
    await page.getByTitle('Configure New API').click();
    const editor = page.getByTestId('resource-editor');
    await editor.getByLabel('Base URL').fill(apiBase);
    await editor.getByRole('button', { name: 'Test connection' }).click();
    await expect.poll(() => editor.locator('.badge').innerText(), { timeout: 20_000 }).toBe('connected');
    await lane().getByTitle('Add node to canvas').click();
    await lane().getByRole('button', { name: 'Add as HTTP source' }).click();
    const http = page.locator('.react-flow__node:has([data-node-type="source_http"])');
    await http.waitFor();
    const host = apiBase.slice('http://'.length);
    await expect.poll(() => http.innerText()).toContain(`GET ${host}`);
    await http.dblclick();
    const win = page.getByTestId('node-window');
    await win.waitFor();
    expect(await win.getByTestId('prop-url').inputValue()).toBe(apiBase);
    await win.getByTestId('http-test').click();
    await expect.poll(() => win.getByTestId('http-result').innerText(), { timeout: 20_000 }).toMatch(/^HTTP 200 · /);
    await shot('http-source-from-resource');
    await win.getByRole('button', { name: 'Done' }).first().click();
    await win.waitFor({ state: 'detached' });
    await page.mouse.click(700, 860);
    await shot('http-source-card');
  });
});
