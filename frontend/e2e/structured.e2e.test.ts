// The structured editors against kestrel-studio --no-window: a TMap lookup made by dragging a flow
// onto the card, joined and keyed, fields mapped onto an output; the parser and serializer editors.
// Mapper drags are dispatched HTML5 drag events carrying one DataTransfer. Leaves screenshots of the
// mapper with its lookup, the join dialog and the other editors.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Locator, Page } from 'playwright-core';
import { open_designer, stop_studio, type Studio } from './studio_process';
import { SHOTS } from './shots';
import { drag_between, edges_between } from './plan_builders';

const WORK = join(tmpdir(), `kestrel-structured-e2e-${process.pid}`);
const PROJECT = join(WORK, 'structured.kvplan');

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;

const fields = (...names: [string, string][]) => names.map(([name, type]) => ({ id: name, name, type }));
const node = (id: string, type: string, x: number, props: Record<string, string>, config: Record<string, unknown> = {}, y = 40) =>
  ({ id, type: type === 'tmap' ? 'tmapNode' : 'flowNode', position: { x, y }, data: { type, label: id, laneId: 'lane_a', status: 'idle', props, config: { enabled: 'true', ...config } } });

beforeAll(async () => {
  mkdirSync(WORK, { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  const tmap = {
    inputs: [
      { id: 'input_main', label: 'Orders file', isMain: true, joinType: 'none', fields: fields(['order_id', 'integer'], ['customer_id', 'string'], ['amount', 'decimal']) },
    ],
    outputs: [
      { id: 'output_main', label: 'main_out', color: '#3ddc84', filter: '', fields: [] },
      { id: 'output_rejected', label: 'rejected', color: '#ff5f57', filter: '', fields: [] },
    ],
    connections: [], transforms: [],
  };
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_s', label: 'Structured', userFunctions: [], variables: [],
        lanes: [{ id: 'lane_a', label: 'Orders', color: '#185FA5', order: 0, collapsed: false, height: 640, variables: [], resources: [], transactions: [] }] },
      nodes: [node('orders', 'source_file', 20, { format: 'csv' }), node('custs', 'source_file', 20, { format: 'csv', outputSchema: JSON.stringify(fields(['id', 'string'], ['name', 'string'], ['city', 'string'])) }, { displayName: 'customers', shortLabel: 'customers' }, 160), node('map', 'tmap', 320, {}, { tmap }),
        node('tlog', 'log', 620, {}, {}, 40),
        node('docs', 'source_file', 20, { format: 'csv', outputSchema: JSON.stringify([{ id: 'content', name: 'content', type: 'string' }]) }, {}, 330),
        node('xp', 'xml_parser', 320, {}, {}, 330), node('logit', 'log', 620, {}, {}, 330),
        node('rows', 'source_file', 20, { format: 'csv', outputSchema: JSON.stringify([{ id: 'id', name: 'id', type: 'integer' }, { id: 'name', name: 'name', type: 'string' }]) }, {}, 480),
        node('js', 'json_serializer', 320, {}, {}, 480), node('xs', 'xml_serializer', 620, {}, {}, 480)],
      edges: [
        { id: 'e1', source: 'orders', sourceHandle: 'output', target: 'map', targetHandle: 'input_main' },
        { id: 'e2b', source: 'map', sourceHandle: 'output_main', target: 'tlog', targetHandle: 'input' },
        { id: 'e3', source: 'docs', sourceHandle: 'output', target: 'xp', targetHandle: 'input' },
        { id: 'e4', source: 'rows', sourceHandle: 'output', target: 'js', targetHandle: 'input' },
        { id: 'e5', source: 'rows', sourceHandle: 'output', target: 'xs', targetHandle: 'input' },
      ],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  ({ studio, browser, page } = await open_designer([PROJECT, true]));
  await page.getByTitle('New, open, save').click();
  await page.getByRole('menuitem', { name: /^Open/ }).click();
  await page.locator('.react-flow__node[data-id="map"]').waitFor({ timeout: 15_000 });
});

afterAll(async () => {
  await browser?.close();
  await stop_studio(studio);
});

/** An HTML5 drag from one element to another through dispatched events sharing one DataTransfer. */
async function drag(from: string, to: string) {
  const dataTransfer = await page.evaluateHandle(() => new DataTransfer());
  await page.dispatchEvent(from, 'dragstart', { dataTransfer });
  await page.dispatchEvent(to, 'dragenter', { dataTransfer });
  await page.dispatchEvent(to, 'dragover', { dataTransfer });
  await page.dispatchEvent(to, 'drop', { dataTransfer });
  await page.dispatchEvent(from, 'dragend', { dataTransfer });
}
const ed = () => page.getByTestId('tmap-editor');
/** Connects card `from`'s first exit to `entry` of card `to` and waits until the canvas draws it. */
async function connect(from: string, entry: Locator, to: string) {
  const before = await edges_between(page, from, to).count();
  await drag_between(page, page.locator(`.react-flow__node[data-id="${from}"] .react-flow__handle.source`).first(), entry);
  await expect.poll(() => edges_between(page, from, to).count()).toBe(before + 1);
}

describe('TMap mapper', () => {
  it('a flow dragged onto the TMap becomes a lookup; joined by drag, keyed in the join dialog, mapped, its output schema reaches the next node', async () => {
    await page.locator('.react-flow__node[data-id="map"]').dblclick();
    await ed().waitFor();
    await expect(ed().getByText('rows with no match from the join').count()).resolves.toBe(1);
    await page.keyboard.press('Escape');
    await ed().waitFor({ state: 'detached' });
    await connect('custs', page.locator('.react-flow__node[data-id="map"] .react-flow__handle[data-handleid="input_new"]'), 'map');
    await page.locator('.react-flow__node[data-id="map"]').dblclick();
    const lookup = ed().locator('[data-testid^="tmap-input-input_"]:not([data-testid="tmap-input-input_main"])');
    await expect(lookup.getByLabel('Input label').inputValue()).resolves.toBe('customers');
    const cust = (await lookup.getAttribute('data-testid'))!.slice('tmap-input-'.length);
    await drag('[data-h="join:input_main:customer_id"]', `[data-h="join:${cust}:id"]`);
    await expect(lookup.getByTitle('Join conditions').innerText()).resolves.toBe('🔗 1');
    await expect(page.locator('[data-testid="tmap-lines"] text').textContent()).resolves.toBe('=');

    await lookup.getByTitle('Configure join').click();
    const dialog = page.getByTestId('join-dialog');
    await expect(dialog.getByText('Join — customers').count()).resolves.toBe(1);
    await expect(dialog.getByText('1 condition', { exact: true }).count()).resolves.toBe(1);
    await expect(dialog.getByLabel('Source flow').inputValue()).resolves.toBe('input_main');
    await dialog.getByTestId('jd-part-dst-0').getByTitle('Key function').click();
    await dialog.getByTestId('jd-part-dst-0').getByLabel('Key function').selectOption('upper');
    await dialog.getByTestId('jd-part-dst-0').getByText('upper(id)').waitFor();
    await dialog.getByTitle('Add field for composite key (multiple combined fields = a single condition)').click();
    await dialog.getByTestId('jd-part-src-1').getByLabel('Source field').selectOption('order_id');
    await expect(dialog.getByLabel('Combination').inputValue()).resolves.toBe('$0 + "-" + $1');
    await expect.poll(() => page.locator('[data-testid="tmap-lines"] text').allTextContents()).toEqual(['1', '2']);
    await page.screenshot({ path: join(SHOTS, 'tmap-join-dialog.png') });
    await dialog.getByRole('button', { name: 'Apply' }).click();
    await dialog.waitFor({ state: 'detached' });
    // Escape closes the join dialog alone; the mapper stays open
    await lookup.getByTitle('Configure join').click();
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await expect(ed().isVisible()).resolves.toBe(true);
    await expect(lookup.getByTitle('Join conditions').innerText()).resolves.toBe('🔗 1');

    await drag('[data-h="in:input_main:order_id"]', '[data-testid="tmap-output-output_main"]');
    await drag(`[data-h="in:${cust}:name"]`, '[data-testid="tmap-output-output_main"]');
    await drag('[data-h="in:input_main:amount"]', '[data-testid="tmap-transforms"]');
    const out = page.getByTestId('tmap-output-output_main');
    await out.getByText('2 fields').waitFor();
    expect(await out.getByLabel('Output field name').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value))).toEqual(['order_id', 'name']);
    await expect(page.getByTestId('tmap-transforms').getByLabel('Expression').inputValue()).resolves.toBe('"Orders file".amount');
    await expect.poll(() => page.locator('[data-testid="tmap-lines"] path').count()).toBe(5);
    await page.screenshot({ path: join(SHOTS, 'tmap-mapper-lookup.png') });
    await page.keyboard.press('Escape');
    await ed().waitFor({ state: 'detached' });
    const card = page.locator('.react-flow__node[data-id="map"]');
    expect(await card.locator('.card__line').allInnerTexts()).toEqual(['2 in · 2 out', '▶ Orders file', '◆ customers · left', 'main_out · 2 fields', 'rejected · 0 fields']);
    await card.screenshot({ path: join(SHOTS, 'tmap-card.png') });

    await page.locator('.react-flow__node[data-id="tlog"]').dblclick();
    for (const chip of ['{order_id}', '{name}']) await page.getByTestId('node-window').getByText(chip, { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('node-window').waitFor({ state: 'detached' });
  });
});

describe('XML parser editor', () => {
  it('a pasted sample gives a repeating flow whose fields reach the node connected to it', async () => {
    await page.locator('.react-flow__node[data-id="xp"]').dblclick();
    const pe = page.getByTestId('parser-editor');
    await pe.getByLabel('Sample').fill('<orders><order id="1"><sku>A</sku></order><order id="2"><sku>B</sku></order></orders>');
    await pe.getByRole('button', { name: 'Parse XML and generate flows' }).click();
    await expect(pe.getByTestId('parse-status').innerText()).resolves.toBe('✓ 4 nodes · 1 flows');
    const flow = pe.getByTestId('flow-order');
    expect(await flow.getByLabel('XPath').evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value))).toEqual(['/orders/order[*]/@id', '/orders/order[*]/sku']);
    await expect(flow.getByLabel('Type').first().inputValue()).resolves.toBe('integer');
    await pe.getByText('selected: order').waitFor();
    await pe.getByTestId('tree-node-/orders/order[*]/sku').getByTitle('Remove from "order"').click();
    await pe.getByTestId('tree-node-/orders/order[*]/sku').getByTitle('Add to "order"').click();
    await page.screenshot({ path: join(SHOTS, 'xml-parser-editor.png') });
    await pe.getByRole('button', { name: 'Done' }).click();
    await connect('xp', page.locator('.react-flow__node[data-id="logit"] .react-flow__handle.target').first(), 'logit');
    await page.locator('.react-flow__node[data-id="logit"]').dblclick();
    await page.screenshot({ path: join(SHOTS, 'xml-parser-flow.png') });
    for (const chip of ['{id}', '{sku}']) await page.getByTestId('node-window').getByText(chip, { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('node-window').waitFor({ state: 'detached' });
  });
});

describe('serializer editors', () => {
  it('fields dragged onto the JSON tree give the copied JSON structure', async () => {
    await page.evaluate(() => {
      (window as unknown as { copied: string }).copied = '';
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t: string) => { (window as unknown as { copied: string }).copied = t; } } });
    });
    await page.locator('.react-flow__node[data-id="js"]').dblclick();
    const se = page.getByTestId('serializer-editor');
    await drag('[data-field="id"]', '[data-testid="ser-tree"]');
    await drag('[data-field="name"]', '[data-testid="ser-tree"]');
    await drag('[data-field="name"]', '[data-testid="tree-id"]');
    await expect(se.getByTestId('tree-id').innerText()).resolves.toContain('id + " " + name');
    await se.getByTitle('Copy JSON structure').click();
    await expect.poll(() => page.evaluate(() => (window as unknown as { copied: string }).copied)).toBe('{\n  "id": "",\n  "name": ""\n}');
    await page.screenshot({ path: join(SHOTS, 'json-serializer-tree.png') });
    await page.keyboard.press('Escape');
    await se.waitFor({ state: 'detached' });
  });

  it('fields dragged onto the XML tree show in the structure preview', async () => {
    await page.locator('.react-flow__node[data-id="xs"]').dblclick();
    const se = page.getByTestId('serializer-editor');
    await se.getByTestId('ser-tree').locator('h4').getByRole('button', { name: '+elm' }).click();
    await drag('[data-field="id"]', '[data-testid="ser-tree"]');
    await se.getByTitle('XML preview').click();
    await expect(se.getByTestId('xml-preview').innerText()).resolves.toBe(
      '<?xml version="1.0" encoding="UTF-8"?>\n<record>\n  <elem>…</elem>\n  <id>{id}</id>\n</record>');
    await page.screenshot({ path: join(SHOTS, 'xml-serializer-preview.png') });

    // the editor leads to the node window, whose panel sets the declared encoding the preview shows
    await se.getByRole('button', { name: '⚙ Node window' }).click();
    const win = page.getByTestId('node-window');
    await win.getByTestId('prop-encoding').locator('button').first().click();
    await win.getByRole('option', { name: 'UTF-16' }).click();
    await page.screenshot({ path: join(SHOTS, 'xml-serializer-node-window.png') });
    await page.keyboard.press('Escape');
    await win.waitFor({ state: 'detached' });
    await page.locator('.react-flow__node[data-id="xs"]').dblclick();
    await se.getByTitle('XML preview').click();
    await expect(se.getByTestId('xml-preview').innerText()).resolves.toMatch(/^<\?xml version="1.0" encoding="UTF-16"\?>/);
    await page.keyboard.press('Escape');
    await se.waitFor({ state: 'detached' });
  });
});
