// A lane transaction of two DB Sinks on the test PostgreSQL, run from the page: each member's own
// line tells the group's outcome, named by its member, committed and then rolled back. Leaves a
// screenshot of the log.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { close_designer, open_designer, type Designer } from './studio_process';
import { open_project, plan_edge, plan_lane, plan_node, run_to_end } from './plan_builders';
import { env, missing_test_servers, psql, psql_rows } from './test_servers';
import { SHOTS, fresh_work_folder } from './shots';

const WORK = join(tmpdir(), `kestrel-lane-tx-e2e-${process.pid}`);
const PROJECT = join(WORK, 'load.kvplan');
const NEEDED = ['KX_TEST_PG_PORT', 'KX_TEST_PG_USER', 'KX_TEST_PG_PASSWORD', 'KX_TEST_PG_DATABASE'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts the databases', 'lane transaction e2e skipped: start the servers with scripts/services/db start');
const ORDERS = `kx_e2e_tx_orders_${process.pid}`;
const LINES = `kx_e2e_tx_lines_${process.pid}`;

let d: Designer | undefined;

beforeAll(async () => {
  if (missing.length) return;
  fresh_work_folder(WORK);
  for (const table of [ORDERS, LINES]) psql(`DROP TABLE IF EXISTS ${table}; CREATE TABLE ${table} (id integer PRIMARY KEY)`);
  writeFileSync(join(WORK, 'ids.csv'), 'id\n1\n2\n');
  const fields = JSON.stringify([{ id: 'id', name: 'id', type: 'integer' }]);
  const resource = { id: 'res_pg', kind: 'db', label: 'Shop', status: 'ok', actions: [], config: {
    dialect: 'postgresql', schema: '', host: '127.0.0.1', port: env('KX_TEST_PG_PORT'), database: env('KX_TEST_PG_DATABASE'),
    user: env('KX_TEST_PG_USER'), password: env('KX_TEST_PG_PASSWORD') } };
  const sink = (id: string, label: string, table: string, x: number) =>
    plan_node(id, 'sink_db', 'lane_a', x, { dialect: 'postgresql', table, mode: 'insert', transactionId: 'tx_load', incomingSchema: fields },
      { resourceId: 'res_pg', displayName: label });
  const source = (id: string, x: number) => plan_node(id, 'source_file', 'lane_a', x, { path: join(WORK, 'ids.csv'), format: 'csv', outputSchema: fields });
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_t', label: 'Shop', userFunctions: [], variables: [],
        lanes: [{ ...plan_lane('lane_a', 'Load', 0, [resource]), height: 300, transactions: [{ id: 'tx_load', name: 'Load', mode: 'native' }] }] },
      nodes: [source('read_orders', 20), source('read_lines', 20), sink('load_orders', 'Orders', ORDERS, 320), sink('load_lines', 'Lines', LINES, 320)]
        .map((n, i) => ({ ...n, position: { x: n.position.x, y: 40 + (i % 2) * 130 } })),
      edges: [plan_edge('read_orders', 'load_orders'), plan_edge('read_lines', 'load_lines')],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  d = await open_designer([PROJECT]);
  await open_project(d.page, 'load_lines');
});

afterAll(async () => {
  await close_designer(d);
  if (!missing.length) for (const table of [ORDERS, LINES]) psql(`DROP TABLE IF EXISTS ${table}`);
});

/** The run log's transaction lines of the latest run, once it has ended. */
async function run_and_read(page: Designer['page'], ended: string): Promise<string[]> {
  return (await run_to_end(page, ended)).split('\n').filter((l) => l.includes('Transaction ')).map((l) => l.replace(/^\d\d:\d\d:\d\d\s+\S+\s+/, ''));
}

describe.skipIf(missing.length > 0)('a lane transaction in the run log', () => {
  it('names each member beside the outcome it is told, committed and rolled back', async () => {
    const page = d!.page;
    expect(await run_and_read(page, 'Run completed')).toEqual([
      "Orders (load_orders): Transaction 'Load': committed", "Lines (load_lines): Transaction 'Load': committed",
    ]);
    expect([psql_rows(`SELECT count(*) FROM ${ORDERS}`), psql_rows(`SELECT count(*) FROM ${LINES}`)]).toEqual(['2', '2']);
    await page.getByTestId('log-panel').screenshot({ path: join(SHOTS, 'lane-transaction-log.png') });

    // The same ids again: the lines sink's keys clash, and both members hear of the rollback.
    psql(`DELETE FROM ${ORDERS}`);
    expect(await run_and_read(page, 'Run failed')).toEqual([
      "Orders (load_orders): Transaction 'Load': rolled back — a member failed",
      "Lines (load_lines): Transaction 'Load': rolled back — a member failed",
    ]);
    expect(psql_rows(`SELECT count(*) FROM ${ORDERS}`)).toBe('0');
  });
});
