// The KXEL pieces in the built front end, served by kestrel-studio --no-window under its security
// policy and driven by Debian's chromium, on the "?kxel-harness" page: token colours of the KXEL
// language, the completion list's order and snippets, insert and wrap, Ctrl+Z kept inside the
// editor, the explanation view answered by the real kxel_explain, and the example check.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launch_chromium, start_studio, stop_studio, type Studio } from './studio_process';
import { SHOTS } from './shots';

// Colours of the harrier-dark theme by token class.
const COLOUR = {
  keyword: 'rgb(167, 139, 250)',
  function: 'rgb(34, 211, 238)',
  identifier: 'rgb(200, 212, 240)',
  comment: 'rgb(74, 90, 122)',
  string: 'rgb(61, 220, 132)',
  number: 'rgb(255, 179, 71)',
};

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;
const problems: string[] = [];

beforeAll(async () => {
  studio = await start_studio();
  browser = await launch_chromium(studio.home);
  mkdirSync(SHOTS, { recursive: true });
  page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
  const url = studio.url.replace('/#', '/?kxel-harness#');
  await page.goto(url, { waitUntil: 'load' });
  await page.locator('.monaco-editor .view-lines').waitFor({ timeout: 20_000 });
});

afterAll(async () => {
  await browser?.close();
  await stop_studio(studio);
});

const editor_text = () => page.getByTestId('editor-text').textContent();

/** Replaces the editor's text by typing it. */
async function type_text(text: string) {
  await page.locator('.monaco-editor .view-lines').click();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  await page.keyboard.type(text);
  await expect.poll(editor_text).toBe(text);
}

/** The rendered spans of the first line with their colours. */
async function first_line_spans(): Promise<[string, string][]> {
  return page.evaluate(() =>
    [...document.querySelectorAll('.view-lines .view-line:first-child span > span')].map(
      (s) => [(s.textContent ?? '').replaceAll('\u00a0', ' '), getComputedStyle(s).color] as [string, string],
    ),
  );
}

function colour_of(spans: [string, string][], word: string): string | undefined {
  return spans.find(([text]) => text.trim() === word || text.trim().startsWith(word))?.[1];
}

describe('the KXEL code editor', () => {
  it('loads the editor chunk and colours tokens by class', async () => {
    // Colouring follows the first paint.
    await expect.poll(async () => colour_of(await first_line_spans(), 'let')).toBe(COLOUR.keyword);
    let spans = await first_line_spans();
    expect(colour_of(spans, 'upper')).toBe(COLOUR.function);
    expect(colour_of(spans, 'name')).toBe(COLOUR.identifier);
    expect(colour_of(spans, '// done'), JSON.stringify(spans)).toBe(COLOUR.comment);

    await type_text('Upper(x) upperx(name) if a > 10 and not is_empty(code) f"total {x}" 2.5 "open');
    await expect.poll(async () => colour_of(await first_line_spans(), '"open')).toBe(COLOUR.string);
    spans = await first_line_spans();
    expect(colour_of(spans, 'Upper')).toBe(COLOUR.identifier);
    expect(colour_of(spans, 'upperx')).toBe(COLOUR.identifier);
    expect(colour_of(spans, 'is_empty')).toBe(COLOUR.function);
    for (const w of ['if', 'and', 'not']) expect(colour_of(spans, w), w).toBe(COLOUR.keyword);
    expect(colour_of(spans, 'f"total {x}"')).toBe(COLOUR.string);
    expect(colour_of(spans, '2.5')).toBe(COLOUR.number);
    expect(colour_of(spans, '"open')).toBe(COLOUR.string);
    await page.screenshot({ path: join(SHOTS, 'kxel-editor-tokens.png') });
  });

  it('lists fields, lane variables, user functions, statement words, then functions; snippets insert', async () => {
    await type_text('');
    await page.keyboard.press('Alt+T');
    const rows = page.locator('.suggest-widget .monaco-list-row');
    await rows.first().waitFor({ timeout: 10_000 });
    const labels = await page.evaluate(() =>
      [...document.querySelectorAll('.suggest-widget .monaco-list-row')]
        .sort((a, b) => Number(a.getAttribute('data-index')) - Number(b.getAttribute('data-index')))
        .map((r) => r.querySelector('.label-name')?.textContent ?? ''),
    );
    // Statement words sort by their "2" + word keys, user functions ("25" + name) before them.
    expect(labels.slice(0, 7)).toEqual(['amount', 'city', 'var("rate")', 'double', 'as', 'else', 'emit']);
    await page.screenshot({ path: join(SHOTS, 'kxel-editor-completion.png') });

    // The user function: its parameter is a placeholder that the typed text replaces.
    await page.keyboard.type('doub');
    await page.keyboard.press('Enter');
    await page.keyboard.type('amount');
    await page.keyboard.press('Escape');
    await expect.poll(editor_text).toBe('double(amount)');

    // A catalogue function puts the cursor between its parentheses.
    await type_text('uppe');
    await page.keyboard.press('Alt+T');
    await rows.first().waitFor();
    await page.keyboard.press('Enter');
    await page.keyboard.type('city');
    await expect.poll(editor_text).toBe('upper(city)');

    // Typing a double quote opens the list; a lane variable inserts var("…").
    await type_text('x + ');
    await page.keyboard.type('"');
    await rows.first().waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect.poll(editor_text).toContain('var("rate")');
  });

  it('inserts a snippet at the cursor and wraps the selection, or $value without one', async () => {
    await type_text('total = ');
    await page.getByRole('button', { name: 'Insert snippet' }).click();
    await expect.poll(editor_text).toBe('total = coalesce(amount, 0)');

    await type_text('name');
    await page.keyboard.press('Control+A');
    await page.getByRole('button', { name: 'Wrap selection' }).click();
    await expect.poll(editor_text).toBe('upper(name)');

    await type_text('x = ');
    await page.getByRole('button', { name: 'Wrap selection' }).click();
    await expect.poll(editor_text).toBe('x = upper($value)');
  });

  it('keeps Ctrl+Z inside the editor: the page does not see it, the editor undoes', async () => {
    await type_text('a');
    await page.keyboard.type('bc');
    await page.keyboard.press('Control+Z');
    await expect.poll(editor_text).not.toBe('abc');
    expect(await page.getByTestId('page-undo-count').textContent()).toBe('0');

    // The same key outside the editor reaches the page.
    await page.getByTestId('page-undo-count').click();
    await page.keyboard.press('Control+Z');
    expect(await page.getByTestId('page-undo-count').textContent()).toBe('1');
  });
});

describe('loading and the find box', () => {
  it('the designer page does not fetch the editor library; the harness fetches it as its own chunk', async () => {
    const plain = await browser!.newPage();
    const fetched: string[] = [];
    plain.on('request', (r) => fetched.push(r.url()));
    await plain.goto(studio!.url, { waitUntil: 'load' });
    await plain.getByTestId('app-shell').waitFor();
    await plain.close();
    expect(fetched.filter((u) => u.includes('monaco_setup'))).toEqual([]);
    expect(await page.evaluate(() => performance.getEntriesByType('resource').some((e) => /monaco_setup-[^/]*\.js$/.test(e.name)))).toBe(true);
  });

  it('a hidden find box keeps its controls out of the Tab order and gives them back when shown', async () => {
    await page.locator('.monaco-editor .view-lines').click();
    await page.keyboard.press('Control+F');
    const widget = page.locator('.find-widget');
    await widget.locator('textarea, input').first().waitFor();
    const tab_indexes = () =>
      widget.evaluate((w) => [...w.querySelectorAll('textarea, input, [role="button"], [role="checkbox"]')].map((e) => `${e.className.split(' ')[0]}|${e.getAttribute('aria-label')}:${e.getAttribute('tabindex')}`));
    const shown = await tab_indexes();
    expect(shown.some((t) => !t.endsWith(':-1'))).toBe(true);
    await page.keyboard.press('Escape');
    await expect.poll(async () => (await tab_indexes()).every((t) => t.endsWith(':-1'))).toBe(true);
    await page.locator('.monaco-editor .view-lines').click();
    await page.keyboard.press('Control+F');
    await expect.poll(tab_indexes).toEqual(shown);
    await page.keyboard.press('Escape');
  });
});

describe('explanation and example check through kxel_explain', () => {
  it('shows each sub-expression with its value and the branches the engine skipped as "not evaluated"', async () => {
    const views = page.getByTestId('explain-view');
    await expect.poll(() => views.first().textContent(), { timeout: 15_000 }).toContain('→ "big"');
    const lines = (i: number) =>
      views.nth(i).getByTestId('explain-line').evaluateAll((els) => els.map((e) => e.textContent));
    expect(await lines(0)).toEqual([
      'case when qty > 10 then "big" when qty > 5 then upper(city) else lower(city) end → "big"',
      'qty > 10 → true',
      'qty → 20',
      'qty > 5 → not evaluated',
      'upper(city) → not evaluated',
      'lower(city) → not evaluated',
    ]);
    await expect.poll(() => views.nth(1).textContent()).toContain('x -> x > 0 → not evaluated');
    const second = await lines(1);
    expect(second).toContain('items → []');
    expect(second).toContain('city == "Pisa" → true');
    expect(second.some((l) => l?.startsWith('"Pisa" →'))).toBe(false);
    await views.first().scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SHOTS, 'kxel-explain.png'), fullPage: true });
  });

  it('reports the example that is not true with the value obtained and the one expected', async () => {
    await page.getByRole('button', { name: 'Check examples' }).click();
    const failures = page.getByTestId('example-failures').locator('li');
    await failures.first().waitFor({ timeout: 15_000 });
    expect(await failures.allTextContents()).toEqual(['double(2) == 5 — gives 4, expected 5']);
    expect(problems).toEqual([]);
  });
});
