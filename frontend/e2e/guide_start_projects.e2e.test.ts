// Guides started from Help against kestrel-studio --no-window, looked at as their start projects
// open: what a node holds when its guide starts (a TMap's inputs), what a step's highlight frame
// does while a window or dialog opens over its target, and a step's checks against the defaults a
// node's fields show. Leaves a screenshot of each.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS } from './shots';
import { guide_user } from './guide_user';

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

/** What the pointer would meet first at the middle of the frame's left side if the frame took
 *  the pointer: "frame" when the frame is drawn on top there, else the dialog or window over it. */
function topmost_at_frame(): Promise<string> {
  return page.evaluate(() => {
    const frame = document.querySelector<HTMLElement>('[data-testid="guide-highlight"]');
    if (!frame) return 'no frame';
    const r = frame.getBoundingClientRect();
    frame.style.pointerEvents = 'auto';
    const top = document.elementFromPoint(r.left + 1, r.top + r.height / 2);
    frame.style.pointerEvents = '';
    if (top === frame) return 'frame';
    return top?.closest('[role="dialog"], .modal-backdrop, .sx-backdrop') ? 'dialog' : `other: ${top?.className}`;
  });
}

async function start_guide(id: string) {
  await guide_user(page).start(id);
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

  it('guide 14: the frame on the TMap stays under the TMap window opened over it', async () => {
    await start_guide('tmap');
    await expect.poll(() => page.getByTestId('guide-highlight').getAttribute('data-target'), { timeout: 5_000 }).toBe('node:tmap');
    expect(await topmost_at_frame()).toBe('frame');
    await card('tmap').dblclick();
    await page.getByTestId('tmap-editor').waitFor({ timeout: 15_000 });
    expect(await topmost_at_frame()).toBe('dialog');
    await page.screenshot({ path: join(SHOTS, 'guide-14-frame-under-tmap.png') });
    await page.getByTestId('tmap-editor').getByRole('button', { name: 'Done' }).click();
    await page.getByTestId('tmap-editor').waitFor({ state: 'detached' });
  });

  it('guide 4: the frame on the Transform stays under the User functions dialog', async () => {
    await start_guide('kxel');
    for (let step = 1; step < 5; step++) await panel().getByRole('button', { name: step === 1 ? 'Next' : 'Skip' }).click();
    await expect.poll(() => panel().getByTestId('guide-step-title').innerText()).toBe('Your own function');
    await expect.poll(() => page.getByTestId('guide-highlight').getAttribute('data-target'), { timeout: 5_000 }).toBe('node:transform');
    expect(await topmost_at_frame()).toBe('frame');
    await page.getByTitle('KXEL user functions').click();
    await page.getByTestId('functions-dialog').waitFor();
    expect(await topmost_at_frame()).toBe('dialog');
    await page.screenshot({ path: join(SHOTS, 'guide-04-frame-under-functions.png') });
    await page.getByTestId('functions-dialog').getByTitle('Close').click();
  });

  it('guide 16: the Watchdog step checks what it asks to change, none met by the defaults its fields show', async () => {
    await start_guide('watchdog');
    await panel().getByRole('button', { name: 'Next' }).click();
    await expect.poll(() => panel().getByTestId('guide-step-title').innerText()).toBe('Configure the Watchdog');
    const met = () => panel().getByTestId('guide-checks').locator('li').evaluateAll((els) => els.map((e) => `${e.textContent} ${e.getAttribute('data-met')}`));
    await expect.poll(met).toEqual(['○ URL: http://127.0.0.1:9112/status false', '○ Interval: 2 seconds false', '○ Max attempts: 3 false']);
    await card('watchdog').dblclick();
    const win = page.getByTestId('node-window');
    await win.waitFor();
    expect(await win.getByTestId('prop-headerName').inputValue()).toBe('X-Data-Ready');
    await page.screenshot({ path: join(SHOTS, 'guide-16-watchdog-defaults.png') });
    await win.getByRole('button', { name: 'Done' }).click();
  });
});
