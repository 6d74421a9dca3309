// Copy and paste of nodes as a user does it: three cards selected with Ctrl+click, copied with
// Ctrl+C and pasted with Ctrl+V at the pointer, within their lane (one Undo takes the paste back),
// into another lane (whose run writes what the original writes), into a lane that lacks the
// variable they name (a note says so), with the page refused the clipboard (the page's own copy is
// pasted, and the log says so), and into another studio's project, whose run writes the same rows;
// a text that is no project is refused there. Two studios, one browser.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launch_chromium, start_studio, stop_studio, type Studio } from './studio_process';
import { log_text, plan_edge, plan_lane, plan_node, project_menu, run_to_end } from './plan_builders';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';
import { standing_still } from './page_state';

const WORK = join(tmpdir(), `kestrel-clipboard-e2e-${process.pid}`);
const A = join(WORK, 'a');
const B = join(WORK, 'b');
const ORDERS = 'id,name,amount\n1,ann,10\n2,bob,20\n3,cid,30\n';
const FIELDS = ['id', 'name', 'amount'].map((n) => ({ id: 'f_' + n, name: n, type: n === 'name' ? 'string' : 'integer', physicalName: n }));
const out_var = (value: string) => ({ id: 'var_out_' + value, name: 'OUT', type: 'string', value, scope: 'lane' });

function write_projects(): void {
  mkdirSync(A, { recursive: true });
  mkdirSync(B, { recursive: true });
  writeFileSync(join(A, 'orders.csv'), ORDERS);
  writeFileSync(join(B, 'orders.csv'), ORDERS);
  const lanes = [
    { ...plan_lane('lane_a', 'Orders', 0), variables: [out_var('a')] },
    { ...plan_lane('lane_b', 'Copies', 1), variables: [out_var('b')] },
    plan_lane('lane_c', 'Bare', 2),
  ];
  const condition = { conditions: [{ id: 'c1', label: 'big', color: '#4a9eff', mode: 'code', code: 'amount > 15' }] };
  const nodes = [
    { ...plan_node('read', 'source_file', 'lane_a', 40, { path: 'orders.csv', format: 'csv', outputSchema: JSON.stringify(FIELDS) }), position: { x: 40, y: 30 } },
    { ...plan_node('big', 'filter', 'lane_a', 260, {}, { filter: condition }), position: { x: 260, y: 30 } },
    { ...plan_node('write', 'sink_file', 'lane_a', 480, { path: 'out_${OUT}.csv', format: 'csv' }), position: { x: 480, y: 30 } },
  ];
  const edges = [plan_edge('read', 'big'), { ...plan_edge('big', 'write', 'c1'), id: 'e_big_write' }];
  const file = (pool: unknown, n: unknown[], e: unknown[]) => JSON.stringify({ formatVersion: 2, plan: { pool, nodes: n, edges: e }, environments: { active: '', profiles: {}, profileRefs: {} }, history: [] });
  writeFileSync(join(A, 'a.kvplan'), file({ id: 'pool_a', label: 'Shop', userFunctions: [], variables: [], lanes }, nodes, edges));
  const shared = [{ id: 'var_out_c', name: 'OUT', type: 'string', value: 'c', scope: 'pool' }];
  writeFileSync(join(B, 'b.kvplan'), file({ id: 'pool_b', label: 'Elsewhere', userFunctions: [], variables: shared, lanes: [plan_lane('lane_x', 'Imported', 0)] }, [], []));
}

let studioA: Studio | undefined;
let studioB: Studio | undefined;
let browser: Browser | undefined;
let ctxA: BrowserContext;
let pageA: Page;
let pageB: Page;

async function open_page(studio: Studio, project: string): Promise<[BrowserContext, Page]> {
  const context = await browser!.newContext({ viewport: { width: 1400, height: 900 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: studio.origin });
  const page = await context.newPage();
  await page.goto(studio.url, { waitUntil: 'load' });
  await page.getByTestId('toolbar').waitFor({ timeout: 15_000 });
  await project_menu(page, 'Open…');
  await page.waitForFunction((p) => document.querySelector('[data-testid="log-list"]')?.textContent?.includes(`Project opened: ${p}`), project, { timeout: 20_000 });
  return [context, page];
}

beforeAll(async () => {
  fresh_work_folder(WORK);
  write_projects();
  studioA = await start_studio([join(A, 'a.kvplan')]);
  studioB = await start_studio([join(B, 'b.kvplan')]);
  browser = await launch_chromium(studioA.home);
  [ctxA, pageA] = await open_page(studioA, join(A, 'a.kvplan'));
  [, pageB] = await open_page(studioB, join(B, 'b.kvplan'));
});

afterEach(async (ctx) => {
  await shot_if_failed(ctx, pageA, 'clipboard-a');
  await shot_if_failed(ctx, pageB, 'clipboard-b');
});

afterAll(async () => {
  try {
    await browser?.close();
  } finally {
    await stop_studio(studioA);
    await stop_studio(studioB);
  }
});

const canvas = (page: Page, lane: string) => page.getByTestId(`canvas-${lane}`);
const cards = (page: Page, lane: string) => canvas(page, lane).locator('.react-flow__node:not(:has([data-node-type="error_handler"]))');
const edges = (page: Page, lane: string) => canvas(page, lane).locator('.react-flow__edge');
const card = (page: Page, id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);

/** Moves the pointer onto a free point of the lane's canvas (a fraction of its box) and answers it. */
async function point_at(page: Page, lane: string, fx: number, fy: number): Promise<{ x: number; y: number }> {
  const box = (await canvas(page, lane).boundingBox())!;
  const p = { x: Math.round(box.x + box.width * fx), y: Math.round(box.y + box.height * fy) };
  await page.mouse.move(p.x - 5, p.y - 5);
  await page.mouse.move(p.x, p.y);
  return p;
}

/** The top-left corner of the cards a lane shows beyond `known`. */
async function new_cards_corner(page: Page, lane: string, known: Set<string>): Promise<{ x: number; y: number; ids: string[] }> {
  const found = await cards(page, lane).evaluateAll((els) => els.map((e) => ({ id: e.getAttribute('data-id')!, box: e.getBoundingClientRect() })).map(({ id, box }) => ({ id, x: box.x, y: box.y })));
  const fresh = found.filter((c) => !known.has(c.id));
  return { x: Math.min(...fresh.map((c) => c.x)), y: Math.min(...fresh.map((c) => c.y)), ids: fresh.map((c) => c.id) };
}

/** Ctrl+V with the pointer on the lane's canvas: the copy's three cards and two connections come,
 *  and no note (the target has what they name); a screenshot `shot`. */
async function paste_by_keys(page: Page, lane: string, shot: string): Promise<void> {
  await point_at(page, lane, 0.2, 0.4);
  await page.keyboard.press('Control+v');
  await expect.poll(() => cards(page, lane).count()).toBe(3);
  expect(await edges(page, lane).count()).toBe(2);
  expect(await page.getByTestId('paste-note').count()).toBe(0);
  await page.screenshot({ path: join(SHOTS, shot) });
}

/** "Paste here" of the context menu at a point of the lane's canvas. */
async function paste_here(page: Page, lane: string, fx: number): Promise<void> {
  const at = await point_at(page, lane, fx, 0.3);
  await page.mouse.click(at.x, at.y, { button: 'right' });
  await page.getByTestId('canvas-menu').getByRole('menuitem', { name: /Paste here/ }).click();
}

describe('copy and paste of nodes', () => {
  it('within a lane: at the pointer, with the connections between them, and one Undo takes the paste back', async () => {
    await card(pageA, 'write').waitFor();
    await standing_still(card(pageA, 'write'));
    await card(pageA, 'read').click();
    await card(pageA, 'big').click({ modifiers: ['Control'] });
    await card(pageA, 'write').click({ modifiers: ['Control'] });
    await expect.poll(() => canvas(pageA, 'lane_a').locator('.react-flow__node.selected').count()).toBe(3);
    await pageA.getByTestId('side-panel').waitFor();
    await standing_still(card(pageA, 'write'));
    await pageA.keyboard.press('Control+c');
    await expect.poll(() => log_text(pageA)).toContain('Copied 3 nodes and 2 connections.');
    const at = await point_at(pageA, 'lane_a', 0.1, 0.6);
    await pageA.keyboard.press('Control+v');
    await expect.poll(() => cards(pageA, 'lane_a').count()).toBe(6);
    expect(await edges(pageA, 'lane_a').count()).toBe(4);
    const corner = await new_cards_corner(pageA, 'lane_a', new Set(['read', 'big', 'write']));
    expect(Math.abs(corner.x - at.x)).toBeLessThan(3);
    expect(Math.abs(corner.y - at.y)).toBeLessThan(3);
    expect(await canvas(pageA, 'lane_a').locator('.react-flow__node.selected').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')).sort())).toEqual(corner.ids.sort());
    expect(await log_text(pageA)).toContain('Pasted 3 nodes and 2 connections into lane "Orders".');
    await pageA.screenshot({ path: join(SHOTS, 'clipboard-within-lane.png') });
    await pageA.getByTitle('Undo (Ctrl+Z)').click();
    await expect.poll(() => cards(pageA, 'lane_a').count()).toBe(3);
    expect(await edges(pageA, 'lane_a').count()).toBe(2);
  });

  it('into another lane: the copy runs and writes what the original writes', async () => {
    await paste_by_keys(pageA, 'lane_b', 'clipboard-other-lane.png');
    const log = await run_to_end(pageA);
    expect(log).toContain('Run completed');
    const original = readFileSync(join(A, 'out_a.csv'), 'utf8');
    expect(original.trim().split('\n')).toHaveLength(3);
    expect(readFileSync(join(A, 'out_b.csv'), 'utf8')).toBe(original);
  });

  it('into a lane that lacks the variable they name: the context menu pastes there, a note names it, and keys wait for it', async () => {
    await paste_here(pageA, 'lane_c', 0.3);
    const note = pageA.getByTestId('paste-note');
    await note.waitFor();
    expect(await note.getByTestId('paste-note-variable').innerText()).toContain('OUT');
    await pageA.screenshot({ path: join(SHOTS, 'clipboard-note.png') });
    // The pasted nodes are selected behind the note: the Delete key waits for the dialog to close.
    await pageA.keyboard.press('Delete');
    await pageA.keyboard.press('Control+d');
    await note.getByRole('button', { name: 'OK' }).click();
    expect(await cards(pageA, 'lane_c').count()).toBe(3);
    await pageA.getByTitle('Undo (Ctrl+Z)').click();
    await expect.poll(() => cards(pageA, 'lane_c').count()).toBe(0);
  });

  it('where the page may not read the clipboard, the menu pastes the copy made in the page and says so', async () => {
    await ctxA.clearPermissions();
    await paste_here(pageA, 'lane_c', 0.4);
    await expect.poll(() => cards(pageA, 'lane_c').count()).toBe(3);
    expect(await log_text(pageA)).toContain('The system clipboard is closed to this page: pasting what was copied in this page.');
    await pageA.getByTestId('paste-note').getByRole('button', { name: 'OK' }).click();
  });

  it('into another studio\'s project through the system clipboard: its run writes the same rows', async () => {
    await paste_by_keys(pageB, 'lane_x', 'clipboard-other-studio.png');
    expect(await run_to_end(pageB)).toContain('Run completed');
    expect(readFileSync(join(B, 'out_c.csv'), 'utf8')).toBe(readFileSync(join(A, 'out_a.csv'), 'utf8'));
  });

  it('a text that is no project is refused there, and nothing changes', async () => {
    await pageB.evaluate(() => navigator.clipboard.writeText('id,amount\n1,2\n'));
    await point_at(pageB, 'lane_x', 0.6, 0.4);
    await pageB.keyboard.press('Control+v');
    await expect.poll(() => log_text(pageB)).toContain('Paste refused: the clipboard text is not a Kestrel project text (it is not JSON).');
    expect(await cards(pageB, 'lane_x').count()).toBe(3);
  });
});
