// Guides 10 and 12 against kestrel-studio --no-window, as a new user follows them: the studio steps
// through the designer itself, then every shell command of the guide (its ```sh blocks) run as
// written by kestrel-runner on a "server" (another folder and another HOME), and the README's runner
// commands the same way. Guide 12's monitor is the guide's own python3 script. Last, Validation and
// Run refuse a configurable value outside its constraints with Compile's text.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import { join, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { unused_port } from './ports';
import { end_child_group, start_group } from './process_groups';
import { open_designer, stop_studio, type Studio } from './studio_process';
import { SHOTS } from './shots';
import { guide_server } from './guide_server';
import { guide_markdown, step_blocks } from './guide_text';

const server = guide_server();
const JOBS = server.jobs;

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;
let monitor: ChildProcess | undefined;

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  // The artifacts are saved in the project's folder, the studio's working folder.
  ({ studio, browser, page } = await open_designer(['order-export.kvart', 'order-export.kvart']));
});

afterAll(async () => {
  await end_child_group(monitor);
  await browser?.close();
  await stop_studio(studio);
  server.remove();
});

const only = <T,>(list: T[]) => {
  expect(list.length).toBe(1);
  return list[0];
};

const panel = () => page.getByTestId('guide-panel');
const checks = () => panel().getByTestId('guide-checks').locator('li').evaluateAll((els) => els.map((e) => e.getAttribute('data-met')));
const next = () => panel().getByRole('button', { name: /^(Next|Finish)$/ });
const logText = () => page.getByTestId('log-list').innerText();
async function atStep(n: number, total: number, title: string) {
  await expect.poll(() => panel().getByTestId('guide-step-count').innerText()).toBe(`Step ${n} of ${total}`);
  expect(await panel().getByTestId('guide-step-title').innerText()).toBe(title);
}
async function met() {
  await expect.poll(checks, { timeout: 30_000 }).not.toContain('false');
  await next().click();
}
async function start_guide(id: string) {
  await page.getByTitle('Help & guide').click();
  await page.getByTestId(`guide-${id}`).getByRole('button', { name: 'Start' }).click();
}
/** The last step of a guide of `steps` steps: the project saved, the guide finished and closed. */
async function finish_guide(steps: number) {
  await atStep(steps, steps, 'Where to go from here');
  await page.keyboard.press('Control+s');
  await met();
  await expect.poll(() => panel().getByTestId('guide-step-count').innerText()).toBe('Completed');
  await panel().getByRole('button', { name: 'Close' }).click();
}
const run = () => page.getByTitle('Run the pipeline on the local engine').click();

/** Compile: the label (owner of the trust entry), the profile, the monitor; the entry as copied. */
async function compile(monitorUrl: string) {
  await page.getByTitle('Compile / generate artifact for the runner').click();
  const dialog = page.getByTestId('compile-dialog');
  await expect.poll(() => dialog.getByTestId('compile-key-id').innerText(), { timeout: 10_000 }).toContain('ed25519:');
  await dialog.getByTestId('studio-label').fill('Ann Operator');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.getByText('✓ saved').waitFor();
  await dialog.getByTestId('compile-profile').selectOption('prod');
  await dialog.getByTestId('compile-monitor').fill(monitorUrl);
  const entry = await dialog.getByTestId('compile-trust-entry').inputValue();
  return { dialog, entry };
}

/** Waits until something listens on the port. */
async function listening(port: number) {
  await expect.poll(() => new Promise<boolean>((done) => {
    const socket = createConnection({ host: '127.0.0.1', port }, () => { socket.end(); done(true); });
    socket.on('error', () => done(false));
  }), { timeout: 15_000 }).toBe(true);
}

describe('guides to a server', () => {
  it('guide 10: the artifact compiled in the studio runs on the server with the guide\'s commands', async () => {
    const text = guide_markdown('10-artifact-runner');
    await start_guide('artifact-runner');
    const folder = join(studio!.home, 'Documents', 'Kestrel Guides', '10-artifact-runner');

    await atStep(1, 8, 'The project');
    await run();
    await met();
    expect(readFileSync(join(folder, 'out', 'dev', 'big_orders.csv'), 'utf8')).toBe(
      'order_id,customer,amount\n1001,C001,250\n1002,C002,1200\n1004,C003,640\n1005,C005,3100\n');

    await atStep(2, 8, 'Your signing key');
    await page.getByTitle('Signing key (Ed25519): generate, unlock, export public key').click();
    const signing = page.getByTestId('signing-dialog');
    await signing.getByTestId('vault-passphrase').fill('correct horse');
    await signing.getByRole('button', { name: 'Generate from system' }).click();
    await expect.poll(() => signing.getByTestId('vault-status').innerText(), { timeout: 10_000 }).toContain('unlocked (this session)');
    await signing.getByTitle('Close').click();
    await next().click();

    await atStep(3, 8, 'Decide what operations may change');
    await page.getByTitle('Environments / profiles (test, dev, prod)').click();
    await page.getByTestId('shared-THRESHOLD').getByTitle(/^Frozen in the artifact/).click();
    await page.getByTestId('environments-dialog').getByTitle('Close').click();
    await met();

    await atStep(4, 8, 'Compile for production');
    const { dialog, entry } = await compile('');
    expect(JSON.parse(entry)).toMatchObject({ owner: 'Ann Operator', status: 'active' });
    const paths = await dialog.getByTestId('compile-relative-paths').innerText();
    expect(paths).toContain('data/orders.csv — Orders');
    expect(paths).toContain('out/prod/big_orders.csv — Big orders file');
    await dialog.getByTestId('compile-relative-paths').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SHOTS, 'compile-relative-paths.png') });
    await dialog.getByRole('button', { name: 'Generate →' }).click();
    await expect.poll(logText, { timeout: 15_000 }).toContain('Artifact generated: order-export.kvart (profile: prod, linux)');
    await met();

    await atStep(5, 8, 'Trust your key on the server');
    writeFileSync(join(JOBS, 'entry.json'), entry);
    const trust = server.shell(only(step_blocks(text, 'Trust your key on the server', 'sh')));
    expect(trust.status, trust.err).toBe(0);
    expect(trust.out).toContain('  owner:               Ann Operator\n');
    await next().click();

    await atStep(6, 8, 'Run the artifact');
    server.deliver(folder);
    const first = server.shell(only(step_blocks(text, 'Run the artifact', 'sh')));
    expect(first.status, first.err).toBe(0);
    expect(first.out).toContain('"RunCompleted"');
    const exported = join(JOBS, 'orders', 'out', 'prod', 'big_orders.csv');
    expect(readFileSync(exported, 'utf8')).toBe('order_id,customer,amount\n1002,C002,1200\n1004,C003,640\n1005,C005,3100\n');
    expect(existsSync(join(JOBS, 'out'))).toBe(false);
    await next().click();

    await atStep(7, 8, 'Change the threshold without recompiling');
    const changed = server.shell(only(step_blocks(text, 'Change the threshold without recompiling', 'sh')));
    expect(changed.status, changed.err).toBe(0);
    expect(changed.err).toContain('configuration OK: prod-values.json (1 values from the file)');
    expect(readFileSync(exported, 'utf8')).toBe('order_id,customer,amount\n1002,C002,1200\n1005,C005,3100\n');
    await next().click();

    await finish_guide(8);
  });

  it('the README\'s runner commands run as written against the same server', () => {
    const readme = readFileSync(resolve('..', 'README.md'), 'utf8');
    const section = readme.split(/^## /m).find((s) => s.startsWith('Running an artifact on a server'))!;
    const commands = [...section.matchAll(/^ {4}(kestrel-runner .*|echo .*)$/gm)].map((m) => m[1]);
    expect(commands.length).toBeGreaterThanOrEqual(5);
    for (const command of commands) {
      const r = server.shell(command);
      expect(r.status, `${command}\n${r.err}`).toBe(0);
    }
  });

  it('guide 12: the runner\'s batches reach the guide\'s monitor, and the fallback file when it is down', async () => {
    const text = guide_markdown('12-monitor');
    const port = unused_port();
    const with_port = (block: string) => block.replaceAll('8765', String(port));
    await start_guide('monitor');
    const folder = join(studio!.home, 'Documents', 'Kestrel Guides', '12-monitor');
    await atStep(1, 7, 'The project');
    await next().click();

    await atStep(2, 7, 'Start the monitor');
    writeFileSync(join(JOBS, 'monitor.py'), only(step_blocks(text, 'Start the monitor', 'python')));
    let received = '';
    monitor = start_group('bash', ['-c', with_port(only(step_blocks(text, 'Start the monitor', 'sh')))], { cwd: JOBS, stdio: ['ignore', 'pipe', 'pipe'] });
    monitor.stdout!.on('data', (d: Buffer) => (received += d.toString()));
    await listening(port);
    await next().click();

    await atStep(3, 7, 'Compile with a monitor');
    const { dialog } = await compile('${MONITOR_URL}');
    await dialog.getByRole('button', { name: 'Generate →' }).click();
    await expect.poll(logText, { timeout: 15_000 }).toContain('Artifact generated: order-export.kvart (profile: prod, linux)');
    await met();
    server.deliver(folder);

    await atStep(4, 7, 'A run, seen from the monitor');
    const seen = server.shell(with_port(only(step_blocks(text, 'A run, seen from the monitor', 'sh'))));
    expect(seen.status, seen.err).toBe(0);
    expect(seen.out).toContain('"RunCompleted"');
    await expect.poll(() => received, { timeout: 10_000 }).toBe(seen.out);
    await next().click();

    await atStep(5, 7, 'A run that fails');
    const refused = server.shell(with_port(only(step_blocks(text, 'A run that fails', 'sh'))));
    expect(refused.status).toBe(3);
    expect(refused.err).toContain('REFUSED: variable THRESHOLD: 200000 outside the allowed range [0, 100000]\n');
    expect(received).toBe(seen.out);
    await next().click();

    await atStep(6, 7, 'When the monitor is down');
    await end_child_group(monitor);
    monitor = undefined;
    const down = server.shell(with_port(only(step_blocks(text, 'When the monitor is down', 'sh'))));
    expect(down.status, down.err).toBe(0);
    expect(readFileSync(join(JOBS, 'kestrel-monitor-fallback.ndjson'), 'utf8')).toBe(down.out);
    await next().click();

    await finish_guide(7);
  });

  it('Validation and Run refuse a configurable value outside its constraints with Compile\'s text', async () => {
    const message = 'variabili configurabili: variable THRESHOLD: 200000 outside the allowed range [0, 100000] (default value)';
    await page.getByTitle('Environments / profiles (test, dev, prod)').click();
    const envs = page.getByTestId('environments-dialog');
    await envs.locator('table.grid tr', { has: page.locator('td', { hasText: /^THRESHOLD$/ }) }).locator('input').first().fill('200000');
    await envs.getByTitle('Close').click();
    await page.getByRole('button', { name: /^Validation/ }).click();
    await expect.poll(() => page.locator('.problem-list').innerText(), { timeout: 10_000 }).toContain(message);
    await page.screenshot({ path: join(SHOTS, 'validation-configurable-value.png') });

    await page.getByRole('button', { name: /^Log/ }).click();
    const runs = async () => (await logText()).split('Run started').length;
    const before = await runs();
    await run();
    await expect.poll(logText, { timeout: 10_000 }).toContain(message);
    expect(await runs()).toBe(before);
  });
});
