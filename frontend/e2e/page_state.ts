// Waits on the page's own state where a test would otherwise sleep for a while: a frame drawn, an
// element standing still, a pause counted by the page's own timers, a shell request answered, a
// project file saved.
import { statSync } from 'node:fs';
import { expect } from 'vitest';
import type { Locator, Page, Response } from 'playwright-core';

/** Once the page has drawn its next frame, and a task queued after that frame has run. */
export const next_frame = (page: Page) =>
  page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));

/** A pause counted by the page's clock: the page's timers run in the order they fall due, so every
 *  timer it set before the pause, for no longer, has run when the pause ends, however slow the page. */
export const page_pause = (page: Page, ms: number) =>
  page.evaluate((t) => new Promise<void>((done) => setTimeout(done, t)), ms);

/** Once the element's box and transform are the same over three frames in a row: an animation
 *  that moves it (a pan, a zoom) changes them at every frame. */
export const standing_still = (target: Locator) =>
  target.evaluate((el) => new Promise<void>((done) => {
    let last = '';
    let same = 0;
    const look = () => {
      const r = el.getBoundingClientRect();
      const now = `${r.x} ${r.y} ${r.width} ${r.height} ${(el as HTMLElement).style.transform}`;
      same = now === last ? same + 1 : 0;
      last = now;
      if (same >= 3) done();
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }));

/** The answer to the page's next call of a window-shell service ("message_dialog"): to be taken
 *  before the action that makes the call. */
export const shell_answered = (page: Page, service: string): Promise<Response> =>
  page.waitForResponse((r) => new URL(r.url()).pathname === `/__kx/shell/${service}`, { timeout: 60_000 });

/** The answer to the page's next call of a studio command ("write_file"): to be taken before the
 *  action that makes the call. */
export const command_answered = (page: Page, command: string): Promise<Response> =>
  page.waitForResponse((r) => new URL(r.url()).pathname === `/__kx/invoke/${command}`, { timeout: 60_000 });

/** Saves the open project with Ctrl+S and waits until `file` has been replaced: the studio writes
 *  a file beside it and renames it over, so the file read then is whole. */
export async function save_over(page: Page, file: string): Promise<void> {
  const before = statSync(file).mtimeMs;
  await page.keyboard.press('Control+s');
  await expect.poll(() => statSync(file).mtimeMs).not.toBe(before);
}
