// kestrel-studio --no-window serving the built front end to headless chromium: the tokened page
// renders the designer frame under the program's security policy and reaches the back end through
// the real invoke_command (engine ping, a file round trip, a CSV plan run to RunCompleted by
// polling); the same address without the token shows only the desktop-app notice.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { FRONTEND_COMMANDS } from '../src/bridge/commands';
import { bridge_bundle } from './bridge_bundle';
import { launch_chromium, start_studio, stop_studio, type Studio } from './studio_process';
import { SHOTS } from './shots';

type BridgeApi = typeof import('../src/bridge');
declare global {
  interface Window {
    kxBridge: BridgeApi;
  }
}

// Answers of the dialogs the dialog test shows, in the order it shows them.
const DIALOG_ANSWERS = [['/work/a.kvplan', '/work/b.kvplan'], null, '/work/out/pipeline.kvplan', true, false];

let studio: Studio | undefined;
let browser: Browser | undefined;
let bundle = '';

beforeAll(async () => {
  bundle = await bridge_bundle();
  studio = await start_studio(DIALOG_ANSWERS);
  browser = await launch_chromium(studio.home);
  mkdirSync(SHOTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  await stop_studio(studio);
});

interface OpenedPage {
  page: Page;
  problems: string[];
}

async function open(url: string): Promise<OpenedPage> {
  const page = await browser!.newPage({ viewport: { width: 1400, height: 900 } });
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
  await page.goto(url, { waitUntil: 'load' });
  await page.evaluate(bundle);
  return { page, problems };
}

/** Calls a command through the page's invoke_command; a failure comes back as {error}. */
async function invoke(page: Page, cmd: string, args: Record<string, unknown> = {}) {
  return page.evaluate(
    ([c, a]) =>
      window.kxBridge.invoke_command(c, a).then(
        (value) => ({ value }),
        (error: unknown) => ({ error }),
      ),
    [cmd, args] as const,
  );
}

describe('inside the desktop window (tokened address)', () => {
  let desktop: OpenedPage;
  beforeAll(async () => {
    desktop = await open(studio!.url);
  });

  it('renders the designer frame from the embedded files with no script, style or policy errors', async () => {
    const { page, problems } = desktop;
    await page.getByTestId('app-shell').waitFor({ timeout: 10_000 });
    expect(await page.title()).toBe('Kestrel Studio');
    expect(await page.evaluate(() => window.kxBridge.is_desktop())).toBe(true);
    await page.screenshot({ path: join(SHOTS, 'studio-desktop.png') });
    expect(problems).toEqual([]);
  });

  it('reaches the engine: engine_ping answers its pong text', async () => {
    expect(await invoke(desktop.page, 'engine_ping', { delayMs: 0 })).toEqual({
      value: expect.stringMatching(/^pong after \d+ms \(requested 0ms\)$/),
    });
  });

  it('writes and reads a file through invoke_command and the wrappers', async () => {
    const path = join(studio!.home, 'notes é.txt');
    const content = 'first line\nzweite Zeile — ü ✓\n';
    expect(await invoke(desktop.page, 'write_file', { path, content })).toEqual({ value: null });
    expect(readFileSync(path, 'utf8')).toBe(content);

    const again = 'replaced\n';
    await desktop.page.evaluate(([p, c]) => window.kxBridge.writeFile(p, c), [path, again] as const);
    expect(await desktop.page.evaluate((p) => window.kxBridge.readFile(p), path)).toBe(again);

    const missing = await invoke(desktop.page, 'read_file', { path: join(studio!.home, 'absent.txt') });
    expect(missing).toEqual({ error: expect.stringContaining('absent.txt') });
  });

  it('the project-folder and manual wrappers reach their commands', async () => {
    const page = desktop.page;
    const folder = join(studio!.home, 'project');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'relative.txt'), 'found through the project folder\n');
    expect(
      await page.evaluate((p) => window.kxBridge.studioSetProjectFile(p), join(folder, 'orders.kvplan')),
    ).toBe(folder);
    expect(await page.evaluate(() => window.kxBridge.readFile('relative.txt'))).toBe(
      'found through the project folder\n',
    );
    expect(await page.evaluate(() => window.kxBridge.studioSetProjectFile(null))).toBe(studio!.home);

    // Installed manuals come sorted by order; without them the back end's text arrives as it is.
    const listed = await page.evaluate(() => window.kxBridge.manualsList().catch((e: unknown) => e));
    if (Array.isArray(listed)) {
      const orders = listed.map((m: { order: number }) => m.order);
      expect(orders).toEqual([...orders].sort((a, b) => a - b));
    } else {
      expect(listed).toBe('the manuals are not installed');
    }
    const unknown = await page.evaluate(() => window.kxBridge.manualOpen('no-such-manual').catch((e: unknown) => e));
    expect(typeof unknown).toBe('string');
  });

  it('dialog helpers: a list answer gives its first path, cancel gives null, confirm reads the button', async () => {
    const page = desktop.page;
    expect(await page.evaluate(() => window.kxBridge.choose_project_to_open())).toBe('/work/a.kvplan');
    expect(await page.evaluate(() => window.kxBridge.choose_project_to_save())).toBeNull();
    expect(await page.evaluate(() => window.kxBridge.save_file_dialog({ title: 'Export' }))).toBe(
      '/work/out/pipeline.kvplan',
    );
    const ask = () => page.evaluate(() => window.kxBridge.confirm('Discard the changes?', 'Close', 'Discard'));
    expect(await ask()).toBe(true);
    expect(await ask()).toBe(false);
  });

  it('rejects with the back end error text, unchanged and as a string', async () => {
    expect(await invoke(desktop.page, 'engine_runx', {})).toEqual({ error: 'Command engine_runx not found' });
    const noPlan = await invoke(desktop.page, 'engine_run', {});
    expect(noPlan).toEqual({ error: expect.stringMatching(/planJson[\s\S]*engine_run|engine_run[\s\S]*planJson/) });
  });

  it('every command in the front end table is one the back end handles', async () => {
    const unhandled: string[] = [];
    for (const { name } of FRONTEND_COMMANDS) {
      const outcome = await invoke(desktop.page, name, {});
      if ('error' in outcome && outcome.error === `Command ${name} not found`) unhandled.push(name);
    }
    expect(unhandled).toEqual([]);
  });

  it('runs a CSV plan to RunCompleted by polling and writes the output file', async () => {
    const dir = join(studio!.home, 'plan');
    mkdirSync(dir, { recursive: true });
    const input = join(dir, 'orders.csv');
    const output = join(dir, 'out', 'totals.csv');
    writeFileSync(input, 'id,item,qty,price\n1,apple,3,2\n2,pear,5,7\n3,"fig, dried",1,40\n');
    const runId = `e2e_csv_${Date.now()}`;
    const plan = csv_plan(runId, input, output);

    const { value: cursor0 } = (await invoke(desktop.page, 'engine_poll_events', { cursor: 0 })) as {
      value: { cursor: number };
    };
    expect(await invoke(desktop.page, 'engine_run', { planJson: JSON.stringify(plan) })).toEqual({ value: runId });

    const seen: { type: string; payload: { run_id?: string; error?: string } }[] = [];
    let cursor = cursor0.cursor;
    const deadline = Date.now() + 30_000;
    let end: (typeof seen)[number] | undefined;
    while (!end && Date.now() < deadline) {
      const polled = await invoke(desktop.page, 'engine_poll_events', { cursor });
      expect(polled).toHaveProperty('value');
      const result = (polled as { value: { events: { event: (typeof seen)[number] }[]; cursor: number } }).value;
      cursor = result.cursor;
      for (const record of result.events) {
        if (record.event.payload.run_id !== runId) continue;
        seen.push(record.event);
        if (record.event.type === 'RunCompleted' || record.event.type === 'RunFailed') end = record.event;
      }
      if (!end) await new Promise((r) => setTimeout(r, 200));
    }
    expect(end, `events of the run: ${JSON.stringify(seen)}`).toMatchObject({ type: 'RunCompleted' });
    expect(seen[0].type).toBe('RunStarted');
    expect(existsSync(output)).toBe(true);
    expect(readFileSync(output, 'utf8')).toBe(
      'id,item,qty,price,total\n1,apple,3,2,6\n2,pear,5,7,35\n3,"fig, dried",1,40,40\n',
    );
  });
});

describe('outside the desktop window (address without the token)', () => {
  it('shows only the desktop-app notice, and the bridge refuses a call without the token', async () => {
    const { page, problems } = await open(studio!.origin);
    await page.getByRole('heading', { name: 'Kestrel Studio runs as a desktop app' }).waitFor({ timeout: 10_000 });
    expect(await page.locator('main p').textContent()).toBe(
      'This page is part of the installed application and does not work in a web browser. ' +
        'Install Kestrel Studio on your computer and open it from there.',
    );
    expect(await page.getByTestId('app-shell').count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, 'studio-browser.png') });
    expect(problems).toEqual([]);

    expect(await page.evaluate(() => window.kxBridge.is_desktop())).toBe(false);
    expect(await page.evaluate(() => window.kxBridge.readFile('/etc/hostname').catch((e: unknown) => e))).toBe(
      'readFile is available only in the desktop app',
    );
    const status = await page.evaluate(async () => {
      const r = await fetch('/__kx/invoke/engine_ping', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{"delayMs":0}',
      });
      return r.status;
    });
    expect(status).toBeGreaterThanOrEqual(400);
  });
});

describe('ending the program from the page', () => {
  it('the destroy service ends kestrel-studio with status 0', async () => {
    const { page } = await open(studio!.url);
    const exited = new Promise<number | null>((r) => studio!.process.once('exit', (code) => r(code)));
    await page.evaluate(() => window.kxBridge.destroy_window().catch(() => undefined));
    const code = await Promise.race([exited, new Promise<string>((r) => setTimeout(() => r('still running'), 15_000))]);
    expect(code, studio!.output()).toBe(0);
  });
});

/** One lane: read the CSV, add total = qty * price, write CSV to `output`. */
function csv_plan(runId: string, input: string, output: string) {
  const node = (node_id: string, node_type: string, props: object, config: object = {}) => ({
    node_id,
    node_type,
    label: node_id,
    config: {},
    spec: { props, config },
  });
  const edge = (from: string, to: string) => ({
    edge_id: `${from}-${to}`,
    source_node: from,
    source_handle: 'output',
    target_node: to,
    target_handle: 'input',
  });
  return {
    run_id: runId,
    lanes: [
      {
        lane_id: 'main',
        label: 'Orders',
        variables: {},
        nodes: [
          node('read', 'source_file', {
            path: input,
            format: 'csv',
            hasHeader: true,
            fields: [
              { name: 'id', type: 'integer' },
              { name: 'item', type: 'string' },
              { name: 'qty', type: 'integer' },
              { name: 'price', type: 'integer' },
            ],
          }),
          node(
            'total',
            'transform',
            {},
            {
              mode: 'add',
              fields: [
                {
                  name: 'total',
                  expr: {
                    kind: 'BinaryOp',
                    op: 'MUL',
                    left: { kind: 'DirectFieldRef', field: 'qty' },
                    right: { kind: 'DirectFieldRef', field: 'price' },
                  },
                },
              ],
            },
          ),
          node('write', 'sink_file', { path: output, format: 'csv' }),
        ],
        edges: [edge('read', 'total'), edge('total', 'write')],
      },
    ],
    bridges: [],
  };
}
