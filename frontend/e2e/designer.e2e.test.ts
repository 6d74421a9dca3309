// The designer window against kestrel-studio --no-window: palette drops and connections under the
// connection rules, save / save again / reopen through scripted dialogs, New with unsaved changes,
// runs of CSV projects with live card states, the Log Viewer and the Monitor, Stop, bridges, a
// screenshot of a running two-lane plan, and Stop while a File Output writes (its file stays as it was).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { closeSync, mkdirSync, openSync, readdirSync, readFileSync, writeFileSync, writeSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { launch_chromium, start_studio, stop_studio, type Studio } from './studio_process';
import { SHOTS } from './shots';
import { next_frame, page_pause, shell_answered, standing_still } from './page_state';
import { card_handle, drag_between, drag_edge, drop_node, project_menu } from './plan_builders';

const WORK = join(tmpdir(), `kestrel-designer-e2e-${process.pid}`);
const SAVED = join(WORK, 'saved.kvplan');
const RUN_PLAN = join(WORK, 'run.kvplan');
const LONG_PLAN = join(WORK, 'long.kvplan');
const STOP_PLAN = join(WORK, 'stop.kvplan');
// The Stop flow's input: a named pipe that ends only when the test closes it.
const STOP_INPUT = join(WORK, 'slow.fifo');
const STOP_OUT = join(WORK, 'stop_out');

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;

function node(id: string, type: string, laneId: string, x: number, props: Record<string, string>, component = 'flowNode') {
  return { id, type: component, position: { x, y: 40 }, data: { type, label: id, laneId, status: 'idle', props, config: { enabled: 'true', displayName: '' } } };
}
function lane(id: string, label: string, color: string, order: number, height = 180) {
  return { id, label, color, order, collapsed: false, height, variables: [], resources: [], transactions: [] };
}
function project(nodes: unknown[], edges: unknown[], lanes: unknown[]) {
  return { formatVersion: 2, plan: { pool: { id: 'pool_t', label: 'Test pool', userFunctions: [], variables: [], lanes }, nodes, edges }, environments: { active: '', profiles: {} }, history: [] };
}
const edge = (s: string, t: string) => ({ id: `e_${s}_${t}`, source: s, sourceHandle: 'output', target: t, targetHandle: 'input' });

beforeAll(async () => {
  mkdirSync(WORK, { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(WORK, 'small.csv'), 'id,name\n' + Array.from({ length: 40 }, (_, i) => `${i + 1},item${i + 1}`).join('\n') + '\n');
  writeFileSync(join(WORK, 'big.csv'), 'id,name\n' + Array.from({ length: 150_000 }, (_, i) => `${i + 1},n${i}`).join('\n') + '\n');
  writeFileSync(RUN_PLAN, JSON.stringify(project([
    node('read_a', 'source_file', 'lane_a', 0, { path: join(WORK, 'small.csv'), format: 'csv' }),
    node('log_a', 'log', 'lane_a', 260, { logTarget: 'window' }),
    node('read_b', 'source_file', 'lane_b', 0, { path: join(WORK, 'small.csv'), format: 'csv' }),
    node('write_b', 'sink_file', 'lane_b', 260, { path: join(WORK, 'out_b.csv'), format: 'csv' }),
  ], [edge('read_a', 'log_a'), edge('read_b', 'write_b')], [lane('lane_a', 'Orders', '#185FA5', 0), lane('lane_b', 'Copies', '#993C1D', 1)])));
  writeFileSync(LONG_PLAN, JSON.stringify(project([
    node('read_a', 'source_file', 'lane_a', 0, { path: join(WORK, 'big.csv'), format: 'csv' }),
    node('log_a', 'log', 'lane_a', 260, { logTarget: 'window' }),
    node('read_b', 'source_file', 'lane_b', 0, { path: join(WORK, 'big.csv'), format: 'csv' }),
    node('log_b', 'log', 'lane_b', 260, { logTarget: 'window' }),
  ], [edge('read_a', 'log_a'), edge('read_b', 'log_b')], [lane('lane_a', 'Orders', '#185FA5', 0, 260), lane('lane_b', 'Copies', '#993C1D', 1, 260)])));
  mkdirSync(STOP_OUT, { recursive: true });
  writeFileSync(join(STOP_OUT, 'out.csv'), 'previous good output\n');
  writeFileSync(STOP_PLAN, JSON.stringify(project([
    node('read_s', 'source_file', 'lane_s', 0, { path: STOP_INPUT, format: 'csv' }),
    node('write_s', 'sink_file', 'lane_s', 260, { path: join(STOP_OUT, 'out.csv'), format: 'csv' }),
  ], [edge('read_s', 'write_s')], [lane('lane_s', 'Slow copy', '#3B6D11', 0)])));
  // Scripted answers, in the order the tests ask: save as, reopen, discard question, open run plan, open long plan,
  // then discard the changes and open the Stop plan.
  studio = await start_studio([SAVED, SAVED, false, RUN_PLAN, LONG_PLAN, true, STOP_PLAN]);
  browser = await launch_chromium(studio.home);
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(studio.url, { waitUntil: 'load' });
  await page.getByTestId('toolbar').waitFor({ timeout: 15_000 });
});

afterAll(async () => {
  if (process.env.KX_E2E_DEBUG) await page?.screenshot({ path: join(SHOTS, 'designer-debug.png') });
  await browser?.close();
  await stop_studio(studio);
});

const logText = () => page.getByTestId('log-list').innerText();
async function waitLog(pattern: RegExp, timeout = 15_000) {
  await page.waitForFunction((src) => new RegExp(src).test(document.querySelector('[data-testid="log-list"]')?.textContent ?? ''), pattern.source, { timeout });
}
const menu = (item: string) => project_menu(page, item);
const drop = (type: string, laneLabel: string, x: number, y: number) => drop_node(page, page.getByTestId(`lane-${laneLabel}`), type, x, y);
const connect = (from: string, to: string, handle = 'input') => drag_edge(page, from, to, 'output', handle);
const nodeIds = (type: string) => page.locator(`.react-flow__node:has([data-node-type="${type}"])`).evaluateAll((els) => els.map((e) => e.getAttribute('data-id')!));

describe('designer', () => {
  it('drops a File Input and a Log node and connects them', async () => {
    await drop('source_file', 'Lane A', 120, 80);
    await drop('log', 'Lane A', 420, 80);
    const [file] = await nodeIds('source_file');
    const [log] = await nodeIds('log');
    await connect(file, log);
    await expect.poll(() => page.locator('.react-flow__edge').count()).toBe(1);
  });

  it('refuses a second source on an occupied TMap input and warns', async () => {
    await drop('tmap', 'Lane A', 700, 140);
    await drop('source_db', 'Lane A', 120, 160);
    const [tmap] = await nodeIds('tmap');
    const [file] = await nodeIds('source_file');
    const [db] = await nodeIds('source_db');
    await connect(file, tmap, 'input_main');
    await expect.poll(() => page.locator('.react-flow__edge').count()).toBe(2);
    // Forced through the rules: the drop on the taken input is refused with the input's label.
    await drag_between(page, card_handle(page, db, 'source', 'output'), card_handle(page, tmap, 'target', 'input_main'));
    await waitLog(/Input 'main' already connected/);
    expect(await page.locator('.react-flow__edge').count()).toBe(2);
  });

  it('saves through a scripted dialog, saves again and reopens the same nodes and edges', async () => {
    await menu('Save');
    await waitLog(/Project saved: .*saved\.kvplan/);
    await page.keyboard.press('Control+s');
    await waitLog(/\(history: 1\)/);
    const before = JSON.parse(readFileSync(SAVED, 'utf8')).plan;
    await menu('Open…');
    await waitLog(/\(1 versions in history\)/);
    expect((await logText()).replace(/⤢/g, '').trim().split('\n').pop()).toMatch(/\(1 versions in history\)$/);
    const ids = await page.locator('.react-flow__node').evaluateAll((els) => els.map((e) => e.getAttribute('data-id')).sort());
    expect(ids).toEqual(before.nodes.map((n: { id: string }) => n.id).sort());
    await expect.poll(() => page.locator('.react-flow__edge').count()).toBe(before.edges.length);
  });

  it('with unsaved changes, New asks to discard and Cancel keeps the project', async () => {
    // Dropped where the reopened project's view has come to rest.
    await standing_still(page.getByTestId('lane-Lane B').locator('.react-flow__viewport'));
    const before = await page.locator('.react-flow__node').count();
    await drop('filter', 'Lane B', 200, 80);
    await expect.poll(() => page.locator('.react-flow__node').count()).toBe(before + 1);
    const answered = shell_answered(page, 'message_dialog');
    await menu('New');
    await answered;
    await next_frame(page);
    expect(await page.locator('.react-flow__node').count()).toBe(before + 1);
    await expect.poll(() => page.locator('.pool-header__modified').count()).toBe(1);
  });

  it('runs a CSV project until the cards show done with counts; the Log Viewer and Monitor show the Log rows', async () => {
    // The unsaved project from the previous test is discarded through the scripted answers' order: Open asks nothing
    // more because the Cancel answer was used; mark it saved first.
    await page.keyboard.press('Control+s');
    await expect.poll(() => page.locator('.pool-header__modified').count()).toBe(0);
    if (process.env.KX_E2E_DEBUG) await page.screenshot({ path: join(SHOTS, 'designer-debug2.png') });
    await menu('Open…');
    await waitLog(/Project opened: .*run\.kvplan/);
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await waitLog(/✓ Run completed/, 30_000);
    for (const id of ['read_a', 'log_a', 'read_b', 'write_b']) {
      expect(await page.getByTestId(`status-${id}`).getAttribute('data-status')).toBe('done');
    }
    await expect.poll(() => page.locator('.react-flow__node[data-id="read_b"] [data-testid="card-stats"]').innerText()).toContain('↑ 40');
    await page.getByTestId('log-viewer').waitFor();
    await expect.poll(() => page.getByTestId('log-viewer').innerText()).toContain('40 rows');
    await page.getByTestId('log-viewer').getByTitle('Close').click();
    await page.getByRole('button', { name: 'Monitor' }).click();
    await page.getByTestId('monitor').getByRole('button', { name: /^Nodes/ }).click();
    const table = await page.getByTestId('monitor-nodes').innerText();
    for (const id of ['read_a', 'log_a', 'read_b', 'write_b']) expect(table).toContain(id);
    expect(table).toMatch(/log_a\s+log\s+[\d.]+ m?s\s+40\s/);
    await page.screenshot({ path: join(SHOTS, 'designer-monitor-nodes.png') });
    await page.getByTestId('monitor-dock-close').click();
  });

  it('stops a long run; a screenshot shows the running two-lane plan', async () => {
    await menu('Open…');
    await waitLog(/Project opened: .*long\.kvplan/);
    await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="status-log_a"]')?.getAttribute('data-status') === 'running', null, { timeout: 20_000 });
    // Rows counted by then make the picture tell more; the run goes on either way.
    await page.waitForFunction(() => /↑ [1-9]/.test(document.querySelector('.react-flow__node[data-id="read_a"] [data-testid="card-stats"]')?.textContent ?? ''), null, { timeout: 5_000 }).catch(() => undefined);
    // The Log Viewer draws the rows of the position its list shows: sampled while rows stream in,
    // the drawn rows fill the list's box (no blank stretch where rows belong).
    const view = () => page.evaluate(() => {
      const list = document.querySelector('.log-viewer__list');
      const rows = list ? [...list.querySelectorAll('[data-testid="lv-row"]')] : [];
      if (!list || rows.length === 0) return 'no rows';
      const box = list.getBoundingClientRect();
      const shown = rows.filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > box.top && b.top < box.bottom; });
      return shown.length >= Math.min(rows.length, Math.floor(box.height / 22) - 1) ? 'in view' : `${shown.length} rows in view`;
    });
    await expect.poll(view, { timeout: 20_000 }).not.toBe('no rows');
    // Sampled five times, 150 ms apart on the page's clock, each after a frame the page drew (a
    // busy page may take long over the frame: rows come in batches of thousands then).
    for (let i = 0; i < 5; i++) {
      await page_pause(page, 150);
      await next_frame(page);
      expect(await view()).toBe('in view');
    }
    await page.screenshot({ path: join(SHOTS, 'designer-running-two-lanes.png') });
    await page.getByTestId('toolbar').getByRole('button', { name: 'Stop', exact: true }).click();
    await waitLog(/Pipeline interrupted by the user\./);
    expect(await page.getByTestId('run-state').innerText()).toBe('○ idle');
    expect(await page.getByTestId('status-log_a').getAttribute('data-status')).not.toBe('running');
  });

  it('pairs two bridges across lanes', async () => {
    if (await page.getByTestId('log-viewer').isVisible()) await page.getByTestId('log-viewer').getByTitle('Close').click();
    // Below the Log cards, clear of every card and of the run's row counts under them.
    await drop('bridge_out', 'Orders', 700, 200);
    await drop('bridge_in', 'Copies', 700, 200);
    await waitLog(/linked to the only free bridge of the pool/);
    const overlaps = await page.evaluate(() => {
      const boxes = (sel: string) => [...document.querySelectorAll(sel)].map((e) => ({ e, r: e.getBoundingClientRect() }));
      const bridges = boxes('.react-flow__node:has([data-node-type^="bridge_"])');
      const others = [...boxes('.react-flow__node:not(:has([data-node-type^="bridge_"]))'), ...boxes('[data-testid="card-stats"]')];
      return bridges.flatMap((b) => others.filter((o) => !b.e.contains(o.e) && b.r.left < o.r.right && o.r.left < b.r.right && b.r.top < o.r.bottom && o.r.top < b.r.bottom)
        .map((o) => o.e.closest('.react-flow__node')?.getAttribute('data-id') ?? '?'));
    });
    expect(overlaps).toEqual([]);
    await page.locator('.react-flow__node:has([data-node-type="bridge_in"])').click();
    await page.getByRole('button', { name: 'Bridge', exact: true }).click();
    const channel = await page.getByTestId('channel').first().innerText();
    expect(channel).toContain('✓ complete');
    expect(channel).toMatch(/Orders[\s\S]*Copies/);
    await page.screenshot({ path: join(SHOTS, 'designer-bridges.png') });
    // The Bridge Out's node window names the linked lane; renaming the channel reaches the Bridge In.
    await page.locator('.react-flow__node:has([data-node-type="bridge_out"])').dblclick();
    await expect.poll(() => page.getByTestId('bridge-config').innerText()).toContain('Target lane (IN): Copies');
    await page.getByTestId('bridge-channel-name').fill('orders_feed');
    await page.getByTestId('node-window').getByRole('button', { name: 'Done', exact: true }).first().click();
    await page.getByRole('button', { name: 'Bridge', exact: true }).click();
    await expect.poll(() => page.getByTestId('channel').first().innerText()).toMatch(/orders_feed[\s\S]*✓ complete/);
  });

  it('Ctrl+Z undoes a drop and Ctrl+Y brings it back', async () => {
    const count = await page.locator('.react-flow__node').count();
    // The history makes a step of changes 350 ms apart: pauses on the page's clock keep the
    // drop a step of its own.
    await page_pause(page, 500);
    await drop('stop', 'Orders', 100, 60);
    await expect.poll(() => page.locator('.react-flow__node').count()).toBe(count + 1);
    await page_pause(page, 500);
    await page.locator('.palette__title').click();
    await page.keyboard.press('Control+z');
    await expect.poll(() => page.locator('.react-flow__node').count()).toBe(count);
    await page.keyboard.press('Control+y');
    await expect.poll(() => page.locator('.react-flow__node').count()).toBe(count + 1);
  });

  it('Stop while a File Output writes leaves its file as it was and removes the temporary file', async () => {
    const token = /kx=([A-Za-z0-9_-]+)/.exec(studio!.url)![1];
    const invoke = async (cmd: string, args: Record<string, unknown>) => {
      const reply = await fetch(new URL(`/__kx/invoke/${cmd}`, studio!.origin), { method: 'POST', headers: { 'X-Kestrel-Token': token, 'Content-Type': 'application/json' }, body: JSON.stringify(args) });
      return ((await reply.json()) as { value: { cursor: number; events: { event: { type: string; payload: { error?: string } } }[] } }).value;
    };
    execFileSync('mkfifo', [STOP_INPUT]);
    const pipe = openSync(STOP_INPUT, 'r+'); // both ends: the input ends only at closeSync
    let cursor = 0;
    try {
      writeSync(pipe, 'id,name\n' + Array.from({ length: 5000 }, (_, i) => `${i + 1},n${i}`).join('\n') + '\n');
      await menu('Open…');
      await waitLog(/Project opened: .*stop\.kvplan/);
      cursor = (await invoke('engine_poll_events', { cursor: 0 })).cursor;
      await page.getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
      await page.waitForFunction(() => /[1-9]/.test(document.querySelector('.react-flow__node[data-id="write_s"] [data-testid="card-stats"]')?.textContent ?? ''), null, { timeout: 20_000 });
      const temporary = () => readdirSync(STOP_OUT).filter((n) => n.includes('.kx-'));
      expect(temporary()).toHaveLength(1);
      await page.getByTestId('toolbar').getByRole('button', { name: 'Stop', exact: true }).click();
      await waitLog(/Pipeline interrupted by the user\./);
      expect(await page.getByTestId('run-state').innerText()).toBe('○ idle');
      await expect.poll(temporary, { timeout: 20_000 }).toEqual([]);
    } finally {
      closeSync(pipe);
    }
    // The input has ended now; the stopped run ends without putting anything in place.
    let ended = '';
    await expect.poll(async () => {
      const polled = await invoke('engine_poll_events', { cursor });
      cursor = polled.cursor;
      for (const r of polled.events) if (r.event.type === 'RunFailed' || r.event.type === 'RunCompleted') ended = `${r.event.type}: ${r.event.payload.error ?? ''}`;
      return ended;
    }, { timeout: 60_000, interval: 100 }).not.toBe('');
    expect(ended).toBe('RunFailed: Lane interrupted: the run was stopped');
    expect(readdirSync(STOP_OUT)).toEqual(['out.csv']);
    expect(readFileSync(join(STOP_OUT, 'out.csv'), 'utf8')).toBe('previous good output\n');
    await page.screenshot({ path: join(SHOTS, 'designer-stopped-file-output.png') });
  });
});
