// The real desktop window under Xvfb: kestrel-studio opens "Kestrel Studio" at 1400 x 900 showing
// the embedded page, a native dialog answered by the dialog script round-trips through the shell
// route, a screenshot of the screen is written, and closing the window sends the page its close
// request, on which the page destroys the window and the program ends.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { execFileSync, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STUDIO_PROGRAM } from './studio_process';
import { end_child_group, start_group } from './process_groups';
import { TOKEN_HEADER, token_from_fragment } from '../src/bridge/transport';
import { parse_event_stream, type WindowEvent } from '../src/bridge/events';
import { SHOTS } from './shots';

let home = '';
let display = '';
let xvfb: ChildProcess | undefined;
let studio: ChildProcess | undefined;
let output = '';
let url = '';

async function until<T>(what: string, probe: () => T | undefined, ms = 30_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}\n${output}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

/** The promise's value, or a failure naming the step when it takes longer than `ms`. */
function within<T>(what: string, promise: Promise<T>, ms = 30_000): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}\n${output}`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

function shell(service: string, args: Record<string, unknown> = {}) {
  const origin = url.slice(0, url.indexOf('#'));
  return fetch(`${origin}__kx/shell/${service}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', [TOKEN_HEADER]: token_from_fragment(url.slice(url.indexOf('#')))! },
    body: JSON.stringify(args),
  }).then((r) => r.json() as Promise<{ ok: boolean; value?: unknown; error?: string }>);
}

beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), 'kestrel-window-'));
  for (const d of ['data', 'config', 'cache', 'run']) mkdirSync(join(home, d), { mode: 0o700 });
  mkdirSync(SHOTS, { recursive: true });
  // Xvfb takes the first free display itself and writes its number once it listens there, so a run
  // beside this one (another checkout's tests) never races it for the same number.
  xvfb = start_group('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let printed = '';
  xvfb.stdout!.on('data', (d: Buffer) => (printed += d.toString()));
  display = `:${await until('Xvfb', () => /^(\d+)\n/.exec(printed)?.[1])}`;

  // Caches that fontconfig and WebKit keep for the process's life read as leaks to a sanitizer build.
  writeFileSync(join(home, 'lsan.supp'), 'leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\n');
  writeFileSync(join(home, 'dialogs.json'), JSON.stringify([true]));
  // Its own process group, so the session bus and the program end together.
  studio = start_group('dbus-run-session', ['--', STUDIO_PROGRAM, '--test-dialogs', join(home, 'dialogs.json')], {
    cwd: home,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      DISPLAY: display,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_RUNTIME_DIR: join(home, 'run'),
      NO_AT_BRIDGE: '1',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      LSAN_OPTIONS: `suppressions=${join(home, 'lsan.supp')}`,
    },
  });
  studio.stdout!.on('data', (d: Buffer) => (output += d.toString()));
  studio.stderr!.on('data', (d: Buffer) => (output += d.toString()));
  url = await until('the printed address', () => /http:\/\/127\.0\.0\.1:\d+\/#kx=[A-Za-z0-9_-]+/.exec(output)?.[0]);
});

afterAll(async () => {
  await end_child_group(studio);
  await end_child_group(xvfb);
  if (home) rmSync(home, { recursive: true, force: true });
});

it('opens the window, round-trips a scripted dialog, and closes through the page on the close request', async () => {
  const windows = () => execFileSync('xwininfo', ['-root', '-tree', '-display', display]).toString();
  const line = await until('the window', () =>
    windows()
      .split('\n')
      .find((l) => l.includes('"Kestrel Studio"')),
  );
  expect(line).toMatch(/1400x900\+/);

  // The page has painted once the screen shows more than a handful of colours.
  const shot = join(SHOTS, 'studio-window.png');
  await until('the page to paint', () => {
    execFileSync('import', ['-display', display, '-window', 'root', shot]);
    const colours = Number(execFileSync('/usr/bin/identify', ['-format', '%k', shot]).toString());
    return colours > 50 ? colours : undefined;
  });

  // The confirmation the page asks before it lets the window close, answered OK by the script.
  const answer = await within(
    'the message dialog',
    shell('message_dialog', {
      message: 'Discard the changes?',
      title: 'Close',
      kind: 'warning',
      okLabel: 'Discard',
      cancelLabel: 'Cancel',
    }),
  );
  expect(answer).toEqual({ ok: true, value: true });

  // A second listener besides the page keeps the window from closing by itself: it closes only
  // when the page, on the close request, calls destroy.
  const events = await within('the event stream', open_events());
  const exited = new Promise<number | null>((r) => studio!.once('exit', (code) => r(code)));
  const windowId = line.trim().split(/\s+/)[0];
  execFileSync('/usr/bin/python3', [join(import.meta.dirname, 'close_window.py'), display, windowId]);
  expect(await within('the close request', events.next_event())).toEqual({ name: 'kx:close-requested', payload: null });
  expect(await within('the program to end', exited), output).toBe(0);
}, 200_000);

/** The test's own reader of the window-event stream. */
async function open_events() {
  const origin = url.slice(0, url.indexOf('#'));
  const response = await fetch(`${origin}__kx/events`, {
    headers: { [TOKEN_HEADER]: token_from_fragment(url.slice(url.indexOf('#')))! },
  });
  expect(response.status).toBe(200);
  const reader = response.body!.pipeThrough(new TextDecoderStream()).getReader();
  let pending = '';
  const queue: WindowEvent[] = [];
  return {
    async next_event(): Promise<WindowEvent> {
      while (queue.length === 0) {
        const { value, done } = await reader.read();
        if (done) throw new Error('event stream ended');
        const parsed = parse_event_stream(pending + value);
        pending = parsed.rest;
        queue.push(...parsed.events);
      }
      return queue.shift()!;
    },
  };
}
