// Special canvas cards, the stored Bridge In card's own window, the canvas's view when the side panel
// narrows it, and the designer's key chords pressed as real keys, against kestrel-studio --no-window.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS } from './shots';
import { next_frame, page_pause } from './page_state';

const WORK = join(tmpdir(), `kestrel-cards-e2e-${process.pid}`);
const PLAN = join(WORK, 'cards.kvplan');
const SAVED_AS = join(WORK, 'saved_as.kvplan');

let designer: Designer | undefined;
let page: Page;

function node(id: string, component: string, type: string, laneId: string, x: number, y: number, props: Record<string, string> = {}, config: Record<string, unknown> = {}) {
  return { id, type: component, position: { x, y }, data: { type, label: id, laneId, status: 'idle', props, config: { enabled: 'true', displayName: '', ...config } } };
}
const lane = (id: string, label: string, color: string, order: number, height: number) =>
  ({ id, label, color, order, collapsed: false, height, variables: [], resources: [], transactions: [] });

beforeAll(async () => {
  mkdirSync(WORK, { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  const conditions = [{ id: 'c_big', label: 'big', color: '#3ddc84', mode: 'builder' }, { id: 'c_code', label: 'coded', mode: 'code', code: 'amount > 1' }];
  writeFileSync(PLAN, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_cards', label: 'Cards pool', userFunctions: [], variables: [], lanes: [lane('lane_a', 'Cards', '#185FA5', 0, 320), lane('lane_b', 'Wide', '#993C1D', 1, 200)] },
      nodes: [
        node('flt', 'filterNode', 'filter', 'lane_a', 0, 0, {}, { filter: { conditions, execMode: 'parallel' } }),
        node('uni', 'union', 'union', 'lane_a', 260, 0),
        node('jn', 'joinNode', 'join', 'lane_a', 520, 0, { join_type: 'semi' }),
        node('ser', 'jsonSerializerNode', 'json_serializer', 'lane_a', 780, 0, { outputField: 'doc' }),
        node('whr', 'webhookReceiverNode', 'webhook_receiver', 'lane_a', 0, 200, { port: '9200', hmacSecret: '${HOOK}' }),
        node('error_handler_lane_a', 'errorHandlerNode', 'error_handler', 'lane_a', 260, 200, { rules: '[{"id":"r1","action":"retry"},{"id":"r2"}]' }),
        node('bin', 'bridgeInNode', 'bridge_in', 'lane_a', 520, 200, { channelId: '', waitTimeoutSec: '30' }),
        node('src', 'flowNode', 'source_file', 'lane_b', 0, 40, { path: join(WORK, 'in.csv'), format: 'csv' }),
        node('dst', 'flowNode', 'sink_file', 'lane_b', 1200, 40, { path: join(WORK, 'out.csv'), format: 'csv' }),
      ],
      edges: [{ id: 'e_src_dst', source: 'src', sourceHandle: 'output', target: 'dst', targetHandle: 'input' }],
    },
    environments: { active: '', profiles: {} },
    history: [],
  }));
  // Scripted answers in the order asked: Ctrl+O's file, Ctrl+Shift+S's file.
  designer = await open_designer([PLAN, SAVED_AS]);
  page = designer.page;
});

afterAll(async () => {
  await close_designer(designer);
  rmSync(WORK, { recursive: true, force: true });
});

async function waitLog(pattern: RegExp, timeout = 15_000) {
  await page.waitForFunction((src) => new RegExp(src).test(document.querySelector('[data-testid="log-list"]')?.textContent ?? ''), pattern.source, { timeout });
}
const card = (id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);
/** Handle id → its top offset in % of the card, as drawn. */
const handleTops = (id: string, kind: 'source' | 'target') => card(id).locator(`.react-flow__handle.${kind}`).evaluateAll((els) =>
  Object.fromEntries(els.map((e) => [e.getAttribute('data-handleid'), parseFloat((e as HTMLElement).style.top)])));
const nodeCount = () => page.locator('.react-flow__node').count();
/** The tests below press keys on the page, not in a field. */
const focusPage = () => page.locator('.palette__title').click();

describe('special cards', () => {
  it('Ctrl+O opens a project whose special cards place their handles and lines from their settings', async () => {
    await focusPage();
    await page.keyboard.press('Control+o');
    await waitLog(/Project opened: .*cards\.kvplan/);
    await card('flt').waitFor();
    expect(await handleTops('flt', 'source')).toEqual({ c_big: 12, c_code: 48, reject: 84 });
    expect(await card('flt').innerText()).toMatch(/#1 big ⊞[\s\S]*#2 coded λ[\s\S]*#3 reject/);
    expect(await card('uni').innerText()).toContain('1 flow → 1 output');
    const semi = card('jn').getByText('SEMI join');
    expect(await semi.evaluate((e) => getComputedStyle(e).color)).toBe('rgb(34, 197, 94)');
    expect(await handleTops('jn', 'target')).toEqual({ input_left: 22, input_right: 78 });
    expect(await card('ser').innerText()).toContain('→ doc');
    expect(await card('whr').innerText()).toMatch(/RECV[\s\S]*:9200\/webhook[\s\S]*HMAC verified[\s\S]*buffer max 1000/);
    expect(await card('whr').locator('.react-flow__handle.target').count()).toBe(0);
    const handler = card('error_handler_lane_a');
    expect(await handler.innerText()).toContain('always active · 2 rules');
    expect(await handler.getByTitle('Fixed node of the lane — cannot be deleted').count()).toBe(1);
    expect(await handler.locator('.react-flow__handle.target').count()).toBe(0);
    expect(await handler.locator('.react-flow__handle.source').getAttribute('title')).toBe('error_out — connect a Filter for recovery');
    // Its issue badge (a rule with a retired action) sits at the bottom left, where other cards have it top left.
    const at = async (id: string) => {
      const c = (await card(id).boundingBox())!;
      await card(id).getByTestId('issue-badge').waitFor();
      const b = (await card(id).getByTestId('issue-badge').boundingBox())!;
      return [b.x < c.x + c.width / 2 ? 'left' : 'right', b.y + b.height / 2 > c.y + c.height / 2 ? 'bottom' : 'top'];
    };
    expect(await at('error_handler_lane_a')).toEqual(['left', 'bottom']);
    expect(await at('whr')).toEqual(['left', 'top']);
    expect(await card('bin').innerText()).toMatch(/IN[\s\S]*not linked[\s\S]*← +⏱ 30s/);
    await page.screenshot({ path: join(SHOTS, 'cards-special.png') });
  });

  it('a side panel that narrows the canvas keeps its zoom and the selected right-most card in view', async () => {
    const inView = async () => {
      const lanes = (await page.getByTestId('canvas-lane_b').boundingBox())!;
      const out = (await card('dst').boundingBox())!;
      return out.x >= lanes.x && out.x + out.width <= lanes.x + lanes.width;
    };
    const zoom = () => page.getByTestId('canvas-lane_b').locator('.react-flow__viewport').evaluate((e) => (e as HTMLElement).style.transform.replace(/.*scale/, ''));
    expect(await inView()).toBe(true);
    const before = await zoom();
    await card('dst').click();
    await page.getByRole('tab', { name: 'Node' }).or(page.getByRole('button', { name: 'Node', exact: true })).first().waitFor();
    await expect.poll(inView).toBe(true);
    await expect.poll(zoom).toBe(before);
    await page.screenshot({ path: join(SHOTS, 'cards-refit-side-panel.png') });
  });

  it('the stored Bridge In card opens its own window; its Schema output tab declares fields; Escape closes it', async () => {
    await card('bin').dblclick();
    const win = page.getByTestId('node-window');
    expect(await win.getByTestId('node-window-title').innerText()).toBe('Bridge In');
    expect(await win.getByRole('tab').allInnerTexts()).toEqual(['Configuration', 'Schema output', 'General', 'Advanced']);
    await win.getByRole('tab', { name: 'Schema output' }).click();
    await win.getByText('No field defined — add the fields that BridgeIn will emit').waitFor();
    await win.getByTestId('bridge-in-add-field').click();
    await win.getByLabel('Field name').fill('order_id');
    await win.getByLabel('Type').selectOption('integer');
    expect(await win.getByRole('tab', { name: /Schema output/ }).innerText()).toMatch(/Schema output\s*1/);
    await page.screenshot({ path: join(SHOTS, 'cards-bridge-in-schema.png') });
    await page.keyboard.press('Escape');
    await expect.poll(() => win.count()).toBe(0);
    await expect.poll(() => card('bin').locator('.card__bridge-fields').innerText()).toBe('1');
  });
});

describe('key chords', () => {
  it('Escape closes the project menu', async () => {
    await page.getByTitle('New, open, save').click();
    await page.getByRole('menu').waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('menu').count()).toBe(0);
  });

  it('Delete removes the selected edge and the selected node; Ctrl+Z in a field is the field\'s; Ctrl+Z and Ctrl+Shift+Z undo and redo', async () => {
    const nodes = await nodeCount();
    // The history makes a step of changes 350 ms apart: pauses on the page's clock keep each
    // change below a step of its own.
    await page_pause(page, 500);
    await page.locator('.react-flow__edge[data-id="e_src_dst"]').click();
    await page.keyboard.press('Delete');
    await expect.poll(() => page.locator('.react-flow__edge').count()).toBe(0);
    await card('uni').click();
    await page.keyboard.press('Delete');
    await expect.poll(nodeCount).toBe(nodes - 1);
    await page_pause(page, 500);
    const pool = page.getByLabel('Pool name');
    await pool.click();
    // The page's Undo would act on the key at once: the next frame shows whether it did.
    await page.keyboard.press('Control+z');
    await next_frame(page);
    expect(await nodeCount()).toBe(nodes - 1);
    await focusPage();
    await page.keyboard.press('Control+z');
    await expect.poll(nodeCount).toBe(nodes);
    await page.keyboard.press('Control+Shift+z');
    await expect.poll(nodeCount).toBe(nodes - 1);
  });

  it('Ctrl+Shift+S saves as through the scripted dialog; Ctrl+N then starts a new project', async () => {
    await focusPage();
    await page.keyboard.press('Control+Shift+s');
    await waitLog(/Project saved: .*saved_as\.kvplan/);
    await expect.poll(() => page.title()).toBe('Kestrel Studio — saved_as');
    await page.keyboard.press('Control+n');
    await expect.poll(() => page.getByLabel('Pool name').inputValue()).not.toBe('Cards pool');
    await expect.poll(() => card('flt').count()).toBe(0);
  });
});
