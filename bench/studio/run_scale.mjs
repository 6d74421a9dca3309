#!/usr/bin/env node
// A run from the page at scale: generates a project, opens it in kestrel-studio --no-window through
// headless Chromium, opens the Monitor, presses Run and measures
//   - the time from the engine's end (the RunCompleted record's bus timestamp) to "Run completed"
//     shown in the log panel,
//   - the longest frame gap (requestAnimationFrame in the page) from Run until it is shown,
//   - the Monitor's "Duration" against the engine's own (RunStarted to RunCompleted on the bus),
//   - memory after the run and after the next Open: kestrel-studio's RSS (/proc) and the page's
//     JS heap after a garbage collection (DevTools protocol),
//   - the back end's answer for every record the bus holds, asked from the page and from outside.
// Each run also lists when the bus answers were asked, arrived and were applied, and its frame gaps.
// With --profile FILE the page's CPU profile of the last run is written (Chromium's .cpuprofile) and
// its heaviest functions by self time are printed; with --trace the page's main-thread time of the
// last run by kind of work (script, style, layout, paint) from Chromium's trace; with --front DIR
// the page's files come from DIR (a build without minification gives readable profiles).
//
//   node bench/studio/run_scale.mjs --nodes 900 --lanes 30 [--studio build/release/kestrel-studio]
//        [--runs 2] [--profile /tmp/run.cpuprofile] [--front DIR] [--trace] [--json]
// Build the studio first: scripts/build-frontend && scripts/build-programs kestrel-studio.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { generate_project, rss_bytes, serve_front, start_studio, stop_studio } from './studio_process.mjs';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(join(ROOT, 'frontend/package.json'));
const { chromium } = require('playwright-core');

function options(argv) {
  const o = { nodes: 300, lanes: 10, runs: 1, studio: join(ROOT, 'build/release/kestrel-studio'), profile: '', front: '', trace: false, json: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--nodes') o.nodes = Number(value());
    else if (a === '--lanes') o.lanes = Number(value());
    else if (a === '--runs') o.runs = Number(value());
    else if (a === '--studio') o.studio = resolve(value());
    else if (a === '--profile') o.profile = resolve(value());
    else if (a === '--front') o.front = resolve(value());
    else if (a === '--json') o.json = true;
    else if (a === '--trace') o.trace = true;
    else throw new Error(`unknown option ${a}`);
  }
  for (const k of ['nodes', 'lanes', 'runs']) if (!Number.isInteger(o[k]) || o[k] < 1) throw new Error(`--${k} must be a whole number above 0`);
  return o;
}

const rss_mb = (pid) => Math.round(rss_bytes(pid) / 1048576);

// Installed before the page's own scripts: a frame recorder and a watch on the log panel and on
// the bus answers, all stamped with the page's wall clock (the bus stamps records with it too).
function probe() {
  const w = window;
  w.__kx_bench = { frames: [], answerLog: [], shown: 0, runStarted: 0, runCompleted: 0, answers: 0, records: 0 };
  const b = w.__kx_bench;
  const frame = () => { if (b.recording) b.frames.push(Date.now()); requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  const original = w.fetch.bind(w);
  w.__kx_fetch = original;
  w.fetch = async (input, init) => {
    const asked = Date.now();
    const response = await original(input, init);
    if (String(input).includes('/__kx/invoke/engine_poll_events')) {
      const headers = Date.now();
      response.clone().text().then((body) => {
        const env = JSON.parse(body);
        b.answers += 1;
        if (b.recording) b.answerLog.push([asked, headers, Date.now(), env?.value?.events?.length ?? 0, body.length]);
        for (const rec of env?.value?.events ?? []) {
          b.records += 1;
          const type = rec.event?.type;
          if (type === 'RunStarted') b.runStarted = rec.timestamp;
          if (type === 'RunCompleted' || type === 'RunFailed') b.runCompleted = rec.timestamp;
        }
      }, () => undefined);
    }
    return response;
  };
  // A "Run completed" row counts once it is drawn; rows drawn before the run are marked old.
  b.markOld = () => {
    for (const row of document.querySelectorAll('[data-testid="log-list"] .log-row')) row.dataset.benchOld = '1';
  };
  new MutationObserver(() => {
    if (!b.recording || b.shown) return;
    for (const row of document.querySelectorAll('[data-testid="log-list"] .log-row:not([data-bench-old])')) {
      if (row.textContent.includes('Run completed')) { b.shown = Date.now(); return; }
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

async function page_heap_mb(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const h = await cdp.send('Runtime.getHeapUsage');
  return Math.round(h.usedSize / 1_048_576);
}

// Open through the Project menu (the scripted dialog answers with the project): done when the log's
// newest "Project opened" line stands after every earlier line and every card is in the page.
async function open_project(page, expected) {
  const t0 = Date.now();
  await page.getByTitle('New, open, save').click();
  await page.getByRole('menuitem', { name: /^Open/ }).click();
  await page.waitForFunction((n) => {
    const log = document.querySelector('[data-testid="log-list"]')?.textContent ?? '';
    const at = log.lastIndexOf('Project opened');
    return at >= 0 && log.indexOf('Run completed', at) < 0 && log.lastIndexOf('Run completed') < at
      && document.querySelectorAll('.react-flow__node').length >= n;
  }, expected, { timeout: 120_000, polling: 50 });
  return Date.now() - t0;
}

function top_self_time(profile, count = 15) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const n = byId.get(profile.samples[i]);
    const f = n.callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  }
  return [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, count).map(([k, ms]) => `${ms.toFixed(0).padStart(7)} ms  ${k}`);
}

// Time on the page's main thread by kind of top-level work (script, style, layout, paint ...).
function main_thread_time(events) {
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const on = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && typeof e.dur === 'number');
  const kinds = new Map();
  for (const e of on) kinds.set(e.name, (kinds.get(e.name) ?? 0) + e.dur / 1000);
  return [...kinds].sort((a, b) => b[1] - a[1]).slice(0, 14).map(([k, ms]) => `${ms.toFixed(0).padStart(7)} ms  ${k}`);
}

async function main() {
  const o = options(process.argv.slice(2));
  const work = mkdtempSync(join(tmpdir(), 'kx-run-scale-'));
  const project = join(work, 'project.kestrel');
  generate_project(o.nodes, o.lanes, project, join(work, 'data'));
  const file = JSON.parse(readFileSync(project, 'utf8'));
  const drawn = (file.plan?.nodes ?? file.nodes ?? []).length;
  const home = join(work, 'home');
  mkdirSync(home);
  const { child, url } = await start_studio(o.studio, home, Array.from({ length: 2 + o.runs }, () => project));
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium', headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
    env: { ...process.env, HOME: home },
  });
  const results = { nodes: o.nodes, lanes: o.lanes, studio: o.studio, runs: [] };
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e.stack ?? e.message ?? e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    if (o.front) await serve_front(page, o.front);
    await page.addInitScript(probe);
    await page.goto(url, { waitUntil: 'load' });
    await page.getByTestId('toolbar').waitFor({ timeout: 30_000 });
    const cdp = await page.context().newCDPSession(page);
    results.openMs = await open_project(page, drawn);
    await page.waitForTimeout(1500);
    results.afterOpen = { studioRssMb: rss_mb(child.pid), pageHeapMb: await page_heap_mb(cdp) };
    await page.locator('button.vtab[data-guide="monitor"]').click();
    await page.getByTestId('monitor').waitFor();
    for (let r = 0; r < o.runs; r++) {
      await page.evaluate(() => { const b = window.__kx_bench; b.markOld(); Object.assign(b, { frames: [], answerLog: [], shown: 0, runStarted: 0, runCompleted: 0, recording: true }); });
      const traced = [];
      if (o.trace && r === o.runs - 1) {
        cdp.on('Tracing.dataCollected', (d) => traced.push(...d.value));
        await cdp.send('Tracing.start', { categories: 'devtools.timeline,v8.execute', transferMode: 'ReportEvents' });
      }
      if (o.profile && r === o.runs - 1) { await cdp.send('Profiler.enable'); await cdp.send('Profiler.setSamplingInterval', { interval: 200 }); await cdp.send('Profiler.start'); }
      const clicked = await page.evaluate(() => Date.now());
      await page.getByTitle('Run the pipeline on the local engine').click();
      await page.waitForFunction(() => window.__kx_bench.shown > 0 && window.__kx_bench.runCompleted > 0, null, { timeout: 180_000, polling: 100 });
      await page.waitForTimeout(300);
      if (o.profile && r === o.runs - 1) {
        const { profile } = await cdp.send('Profiler.stop');
        writeFileSync(o.profile, JSON.stringify(profile));
        results.profileTop = top_self_time(profile);
      }
      if (o.trace && r === o.runs - 1) {
        const done = new Promise((ok) => cdp.once('Tracing.tracingComplete', ok));
        await cdp.send('Tracing.end');
        await done;
        results.traceTop = main_thread_time(traced);
      }
      const b = await page.evaluate(() => { const x = window.__kx_bench; x.recording = false; return { ...x, frames: x.frames.slice() }; });
      let gap = 0;
      const inRun = b.frames.filter((t) => t >= clicked && t <= b.shown + 300);
      const gaps = [];
      for (let i = 1; i < inRun.length; i++) {
        gap = Math.max(gap, inRun[i] - inRun[i - 1]);
        if (inRun[i] - inRun[i - 1] > 100) gaps.push(`${inRun[i - 1] - clicked}+${inRun[i] - inRun[i - 1]}`);
      }
      await page.getByTestId('monitor').getByRole('button', { name: /^Run/ }).first().click();
      const figures = await page.getByTestId('monitor').locator('.figures').first().innerText();
      const duration = /Duration\s*([^\n]+)/.exec(figures)?.[1]?.trim() ?? '?';
      const logLine = /Run completed in (\d+)ms/.exec(await page.getByTestId('log-list').innerText())?.[1];
      results.runs.push({
        engineMs: b.runCompleted - b.runStarted, engineElapsedMs: logLine ? Number(logLine) : undefined,
        shownAfterEngineEndMs: b.shown - b.runCompleted, clickToShownMs: b.shown - clicked,
        maxFrameGapMs: gap, frames: inRun.length, gapsOver100: gaps.join(' '),
        timeline: `engine ${b.runStarted - clicked}..${b.runCompleted - clicked}, answers (asked>headers>read:records/bytes) ${b.answerLog.map(([q, h, t, n, len]) => `${q - clicked}>${h - clicked}>${t - clicked}:${n}/${len}`).join(' ')}, shown ${b.shown - clicked}`, monitorDuration: duration, pollAnswers: b.answers, records: b.records,
      });
    }
    await page.waitForTimeout(1500);
    results.afterRun = { studioRssMb: rss_mb(child.pid), pageHeapMb: await page_heap_mb(cdp) };
    // The back end's answer for every record the bus holds, timed from the page.
    results.wholeBus = await page.evaluate(async () => {
      const token = new URLSearchParams(location.hash.slice(1)).get('kx');
      const t0 = performance.now();
      const r = await window.__kx_fetch('/__kx/invoke/engine_poll_events', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Kestrel-Token': token }, body: '{"cursor":0}' });
      const body = await r.text();
      return { ms: Math.round(performance.now() - t0), bytes: body.length, records: JSON.parse(body).value.events.length };
    });
    {
      const origin = url.slice(0, url.indexOf('#')).replace(/\/$/, '');
      const token = new URLSearchParams(url.slice(url.indexOf('#') + 1)).get('kx');
      const t0 = performance.now();
      const r = await fetch(`${origin}/__kx/invoke/engine_poll_events`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Kestrel-Token': token }, body: '{"cursor":0}' });
      const body = await r.text();
      results.wholeBusOutside = { ms: Math.round(performance.now() - t0), bytes: body.length };
    }
    results.reopenMs = await open_project(page, drawn);
    await page.waitForTimeout(2000);
    results.afterNextOpen = { studioRssMb: rss_mb(child.pid), pageHeapMb: await page_heap_mb(cdp) };
    const shot = join(ROOT, 'build/bench-shots');
    mkdirSync(shot, { recursive: true });
    await page.screenshot({ path: join(shot, `run_scale_${o.nodes}.png`) });
    results.pageErrors = errors.slice(0, 5).map((e) => e.slice(0, 4000));
  } finally {
    await browser.close();
    await stop_studio(child);
    rmSync(work, { recursive: true, force: true });
  }
  if (o.json) { console.log(JSON.stringify(results, null, 2)); return; }
  console.log(`${o.nodes} nodes in ${o.lanes} lanes (${o.studio})`);
  console.log(`  open: ${results.openMs} ms; after Open: studio ${results.afterOpen.studioRssMb} MB, page heap ${results.afterOpen.pageHeapMb} MB`);
  for (const [i, r] of results.runs.entries()) {
    console.log(`  run ${i + 1}: engine ${r.engineMs} ms (log ${r.engineElapsedMs} ms), shown ${r.shownAfterEngineEndMs} ms after the engine's end`
      + ` (${r.clickToShownMs} ms after Run), longest frame gap ${r.maxFrameGapMs} ms over ${r.frames} frames, Monitor "Duration ${r.monitorDuration}",`
      + ` ${r.records} records in ${r.pollAnswers} answers`);
    console.log(`    ms after Run: ${r.timeline}; frame gaps over 100 ms (at+length): ${r.gapsOver100}`);
  }
  console.log(`  the whole bus in one answer: ${results.wholeBus.records} records, ${results.wholeBus.bytes} bytes in ${results.wholeBus.ms} ms (from outside the page ${results.wholeBusOutside.ms} ms)`);
  console.log(`  after the run: studio ${results.afterRun.studioRssMb} MB, page heap ${results.afterRun.pageHeapMb} MB`);
  console.log(`  next Open ${results.reopenMs} ms; after it: studio ${results.afterNextOpen.studioRssMb} MB, page heap ${results.afterNextOpen.pageHeapMb} MB`);
  if (results.traceTop) console.log('  page main thread by kind of work during the run (nested kinds counted in each):\n    ' + results.traceTop.join('\n    '));
  if (results.profileTop) console.log('  page CPU by self time during the run:\n    ' + results.profileTop.join('\n    '));
  if (results.pageErrors.length) console.log('  page errors:\n    ' + results.pageErrors.join('\n    '));
}

main().catch((e) => { console.error(e); process.exit(1); });
