// A Filter whose middle condition is deleted keeps every other condition's edges and Undo brings
// the condition and its edge back; a File Input whose path names a shared variable set by the
// active profile is detected and previewed from the file the run reads; opening and closing the
// Properties panel keeps the zoom, shows the selected card, and lets a double click on a card at
// the right edge open its editor; closing a Filter editor with a typed KXEL condition raises no
// page error; at 1280 px the top bar ends inside the window. Against kestrel-studio --no-window.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';
import { next_frame, page_pause, save_over, standing_still } from './page_state';

const WORK = join(tmpdir(), `kestrel-routes-views-e2e-${process.pid}`);
const PROJECT = join(WORK, 'routes.kvplan');
const INPUT = join(WORK, 'in.csv');

let d: Designer | undefined;
let page: Page;
const problems: string[] = [];

function node(id: string, type: string, laneId: string, x: number, y: number, props: Record<string, string>, config: Record<string, unknown> = {}) {
  return { id, type: type === 'filter' ? 'filterNode' : 'flowNode', position: { x, y }, data: { type, label: id, laneId, status: 'idle', props, config: { enabled: 'true', displayName: '', ...config } } };
}
const lane = (id: string, label: string, order: number, height: number) => ({ id, label, color: '#185FA5', order, collapsed: false, height, variables: [], resources: [], transactions: [] });
const edge = (s: string, sh: string, t: string) => ({ id: `e_${s}_${sh}_${t}`, source: s, sourceHandle: sh, target: t, targetHandle: 'input' });
const condition = (id: string, label: string, value: string) =>
  ({ id, label, color: '#4a9eff', mode: 'visual', clauses: [{ id: `c_${id}`, field: 'city', operator: '==', value, logic: 'AND' }] });

beforeAll(async () => {
  fresh_work_folder(WORK);
  writeFileSync(INPUT, 'id,city\n1,Roma\n2,Bari\n3,Pisa\n');
  writeFileSync(join(WORK, 'orders_eu.csv'), 'order_id,total\n10,5.5\n11,7\n');
  const conditions = [condition('cond_a', 'A', 'Roma'), condition('cond_b', 'B', 'Bari'), condition('cond_c', 'C', 'Pisa')];
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: {
        id: 'pool_t', label: 'Routes', userFunctions: [],
        variables: [{ id: 'var_1', name: 'REGION', type: 'string', value: 'xx', scope: 'pool' }],
        lanes: [lane('lane_a', 'Routes', 0, 260), lane('lane_b', 'Paths', 1, 150), lane('lane_c', 'Wide', 2, 170)],
      },
      nodes: [
        node('read', 'source_file', 'lane_a', 0, 60, { path: INPUT, format: 'csv' }),
        node('route', 'filter', 'lane_a', 260, 40, {}, { filter: { conditions } }),
        node('a', 'sink_file', 'lane_a', 560, 0, { path: join(WORK, 'a.csv'), format: 'csv' }),
        node('b', 'sink_file', 'lane_a', 560, 140, { path: join(WORK, 'b.csv'), format: 'csv' }),
        node('orders', 'source_file', 'lane_b', 0, 20, { path: join(WORK, 'orders_${REGION}.csv'), format: 'csv' }),
        node('src', 'source_file', 'lane_c', 0, 40, { path: INPUT, format: 'csv' }),
        node('dst', 'sink_file', 'lane_c', 1200, 40, { path: join(WORK, 'out.csv'), format: 'csv' }),
      ],
      edges: [edge('read', 'output', 'route'), edge('route', 'cond_a', 'a'), edge('route', 'cond_b', 'b'), edge('src', 'output', 'dst')],
    },
    environments: { active: 'test', profiles: { test: { REGION: 'eu' } }, profileRefs: {} },
    history: [],
  }));
  d = await open_designer([PROJECT]);
  page = d.page;
  page.on('pageerror', (e) => problems.push(e.message));
  await page.getByTitle('New, open, save').click();
  await page.getByRole('menuitem', { name: /^Open/ }).click();
  await card('route').waitFor({ timeout: 15_000 });
});

afterEach((ctx) => shot_if_failed(ctx, page, 'routes-views'));

afterAll(async () => {
  await close_designer(d);
  rmSync(WORK, { recursive: true, force: true });
});

const card = (id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);
const win = () => page.getByTestId('node-window');
const shot = (name: string) => page.screenshot({ path: join(SHOTS, `routes-views-${name}.png`) });
async function done() {
  await win().getByRole('button', { name: 'Done' }).first().click();
  await win().waitFor({ state: 'detached' });
}
/** Saves over the opened project and answers the Filter's conditions and edges as stored. */
async function saved_routes(): Promise<{ conditions: string[]; edges: string[] }> {
  await page.locator('.palette__title').click();
  await save_over(page, PROJECT);
  const plan = JSON.parse(readFileSync(PROJECT, 'utf8')).plan;
  const route = plan.nodes.find((n: { id: string }) => n.id === 'route');
  return {
    conditions: route.data.config.filter.conditions.map((c: { label: string }) => c.label),
    edges: plan.edges.filter((e: { source: string }) => e.source === 'route').map((e: { sourceHandle: string; target: string }) => `${e.sourceHandle}->${e.target}`),
  };
}
/** The zoom of a lane's view and the box of a card against its lane's canvas. */
const zoom = (laneId: string) => page.getByTestId(`canvas-${laneId}`).locator('.react-flow__viewport')
  .evaluate((e) => Number(/scale\(([^)]+)\)/.exec((e as HTMLElement).style.transform)?.[1] ?? 'NaN'));
async function in_view(laneId: string, id: string): Promise<boolean> {
  const lanes = (await page.getByTestId(`canvas-${laneId}`).boundingBox())!;
  const c = (await card(id).boundingBox())!;
  return c.x >= lanes.x && c.x + c.width <= lanes.x + lanes.width;
}
const close_panel = async () => {
  await page.getByTitle('Close Properties panel').click();
  await page.getByTestId('side-panel').waitFor({ state: 'detached' });
};

describe('a Filter condition deleted', () => {
  it('takes its edge with it, leaves the others theirs, and Undo brings both back', async () => {
    await card('route').dblclick();
    await win().waitFor();
    await win().getByTestId('condition-1').getByTitle('Delete').click();
    await shot('filter-deleted-b');
    await done();
    expect(await saved_routes()).toEqual({ conditions: ['A', 'C'], edges: ['cond_a->a'] });
    // Undo is open once the deletion is a step of the history.
    await expect.poll(() => page.getByTitle('Undo (Ctrl+Z)').isEnabled()).toBe(true);
    await page.getByTitle('Undo (Ctrl+Z)').click();
    await expect.poll(() => card('route').innerText()).toMatch(/#1 A[\s\S]*#2 B[\s\S]*#3 C/);
    expect(await saved_routes()).toEqual({ conditions: ['A', 'B', 'C'], edges: ['cond_a->a', 'cond_b->b'] });
    await shot('filter-undone');
  });

  it('closing its editor with a typed KXEL condition raises no page error', async () => {
    await card('route').dblclick();
    await win().waitFor();
    await win().getByTestId('condition-0').getByTitle(/^KXEL expression/).click();
    const editor = win().getByTestId('condition-0').locator('.monaco-editor .view-lines');
    await editor.waitFor({ timeout: 20_000 });
    await editor.click();
    await page.keyboard.press('End');
    await page.keyboard.type(' && id > 0');
    await done();
    // Nothing is to happen: a while on the page's own clock lets the checks and clean-ups that
    // the closing put off run (and fail, if they do) however slow the page is.
    await page_pause(page, 1500);
    await next_frame(page);
    expect(problems).toEqual([]);
  });
});

describe('a File Input whose path names a variable the active profile sets', () => {
  it('detects its columns and previews its rows from the file the run reads', async () => {
    await card('orders').dblclick();
    await win().waitFor();
    await win().getByRole('tab', { name: 'Mapping', exact: true }).click();
    await win().getByTestId('detect').click();
    await expect.poll(() => win().getByTestId('file-schema').locator('tbody tr').count()).toBe(2);
    expect(await win().getByTestId('file-schema').locator('tbody code').allInnerTexts()).toEqual(['order_id', 'total']);
    expect(await win().innerText()).not.toContain('no variable with that name is set');
    await shot('path-variable-detected');
    await win().getByRole('tab', { name: 'Preview', exact: true }).click();
    await win().getByTestId('sample-file').click();
    await expect.poll(() => win().getByTestId('result-table').locator('tbody tr').count()).toBe(2);
    await shot('path-variable-preview');
    await done();
  });
});

describe('the Properties panel beside the canvas', () => {
  it('a double click on a card at the right edge opens its editor; closing it leaves the card beside the panel at the same zoom', async () => {
    if (await page.getByTestId('side-panel').count()) await close_panel();
    const before = await zoom('lane_c');
    expect(await in_view('lane_c', 'dst')).toBe(true);
    await card('dst').dblclick();
    await win().waitFor({ timeout: 5_000 });
    expect(await win().getByTestId('node-window-title').innerText()).toBe('File Output');
    await done();
    // The double click's first click opens the panel after the double click time, behind the
    // editor or after it closed.
    await page.getByTestId('side-panel').waitFor();
    await expect.poll(() => in_view('lane_c', 'dst')).toBe(true);
    await expect.poll(() => zoom('lane_c')).toBe(before);
    await shot('panel-after-double-click');
  });

  it('a click opens the panel and a close closes it, both at the user\'s zoom, the selected card in view', async () => {
    if (await page.getByTestId('side-panel').count()) await close_panel();
    const before = await zoom('lane_c');
    // Clicked where it shows: the view kept for the card at the right edge may leave part of it
    // beyond the canvas's left edge.
    const canvas = (await page.getByTestId('canvas-lane_c').boundingBox())!;
    const c = (await card('src').boundingBox())!;
    await card('src').click({ position: { x: Math.max(c.x, canvas.x) - c.x + 8, y: 8 } });
    await page.getByTestId('side-panel').waitFor();
    await expect.poll(() => in_view('lane_c', 'src')).toBe(true);
    // The zoom is to stay: a while on the page's clock for a refit to start, and the view at
    // rest, so that a refit late on a slow page is seen too.
    const view = page.getByTestId('canvas-lane_c').locator('.react-flow__viewport');
    await page_pause(page, 800);
    await standing_still(view);
    expect(await zoom('lane_c')).toBe(before);
    await shot('panel-opened-by-click');
    await close_panel();
    await page_pause(page, 500);
    await standing_still(view);
    expect(await zoom('lane_c')).toBe(before);
    expect(await in_view('lane_c', 'src')).toBe(true);
  });

  it('after an editor opened with the pencil closes, the card at the right edge is not behind the panel', async () => {
    if (await page.getByTestId('side-panel').count()) await close_panel();
    const canvas = (await page.getByTestId('canvas-lane_a').boundingBox())!;
    const c = (await card('a').boundingBox())!;
    // Where the panel will stand.
    expect(c.x + c.width).toBeGreaterThan(canvas.x + canvas.width - 360);
    const before = await zoom('lane_a');
    await card('a').getByTitle('Open editor').click();
    await win().waitFor();
    // The card's click opens the panel behind the editor after the double click time.
    await page.getByTestId('side-panel').waitFor();
    await done();
    await page.getByTestId('side-panel').waitFor();
    await expect.poll(() => in_view('lane_a', 'a')).toBe(true);
    await expect.poll(() => zoom('lane_a')).toBe(before);
    await shot('panel-after-pencil');
  });
});

describe('the top bar', () => {
  it('at 1280 px ends inside the window', async () => {
    await page.setViewportSize({ width: 1280, height: 900 });
    try {
      await expect.poll(() => page.evaluate(() => innerWidth)).toBe(1280);
      // The bar may lay itself out again after the resize.
      const place = page.getByTestId('toolbar').getByText('desktop', { exact: true });
      await expect.poll(async () => { const b = (await place.boundingBox())!; return b.x + b.width; }).toBeLessThanOrEqual(1280);
      await shot('toolbar-1280');
    } finally {
      await page.setViewportSize({ width: 1400, height: 900 });
    }
  });
});
