// Every toolbar dialog against kestrel-studio --no-window at 1280 × 800 and 1400 × 900: the dialog lies
// inside the window and every box of its contents lies inside the dialog, with the signing key made
// first so that the Signing key and Compile artifact dialogs show the keyId, the trust store entry and
// its copy button. Leaves a screenshot of each dialog at each size.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS } from './shots';

// Toolbar title, the dialog's name in the screenshots, and what to open inside it first.
const DIALOGS: [string, string, ((page: Page) => Promise<void>)?][] = [
  ['Signing key (Ed25519): generate, unlock, export public key', 'signing',
    async (page) => { await page.getByRole('button', { name: '▸ Replace the key' }).click(); }],
  ['Compile / generate artifact for the runner', 'compile',
    async (page) => { await page.getByTestId('compile-trust-entry').waitFor(); }],
  ['Version history', 'history'],
  ['Environments / profiles (test, dev, prod)', 'environments'],
  ['KXEL user functions', 'functions'],
  ['Decode tables (code → description) for decode("table", code)', 'tables'],
  ['Field lineage: where a field comes from and what it feeds', 'lineage'],
  ['Help & guide', 'help'],
];

let designer: Designer | undefined;
let page: Page;

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  designer = await open_designer();
  page = designer.page;
  await page.getByTitle(DIALOGS[0][0]).click();
  await page.getByTestId('vault-passphrase').fill('correct horse');
  await page.getByRole('button', { name: 'Generate from system' }).click();
  await page.getByTestId('vault-status').getByText('unlocked (this session)').waitFor({ timeout: 10_000 });
  await page.getByRole('dialog').getByTitle('Close').click();
});

afterAll(async () => {
  await close_designer(designer);
});

/** What of the open dialog lies outside it, or the dialog outside the window: one text per box. */
function outside_boxes(): Promise<string[]> {
  return page.evaluate(() => {
    const dialog = document.querySelector('[role=dialog]')!;
    const d = dialog.getBoundingClientRect();
    const out: string[] = [];
    if (d.left < 0 || d.top < 0 || d.right > window.innerWidth || d.bottom > window.innerHeight) {
      out.push(`the dialog (${Math.round(d.left)}-${Math.round(d.right)} × ${Math.round(d.top)}-${Math.round(d.bottom)})`);
    }
    const name = (e: Element) => {
      const text = (e.textContent ?? '').trim().slice(0, 40);
      return `${e.tagName.toLowerCase()}${e.className ? '.' + String(e.className).split(' ')[0] : ''}${text ? ` "${text}"` : ''}`;
    };
    // A code editor lays out and scrolls its own lines.
    const contents = Array.from(dialog.querySelectorAll('*')).filter((e) => !e.closest('.monaco-editor'));
    for (const e of contents) {
      for (const r of Array.from(e.getClientRects())) {
        if (r.width === 0 && r.height === 0) continue;
        if (r.left < d.left - 0.5 || r.right > d.right + 0.5) {
          out.push(`${name(e)} at x ${Math.round(r.left)}-${Math.round(r.right)}, dialog ${Math.round(d.left)}-${Math.round(d.right)}`);
        }
      }
    }
    // Content wider than a scrolling box is cut off at its edge.
    for (const e of contents.concat(dialog)) {
      if (e instanceof HTMLTextAreaElement) continue;
      if (e instanceof HTMLElement && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== 'visible') {
        out.push(`${name(e)} scrolls sideways (${e.scrollWidth} wide in ${e.clientWidth})`);
      }
    }
    return out;
  });
}

describe('dialogs', () => {
  for (const [width, height] of [[1280, 800], [1400, 900]]) {
    it(`fit their contents at ${width} × ${height}`, async () => {
      await page.setViewportSize({ width, height });
      const cut: string[] = [];
      for (const [title, shot, prepare] of DIALOGS) {
        await page.getByTitle(title, { exact: true }).click();
        const dialog = page.getByRole('dialog');
        await dialog.waitFor();
        await prepare?.(page);
        await page.screenshot({ path: join(SHOTS, `dialog-${shot}-${width}x${height}.png`) });
        cut.push(...(await outside_boxes()).map((box) => `${shot}: ${box}`));
        // A body taller than the window scrolls: its end is shot too.
        const body = dialog.locator('.modal__body');
        if (await body.evaluate((e) => e.scrollHeight > e.clientHeight + 1)) {
          await body.evaluate((e) => { e.scrollTop = e.scrollHeight; });
          await page.screenshot({ path: join(SHOTS, `dialog-${shot}-${width}x${height}-end.png`) });
        }
        await dialog.getByTitle('Close').first().click();
        await dialog.waitFor({ state: 'detached' });
      }
      expect(cut).toEqual([]);
    });
  }
});
