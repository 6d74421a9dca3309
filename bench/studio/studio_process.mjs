// What both designer benchmarks need around the page: a generated project, kestrel-studio started
// with its own home and scripted open dialog, its address, its memory, and stopping it.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

/** Writes a project of `nodes` nodes in `lanes` lanes to `out`, its input files under `data`. */
export function generate_project(nodes, lanes, out, data) {
  const gen = spawnSync(process.execPath, [join(here, 'generate_project.mjs'), '--nodes', String(nodes), '--lanes', String(lanes), '--out', out, '--data', data], { encoding: 'utf8' });
  if (gen.status !== 0) throw new Error(`the project generator failed:\n${gen.stderr}${gen.stdout}`);
}

/** RSS of a process in bytes (0 once it is gone). */
export function rss_bytes(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

/** Starts `program --no-window` in `home`; its open dialog answers with `dialogs` in turn. */
export async function start_studio(program, home, dialogs) {
  for (const d of ['data', 'config', 'cache', 'run']) mkdirSync(join(home, d), { recursive: true, mode: 0o700 });
  writeFileSync(join(home, 'dialogs.json'), JSON.stringify(dialogs));
  const env = {
    PATH: process.env.PATH, LANG: 'C.UTF-8', HOME: home, ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k.startsWith('MIMALLOC_'))), ...(process.env.MIMALLOC_SHOW_STATS ? { MIMALLOC_SHOW_STATS: '1', MIMALLOC_VERBOSE: '0' } : {}), XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache'), XDG_RUNTIME_DIR: join(home, 'run'),
  };
  const child = spawn(program, ['--no-window', '--test-dialogs', join(home, 'dialogs.json')], { env, cwd: home, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (out += d));
  const url = await new Promise((ok, no) => {
    const timer = setTimeout(() => no(new Error(`no address within 30 s:\n${out}`)), 30_000);
    child.stdout.on('data', () => {
      const m = /http:\/\/127\.0\.0\.1:\d+\/#\S*?kx=[A-Za-z0-9_-]+/.exec(out);
      if (m) { clearTimeout(timer); ok(m[0]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); no(new Error(`kestrel-studio exited with ${code}:\n${out}`)); });
  });
  return { child, url };
}

/** Stops the studio: SIGTERM, then SIGKILL after 10 s. */
export async function stop_studio(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((ok) => child.on('exit', ok));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
  await ended;
  clearTimeout(timer);
}

/** Answers the page's own files (the entry page and what it loads) from a folder. */
export async function serve_front(page, dir) {
  await page.route((u) => { const p = new URL(u).pathname; return p === '/' || p.startsWith('/assets/'); }, async (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = join(dir, path === '/' ? 'index.html' : path);
    try {
      const type = file.endsWith('.js') ? 'text/javascript' : file.endsWith('.css') ? 'text/css' : file.endsWith('.html') ? 'text/html' : undefined;
      await route.fulfill({ body: readFileSync(file), contentType: type });
    } catch {
      await route.continue();
    }
  });
}
