#!/usr/bin/env node
// The designer page at scale: generated projects opened in `kestrel-studio --no-window` and driven
// in Debian's headless chromium through playwright-core (from frontend/node_modules).
//
//   node bench/studio/studio_scale.mjs [--studio PATH] [--sizes 100x1,300x10,900x30] [--profile DIR]
//                                      [--front DIR]
//
// --studio: the program (default build/release/kestrel-studio, built by scripts/build-programs).
// --sizes: nodes x lanes per project, made by generate_project.mjs.
// --profile: also writes Chromium CPU profiles (.cpuprofile, open them in the DevTools) of Open,
//   the drag and the typing into DIR, and prints each one's functions of most own time.
// --front: the page's files come from DIR instead of the program, e.g. a build without
//   minification for readable profiles: (cd frontend && npx vite build --minify false --outDir DIR).
//
// Measured in the page (performance.now and requestAnimationFrame), per project:
// - open: from the click on "Open…" until every lane of the project is in the page, the lane
//   headers count every node, and every card of the lanes in view is drawn with its size; then
//   until every card of every lane is in the page (a lane out of view lays out and draws its cards
//   when it comes near the view); and the longest gap between two frames over both;
// - drag: a card moved in 4-pixel mouse steps; per step the time from the mouse event until the
//   frame that shows the card at its new place has been painted (median and 90th percentile);
// - type: characters typed into a Transform's output name in its node window, 120 ms apart; per
//   character the time from the key press until the frame that shows it has been painted;
// - undo: the Undo button after a move, until the frame that shows the card back in place;
// - scroll: each lane below the first view scrolled to the top of the view in turn; per lane the
//   time until the frame that shows all the cards its header counts drawn (median and slowest),
//   and the longest frame gap over the whole scroll;
// - memory after Open (settled, after a garbage collection): the page's JS heap (DevTools
//   protocol), the RSS of chromium's renderer processes and of the kestrel-studio process.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { generate_project, rss_bytes, serve_front, start_studio, stop_studio } from './studio_process.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const { chromium } = createRequire(join(root, 'frontend/package.json'))('playwright-core');

function fail(message) {
  process.stderr.write(`studio_scale: ${message}\n`);
  process.exit(2);
}

function parse_args(argv) {
  const opts = { studio: join(root, 'build/release/kestrel-studio'), sizes: '100x1,300x10,900x30', profile: '', front: '' };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in opts) || argv[i + 1] === undefined) fail(`unknown option or missing value: ${argv[i]}`);
    opts[key] = argv[i + 1];
  }
  const sizes = opts.sizes.split(',').map((s) => {
    const m = /^(\d+)x(\d+)$/.exec(s.trim());
    if (!m) fail(`a size is NODESxLANES, like 300x10, not "${s}"`);
    return { nodes: Number(m[1]), lanes: Number(m[2]) };
  });
  return { studio: resolve(opts.studio), sizes, profile: opts.profile ? resolve(opts.profile) : '', front: opts.front ? resolve(opts.front) : '' };
}

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s.length ? s[Math.floor(s.length / 2)] : NaN; };
const pct = (xs, p) => { const s = xs.slice().sort((a, b) => a - b); return s.length ? s[Math.min(s.length - 1, Math.floor(s.length * p))] : NaN; };
const ms = (x) => `${Math.round(x)} ms`;
const mb = (bytes) => `${Math.round(bytes / 1048576)} MB`;

/** RSS of the chromium renderer processes under this process. */
function renderer_rss(ancestor) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const under = (pid) => { for (let p = pid; p > 1; p = parent.get(p) ?? 0) if (p === ancestor) return true; return false; };
  let sum = 0;
  for (const pid of parent.keys()) {
    if (!under(pid)) continue;
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) sum += rss_bytes(pid);
    } catch { /* gone */ }
  }
  return sum;
}

// Helpers installed in the page: the frame recorder and the waits for "painted".
const PAGE_HELPERS = () => {
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const b = {
    frames: [],
    recording: false,
    record() {
      b.frames = [performance.now()];
      b.recording = true;
      const tick = (t) => { if (!b.recording) return; b.frames.push(t); requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
    },
    stop(from, to) {
      b.recording = false;
      const f = [from, ...b.frames.filter((t) => t > from && t < to), to];
      let gap = 0;
      for (let i = 1; i < f.length; i++) gap = Math.max(gap, f[i] - f[i - 1]);
      return gap;
    },
    // Resolves with the time of the first painted frame in which check() holds.
    until(check, limit = 120_000) {
      const start = performance.now();
      return new Promise((ok, no) => {
        const look = () => {
          if (check()) { setTimeout(() => ok(performance.now()), 0); return; }
          if (performance.now() - start > limit) { no(new Error('not reached in time')); return; }
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      });
    },
    // Arms a measurement of the next event of a kind, caught before the page's own handlers: from
    // the event's time until the first painted frame in which changed(before) holds, `before`
    // being what state() gave when the event came. measured() answers that time.
    arm(kind, state, changed = (before) => state() !== before) {
      b.pending = new Promise((ok) => {
        const on = (e) => {
          window.removeEventListener(kind, on, true);
          const from = e.timeStamp;
          const before = state();
          b.until(() => changed(before), 10_000).then((to) => ok(to - from), () => ok(NaN));
        };
        window.addEventListener(kind, on, true);
      });
    },
    measured() { return b.pending; },
    // A card drawn with its size; the number of nodes a lane's header counts; a lane whose cards
    // are all drawn; an element at least partly in the window (asked of a lane, not of a card: a
    // card's box in a lane out of view would be laid out for the question).
    drawn: (c) => c.style.visibility !== 'hidden' && c.offsetWidth > 0,
    lane_nodes: (lane) => Number(/(\d+) nodes/.exec(lane.querySelector('.lane__counters')?.textContent ?? '')?.[1] ?? NaN),
    lane_drawn(lane) {
      const cards = [...lane.querySelectorAll('.react-flow__node')];
      return cards.length === b.lane_nodes(lane) && cards.every(b.drawn);
    },
    in_view(e) {
      const r = e.getBoundingClientRect();
      return r.bottom > 0 && r.top < innerHeight;
    },
    // The time of the last event of a kind, caught before the page's own handlers.
    last: {},
    watch(kind) { window.addEventListener(kind, (e) => { b.last[kind] = e.timeStamp; }, true); },
    painted,
  };
  window.__bench = b;
  b.watch('click');
};

async function cpu_profile(cdp, dir, name, work) {
  if (!dir) return work();
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  const result = await work();
  const { profile } = await cdp.send('Profiler.stop');
  writeFileSync(join(dir, `${name}.cpuprofile`), JSON.stringify(profile));
  summarise_profile(name, profile);
  return result;
}

/** Prints the functions of most own time in a profile. */
function summarise_profile(name, profile) {
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas;
  const total = dt.reduce((a, b) => a + b, 0);
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0));
  });
  const top = [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 12);
  console.log(`  profile ${name} (${ms(total / 1000)} sampled):`);
  for (const [k, v] of top) console.log(`    ${(v / 1000).toFixed(0).padStart(6)} ms  ${k}`);
}

async function measure(opts, size, work) {
  const project = join(work, `p${size.nodes}x${size.lanes}.kvplan`);
  generate_project(size.nodes, size.lanes, project, join(work, 'data'));
  const home = mkdtempSync(join(tmpdir(), 'kx-bench-home-'));
  const { child, url } = await start_studio(opts.studio, home, [project]);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  const result = { size: `${size.nodes} nodes, ${size.lanes} lanes` };
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    const cdp = await page.context().newCDPSession(page);
    if (opts.front) await serve_front(page, opts.front);
    await page.goto(url, { waitUntil: 'load' });
    await page.getByTestId('toolbar').waitFor({ timeout: 15_000 });
    await page.evaluate(PAGE_HELPERS);
    const expected = size.nodes + size.lanes;

    // Open -> every lane drawn.
    await page.getByTitle('New, open, save').click();
    const open = await cpu_profile(cdp, opts.profile, `p${size.nodes}-open`, async () => {
      await page.evaluate(() => window.__bench.record());
      await page.getByRole('menuitem', { name: /^Open/ }).click();
      return page.evaluate(async ({ nodes, lanes }) => {
        const b = window.__bench;
        const from = b.last.click;
        const drawn = () => {
          const all = [...document.querySelectorAll('.lane')];
          if (all.length !== lanes || all.reduce((sum, l) => sum + b.lane_nodes(l), 0) !== nodes) return false;
          return all.filter(b.in_view).every(b.lane_drawn);
        };
        const seen = await b.until(drawn);
        const all = await b.until(() => document.querySelectorAll('.react-flow__node').length === nodes);
        return { ms: seen - from, all: all - from, gap: b.stop(from, all) };
      }, { nodes: expected, lanes: size.lanes });
    });
    result.open = open.ms;
    result.openAll = open.all;
    result.openGap = open.gap;

    // Validation settles, then the memory.
    await page.waitForTimeout(2500);
    result.validation = (await page.getByRole('button', { name: /^Validation/ }).innerText()).trim();
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = await cdp.send('Runtime.getHeapUsage');
    result.heap = heap.usedSize;
    result.renderer = renderer_rss(process.pid);
    result.studioRss = rss_bytes(child.pid);

    // Drag a Filter card of the first lane.
    const card = page.locator('.react-flow__node[data-id="node_0_0_filter"]');
    await card.scrollIntoViewIfNeeded();
    const box = await card.boundingBox();
    const at = { x: box.x + box.width / 2, y: box.y + 8 };
    const before = await card.evaluate((e) => e.style.transform);
    const drag = await cpu_profile(cdp, opts.profile, `p${size.nodes}-drag`, async () => {
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      const times = [];
      for (let i = 1; i <= 40; i++) {
        await page.evaluate((id) => {
          const el = document.querySelector(`.react-flow__node[data-id="${id}"]`);
          window.__bench.arm('pointermove', () => el.style.transform);
        }, 'node_0_0_filter');
        await page.mouse.move(at.x + 4 * i, at.y + 2 * i);
        const t = await page.evaluate(() => window.__bench.measured());
        if (i > 3) times.push(t);
      }
      await page.mouse.up();
      return times.filter((t) => !Number.isNaN(t));
    });
    result.drag = median(drag);
    result.drag90 = pct(drag, 0.9);
    result.dragCount = drag.length;

    // Undo after that move.
    await page.waitForTimeout(1200);
    const moved = await card.evaluate((e) => e.style.transform);
    if (moved === before) fail('the drag did not move the card');
    await page.evaluate((id) => {
      const el = document.querySelector(`.react-flow__node[data-id="${id}"]`);
      window.__bench.arm('click', () => el.style.transform);
    }, 'node_0_0_filter');
    await page.getByTitle('Undo (Ctrl+Z)').click();
    result.undo = await page.evaluate(() => window.__bench.measured());
    result.undoBack = (await card.evaluate((e) => e.style.transform)) === before;

    // Typing into a Transform's field.
    await page.waitForTimeout(800);
    await page.locator('.react-flow__node[data-id="node_0_0_shape"]').dblclick();
    const win = page.getByTestId('node-window');
    await win.waitFor();
    await win.getByRole('tab', { name: 'Mapping', exact: true }).click();
    const input = win.getByTestId('output-9');
    await input.click();
    await page.keyboard.press('End');
    const typed = await cpu_profile(cdp, opts.profile, `p${size.nodes}-type`, async () => {
      const times = [];
      for (const ch of 'abcdefghijklmnopqrst') {
        await page.evaluate(() => {
          const el = document.activeElement;
          window.__bench.arm('keydown', () => el.value);
        });
        await page.keyboard.press(ch);
        times.push(await page.evaluate(() => window.__bench.measured()));
        await page.waitForTimeout(120);
      }
      return times;
    });
    result.type = median(typed);
    result.type90 = pct(typed, 0.9);
    await win.getByRole('button', { name: 'Done' }).first().click();

    // Scrolling through the lanes.
    await page.waitForTimeout(800);
    const scroll = await page.evaluate(async () => {
      const b = window.__bench;
      const lanes = [...document.querySelectorAll('.lane')].filter((l) => !b.in_view(l));
      const from = performance.now();
      b.record();
      const times = [];
      for (const lane of lanes) {
        const start = performance.now();
        lane.scrollIntoView({ block: 'start' });
        times.push((await b.until(() => b.lane_drawn(lane), 10_000)) - start);
      }
      const gap = b.stop(from, performance.now());
      return { times, gap };
    });
    result.scroll = median(scroll.times);
    result.scrollMax = Math.max(...scroll.times);
    result.scrollLanes = scroll.times.length;
    result.scrollGap = scroll.gap;
  } finally {
    await browser.close();
    await stop_studio(child);
    rmSync(home, { recursive: true, force: true });
  }
  return result;
}

const opts = parse_args(process.argv.slice(2));
if (opts.profile) mkdirSync(opts.profile, { recursive: true });
const work = mkdtempSync(join(tmpdir(), 'kx-bench-studio-'));
console.log(`kestrel-studio: ${opts.studio}`);
try {
  for (const size of opts.sizes) {
    const r = await measure(opts, size, work);
    console.log(`${r.size}:`);
    console.log(`  open -> lanes in view     ${ms(r.open)}, every card in the page ${ms(r.openAll)}, longest frame gap ${ms(r.openGap)}; ${r.validation}`);
    console.log(`  drag per mouse move       median ${ms(r.drag)}, 90% ${ms(r.drag90)} (${r.dragCount} moves)`);
    console.log(`  typed character           median ${ms(r.type)}, 90% ${ms(r.type90)}`);
    console.log(`  undo after a move         ${ms(r.undo)}${r.undoBack ? '' : ' (card NOT back in place)'}`);
    if (r.scrollLanes)
      console.log(`  lane scrolled into view   median ${ms(r.scroll)}, slowest ${ms(r.scrollMax)} (${r.scrollLanes} lanes), longest frame gap ${ms(r.scrollGap)}`);
    console.log(`  memory after open         JS heap ${mb(r.heap)}, renderer RSS ${mb(r.renderer)}, kestrel-studio RSS ${mb(r.studioRss)}`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
