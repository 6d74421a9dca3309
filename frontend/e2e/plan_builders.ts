// Pieces of a project file for the end-to-end tests that run a plan: lanes, nodes with their
// panel values as texts, data edges, and opening the project through the Project menu (the
// scripted open dialog answers with the project's path), the Project menu's items, palette drops,
// and "Test connection" on resources.
import { readFileSync } from 'node:fs';
import type { Locator, Page } from 'playwright-core';
import { expect } from 'vitest';
import { next_frame, standing_still } from './page_state';

export function plan_node(id: string, type: string, laneId: string, x: number, props: Record<string, unknown>,
  config: Record<string, unknown> = {}) {
  const text = Object.fromEntries(Object.entries(props).map(([k, v]) => [k, String(v)]));
  return { id, type: 'flowNode', position: { x, y: 40 }, data: { type, label: id, laneId, status: 'idle', props: text, config: { enabled: 'true', displayName: '', ...config } } };
}

export function plan_lane(id: string, label: string, order: number, resources: unknown[] = []) {
  return { id, label, color: '#185FA5', order, collapsed: false, height: 170, variables: [], resources, transactions: [] };
}

export const plan_edge = (source: string, target: string, handle = 'output') =>
  ({ id: `e_${source}_${target}`, source, sourceHandle: handle, target, targetHandle: 'input' });

/** Opens the project the open dialog answers with and waits until node `node_id` is on its lane's
 * canvas (a lane far out of view draws its cards when it comes near the view). */
export async function open_project(page: Page, node_id: string): Promise<void> {
  await page.getByTitle('New, open, save').click();
  await page.getByRole('menuitem', { name: /^Open/ }).click();
  await page.locator(`.react-flow__node[data-id="${node_id}"]`).waitFor({ state: 'attached', timeout: 15_000 });
}

/** Chooses an item of the Project menu ("New", "Open…", "Save as…"). */
export async function project_menu(page: Page, item: string): Promise<void> {
  await page.getByTitle('New, open, save').click();
  await page.locator('[role=menu] button').filter({ has: page.locator(`span:text-is("${item}")`) }).click();
}

/** Drags a palette item onto a lane's canvas at (x, y) and answers the new node's id. */
export async function drop_node(page: Page, lane: Locator, type: string, x: number, y: number): Promise<string> {
  const nodes = page.locator(`.react-flow__node:has([data-node-type="${type}"])`);
  const before = await nodes.count();
  await page.locator(`[data-guide="palette:${type}"]`).dragTo(lane.locator('.react-flow__pane'), { targetPosition: { x, y } });
  await expect.poll(() => nodes.count()).toBe(before + 1);
  return (await nodes.last().getAttribute('data-id'))!;
}

/** Adds a DB Source to a lane through its "Add node to canvas" chip and answers the new node's id. */
export async function add_db_source(page: Page, lane: Locator): Promise<string> {
  await lane.getByTitle('Add node to canvas').click();
  await lane.getByRole('button', { name: 'Add as input' }).click();
  const nodes = page.locator('.react-flow__node:has([data-node-type="source_db"])');
  await nodes.waitFor();
  return (await nodes.getAttribute('data-id'))!;
}

/** Adds a resource from the lane's strip (its menu entry, then "Configure <label>") and fills its
 * editor, field by field in the order given, by the fields' labels; answers the open editor. */
export async function add_resource(page: Page, lane: Locator, entry: string, label: string, fields: [string, string][]): Promise<Locator> {
  await lane.getByRole('button', { name: 'Add resource' }).click();
  await page.getByRole('button', { name: entry }).click();
  await lane.getByTitle(`Configure ${label}`).click();
  const editor = page.getByTestId('resource-editor');
  await editor.waitFor();
  for (const [name, value] of fields) {
    const field = editor.locator('label.field').filter({ has: page.locator(`.field__label:text-is("${name}")`) });
    if (await field.locator('select').count()) await field.locator('select').selectOption(value);
    else await field.locator('input').fill(value);
  }
  return editor;
}

/** Chooses an option of a panel's choice list (by its test id) inside `scope`, the node window. */
export async function choose_option(scope: Locator, testId: string, option: string | RegExp): Promise<void> {
  await scope.getByTestId(testId).locator('button').first().click();
  await scope.getByTestId(testId).getByRole('option', { name: option }).first().click();
}

/** Closes the node window with Done and waits until it is gone. */
export async function close_node_window(page: Page): Promise<void> {
  const win = page.getByTestId('node-window');
  await win.getByRole('button', { name: 'Done' }).click();
  await win.waitFor({ state: 'detached' });
}

/** Draws a connection from handle `source` to handle `target` with the mouse, as a user does: once
 *  both cards rest (a card just dropped or a view still panning moves its handles), and following
 *  the target while the view pans near the canvas's edge, until the pointer rests on it. Waits for
 *  nothing after the release: the caller waits for what the drop causes. */
export async function drag_between(page: Page, source: Locator, target: Locator): Promise<void> {
  const card = (handle: Locator) => handle.locator('xpath=ancestor::*[contains(concat(" ", @class, " "), " react-flow__node ")][1]');
  await standing_still(card(source));
  await standing_still(card(target));
  const centre = async (l: Locator) => {
    const b = (await l.boundingBox())!;
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };
  const a = await centre(source);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  let b = await centre(target);
  await page.mouse.move(b.x, b.y, { steps: 8 });
  for (let i = 0; i < 12; i++) {
    await next_frame(page);
    const now = await centre(target);
    if (Math.abs(now.x - b.x) + Math.abs(now.y - b.y) < 0.5) break;
    b = now;
    await page.mouse.move(b.x, b.y, { steps: 2 });
  }
  await page.mouse.up();
}

/** The connections the canvas draws from card `from` to card `to`. */
export const edges_between = (page: Page, from: string, to: string) =>
  page.locator(`.react-flow__edge[aria-label="Edge from ${from} to ${to}"]`);

/** The handle of a card: a source (exit) or a target (entry) by its id. */
export const card_handle = (page: Page, id: string, kind: 'source' | 'target', handle: string) =>
  page.locator(`.react-flow__node[data-id="${id}"] .react-flow__handle.${kind}[data-handleid="${handle}"]`);

/** Drags an edge from a card's output handle to another card's input handle, as a user does, and
 *  waits until the canvas draws it. */
export async function drag_edge(page: Page, from: string, to: string, fromHandle = 'output', toHandle = 'input'): Promise<void> {
  const edges = edges_between(page, from, to);
  const before = await edges.count();
  await drag_between(page, card_handle(page, from, 'source', fromHandle), card_handle(page, to, 'target', toHandle));
  await expect.poll(() => edges.count()).toBe(before + 1);
}

/** Drags card `id` by (dx, dy), grabbed `grab` px below its top edge, and waits until it is drawn
 *  where it was moved. */
export async function move_card(page: Page, id: string, dx: number, dy: number, grab = 12): Promise<void> {
  const card = page.locator(`.react-flow__node[data-id="${id}"]`);
  await standing_still(card);
  const place = () => card.evaluate((e) => (e as HTMLElement).style.transform);
  const before = await place();
  const box = (await card.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + grab);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + dx, box.y + grab + dy, { steps: 8 });
  await page.mouse.up();
  await expect.poll(place).not.toBe(before);
}

/** The run log's text and a node card's statistics line ("↓ 3 ↑ 1 …"). */
export const log_text = (page: Page) => page.getByTestId('log-list').innerText();
export const card_stats = (page: Page, id: string) =>
  page.locator(`.react-flow__node[data-id="${id}"] [data-testid="card-stats"]`).innerText();

/** Clears the log, presses Run and waits until the log shows `ended` (a run's end by default);
 *  the log's text then. */
export async function run_to_end(page: Page, ended: string | RegExp = /✓ Run completed|✗ Run failed/, timeout = 30_000): Promise<string> {
  await page.getByTestId('log-panel').getByTitle('Clear the log').click();
  await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
  await expect.poll(() => log_text(page), { timeout }).toMatch(ended);
  return log_text(page);
}

/** The rows of a JSON Lines file. */
export const jsonl_rows = (path: string) => readFileSync(path, 'utf8').trim().split('\n').map((l) => JSON.parse(l));

/** Opens each resource's editor, presses "Test connection" and waits for its log line (a text it
 * holds, or a pattern) and its badge; `after` runs once each resource is done. */
export async function test_resources(page: Page, cases: [string, string, string | RegExp][],
  after: (label: string) => Promise<void> = async () => {}): Promise<void> {
  for (const [label, badge, line] of cases) {
    await page.getByTitle(`Configure ${label}`).first().click();
    const editor = page.getByTestId('resource-editor');
    await editor.getByRole('button', { name: 'Test connection' }).click();
    const log = expect.poll(() => log_text(page), { timeout: 20_000 });
    await (typeof line === 'string' ? log.toContain(line) : log.toMatch(line));
    await expect.poll(() => editor.locator('.badge').innerText()).toBe(badge);
    await after(label);
  }
}

/** Opens a node's window by double-clicking its card. */
export async function open_node_window(page: Page, id: string): Promise<Locator> {
  await page.locator(`.react-flow__node[data-id="${id}"]`).dblclick();
  const win = page.getByTestId('node-window');
  await win.waitFor();
  return win;
}
