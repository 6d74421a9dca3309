// Changes made at once after Open, before the page has settled: a lane added while the opened
// project is being drawn, and a card of a 100-node project dragged as soon as it shows. Each is
// flagged as unsaved, can be undone, and New asks before discarding it.
import { spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { plan_lane, plan_node, project_menu } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS } from './shots';
import { next_frame, shell_answered } from './page_state';

const WORK = join(tmpdir(), `kestrel-changes-after-open-${process.pid}`);
const SMALL = join(WORK, 'small.kvplan');
const BIG = join(WORK, 'big.kvplan');

let designer: Designer | undefined;
let page: Page;

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  mkdirSync(WORK, { recursive: true });
  writeFileSync(SMALL, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_t', label: 'Small pool', variables: [], userFunctions: [], lanes: [plan_lane('lane_a', 'Orders', 0), plan_lane('lane_b', 'Copies', 1)] },
      nodes: [plan_node('log_a', 'log', 'lane_a', 0, { logTarget: 'window' })], edges: [],
    },
    environments: { active: '', profiles: {}, profileRefs: {} },
  }));
  const made = spawnSync(process.execPath, [resolve('../bench/studio/generate_project.mjs'), '--nodes', '100', '--lanes', '1', '--out', BIG, '--data', join(WORK, 'data')], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`generate_project failed: ${made.stderr}`);
});

afterEach(async () => {
  await close_designer(designer);
  designer = undefined;
});

afterAll(() => rmSync(WORK, { recursive: true, force: true }));

/** A studio whose open dialog answers `project` and whose first question is answered Cancel. */
async function studio_opening(project: string): Promise<void> {
  designer = await open_designer([project, false]);
  page = designer.page;
}

const opened = (name: string) => page.waitForFunction((n) => document.querySelector('[data-testid="log-list"]')?.textContent?.includes(`Project opened: ${n}`), name, { timeout: 20_000 });
const flagged = () => page.locator('.pool-header__modified').count();
const undo = () => page.getByTitle('Undo (Ctrl+Z)');
const lanes = () => page.locator('section.lane').count();
/** New, its question answered Cancel (the scripted answer), and the page drawn after it. */
async function cancelled_new() {
  const answered = shell_answered(page, 'message_dialog');
  await project_menu(page, 'New');
  await answered;
  await next_frame(page);
}

describe('a change at once after Open', () => {
  it('a lane added while the project is drawn is flagged, New asks before discarding it, and Undo takes it away', async () => {
    await studio_opening(SMALL);
    await project_menu(page, 'Open…');
    await opened(SMALL);
    await page.getByTestId('toolbar').getByRole('button', { name: 'Lane', exact: true }).click();
    await expect.poll(lanes).toBe(3);
    await expect.poll(flagged).toBe(1);
    expect(await undo().isEnabled()).toBe(true);
    expect(await page.title()).toMatch(/^• /);
    await page.screenshot({ path: join(SHOTS, 'changes-after-open-lane.png') });
    await cancelled_new();
    expect([await lanes(), await page.getByTestId('lane-Orders').count()]).toEqual([3, 1]);
    await undo().click();
    await expect.poll(lanes).toBe(2);
    await expect.poll(flagged).toBe(0);
    expect(await undo().isEnabled()).toBe(false);
  });

  it('a card of a 100-node project dragged as soon as it shows is flagged, New asks, and Undo puts it back', async () => {
    await studio_opening(BIG);
    await project_menu(page, 'Open…');
    await opened(BIG);
    const card = page.locator('.react-flow__node[data-id="node_0_0_filter"]');
    await card.waitFor();
    // Grabbed where the user sees it: once the first view is placed (the card's box holds still
    // from one frame to the next), which happens within a frame or two of the card showing.
    await page.waitForFunction((id) => new Promise<boolean>((done) => {
      const at = () => JSON.stringify(document.querySelector(`.react-flow__node[data-id="${id}"]`)?.getBoundingClientRect());
      const first = at();
      requestAnimationFrame(() => requestAnimationFrame(() => done(at() === first)));
    }), 'node_0_0_filter');
    const before = await card.evaluate((e) => (e as HTMLElement).style.transform);
    const box = (await card.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 60, box.y + 70, { steps: 6 });
    await page.mouse.up();
    await expect.poll(() => card.evaluate((e) => (e as HTMLElement).style.transform)).not.toBe(before);
    await expect.poll(flagged).toBe(1);
    await expect.poll(() => undo().isEnabled()).toBe(true);
    await page.screenshot({ path: join(SHOTS, 'changes-after-open-drag.png') });
    await cancelled_new();
    expect(await page.locator('.react-flow__node').count()).toBe(101);
    await undo().click();
    await expect.poll(() => card.evaluate((e) => (e as HTMLElement).style.transform)).toBe(before);
    await expect.poll(flagged).toBe(0);
  });
});
