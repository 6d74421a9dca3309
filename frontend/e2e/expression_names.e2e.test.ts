// A Filter whose code condition names a field its input does not carry, in the page: the editor
// says what Compile will (the unknown field and the near one), Validation lists it as an error,
// and Run stops before anything runs. Leaves screenshots of the editor and of Validation.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { close_node_window, log_text, open_node_window, open_project, plan_lane, plan_node } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';

const WORK = join(tmpdir(), `kestrel-expression-names-e2e-${process.pid}`);
const PROJECT = join(WORK, 'orders.kvplan');
const FIELDS = [['id', 'integer'], ['name', 'string'], ['amount', 'decimal'], ['odate', 'date']].map(([name, type]) => ({ id: 'f_' + name, name, type, physicalName: name }));
const UNKNOWN = 'unknown field "trueamount" — did you mean "amount"?';

let d: Designer | undefined;
let page: Page;

beforeAll(async () => {
  fresh_work_folder(WORK);
  writeFileSync(join(WORK, 'orders.csv'), 'id,name,amount,odate\n1,a,10,2024-01-01\n2,b,20,2024-01-02\n3,c,30,2024-01-03\n');
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_p', label: 'Orders', userFunctions: [], variables: [], lanes: [plan_lane('lane_a', 'Orders', 0)] },
      nodes: [
        plan_node('orders', 'source_file', 'lane_a', 40, { path: 'orders.csv', format: 'csv', outputSchema: JSON.stringify(FIELDS) }),
        plan_node('big', 'filter', 'lane_a', 260, {}, { filter: { conditions: [{ id: 'c1', label: 'big', color: '#4a9eff', mode: 'code', code: 'trueamount > 15' }] } }),
        plan_node('out', 'sink_file', 'lane_a', 480, { path: 'out.csv', format: 'csv' }),
      ],
      edges: [
        { id: 'e1', source: 'orders', sourceHandle: 'output', target: 'big', targetHandle: 'input' },
        { id: 'e2', source: 'big', sourceHandle: 'c1', target: 'out', targetHandle: 'input' },
      ],
    },
    environments: { active: '', profiles: {}, profileRefs: {} },
    history: [],
  }));
  d = await open_designer([PROJECT]);
  page = d.page;
});

afterEach((ctx) => shot_if_failed(ctx, page, 'expression-names'));

afterAll(async () => {
  await close_designer(d);
  rmSync(WORK, { recursive: true, force: true });
});

describe('an expression naming a field that does not arrive', () => {
  it('is shown in the editor, listed by Validation and refused by Run', async () => {
    await open_project(page, 'big');
    const win = await open_node_window(page, 'big');
    await expect.poll(() => win.innerText()).toContain(UNKNOWN);
    expect(await win.innerText()).not.toContain('Valid KXEL expression');
    await page.screenshot({ path: join(SHOTS, 'expression-names-editor.png') });
    await close_node_window(page);
    const panel = page.getByTestId('log-panel');
    await panel.getByRole('button', { name: /^Validation/ }).click();
    await expect.poll(() => panel.innerText()).toContain(UNKNOWN);
    await page.screenshot({ path: join(SHOTS, 'expression-names-validation.png') });
    await panel.getByRole('button', { name: /^Log/ }).click();
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(() => log_text(page)).toContain(UNKNOWN);
    expect(await log_text(page)).not.toContain('Run completed');
    expect(existsSync(join(WORK, 'out.csv'))).toBe(false);
  });
});
