// The designer keeps the user's work against kestrel-studio --no-window: a reload with changes is
// warned of; every kind's window opened and closed leaves the project clean; the compatibility
// report of an old file is shown; two studios on one file never overwrite each other unasked; and a
// studio stopped while its page holds changes keeps them, says where, and the next studio offers
// them. One studio serves the flows in turn; the second and third ones start where a flow needs them.
import { once } from 'node:events';
import { readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it, type TestContext } from 'vitest';
import { node_capability } from '../src/catalogue/node_kinds';
import { create_project_store } from '../src/project/store';
import { CENSUS_KINDS } from '../tests/support/kinds';
import { page_pause } from './page_state';
import { plan_lane, plan_node, project_menu } from './plan_builders';
import { SHOTS, fresh_work_folder, shot_if_failed } from './shots';
import { close_designer, open_designer, type Designer } from './studio_process';

const WORK = join(tmpdir(), `kestrel-keeps-work-${process.pid}`);
const ALL_KINDS = join(WORK, 'all_kinds.kvplan');
const OLD = join(WORK, 'old.kvplan');
const SHARED = join(WORK, 'shared.kvplan');

/** A project of one lane per kind, each node as the palette drops it, fed by a File Input and
 *  feeding a Log where it has the ports; answers the node of each kind. */
async function all_kinds_project(): Promise<Record<string, string>> {
  const api = create_project_store();
  const s = () => api.getState();
  const ids: Record<string, string> = {};
  const edges: { id: string; source: string; target: string; sourceHandle: string; targetHandle: string }[] = [];
  const fields = JSON.stringify([{ id: 'id', name: 'id', type: 'integer', physicalName: 'id' }, { id: 'content', name: 'content', type: 'string', physicalName: 'content' }]);
  while (s().pool.lanes.length < CENSUS_KINDS.length) s().addLane();
  // A new lane gets its error handler on the store's next turn.
  await new Promise((r) => setTimeout(r, 20));
  for (const [i, kind] of CENSUS_KINDS.entries()) {
    const lane = s().pool.lanes[i];
    s().updateLane(lane.id, { label: kind, height: 170 });
    if (kind === 'error_handler') {
      ids[kind] = s().nodes.find((n) => n.data.type === 'error_handler' && n.data.laneId === lane.id)!.id;
      continue;
    }
    s().addNode(kind, lane.id, 260, 30);
    const id = s().nodes.at(-1)!.id;
    ids[kind] = id;
    const cap = node_capability(kind);
    cap.staticInputPorts.filter((p) => p.role === 'data' && p.connectable !== false).forEach((p, j) => {
      s().addNode('source_file', lane.id, 20, 30 + j * 60);
      const src = s().nodes.at(-1)!.id;
      s().updateNodeProp(src, 'outputSchema', fields);
      edges.push({ id: `e_${src}`, source: src, target: id, sourceHandle: 'output', targetHandle: p.id });
    });
    const out = cap.staticOutputPorts.find((p) => p.role === 'data' && p.connectable !== false);
    if (out) {
      s().addNode('log', lane.id, 520, 30);
      const log = s().nodes.at(-1)!.id;
      edges.push({ id: `e_${log}`, source: id, target: log, sourceHandle: out.id, targetHandle: 'input' });
    }
  }
  s().setEdges(edges);
  writeFileSync(ALL_KINDS, JSON.stringify({ formatVersion: 2, plan: { pool: s().pool, nodes: s().nodes, edges: s().edges }, environments: s().environments }));
  return ids;
}

let kinds: Record<string, string>;
let a: Designer | undefined;
let others: Designer[] = [];

beforeAll(async () => {
  fresh_work_folder(WORK);
  kinds = await all_kinds_project();
  writeFileSync(OLD, JSON.stringify({
    savedAt: '2024-03-01T10:00:00.000Z',
    pool: { id: 'pool_old', label: 'Old', variables: [], userFunctions: [], lanes: [plan_lane('lane_o', 'Orders', 0)] },
    nodes: [
      plan_node('in', 'source_file', 'lane_o', 20, { path: 'orders.csv' }),
      plan_node('out', 'sink_file', 'lane_o', 300, { path: 'out.csv', passthrough: 'true' }),
      plan_node('legacy', 'legacy_widget', 'lane_o', 580, {}),
    ],
    edges: [{ id: 'e1', source: 'in', target: 'out' }, { id: 'e2', source: 'out', target: 'gone' }],
  }));
  writeFileSync(SHARED, JSON.stringify({
    formatVersion: 2,
    plan: { pool: { id: 'pool_s', label: 'Shared', variables: [], userFunctions: [], lanes: [plan_lane('lane_s', 'Start', 0)] }, nodes: [], edges: [] },
    environments: { active: '', profiles: {}, profileRefs: {} },
  }));
  // The first question (discarding the reloaded page's changes) is answered yes, then the open dialogs.
  a = await open_designer([true, ALL_KINDS, OLD, SHARED]);
});

afterEach(async (ctx: TestContext) => {
  await shot_if_failed(ctx, a?.page, 'keeps-work');
});

afterAll(async () => {
  for (const d of others) await close_designer(d);
  await close_designer(a);
});

const modified = (page: Page) => page.locator('.pool-header__modified').count();
const lanes = (page: Page) => page.locator('section.lane').count();
const undo_enabled = (page: Page) => page.getByTitle('Undo (Ctrl+Z)').isEnabled();
const add_lane = (page: Page) => page.getByTestId('toolbar').getByRole('button', { name: 'Lane', exact: true }).click();
const opened = (page: Page, file: string) => page.waitForFunction((f) => document.querySelector('[data-testid="log-list"]')?.textContent?.includes(`Project opened: ${f}`), file, { timeout: 30_000 });
const saved_file = (file: string) => JSON.parse(readFileSync(file, 'utf8'));
/** After the page's settling times (dirty tracking 400 ms, undo 350 ms). */
const settled = (page: Page) => page_pause(page, 500);

describe('the designer keeps the work', () => {
  it('a reload while the project is modified raises the browser\'s leave warning', async () => {
    const page = a!.page;
    await add_lane(page);
    await expect.poll(() => modified(page)).toBe(1);
    const asked = new Promise<string>((done) => page.once('dialog', (d) => { done(d.type()); void d.dismiss(); }));
    void page.evaluate(() => location.reload()).catch(() => undefined);
    expect(await asked).toBe('beforeunload');
    // Staying keeps the page and its change.
    expect([await lanes(page), await modified(page)]).toEqual([3, 1]);
  });

  it('opening and closing every kind\'s window leaves the project unmodified and adds no undo step', async () => {
    const page = a!.page;
    await project_menu(page, 'Open…');
    await opened(page, ALL_KINDS);
    await settled(page);
    expect([await modified(page), await undo_enabled(page)]).toEqual([0, false]);
    // The lane's start and end markers have no window.
    for (const kind of CENSUS_KINDS.filter((k) => k !== 'lane_start' && k !== 'lane_end')) {
      await page.getByTestId(`lane-${kind}`).scrollIntoViewIfNeeded();
      await page.locator(`.react-flow__node[data-id="${kinds[kind]}"]`).dblclick();
      const shown = page.locator('[data-testid="node-window"], [data-testid="tmap-editor"], [data-testid="parser-editor"], [data-testid="serializer-editor"]');
      await shown.first().waitFor();
      await shown.first().getByRole('button', { name: 'Done', exact: true }).click();
      await shown.first().waitFor({ state: 'detached' });
    }
    await settled(page);
    await page.screenshot({ path: join(SHOTS, 'keeps-work-every-window.png') });
    expect([await modified(page), await undo_enabled(page)]).toEqual([0, false]);
  });

  it('an old file with an unknown node opens with the compatibility report, whose entries lead to their nodes', async () => {
    const page = a!.page;
    await project_menu(page, 'Open…');
    const dialog = page.getByTestId('compatibility-dialog');
    await dialog.waitFor();
    expect(await dialog.locator('h3').allInnerTexts()).toEqual(['Must be replaced or rewritten (1)', 'To review (1)', 'Updated automatically (1)']);
    expect(await dialog.getByTestId('compatibility-rewrite').innerText()).toContain('Node type "legacy_widget" is not known to this version of Kestrel Studio.');
    expect(await dialog.getByTestId('compatibility-review').innerText()).toContain('1 connection pointing to missing nodes was removed.');
    expect(await dialog.getByTestId('compatibility-auto').innerText()).toContain('out · lane Orders');
    await page.screenshot({ path: join(SHOTS, 'keeps-work-compatibility.png') });
    await dialog.getByTestId('compatibility-auto').getByRole('button').click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => page.locator('.react-flow__node[data-id="out"].selected').count()).toBe(1);
  });

  it('two studios on one file: the second save asks, Overwrite keeps the other version in the history, Reload takes it', async () => {
    const page = a!.page;
    await project_menu(page, 'Open…');
    await opened(page, SHARED);
    const b = await open_designer([SHARED]);
    others.push(b);
    await project_menu(b.page, 'Open…');
    await opened(b.page, SHARED);
    // A adds a lane and saves.
    await add_lane(page);
    await expect.poll(() => lanes(page)).toBe(2);
    await page.keyboard.press('Control+s');
    await expect.poll(() => saved_file(SHARED).plan.pool.lanes.length).toBe(2);
    // B, opened before, adds two lanes: its save asks rather than overwrite A's.
    await add_lane(b.page);
    await add_lane(b.page);
    await expect.poll(() => lanes(b.page)).toBe(3);
    await b.page.keyboard.press('Control+s');
    const asked = b.page.getByTestId('page-choice');
    await asked.waitFor();
    expect(await asked.innerText()).toContain('The file changed on disk since you opened it');
    await b.page.screenshot({ path: join(SHOTS, 'keeps-work-changed-on-disk.png') });
    await asked.getByRole('button', { name: 'Overwrite', exact: true }).click();
    await expect.poll(() => saved_file(SHARED).plan.pool.lanes.length).toBe(3);
    expect(saved_file(SHARED).history[0].plan.pool.lanes.length).toBe(2);
    // A saves again with nothing changed: asked too, and Reload shows B's lanes.
    await settled(page);
    await page.keyboard.press('Control+s');
    await page.getByTestId('page-choice').getByRole('button', { name: 'Reload', exact: true }).click();
    await expect.poll(() => lanes(page)).toBe(3);
    expect(saved_file(SHARED).plan.pool.lanes.length).toBe(3);
    await close_designer(b);
    others = others.filter((d) => d !== b);
  });

  it('a studio stopped while its page holds changes keeps them in the file\'s history, the page says so, and the next studio offers them', async () => {
    const page = a!.page;
    await settled(page);
    expect(await modified(page)).toBe(0);
    await add_lane(page);
    await page.getByTestId('lane-Lane 4').waitFor();
    await expect.poll(() => modified(page)).toBe(1);
    const versions = saved_file(SHARED).history.length;
    process.kill(a!.studio.process.pid!, 'SIGTERM');
    await once(a!.studio.process, 'exit');
    expect(a!.studio.output()).toContain(`kestrel-studio: the unsaved changes of ${SHARED} are kept in its version history; opening it offers them`);
    const gone = page.getByTestId('studio-gone');
    await gone.waitFor();
    expect(await gone.innerText()).toContain(`Its unsaved changes are kept in the version history of ${SHARED}`);
    await page.screenshot({ path: join(SHOTS, 'keeps-work-studio-gone.png') });
    const download = page.waitForEvent('download');
    await gone.getByRole('button', { name: /^Download the project file/ }).click();
    const file = join(WORK, 'downloaded.kvplan');
    await (await download).saveAs(file);
    expect(saved_file(file).plan.pool.lanes.map((l: { label: string }) => l.label)).toContain('Lane 4');
    // The file's saved version is as it was; the changes are the newest history entry.
    const kept = saved_file(SHARED);
    expect([kept.plan.pool.lanes.length, kept.history.length, kept.history[0].version.recovery]).toEqual([3, versions + 1, true]);

    const d = await open_designer([SHARED]);
    others.push(d);
    await project_menu(d.page, 'Open…');
    const offer = d.page.getByTestId('page-choice');
    await offer.waitFor();
    expect(await offer.innerText()).toMatch(/Recover unsaved changes from /);
    await offer.getByRole('button', { name: 'Recover', exact: true }).click();
    await d.page.getByTestId('lane-Lane 4').waitFor();
    await expect.poll(() => modified(d.page)).toBe(1);
    await d.page.screenshot({ path: join(SHOTS, 'keeps-work-recovered.png') });
    // A studio killed outright asks nothing: its page says at once that it has gone.
    process.kill(d.studio.process.pid!, 'SIGKILL');
    await d.page.getByTestId('studio-gone').waitFor();
    expect(await d.page.getByTestId('studio-gone').innerText()).toContain('The changes since the last save exist only in this page.');
  });
});
