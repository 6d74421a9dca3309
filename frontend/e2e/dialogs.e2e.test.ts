// Project dialogs against kestrel-studio --no-window: a secret saved into the keychain shows as
// present and never reaches the project file; decode tables are edited and saved.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { open_designer, stop_studio, type Studio } from './studio_process';
import { SHOTS } from './shots';

const WORK = join(tmpdir(), `kestrel-dialogs-e2e-${process.pid}`);
const SAVED = join(WORK, 'secrets.kvplan');
const VALUE = 'S3cret-value-4711';

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;

beforeAll(async () => {
  mkdirSync(WORK, { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  ({ studio, browser, page } = await open_designer([SAVED, true], { keyring: true }));
});

afterAll(async () => {
  await browser?.close();
  await stop_studio(studio);
});

describe('project dialogs', () => {
  it('a secret value goes to the keychain once: the dialog shows it present and the saved file holds no value', async () => {
    await page.getByTitle('Environments / profiles (test, dev, prod)').click();
    const dlg = page.getByTestId('environments-dialog');
    await dlg.getByRole('button', { name: '+ variable' }).click();
    await dlg.getByRole('button', { name: '+ secret' }).click();
    const row = dlg.getByTestId('secret-NEW_SECRET');
    await row.getByText('missing').waitFor();
    await row.getByPlaceholder('new value…').fill(VALUE);
    await row.getByRole('button', { name: 'Save' }).click();
    await dlg.getByTestId('env-message').waitFor();
    expect(await dlg.getByTestId('env-message').innerText()).toBe('Secret “NEW_SECRET” saved in the keychain.');
    await row.getByText('✓ present').waitFor({ timeout: 5_000 });
    await page.screenshot({ path: join(SHOTS, 'dialogs-environments.png') });
    expect(await row.getByPlaceholder('new value…').inputValue()).toBe('');
    await dlg.getByTitle('Close').click();
    await page.getByTitle('New, open, save').click();
    await page.locator('[role=menu] button').filter({ has: page.locator('span:text-is("Save as…")') }).click();
    await page.waitForFunction(() => !document.title.startsWith('•'), undefined, { timeout: 10_000 }).catch(() => undefined);
    await expect.poll(() => { try { return readFileSync(SAVED, 'utf8').length; } catch { return 0; } }, { timeout: 10_000 }).toBeGreaterThan(0);
    const text = readFileSync(SAVED, 'utf8');
    expect(text).toContain('"NEW_SECRET"');
    expect(text).not.toContain(VALUE);
  });

  it('decode tables: a duplicate name blocks Save, a valid table is saved into the project', async () => {
    await page.getByTitle('Decode tables (code → description) for decode("table", code)').click();
    const dlg = page.getByTestId('decode-dialog');
    await dlg.getByRole('button', { name: '+ New table' }).click();
    await dlg.locator('textarea').fill('IT;Italia, Repubblica\nFR\tFrance\nXX');
    await dlg.getByRole('button', { name: '+ New table' }).click();
    await dlg.getByLabel('Name').fill('TABLE_1');
    await dlg.getByText('another table has the same name').waitFor();
    expect(await dlg.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
    await page.screenshot({ path: join(SHOTS, 'dialogs-decode-tables.png') });
    await dlg.getByLabel('Name').fill('countries');
    await dlg.getByRole('button', { name: 'Save' }).click();
    await page.getByTitle('Decode tables (code → description) for decode("table", code)').click();
    expect(await page.getByTestId('decode-dialog').getByText('3 entries').count()).toBe(1);
    await page.getByTestId('decode-dialog').getByTitle('Close').click();
  });

  it('Help lists the guides by group, and starting the first one copies its files under Documents and opens its project', async () => {
    await page.getByTitle('Help & guide').click();
    const dlg = page.getByTestId('help-dialog');
    await dlg.getByRole('button', { name: /^Guides/ }).click();
    expect(await dlg.locator('h3').allInnerTexts()).toEqual(['First steps', 'Business intelligence', 'To production']);
    expect(await dlg.getByTestId('help-details').innerText()).toMatch(/^Kestrel Studio \S+ · Linux · WebKit /);
    await page.screenshot({ path: join(SHOTS, 'dialogs-help.png') });
    await dlg.getByTestId('guide-first-flow').getByRole('button', { name: 'Start' }).click();
    const folder = join(studio!.home, 'Documents', 'Kestrel Guides', '01-first-flow');
    await page.getByTestId('help-dialog').waitFor({ state: 'detached', timeout: 10_000 });
    expect([existsSync(join(folder, 'first-flow.kvplan')), existsSync(join(folder, 'data', 'customers.csv'))]).toEqual([true, true]);
    await page.waitForFunction(() => document.body.innerText.includes('first-flow'), undefined, { timeout: 10_000 });
    await page.screenshot({ path: join(SHOTS, 'dialogs-guide-started.png') });
  });
});
