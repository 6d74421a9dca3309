// Signing key and artifact against kestrel-studio --no-window: the Compile dialog without a key offers
// no trust-store entry, a key generated in the Signing dialog,
// an artifact compiled from the Compile dialog, then checked by kestrel-runner: its trust-store entry
// is added with `trust add` and the artifact runs. With unsaved changes the manifest names no version.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { STUDIO_PROGRAM, open_designer, stop_studio, type Studio } from './studio_process';
import { SHOTS } from './shots';

const WORK = join(tmpdir(), `kestrel-artifact-e2e-${process.pid}`);
const PROJECT = join(WORK, 'orders.kvplan');
const ARTIFACT = join(WORK, 'orders.kvart');
const ARTIFACT_DIRTY = join(WORK, 'orders-dirty.kvart');
const OUTPUT = join(WORK, 'out.csv');
const RUNNER = join(dirname(STUDIO_PROGRAM), 'kestrel-runner');
const VERSION = { id: 'v1700000000000', savedAt: '2023-11-14T22:13:20.000Z', label: 'first' };

const node = (id: string, type: string, x: number, props: Record<string, string>) =>
  ({ id, type: 'flowNode', position: { x, y: 40 }, data: { type, label: id, laneId: 'lane_a', status: 'idle', props, config: { enabled: 'true', displayName: '' } } });

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;

beforeAll(async () => {
  mkdirSync(WORK, { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(WORK, 'orders.csv'), 'id,name\n1,ada\n2,bob\n3,cy\n');
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2, version: VERSION,
    plan: {
      pool: { id: 'pool_a', label: 'Orders', userFunctions: [], variables: [], lanes: [{ id: 'lane_a', label: 'Lane A', color: '#185FA5', order: 0, collapsed: false, height: 180, variables: [], resources: [], transactions: [] }] },
      nodes: [node('read', 'source_file', 0, { path: join(WORK, 'orders.csv'), format: 'csv' }), node('write', 'sink_file', 260, { path: OUTPUT, format: 'csv' })],
      edges: [{ id: 'e1', source: 'read', sourceHandle: 'output', target: 'write', targetHandle: 'input' }],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  ({ studio, browser, page } = await open_designer([PROJECT, ARTIFACT, ARTIFACT_DIRTY]));
});

afterAll(async () => {
  await browser?.close();
  await stop_studio(studio);
  rmSync(WORK, { recursive: true, force: true });
});

const logText = () => page.getByTestId('log-list').innerText();
const runner = (args: string[]) => spawnSync(RUNNER, args, {
  env: { PATH: process.env.PATH, HOME: studio!.home, KESTREL_RUNS_DIR: join(WORK, 'runs') }, cwd: WORK, encoding: 'utf8', timeout: 60_000,
});

describe('artifact', () => {
  it('generates a key, compiles a signed artifact, and the runner trusts and runs it', async () => {
    await page.getByTitle('New, open, save').click();
    await page.locator('[role=menu] button').filter({ has: page.locator('span:text-is("Open…")') }).click();
    await expect.poll(logText, { timeout: 10_000 }).toContain(`Project opened: ${PROJECT}`);

    // Before there is a key the Compile dialog offers no entry to copy.
    await page.getByTitle('Compile / generate artifact for the runner').click();
    const keyless = page.getByTestId('compile-dialog');
    await expect.poll(() => keyless.getByTestId('compile-no-key').count(), { timeout: 10_000 }).toBe(1);
    expect(await keyless.getByTestId('compile-no-key').innerText()).toBe('No signing key yet: create one with Signing, then open Compile again.');
    expect(await keyless.getByRole('button', { name: 'Copy trust store entry' }).count()).toBe(0);
    expect(await keyless.getByTestId('compile-trust-entry').count()).toBe(0);
    await keyless.getByTestId('compile-no-key').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SHOTS, 'compile-dialog-no-key.png') });
    await keyless.getByRole('button', { name: 'Cancel' }).click();

    await page.getByTitle('Signing key (Ed25519): generate, unlock, export public key').click();
    const signing = page.getByTestId('signing-dialog');
    await expect.poll(() => signing.getByTestId('vault-status').innerText(), { timeout: 10_000 }).toBe('No signing key on this computer.');
    const generate = signing.getByRole('button', { name: 'Generate from system' });
    expect(await generate.isDisabled()).toBe(true);
    await signing.getByTestId('vault-passphrase').fill('correct horse');
    await generate.click();
    await expect.poll(() => signing.getByTestId('vault-status').innerText(), { timeout: 10_000 }).toContain('status: unlocked (this session)');
    const entry = JSON.parse(await signing.getByTestId('vault-trust-entry').inputValue());
    expect(Object.keys(entry)).toEqual(['keyId', 'publicKey', 'owner', 'status']);
    // The owner is the studio's label, as in the Compile dialog's entry.
    expect(entry.owner).not.toBe('');
    expect(entry.status).toBe('active');
    await page.screenshot({ path: join(SHOTS, 'signing-dialog.png') });
    await signing.getByTitle('Close').click();

    await page.getByTitle('Compile / generate artifact for the runner').click();
    const compile = page.getByTestId('compile-dialog');
    await expect.poll(() => compile.getByTestId('compile-key-id').innerText(), { timeout: 10_000 }).toBe(`keyId: ${entry.keyId}`);
    await expect.poll(() => compile.getByTestId('studio-label').inputValue()).toBe(entry.owner);
    expect(await compile.getByTestId('compile-trust-entry').inputValue()).toBe(JSON.stringify(entry, null, 2));
    const preview = await compile.getByTestId('manifest-preview').innerText();
    expect(preview).toContain('frozen profile: (default)');
    expect(preview).toContain(`signed with: ${entry.keyId.slice(0, 22)}…`);
    await compile.getByTestId('compile-monitor').fill('  ${MONITOR_URL}  ');
    await compile.getByText('Essential — lifecycle, errors, statistics').click();
    expect(await compile.getByTestId('manifest-preview').innerText()).toContain('log detail: essential\nmonitor: ${MONITOR_URL}');
    await compile.getByTestId('manifest-preview').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SHOTS, 'compile-dialog.png') });
    await compile.getByRole('button', { name: 'Generate →' }).click();
    await expect.poll(logText, { timeout: 15_000 }).toContain(`Artifact generated: ${ARTIFACT} (profile: (default), linux)`);
    await expect.poll(() => compile.count()).toBe(0);

    const artifact = JSON.parse(readFileSync(ARTIFACT, 'utf8'));
    expect(Object.keys(artifact)).toEqual(['formatVersion', 'kind', 'manifest', 'sig', 'publicKey', 'plan']);
    expect(artifact.publicKey).toBe(entry.publicKey);
    expect(artifact.manifest).toMatchObject({ planName: 'orders', planVersion: VERSION, logLevel: 'essenziale', monitor: '${MONITOR_URL}', profile: '(default)' });

    const entryFile = join(WORK, 'entry.json');
    writeFileSync(entryFile, JSON.stringify(entry));
    // The Signing dialog's entry names its owner: no --owner needed.
    const trust = runner(['trust', 'add', entryFile]);
    expect(trust.status, trust.stderr).toBe(0);
    expect(trust.stdout).toContain(`  owner:               ${entry.owner}\n`);
    const run = runner([ARTIFACT]);
    expect(run.status, run.stderr + run.stdout).toBe(0);
    expect(run.stdout).toContain('RunCompleted');
    expect(readFileSync(OUTPUT, 'utf8')).toContain('bob');
  });

  it('names no saved version when the canvas holds unsaved changes', async () => {
    await page.getByTitle('Add lane').click();
    await page.getByTitle('Compile / generate artifact for the runner').click();
    await page.getByTestId('compile-dialog').getByRole('button', { name: 'Generate →' }).click();
    await expect.poll(() => existsSync(ARTIFACT_DIRTY), { timeout: 15_000 }).toBe(true);
    const manifest = JSON.parse(readFileSync(ARTIFACT_DIRTY, 'utf8')).manifest;
    expect(manifest.planVersion).toBeNull();
    // The choices of the first compilation stay for the next one.
    expect(manifest.logLevel).toBe('essenziale');
  });

  it('locks, refuses a wrong passphrase with the vault\'s text, unlocks, and replaces the key with a new identity', async () => {
    await page.getByTitle('Signing key (Ed25519): generate, unlock, export public key').click();
    const signing = page.getByTestId('signing-dialog');
    const status = () => signing.getByTestId('vault-status').innerText();
    await expect.poll(status, { timeout: 10_000 }).toContain('unlocked (this session)');
    const before = JSON.parse(await signing.getByTestId('vault-trust-entry').inputValue()).keyId;
    await signing.getByRole('button', { name: 'Lock now' }).click();
    await expect.poll(status).toContain('status: locked — passphrase required');
    await signing.getByTestId('vault-passphrase').fill('wrong one');
    await signing.getByRole('button', { name: 'Unlock' }).click();
    await expect.poll(() => signing.getByTestId('vault-error').innerText()).toBe('wrong passphrase or damaged file');
    expect(await signing.getByTestId('vault-passphrase').inputValue()).toBe('wrong one');
    await signing.getByTestId('vault-passphrase').fill('correct horse');
    await signing.getByRole('button', { name: 'Unlock' }).click();
    await expect.poll(status).toContain('unlocked (this session)');
    expect(await signing.getByTestId('vault-error').count()).toBe(0);
    await signing.getByRole('button', { name: '▸ Replace the key' }).click();
    await signing.getByTestId('vault-passphrase').fill('new horse');
    await signing.getByRole('button', { name: 'Generate new' }).click();
    await expect.poll(async () => JSON.parse(await signing.getByTestId('vault-trust-entry').inputValue()).keyId).not.toBe(before);
    expect(await status()).toContain('keyId: ed25519:');
  });
});
