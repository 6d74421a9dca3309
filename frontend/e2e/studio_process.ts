// Starts kestrel-studio --no-window for a test in a throw-away home (HOME and XDG folders), reads
// the address it prints, and stops it. Also launches Debian's chromium through playwright-core.
// The program runs in a process group of its own (process_groups.ts): stopping it ends the group,
// so a session bus and the program under it end together, and a start that fails ends it too.
import { type ChildProcess } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { end_child_group, start_group } from './process_groups';

export interface Studio {
  /** The tokened address the program printed: http://127.0.0.1:PORT/#kx=TOKEN */
  url: string;
  /** The same address without the fragment. */
  origin: string;
  /** Throw-away folder that holds the program's home and the test's files. */
  home: string;
  process: ChildProcess;
  output: () => string;
}

// Unlocks a fresh keyring with a throw-away password and waits until it answers on the bus.
const KEYRING_SCRIPT =
  'printf %s throwaway-pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90; ' +
  'i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus ' +
  "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do " +
  'i=$((i+1)); [ $i -gt 100 ] && exit 91; sleep 0.1; done; exec "$0" "$@"';

export const STUDIO_PROGRAM = resolve(process.env.KESTREL_STUDIO ?? '../build/test/kestrel-studio');

export interface StudioOptions {
  /** The program runs in a private D-Bus session with a throw-away unlocked keyring. */
  keyring?: boolean;
  /** Another program in its place (the helper's own tests). */
  program?: string;
  /** How long the program may take to print its address. */
  address_ms?: number;
}

/** Starts the program; `dialogs` are the scripted dialog answers, handed out in order. */
export async function start_studio(dialogs?: unknown[], options: StudioOptions = {}): Promise<Studio> {
  const home = mkdtempSync(join(tmpdir(), 'kestrel-e2e-'));
  const xdg = (name: string) => {
    const dir = join(home, name);
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    return dir;
  };
  const env: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: home,
    XDG_DATA_HOME: xdg('data'),
    XDG_CONFIG_HOME: xdg('config'),
    XDG_CACHE_HOME: xdg('cache'),
    XDG_RUNTIME_DIR: xdg('run'),
  };
  const args = ['--no-window'];
  if (dialogs) {
    writeFileSync(join(home, 'dialogs.json'), JSON.stringify(dialogs));
    args.push('--test-dialogs', join(home, 'dialogs.json'));
  }
  const program = options.program ?? STUDIO_PROGRAM;
  const child = options.keyring
    ? start_group('dbus-run-session', ['--', 'sh', '-c', KEYRING_SCRIPT, program, ...args], { env, cwd: home, stdio: ['ignore', 'pipe', 'pipe'] })
    : start_group(program, args, { env, cwd: home, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout!.on('data', (d: Buffer) => (out += d.toString()));
  child.stderr!.on('data', (d: Buffer) => (out += d.toString()));
  const address_ms = options.address_ms ?? 30_000;
  const url = await new Promise<string>((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address printed within ${address_ms} ms:\n${out}`)), address_ms);
    const look = () => {
      const m = /http:\/\/127\.0\.0\.1:\d+\/#\S*?kx=[A-Za-z0-9_-]+/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[0]);
      }
    };
    child.stdout!.on('data', look);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`kestrel-studio exited with ${code} before printing its address:\n${out}`));
    });
  }).catch(async (e: unknown) => {
    await end_child_group(child);
    rmSync(home, { recursive: true, force: true });
    throw e;
  });
  return { url, origin: url.slice(0, url.indexOf('#')), home, process: child, output: () => out };
}

/** Ends the program's process group (SIGTERM, SIGKILL after 10 s) and removes its home. */
export async function stop_studio(studio: Studio | undefined): Promise<void> {
  if (!studio) return;
  await end_child_group(studio.process);
  rmSync(studio.home, { recursive: true, force: true });
}

export async function launch_chromium(home: string): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
    env: { ...process.env, HOME: home },
    timeout: 30_000,
  });
}

export interface Designer {
  studio: Studio;
  browser: Browser;
  page: Page;
}

/** Starts the program, opens its page in chromium at 1400 × 900 and waits for the toolbar. */
/** When a step fails, what was started is stopped before the failure is passed on. */
export async function open_designer(dialogs?: unknown[], options: StudioOptions = {}): Promise<Designer> {
  const studio = await start_studio(dialogs, options);
  let browser: Browser | undefined;
  try {
    browser = await launch_chromium(studio.home);
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    await page.goto(studio.url, { waitUntil: 'load' });
    await page.getByTestId('toolbar').waitFor({ timeout: 15_000 });
    return { studio, browser, page };
  } catch (e) {
    await close_designer({ studio, browser });
    throw e;
  }
}

export async function close_designer(d: Partial<Designer> | undefined): Promise<void> {
  try {
    await d?.browser?.close();
  } finally {
    await stop_studio(d?.studio);
  }
}
