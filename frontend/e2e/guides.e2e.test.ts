// Guide 1 against kestrel-studio --no-window: started from Help, its start files copied into the
// test home's Documents, every step's checks met through the designer itself (palette, node
// windows, a real run and a save), the highlight framing each step's element, and finished.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { open_designer, stop_studio, type Studio } from './studio_process';
import { SHOTS } from './shots';
import { drag_edge, drop_node } from './plan_builders';

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  ({ studio, browser, page } = await open_designer());
});

afterAll(async () => {
  await browser?.close();
  await stop_studio(studio);
});

const panel = () => page.getByTestId('guide-panel');
const win = () => page.getByTestId('node-window');
const checks = () => panel().getByTestId('guide-checks').locator('li').evaluateAll((els) => els.map((e) => e.getAttribute('data-met')));
const next = () => panel().getByRole('button', { name: /^(Next|Finish)$/ });
const nodeId = (type: string) => page.locator(`.react-flow__node:has([data-node-type="${type}"])`).first().getAttribute('data-id') as Promise<string>;

async function atStep(n: number, title: string) {
  await expect.poll(() => panel().getByTestId('guide-step-count').innerText()).toBe(`Step ${n} of 8`);
  expect(await panel().getByTestId('guide-step-title').innerText()).toBe(title);
}
async function highlighted(target: string) {
  await expect.poll(() => page.getByTestId('guide-highlight').getAttribute('data-target'), { timeout: 5_000 }).toBe(target);
}
/** None of the step's checks is met and Next is closed until `act` meets them all. */
async function meet(act: () => Promise<void>) {
  const at_open = await checks();
  expect(at_open.length).toBeGreaterThan(0);
  expect(at_open).not.toContain('true');
  expect(await next().isDisabled()).toBe(true);
  await act();
  await expect.poll(checks, { timeout: 30_000 }).not.toContain('false');
  await panel().getByText('Done — press Next.').waitFor();
  await next().click();
}
/** Closes the side panel that a selection opens, so the lane has its full width. */
// A card's click opens the Properties panel only after the double-click time, so it may still be
// coming; a click on the lane's empty pane selects the lane, which opens it at once and drops the
// card's pending opening, so it can then be closed for sure.
async function wide() {
  await page.getByTestId('lane-Customers').locator('.react-flow__pane').click({ position: { x: 8, y: 8 } });
  const close = page.getByTitle('Close Properties panel');
  await close.click();
  await close.waitFor({ state: 'detached' });
}
async function drop(type: string, x: number, y: number) {
  await wide();
  await drop_node(page, page.getByTestId('lane-Customers'), type, x, y);
}
const connect = (from: string, to: string) => drag_edge(page, from, to);
/** Opens the node window; the node is selected first, so the side panel it opens can be closed before. */
async function open(id: string) {
  await page.locator(`.react-flow__node[data-id="${id}"]`).click();
  await wide();
  await page.locator(`.react-flow__node[data-id="${id}"]`).dblclick();
  await win().waitFor();
}
async function done() {
  await win().getByRole('button', { name: 'Done' }).click();
  await win().waitFor({ state: 'detached' });
}

describe('guides', () => {
  it('starts guide 1 from Help, meets its checks step by step and finishes it', async () => {
    await page.getByTitle('Help & guide').click();
    await page.getByTestId('guide-first-flow').getByRole('button', { name: 'Start' }).click();
    await atStep(1, 'The canvas');
    const folder = join(studio!.home, 'Documents', 'Kestrel Guides', '01-first-flow');
    expect(existsSync(join(folder, 'data', 'customers.csv'))).toBe(true);
    expect(await panel().getByTestId('guide-checks').count()).toBe(0);
    await next().click();

    await atStep(2, 'Add a File Input');
    await highlighted('palette:source_file');
    await page.screenshot({ path: join(SHOTS, 'guide-step-2.png') });
    await meet(() => drop('source_file', 120, 90));

    await atStep(3, 'Point it to the customers file');
    const file = await nodeId('source_file');
    await highlighted('node:source_file');
    await meet(async () => {
      await open(file);
      await win().getByTestId('prop-path').fill('data/customers.csv');
      await win().getByRole('tab', { name: 'Mapping', exact: true }).click();
      await win().getByTestId('detect').click();
      await expect.poll(() => win().getByTestId('file-schema').locator('tbody tr').count(), { timeout: 15_000 }).toBeGreaterThan(0);
      await done();
    });

    await atStep(4, 'Add Transform fields and connect it');
    await meet(async () => {
      await drop('transform', 300, 175);
      await connect(file, await nodeId('transform'));
    });

    await atStep(5, 'Calculate a new field');
    await meet(async () => {
      await open(await nodeId('transform'));
      await win().getByRole('tab', { name: 'Mapping', exact: true }).click();
      const rows = win().getByTestId('transform-rows').locator('tbody tr');
      const i = await rows.count();
      await win().getByTestId('add-field').click();
      await win().getByTestId(`output-${i}`).fill('name_upper');
      await rows.nth(i).getByRole('button', { name: 'Write a KXEL expression' }).click();
      await win().getByTestId(`expression-${i}`).fill('upper(name)');
      await done();
    });

    await atStep(6, 'Write the result');
    await highlighted('palette:sink_file');
    await meet(async () => {
      await drop('sink_file', 620, 90);
      const sink = await nodeId('sink_file');
      await connect(await nodeId('transform'), sink);
      await open(sink);
      await win().getByTestId('prop-path').fill('out/customers_upper.csv');
      await done();
    });

    await atStep(7, 'Run it');
    await highlighted('run');
    await page.screenshot({ path: join(SHOTS, 'guide-step-7.png') });
    await meet(() => page.getByTitle('Run the pipeline on the local engine').click());
    expect(readFileSync(join(folder, 'out', 'customers_upper.csv'), 'utf8')).toMatch(/^[a-z_,]*name_upper\n.*,ACME TOOLS\n/);

    await atStep(8, 'Look at the result and save');
    await highlighted('project-menu');
    await meet(() => page.keyboard.press('Control+s'));
    expect(JSON.parse(readFileSync(join(folder, 'first-flow.kvplan'), 'utf8')).plan.nodes.some((n: { data: { type: string } }) => n.data.type === 'sink_file')).toBe(true);

    await expect.poll(() => panel().getByTestId('guide-step-count').innerText()).toBe('Completed');
    await panel().getByText('Guide completed').waitFor();
    expect(await page.getByTestId('guide-highlight').count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, 'guide-finished.png') });
    const progress = await page.evaluate(() => JSON.parse(localStorage.getItem('kestrel.guides.progress') ?? '{}'));
    expect(progress['first-flow']).toEqual({ step: 7, projectPath: join(folder, 'first-flow.kvplan'), finished: true });
    await panel().getByRole('button', { name: 'Close' }).click();
    expect(await panel().count()).toBe(0);
  });

  it('starts guide 1 over in a fresh folder, after saying that the last attempt\'s files go', async () => {
    const folder = join(studio!.home, 'Documents', 'Kestrel Guides', '01-first-flow');
    const output = join(folder, 'out', 'customers_upper.csv');
    expect(existsSync(output)).toBe(true);
    // The Monitor shows the guide's last run until another project opens.
    await page.locator('[data-guide="monitor"]').click();
    await expect.poll(() => page.getByTestId('monitor').innerText()).toContain('Last run');
    await page.getByTestId('monitor-dock-close').click();
    const start_over = async () => {
      await page.getByTitle('Help & guide').click();
      await page.getByTestId('guide-first-flow').getByRole('button', { name: 'Start over' }).click();
      const question = page.getByTestId('page-question');
      await question.waitFor();
      expect(await question.innerText()).toContain(`Start over removes the folder ${folder} with everything in it`);
      return question;
    };
    // Cancelled, nothing is removed and the finished guide stays as it was.
    let question = await start_over();
    await page.screenshot({ path: join(SHOTS, 'guide-start-over.png') });
    await question.getByRole('button', { name: 'Cancel' }).click();
    await question.waitFor({ state: 'detached' });
    expect(existsSync(output)).toBe(true);
    await page.getByTestId('help-dialog').getByTitle('Close').first().click();

    // The guide's project is the open one: its folder goes and comes back under the same path.
    question = await start_over();
    await question.getByRole('button', { name: 'Remove and start over' }).click();
    await atStep(1, 'The canvas');
    // The studio works in the folder made anew, not in the one removed, and the log starts empty.
    await expect.poll(() => readlinkSync(`/proc/${studio!.process.pid}/cwd`)).toBe(folder);
    expect(await page.getByTestId('log-list').innerText()).not.toContain('Run completed');
    expect(existsSync(join(folder, 'out'))).toBe(false);
    expect(readdirSync(folder).sort()).toEqual(['data', 'first-flow.kvplan']);
    expect(JSON.parse(readFileSync(join(folder, 'first-flow.kvplan'), 'utf8')).plan.nodes.some((n: { data: { type: string } }) => n.data.type === 'sink_file')).toBe(false);
    // The Monitor no longer shows the run of the project left.
    await page.locator('[data-guide="monitor"]').click();
    await expect.poll(() => page.getByTestId('monitor').innerText()).toContain('No run yet — launch a flow.');
  });
});
