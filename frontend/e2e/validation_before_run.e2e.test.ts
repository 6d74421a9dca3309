// Validation says before Run what Run refuses, for nodes left as a new user leaves them or with a
// value the run refuses, each in a new project through the palette and the node window: a Window
// without a function and a Transform field with a KXEL arity error (the plan compiler's refusals),
// a JSON Parser without its source field and a Shell without a command (the engine's refusals at
// the node's start). The Validation tab shows an error on the node, and the run's refusal in the
// log names the same cause. Screenshots of both for each case.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { drop_node, log_text, open_node_window, project_menu } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, shot_if_failed } from './shots';

let d: Designer | undefined;
let page: Page;

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  d = await open_designer();
  page = d.page;
});

afterEach((ctx) => shot_if_failed(ctx, page, 'validation'));

afterAll(async () => {
  await close_designer(d);
});

const panel = () => page.getByTestId('log-panel');
const win = () => page.getByTestId('node-window');
// Texts as the page lays them out: a line break shows as a blank.
const flat = (text: string) => text.replace(/\s+/g, ' ');
const problems = async () => (await panel().locator('.problem').allInnerTexts()).map(flat);
const log = async () => flat(await log_text(page));

/** The Transform's Mapping gets one field computed by `expression`. */
async function transform_field(id: string, expression: string) {
  await open_node_window(page, id);
  await win().getByRole('tab', { name: 'Mapping', exact: true }).click();
  if (!(await win().getByTestId('output-0').count())) await win().getByTestId('add-field').click();
  await win().getByTestId('output-0').fill('shout');
  await win().getByRole('button', { name: 'Write a KXEL expression' }).first().click();
  await win().getByTestId('expression-0').fill(expression);
  await win().getByRole('button', { name: 'Done' }).first().click();
  await win().waitFor({ state: 'detached' });
}

interface Case {
  name: string;
  kind: string;
  label: string;
  setup?: (id: string) => Promise<void>;
  // The cause both name; the run's refusal as the log shows it.
  cause: string;
  refusal: (id: string) => string;
}

const CASES: Case[] = [
  {
    name: 'window', kind: 'window', label: 'Window',
    cause: 'no function configured. Open the Mapping tab and add at least one.',
    refusal: () => 'Flow compilation failed:\nWindow "Window": no function configured. Open the Mapping tab and add at least one.',
  },
  {
    name: 'transform', kind: 'transform', label: 'Transform fields', setup: (id) => transform_field(id, 'upper(name, 1, 2)'),
    cause: 'Transform "Transform fields" — 1 error(s):\n  • field "shout": upper accepts at most 1 arguments (received 3)',
    refusal: () => 'Flow compilation failed:\nTransform "Transform fields" — 1 error(s):\n  • field "shout": upper accepts at most 1 arguments (received 3)',
  },
  {
    name: 'json-parser', kind: 'json_parser', label: 'JSON Parser',
    cause: 'source field not configured.',
    refusal: (id) => `json_parser ${id}: source field not configured.`,
  },
  {
    name: 'shell', kind: 'shell_exec', label: 'Shell',
    cause: 'command not configured',
    refusal: (id) => `shell_exec ${id}: command not configured`,
  },
];

describe('Validation before Run', () => {
  it.each(CASES)('$name: the Validation error and the run\'s refusal name the same cause', async (c) => {
    // A new project, the last one's changes discarded when the page asks. The log is cleared
    // first, so that the "New project." it shows next is this one's.
    await panel().getByTitle('Clear the log').click();
    await expect.poll(log).not.toContain('New project.');
    await project_menu(page, 'New');
    const discard = page.getByRole('button', { name: 'Discard changes' });
    await expect.poll(async () => {
      if (await discard.isVisible()) await discard.click();
      return log();
    }).toContain('New project.');
    await expect.poll(() => page.getByTestId('lane-Lane A').locator('.react-flow__node').count()).toBe(1);
    const id = await drop_node(page, page.getByTestId('lane-Lane A'), c.kind, 260, 80);
    if (c.setup) await c.setup(id);

    await panel().getByRole('button', { name: /^Validation/ }).click();
    const cause = flat(c.cause);
    await expect.poll(async () => (await problems()).filter((p) => p.includes(cause)).length).toBe(1);
    const shown = (await problems()).find((p) => p.includes(cause))!;
    expect(shown.startsWith(`⛔ ${c.label}`)).toBe(true);
    await page.screenshot({ path: join(SHOTS, `validation-${c.name}-before-run.png`) });

    await panel().getByRole('button', { name: /^Log/ }).click();
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(log, { timeout: 120_000 }).toContain(flat(c.refusal(id)));
    expect(await log()).not.toContain('✓ Run completed');
    // The cause the Validation gave, word for word, is in the run's refusal.
    expect(await log()).toContain(cause);
    await page.screenshot({ path: join(SHOTS, `validation-${c.name}-run-refused.png`) });
  });
});
