// Version history and user functions against kestrel-studio --no-window: a failing example is
// shown by the engine and blocks Run; after two saves, restoring version 1 reloads it; two lanes
// of another project arrive with their bridge pair on a fresh channel.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { open_designer, stop_studio, type Studio } from './studio_process';

const WORK = join(tmpdir(), `kestrel-project-dialogs-e2e-${process.pid}`);
const SAVED = join(WORK, 'history.kvplan');
const SOURCE = join(WORK, 'other.kvplan');

// Another project: two lanes joined by a bridge pair.
const lane = (id: string, label: string, order: number) => ({ id, label, color: '#185FA5', order, collapsed: false, height: 200, variables: [], resources: [], transactions: [] });
const bridge = (id: string, type: string, laneId: string) => ({
  id, type: 'kestrel', position: { x: 100, y: 60 },
  data: { type, label: type === 'bridge_out' ? 'Send' : 'Receive', props: { channelId: 'ch_source0001', channelName: 'orders' }, config: {}, status: 'idle', laneId },
});
const OTHER = {
  formatVersion: 2,
  plan: {
    pool: { id: 'pool_other', label: 'Other project', variables: [], userFunctions: [], lanes: [lane('lane_src1', 'Intake', 0), lane('lane_src2', 'Delivery', 1)] },
    nodes: [bridge('node_out', 'bridge_out', 'lane_src1'), bridge('node_in', 'bridge_in', 'lane_src2')],
    edges: [],
  },
};

let studio: Studio | undefined;
let browser: Browser | undefined;
let page: Page;

beforeAll(async () => {
  mkdirSync(WORK, { recursive: true });
  writeFileSync(SOURCE, JSON.stringify(OTHER));
  ({ studio, browser, page } = await open_designer([SAVED, true, SOURCE]));
});

afterAll(async () => {
  await browser?.close();
  await stop_studio(studio);
});

const menu = async (label: string) => {
  await page.getByTitle('New, open, save').click();
  await page.locator('[role=menu] button').filter({ has: page.locator(`span:text-is("${label}")`) }).click();
};
const lanes = () => page.locator('[data-testid="lanes"] section.lane').count();
const history_length = () => { try { const h = JSON.parse(readFileSync(SAVED, 'utf8')).history; return Array.isArray(h) ? h.length : 0; } catch { return -1; } };

describe('project dialogs', () => {
  it('a user-function example that is not true is shown by the engine and blocks Run', async () => {
    await page.getByTitle('KXEL user functions').click();
    const dlg = page.getByTestId('functions-dialog');
    await dlg.locator('.monaco-editor .view-lines').waitFor({ timeout: 20_000 });
    await dlg.locator('.monaco-editor .view-lines').click();
    await page.keyboard.type('function double(x) { return x * 2 }\nexample double(2) == 5');
    await expect.poll(() => dlg.getByTestId('functions-status').innerText(), { timeout: 5_000 }).toContain('1 valid function(s): double(x)');
    await expect.poll(() => dlg.getByTestId('functions-examples').innerText(), { timeout: 10_000 }).toContain('✗ double(2) == 5 — gives 4, expected 5');
    await dlg.getByRole('button', { name: 'Save' }).click();
    await page.getByTitle('Run the pipeline on the local engine').click();
    await expect.poll(() => page.getByTestId('log-list').innerText(), { timeout: 10_000 })
      .toContain('User function examples that are not true — fix them before running:');
  });

  it('after two saves, restoring version 1 brings back the first saved state', async () => {
    await page.getByTitle('Add lane').click();
    const first = await lanes();
    await menu('Save as…');
    await expect.poll(history_length, { timeout: 10_000 }).toBe(0);
    await page.getByTitle('Add lane').click();
    expect(await lanes()).toBe(first + 1);
    await menu('Save');
    await expect.poll(history_length, { timeout: 10_000 }).toBe(1);
    await page.getByTitle('Version history').click();
    const dlg = page.getByTestId('history-dialog');
    await expect.poll(() => dlg.getByTestId('history-row').innerText(), { timeout: 5_000 }).toContain('Version 1');
    await dlg.getByRole('button', { name: 'Restore' }).click();
    await expect.poll(lanes, { timeout: 10_000 }).toBe(first);
    await expect.poll(() => page.getByTestId('log-list').innerText()).toContain('Version restored — save to persist.');
  });

  it('imports two lanes whose bridges stay paired on a new channel of their own', async () => {
    const before = await lanes();
    await menu('Import lanes…');
    const dlg = page.getByTestId('lane-import-dialog');
    await dlg.getByText('Lanes of "Other project"').waitFor({ timeout: 10_000 });
    expect(await dlg.innerText()).toContain('1 node · 1 bridge');
    await dlg.getByRole('button', { name: 'Next' }).click();
    const text = await dlg.innerText();
    expect(text).not.toContain('Bridges to confirm');
    expect(text).toContain('2 lanes, 2 nodes, 0 connections');
    expect(text).toContain('1 bridge channel(s) between the imported lanes stay linked');
    await dlg.getByRole('button', { name: 'Import' }).click();
    await expect.poll(lanes, { timeout: 5_000 }).toBe(before + 2);
    await expect.poll(() => page.getByTestId('log-list').innerText()).toContain('Imported 2 lanes: "Intake", "Delivery"');
    await menu('Save');
    await expect.poll(history_length, { timeout: 10_000 }).toBe(2);
    const nodes = JSON.parse(readFileSync(SAVED, 'utf8')).plan.nodes as { id: string; data: { type: string; props: { channelId?: string } } }[];
    const ends = nodes.filter((n) => n.data.type === 'bridge_out' || n.data.type === 'bridge_in');
    expect(ends).toHaveLength(2);
    expect(ends.map((n) => n.id)).not.toContain('node_out');
    expect(ends[0].data.props.channelId).toBe(ends[1].data.props.channelId);
    expect(ends[0].data.props.channelId).not.toBe('ch_source0001');
  });
});
