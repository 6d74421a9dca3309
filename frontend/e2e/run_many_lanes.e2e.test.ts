// A run of a project of many lanes from the page: every card in every lane grows its statistics
// line at once, the graph of each lane measures its cards in the same frame, and the page must go
// on without React's "maximum update depth" error, show the run's end and write every output.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { close_designer, open_designer, type Designer } from './studio_process';
import { log_text, open_project, plan_edge, plan_lane, plan_node } from './plan_builders';
import { SHOTS } from './shots';

const WORK = join(tmpdir(), `kestrel-many-lanes-e2e-${process.pid}`);
const PROJECT = join(WORK, 'lanes.kvplan');
const LANES = 60;

let designer: Designer | undefined;
const errors: string[] = [];

beforeAll(async () => {
  mkdirSync(join(WORK, 'out'), { recursive: true });
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(WORK, 'in.csv'), 'id,city\n1,Roma\n2,Oslo\n3,Milano\n');
  const lanes = Array.from({ length: LANES }, (_, i) => plan_lane(`lane_${i}`, `Lane ${i + 1}`, i, []));
  const nodes = lanes.flatMap((l, i) => [
    plan_node(`read_${i}`, 'source_file', l.id, 0, { path: join(WORK, 'in.csv'), format: 'csv' }),
    plan_node(`write_${i}`, 'sink_file', l.id, 300, { path: join(WORK, 'out', `lane_${i}.csv`), format: 'csv' }),
  ]);
  const edges = lanes.map((_, i) => plan_edge(`read_${i}`, `write_${i}`));
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: { pool: { id: 'pool_lanes', label: 'Many lanes', userFunctions: [], variables: [], lanes }, nodes, edges },
    environments: { active: '', profiles: {} }, history: [],
  }));
  designer = await open_designer([PROJECT]);
  designer.page.on('pageerror', (e) => errors.push(String(e.message ?? e)));
  await open_project(designer.page, `write_${LANES - 1}`);
}, 120_000);

afterAll(async () => {
  await close_designer(designer);
  rmSync(WORK, { recursive: true, force: true });
});

describe('a run of sixty lanes from the page', () => {
  it('ends with "Run completed", every lane written and no page error', async () => {
    const page = designer!.page;
    await page.getByTitle('Run the pipeline on the local engine').click();
    await expect.poll(() => log_text(page), { timeout: 60_000 }).toMatch(/Run completed in \d+ms/);
    await expect.poll(() => page.locator('[data-testid="card-stats"]').count(), { timeout: 10_000 }).toBeGreaterThan(0);
    await page.screenshot({ path: join(SHOTS, 'run_many_lanes.png') });
    expect(errors).toEqual([]);
    for (let i = 0; i < LANES; i++) {
      const out = join(WORK, 'out', `lane_${i}.csv`);
      expect(existsSync(out), out).toBe(true);
      expect(readFileSync(out, 'utf8').trim().split('\n')).toHaveLength(4);
    }
  });
});
