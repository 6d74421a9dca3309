// Contract between the designer and the engine: fixture project files are read with read_project,
// compiled with compile_plan and run by kestrel-studio --no-window through engine_run; each run
// must end with RunCompleted and write exactly the expected sink files.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { read_project } from '../src/project/file';
import { compile_plan, plan_json } from '../src/compiler/plan';
import type { Environments } from '../src/model/model';
import { bridge_bundle } from './bridge_bundle';
import { launch_chromium, start_studio, stop_studio, type Studio } from './studio_process';

type BridgeApi = typeof import('../src/bridge');
declare global {
  interface Window {
    kxBridge: BridgeApi;
  }
}

const FIXTURES = resolve('tests/fixtures');

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;

beforeAll(async () => {
  const bundle = await bridge_bundle();
  studio = await start_studio();
  browser = await launch_chromium(studio.home);
  page = await browser.newPage();
  await page.goto(studio.url, { waitUntil: 'load' });
  await page.evaluate(bundle);
});

afterAll(async () => {
  await browser?.close();
  await stop_studio(studio);
});

async function invoke(cmd: string, args: Record<string, unknown>) {
  return page.evaluate(
    ([c, a]) => window.kxBridge.invoke_command(c, a).then((value) => ({ value }), (error: unknown) => ({ error })),
    [cmd, args] as const,
  );
}

interface EngineEvent {
  type: string;
  payload: { run_id?: string; error?: string };
}

async function run_to_end(planText: string, runId: string): Promise<EngineEvent[]> {
  const first = (await invoke('engine_poll_events', { cursor: 0 })) as { value: { cursor: number } };
  expect(await invoke('engine_run', { planJson: planText })).toEqual({ value: runId });
  const seen: EngineEvent[] = [];
  let cursor = first.value.cursor;
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    const polled = (await invoke('engine_poll_events', { cursor })) as { value: { events: { event: EngineEvent }[]; cursor: number } };
    cursor = polled.value.cursor;
    for (const r of polled.value.events) if (r.event.payload.run_id === runId) seen.push(r.event);
    if (seen.some((e) => e.type === 'RunCompleted' || e.type === 'RunFailed')) return seen;
    await new Promise((r) => setTimeout(r, 200));
  }
  return seen;
}

const cases = readdirSync(FIXTURES).filter((f) => f.endsWith('.kvplan'));

describe('fixture projects run in the engine', () => {
  it('has fixtures, one of them in the first file format', () => {
    expect(cases.length).toBeGreaterThan(0);
    expect(cases.some((f) => read_project(JSON.parse(readFileSync(join(FIXTURES, f), 'utf8'))).formatVersion === 1)).toBe(true);
  });

  for (const file of cases) {
    it(`${file}: read, compiled and run to RunCompleted with the expected sink files`, async () => {
      const out = join(studio!.home, file.replace(/\.kvplan$/, ''));
      mkdirSync(out, { recursive: true });
      const text = readFileSync(join(FIXTURES, file), 'utf8').replaceAll('@DIR@', FIXTURES).replaceAll('@OUT@', out);
      const parsed = JSON.parse(text);
      const read = read_project(parsed);
      expect(read.report.filter((e) => e.level !== 'auto')).toEqual([]);
      const runId = `contract_${Date.now()}`;
      const plan = compile_plan(read.plan.nodes, read.plan.edges, read.plan.pool, runId, { environments: parsed.environments as Environments });
      const events = await run_to_end(plan_json(plan), runId);
      expect(events.at(-1), JSON.stringify(events.filter((e) => e.type.includes('Fail')))).toMatchObject({ type: 'RunCompleted' });
      const expectedDir = join(FIXTURES, file.replace(/\.kvplan$/, '.expected'));
      const expected = readdirSync(expectedDir).sort();
      expect(readdirSync(out).sort()).toEqual(expected);
      for (const name of expected) expect(readFileSync(join(out, name), 'utf8'), name).toBe(readFileSync(join(expectedDir, name), 'utf8'));
    });
  }
});
