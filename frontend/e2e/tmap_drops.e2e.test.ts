// The TMap mapper's drop targets against kestrel-studio --no-window: while a field or a transform is
// dragged, the one target under the pointer is highlighted (an output field, else its card), and the
// drop changes that target only; the join markers stand in the gutter, clear of the input cards.
// Drags are dispatched HTML5 drag events carrying one DataTransfer. Leaves screenshots of both
// highlights and of the joined inputs.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { JSHandle, Page } from 'playwright-core';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS } from './shots';

const WORK = join(tmpdir(), `kestrel-tmap-drops-e2e-${process.pid}`);
const PROJECT = join(WORK, 'drops.kvplan');

const field = (name: string, type: string, expression = '') => ({ id: 'f_' + name, name, type, expression });
const tmap = {
  inputs: [
    { id: 'input_main', label: 'main', isMain: true, joinType: 'none', fields: [field('order_id', 'integer'), field('customer', 'string')] },
    { id: 'input_cust', label: 'custs', isMain: false, joinType: 'left', fields: [field('id', 'string'), field('city', 'string')],
      joinPairs: [{ id: 'jp_1', srcColor: '#4a9eff', srcInputId: 'input_main', srcFields: [{ id: 'jf_1', field: 'customer', fn: '' }],
        dstFields: [{ id: 'jf_2', field: 'id', fn: '' }], combineExpr: '', dstCombineExpr: '' }] },
  ],
  outputs: [
    { id: 'output_main', label: 'main_out', color: '#3ddc84', filter: '',
      fields: [field('order_id', 'integer', 'main.order_id'), field('total', 'integer', 'main.order_id * 2')] },
    { id: 'output_rejected', label: 'rejected', color: '#ff5f57', filter: '', fields: [] },
  ],
  connections: [],
  transforms: [{ id: 'transform_1', label: 'transf_a', mode: 'inline', inputs: [], expression: 'upper(main.customer)', outputName: 'shout', outputType: 'string' }],
};

let designer: Designer | undefined;
let page: Page;

beforeAll(async () => {
  mkdirSync(WORK, { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_t', label: 'Drops', userFunctions: [], variables: [],
        lanes: [{ id: 'lane_a', label: 'Orders', color: '#185FA5', order: 0, collapsed: false, height: 300, variables: [], resources: [], transactions: [] }] },
      nodes: [{ id: 'map', type: 'tmapNode', position: { x: 200, y: 40 }, data: { type: 'tmap', label: 'map', laneId: 'lane_a', status: 'idle', props: {}, config: { enabled: 'true', tmap } } }],
      edges: [],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  designer = await open_designer([PROJECT]);
  page = designer.page;
  await page.getByTitle('New, open, save').click();
  await page.getByRole('menuitem', { name: /^Open/ }).click();
  await page.locator('.react-flow__node[data-id="map"]').dblclick();
  await page.getByTestId('tmap-editor').waitFor({ timeout: 15_000 });
});

afterAll(async () => {
  await close_designer(designer);
  rmSync(WORK, { recursive: true, force: true });
});

const row = (name: string) => `[data-testid="tmap-out-output_main-${name}"]`;
const card = '[data-testid="tmap-output-output_main"]';
const targets = () => page.locator('.is-drop-target').evaluateAll((els) => els.map((e) => e.getAttribute('data-testid')));
const expressions = () => page.locator(`${card} [aria-label="Output field name"]`)
  .evaluateAll((els) => els.map((e) => `${(e as HTMLInputElement).value}=${e.getAttribute('title')}`));

async function start(from: string): Promise<JSHandle<DataTransfer>> {
  const dataTransfer = await page.evaluateHandle(() => new DataTransfer());
  await page.dispatchEvent(from, 'dragstart', { dataTransfer });
  return dataTransfer;
}
const over = (dataTransfer: JSHandle<DataTransfer>, to: string) => page.dispatchEvent(to, 'dragover', { dataTransfer });
async function drop(dataTransfer: JSHandle<DataTransfer>, from: string, to: string) {
  await page.dispatchEvent(to, 'drop', { dataTransfer });
  await page.dispatchEvent(from, 'dragend', { dataTransfer });
}

describe('TMap mapper drops', () => {
  it('highlight the one target under the pointer and change only that target', async () => {
    const from = '[data-h="in:input_main:customer"]';
    const drag = await start(from);
    await over(drag, row('order_id'));
    await expect.poll(targets).toEqual(['tmap-out-output_main-order_id']);
    const hint = (await page.getByText("drop: replaces this field's expression").boundingBox())!;
    const box = (await page.locator(card).boundingBox())!;
    expect(hint.x + hint.width, 'the hint stays inside the card').toBeLessThanOrEqual(box.x + box.width);
    await page.screenshot({ path: join(SHOTS, 'tmap-drop-on-field.png') });
    // Moving on to the card's routing filter leaves the field: the card is the target now.
    await over(drag, `${card} .tm-filter`);
    await expect.poll(targets).toEqual(['tmap-output-output_main']);
    await page.getByText('drop: new field').waitFor();
    await page.screenshot({ path: join(SHOTS, 'tmap-drop-on-card.png') });
    await drop(drag, from, `${card} .tm-filter`);
    await expect.poll(expressions).toEqual(['order_id=main.order_id', 'total=main.order_id * 2', 'customer=main.customer']);
    expect(await targets()).toEqual([]);

    // Outside every target nothing is highlighted.
    const again = await start(from);
    await over(again, row('total'));
    await expect.poll(targets).toEqual(['tmap-out-output_main-total']);
    await over(again, '[data-testid="tmap-inputs"]');
    await expect.poll(targets).toEqual([]);
    await page.dispatchEvent(from, 'dragend', { dataTransfer: again });

    // A transform dropped on a field replaces that field's expression and no other.
    const transform = '[data-h="tout:transform_1"]';
    const moved = await start(transform);
    await over(moved, row('total'));
    await expect.poll(targets).toEqual(['tmap-out-output_main-total']);
    await drop(moved, transform, row('total'));
    await expect.poll(expressions).toEqual(['order_id=main.order_id', 'total=shout', 'customer=main.customer']);
    expect(await targets()).toEqual([]);
  });

  it('draw the join marker in the gutter, clear of the input cards', async () => {
    const marks = page.locator('[data-testid="tmap-lines"] text.tm-mark');
    await expect.poll(() => marks.allTextContents()).toEqual(['=']);
    const mark = (await marks.first().boundingBox())!;
    const cards = await page.locator('[data-testid="tmap-inputs"] .tm-card').evaluateAll((els) =>
      els.map((e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; }));
    expect(cards).toHaveLength(2);
    // Clear of the cards' coloured edge by a few pixels, and inside the mapper, not cut at its edge.
    for (const c of cards) expect(c.left - (mark.x + mark.width), JSON.stringify({ mark, card: c })).toBeGreaterThanOrEqual(4);
    const mapper = (await page.locator('.tm-mapper').boundingBox())!;
    expect(mark.x).toBeGreaterThanOrEqual(mapper.x);
    const left = Math.max(0, Math.min(...cards.map((c) => c.left)) - 60);
    const top = Math.min(...cards.map((c) => c.top)) - 10;
    await page.screenshot({ path: join(SHOTS, 'tmap-join-marker.png'),
      clip: { x: left, y: top, width: Math.max(...cards.map((c) => c.right)) - left + 10, height: Math.max(...cards.map((c) => c.bottom)) - top + 10 } });
  });
});
