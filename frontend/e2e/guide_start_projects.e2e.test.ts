// Guides started from Help against kestrel-studio --no-window, looked at as their start projects
// open: what a node holds when its guide starts (a TMap's inputs) and what a step's highlight frame
// does while a window or dialog opens over its target. Leaves a screenshot of each.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS } from './shots';

let designer: Designer | undefined;
let page: Page;

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  designer = await open_designer();
  page = designer.page;
});

afterAll(async () => {
  await close_designer(designer);
});

const panel = () => page.getByTestId('guide-panel');
const card = (type: string) => page.locator(`.react-flow__node:has([data-node-type="${type}"])`).first();

async function start_guide(id: string) {
  await page.getByTitle('Help & guide').click();
  await page.getByTestId(`guide-${id}`).getByRole('button', { name: /^(Start|Start over)$/ }).click();
  const discard = page.getByRole('button', { name: 'Discard changes' });
  if (await discard.isVisible().catch(() => false)) await discard.click();
  await expect.poll(() => panel().getByTestId('guide-step-count').innerText()).toMatch(/^Step 1 of /);
}

describe('guide start projects in the page', () => {
  it('guide 14: the TMap\'s main input holds the fields of the Orders connected to it', async () => {
    await start_guide('tmap');
    await card('tmap').dblclick();
    await page.getByTestId('tmap-editor').waitFor({ timeout: 15_000 });
    const main = page.getByTestId('tmap-input-input_main');
    await expect.poll(() => main.locator('[data-testid^="tmap-field-input_main-"]').count()).toBe(3);
    for (const name of ['order_id', 'customer_code', 'amount']) expect(await main.getByTestId(`tmap-field-input_main-${name}`).count()).toBe(1);
    await page.screenshot({ path: join(SHOTS, 'guide-14-tmap-main-input.png') });
    await page.getByTestId('tmap-editor').getByRole('button', { name: 'Done' }).click();
    await page.getByTestId('tmap-editor').waitFor({ state: 'detached' });
  });
});
