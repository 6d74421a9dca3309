// A File Input as a user sets it up, against kestrel-studio --no-window. Its side panel offers the
// formats the run reads, and a format chosen there gives the node downstream that format's
// columns, as the editor's choice does. With a File path and a Glob pattern, the side panel and the
// card show the glob the run reads, and Detect and the file sample read the glob's files with the
// node's own delimiter (answered by the engine), the sample the rows the run reads; with only a glob,
// Detect works too; the run reads every file of the glob into the columns Detect found. A File Output whose path is cleared is
// a Validation error in the run's words before Run refuses it. Each screen is photographed.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { close_node_window, jsonl_rows, log_text, open_node_window, open_project, plan_edge, plan_lane, plan_node } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, shot_if_failed } from './shots';

const WORK = join(tmpdir(), `kestrel-file-input-e2e-${process.pid}`);
const PROJECT = join(WORK, 'files.kvplan');
const file = (name: string) => join(WORK, name);
const fields = (names: string[]) => JSON.stringify(names.map((name) => ({ id: 'f_' + name, name, type: 'string', physicalName: name })));

let d: Designer | undefined;
let page: Page;

beforeAll(async () => {
  rmSync(WORK, { recursive: true, force: true });
  mkdirSync(join(WORK, 'in'), { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  // The File path holds a comma header; the glob's files, read in name order, a semicolon one.
  writeFileSync(file('one.csv'), 'a,b\n5,6\n');
  writeFileSync(file('in/b.csv'), 'x;y\n3;4\n');
  writeFileSync(file('in/a.csv'), 'x;y\n1;2\n');
  writeFileSync(file('lines.txt'), 'alpha\nbeta\n');
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_f', label: 'Files', userFunctions: [], variables: [], lanes: [plan_lane('lane_g', 'Glob', 0), plan_lane('lane_o', 'Only glob', 1), plan_lane('lane_t', 'Text', 2)] },
      nodes: [
        plan_node('both', 'source_file', 'lane_g', 20, { path: file('one.csv'), glob: file('in/*.csv'), format: 'csv', delimiter: ';' }),
        plan_node('both_out', 'sink_file', 'lane_g', 400, { path: file('both.jsonl'), format: 'jsonl' }),
        plan_node('only', 'source_file', 'lane_o', 20, { glob: file('in/*.csv'), format: 'csv', delimiter: ';' }),
        plan_node('text', 'source_file', 'lane_t', 20, { path: file('lines.txt'), format: 'csv', outputSchema: fields(['id', 'name']) }),
        plan_node('text_out', 'sink_file', 'lane_t', 400, { path: file('text.jsonl'), format: 'jsonl' }),
      ],
      edges: [plan_edge('both', 'both_out'), plan_edge('text', 'text_out')],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  d = await open_designer([PROJECT]);
  page = d.page;
  await open_project(page, 'both');
});

afterEach((ctx) => shot_if_failed(ctx, page, 'file-input'));

afterAll(async () => {
  await close_designer(d);
  rmSync(WORK, { recursive: true, force: true });
});

const shot = (name: string) => page.screenshot({ path: join(SHOTS, `file-input-${name}.png`) });
const card = (id: string) => page.locator(`.react-flow__node[data-id="${id}"]`);
const win = () => page.getByTestId('node-window');
const side = () => page.getByTestId('node-tab');
const tab = (name: string) => win().getByRole('tab', { name, exact: true }).click();
const open_editor = (id: string) => open_node_window(page, id);
const done = () => close_node_window(page);
async function select_in_side_panel(id: string) {
  await card(id).scrollIntoViewIfNeeded();
  await card(id).click();
  await expect.poll(() => side().innerText()).toContain(id);
}
/** The column names of the File Output's Mapping once it takes every incoming field. */
async function sink_columns(id: string): Promise<string[]> {
  await open_editor(id);
  await tab('Mapping');
  await win().getByTestId('choose-columns').click();
  return win().getByTestId('file-columns').locator('tbody tr td:nth-child(3)').allInnerTexts();
}

describe('a File Input set up as a user does', () => {
  it('offers in its side panel the formats the run reads, and a format chosen there reaches the node downstream', async () => {
    await select_in_side_panel('text');
    const format = side().getByLabel('Format');
    expect(await format.locator('option').allInnerTexts()).toEqual(['CSV', 'TSV', 'EXCEL', 'JSON', 'JSONL', 'XML', 'TEXT', 'BINARY', 'PDF_BINARY']);
    await format.selectOption('text');
    expect(await side().locator('.quick-form__head').innerText()).toContain('TEXT');
    await shot('side-panel-format');
    expect(await sink_columns('text_out')).toEqual(['line', 'line_number']);
    await shot('downstream-columns');
    await done();
  });

  it('with a File path and a Glob pattern shows the glob in its side panel and card', async () => {
    await select_in_side_panel('both');
    expect(await side().getByLabel('Glob pattern').inputValue()).toBe(file('in/*.csv'));
    expect(await side().getByLabel('Path — IGNORED').isDisabled()).toBe(true);
    expect(await side().locator('.quick-form__path').innerText()).toBe(file('in/*.csv'));
    expect(await card('both').innerText()).toContain('*.csv');
    await shot('side-panel-glob');
  });

  it('detects and samples the glob\'s files with its own delimiter, and the run reads what the sample shows', async () => {
    await open_editor('both');
    await tab('Mapping');
    await win().getByTestId('detect').click();
    await expect.poll(() => win().getByTestId('file-schema').locator('tbody tr td code').allInnerTexts()).toEqual(['x', 'y']);
    await shot('detect-glob');
    await tab('Preview');
    await win().getByTestId('sample-file').click();
    await expect.poll(() => win().getByTestId('result-table').locator('tbody td').allInnerTexts()).toEqual(['1', '2', '3', '4']);
    await shot('sample-glob');
    await done();

    await page.getByTestId('log-panel').getByRole('button', { name: 'clear', exact: true }).click();
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(() => log_text(page), { timeout: 30_000 }).toContain('Run completed');
    expect(jsonl_rows(file('both.jsonl'))).toEqual([{ x: 1, y: 2 }, { x: 3, y: 4 }]);
  });

  it('detects with only a Glob pattern', async () => {
    await open_editor('only');
    await tab('Mapping');
    const detect = win().getByTestId('detect');
    expect(await detect.isEnabled()).toBe(true);
    await detect.click();
    await expect.poll(() => win().getByTestId('file-schema').locator('tbody tr td code').allInnerTexts()).toEqual(['x', 'y']);
    await shot('detect-only-glob');
    await done();
  });

  it('without an output path is a Validation error in the words Run refuses it with', async () => {
    await open_editor('both_out');
    await win().getByTestId('prop-path').fill('');
    await done();
    const panel = page.getByTestId('log-panel');
    await panel.getByRole('button', { name: /^Validation/ }).click();
    await expect.poll(() => panel.innerText()).toContain('"both_out": output file path not specified.');
    // The File Input that has only a glob reads it: nothing to say about its path.
    expect(await panel.innerText()).not.toContain('no file path configured');
    await shot('validation-no-output-path');
    await panel.getByRole('button', { name: /^Log/ }).click();
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(() => log_text(page), { timeout: 30_000 }).toContain('sink_file both_out: output file path not specified.');
  });
});
