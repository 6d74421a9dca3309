// The fields a node sends downstream, through the page against kestrel-studio --no-window: a File
// Output after a Shell in summary mode offers the Shell's summary fields after the incoming ones,
// and the file written with those columns chosen holds every one of them filled; switched to JSON
// output, the Shell's fields are known only at run time and a File Output after it says so instead
// of offering the input's fields. Each screen leaves a screenshot.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { close_designer, open_designer, type Designer } from './studio_process';
import { choose_option, close_node_window, open_node_window, open_project, plan_edge, plan_lane, plan_node } from './plan_builders';
import { SHOTS, fresh_work_folder } from './shots';

const WORK = join(tmpdir(), `kestrel-fields-e2e-${process.pid}`);
const PROJECT = join(WORK, 'fields.kvplan');
const INPUT = join(WORK, 'orders.csv');
const OUTPUT = join(WORK, 'summaries.csv');

let designer: Designer | undefined;
const page = () => designer!.page;

const INCOMING = ['id', 'name', 'amount', 'city'];
const SUMMARY = ['command', 'exit_code', 'stdout', 'stderr', 'stdout_lines', 'stderr_lines', 'duration_ms', 'ok'];

const node = (id: string, type: string, x: number, y: number, props: Record<string, string>) => ({ ...plan_node(id, type, 'lane_a', x, props), position: { x, y } });

beforeAll(async () => {
  fresh_work_folder(WORK);
  writeFileSync(INPUT, 'id,name,amount,city\n1,Ada,250.50,Roma\n2,Bruno,80,Milano\n');
  const schema = INCOMING.map((name) => ({ id: `f_${name}`, name, type: 'string', physicalName: name }));
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_t', label: 'Fields', userFunctions: [], variables: [],
        lanes: [{ ...plan_lane('lane_a', 'Orders', 0), height: 300 }] },
      nodes: [
        node('read', 'source_file', 20, 60, { path: INPUT, format: 'csv', outputSchema: JSON.stringify(schema) }),
        node('greet', 'shell_exec', 300, 60, { command: 'echo hello $name', runPerRow: 'true', outputMode: 'summary' }),
        node('write', 'sink_file', 580, 20, { path: OUTPUT, format: 'csv' }),
        node('later', 'sink_file', 580, 160, { path: join(WORK, 'later.csv'), format: 'csv' }),
      ],
      edges: [plan_edge('read', 'greet'), plan_edge('greet', 'write'), plan_edge('greet', 'later')],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  designer = await open_designer([PROJECT, true]);
  await open_project(page(), 'read');
});

afterAll(() => close_designer(designer));

const win = () => page().getByTestId('node-window');
async function open(id: string, tab?: string) {
  await open_node_window(page(), id);
  if (tab) await win().getByRole('tab', { name: tab, exact: true }).click();
}
const shot = (name: string) => page().screenshot({ path: join(SHOTS, `fields-${name}.png`) });

describe('fields sent downstream', () => {
  it("a File Output after a Shell offers the Shell's fields, and the file holds them all", async () => {
    await open('write', 'Mapping');
    const choose = win().getByTestId('choose-columns');
    await expect.poll(() => choose.textContent()).toBe(`Choose the columns from the ${INCOMING.length + SUMMARY.length} incoming fields`);
    await choose.click();
    await expect.poll(() => win().getByTestId('file-columns').locator('tbody tr').count()).toBe(INCOMING.length + SUMMARY.length);
    await shot('shell-summary-columns');
    await close_node_window(page());
    await page().getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await page().waitForFunction(() => /✓ Run completed/.test(document.querySelector('[data-testid="log-list"]')?.textContent ?? ''), null, { timeout: 30_000 });
    expect(existsSync(OUTPUT)).toBe(true);
    const text = readFileSync(OUTPUT, 'utf8');
    expect(text.split('\n')[0]).toBe([...INCOMING, ...SUMMARY].join(','));
    // Every offered column holds the run's value (the empty stderr aside).
    expect(text).toMatch(/\n1,Ada,250\.50,Roma,echo hello 'Ada',0,"hello Ada\n",,1,0,\d+,true\n/);
  });

  it('switched to JSON output, the Shell says its fields are known at run time, and so does the next File Output', async () => {
    await open('greet');
    await choose_option(win(), 'prop-outputMode', /^JSON — parse output/);
    await win().getByTestId('runtime-fields').waitFor();
    await shot('shell-json-panel');
    await close_node_window(page());
    await open('later', 'Mapping');
    await win().getByTestId('runtime-fields').waitFor();
    expect(await win().getByTestId('choose-columns').count()).toBe(0);
    await shot('file-output-runtime-fields');
    await close_node_window(page());
  });
});
