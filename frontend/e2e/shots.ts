// Where the browser tests write their screenshots: KX_E2E_SHOTS, or a folder of the user's own in the
// temporary folder (a folder there that another user's run made is not writable by this one).
// Also the fresh work folder a test file starts with, and the screenshot of a failed test.
import { mkdirSync, rmSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import type { TestContext } from 'vitest';

export const SHOTS = process.env.KX_E2E_SHOTS ?? join(tmpdir(), `kestrel-e2e-shots-${userInfo().username}`);

/** Empties the work folder `dir` (making it if need be) and makes the screenshot folder. */
export function fresh_work_folder(dir: string): void {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
}

/** After a failed test, a screenshot of the page as `<prefix>-failed-<the test's name>.png`. */
export async function shot_if_failed(ctx: TestContext, page: Page | undefined, prefix: string): Promise<void> {
  if (ctx.task.result?.state !== 'fail') return;
  await page?.screenshot({ path: join(SHOTS, `${prefix}-failed-${ctx.task.name.slice(0, 24).replace(/\W+/g, '-')}.png`) }).catch(() => undefined);
}
