// A Transform field reading a lane variable and a shared one (var("REGION"), var("STAGE"), the
// active profile giving STAGE): its preview and the explanation of the value, both answered by the
// engine, show the values the run has. Leaves a screenshot of the explanation.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { open_node_window, open_project, plan_lane, plan_node } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';

const WORK = join(tmpdir(), `kestrel-preview-vars-e2e-${process.pid}`);
const PROJECT = join(WORK, 'regions.kvplan');

let d: Designer | undefined;
let page: Page;

beforeAll(async () => {
  fresh_work_folder(WORK);
  const lane = { ...plan_lane('lane_a', 'Sales', 0), variables: [{ id: 'var_region', name: 'REGION', type: 'string', value: 'north', scope: 'lane' }] };
  const fields = [{ id: 'f_1', source: 'amount', output: 'where', type: 'string', presetId: 'expr', params: {}, expression: 'var("REGION") + "/" + var("STAGE")', enabled: true }];
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_p', label: 'Regions', userFunctions: [], variables: [{ id: 'var_stage', name: 'STAGE', type: 'string', value: 'dev', scope: 'pool' }], lanes: [lane] },
      nodes: [plan_node('shape', 'transform', 'lane_a', 200, { transformFields: JSON.stringify(fields), previewMockRows: '[{"amount": 1}]' })],
      edges: [],
    },
    environments: { active: 'prod', profiles: { prod: { STAGE: 'prod' } }, profileRefs: {} },
    history: [],
  }));
  d = await open_designer([PROJECT]);
  page = d.page;
});

afterEach((ctx) => shot_if_failed(ctx, page, 'preview-vars'));

afterAll(async () => {
  await close_designer(d);
  rmSync(WORK, { recursive: true, force: true });
});

describe('a Transform preview', () => {
  it('and the explanation of its value read the variables the run has', async () => {
    await open_project(page, 'shape');
    const win = await open_node_window(page, 'shape');
    await win.getByRole('tab', { name: 'Preview', exact: true }).click();
    await win.getByTestId('run-preview').click();
    await expect.poll(() => win.getByTestId('result-table').locator('td').allTextContents()).toEqual(['north/prod']);
    await win.getByTitle('How was this value calculated?').click();
    const lines = () => win.getByTestId('explain-line').allTextContents();
    await expect.poll(lines).toContain('var("REGION") → "north"');
    expect(await lines()).toContain('var("STAGE") → "prod"');
    await page.screenshot({ path: join(SHOTS, 'preview-vars-explained.png') });
  });
});
