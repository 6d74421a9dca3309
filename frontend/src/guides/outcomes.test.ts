// A step's table check counts the rows of the table its DB Sink's run writes, named as that run
// names it, through the connection that run opens (shared variables put in).
import { describe, expect, it } from 'vitest';
import { create_project_store, type ProjectStoreApi } from '../project/store';
import { load_project } from '../project/load';
import { read_project } from '../project/file';
import { guide_registry, start_node_ids } from './registry';
import { read_outcomes, type OutcomeWorld } from './outcomes';

type Change = (api: ProjectStoreApi, lane: string) => void;

/** Guide 2's start project, with `change` made, and the request its table check of Orders table sends. */
async function count_request(change: Change) {
  const entry = guide_registry().find((e) => e.guide.id === 'transactions')!;
  const api = create_project_store();
  const file = JSON.parse(entry.files[entry.guide.start]);
  load_project(api, '/docs/guide/transactions.kvplan', file, read_project(file));
  change(api, api.getState().pool.lanes[0].id);
  const sent: Record<string, unknown>[] = [];
  const s = api.getState();
  const world: OutcomeWorld = {
    nodes: s.nodes, edges: s.edges, pool: s.pool, environments: s.environments, startIds: start_node_ids(entry), folder: '/docs/guide',
    read_file: async () => '', list_folder: async () => [], http_get: async () => ({}),
    db_query: async (request) => { sent.push(request); return [{ n: '5' }]; },
  };
  const got = await read_outcomes({ files: [], tables: [{ key: 't', node: { k: 'id', id: 'node_1u33xtpl' } }], http: [] }, world, 1);
  expect(got.tables?.t?.value).toBe(5);
  const [request] = sent;
  return { query: request.query, database: (request.connection as Record<string, unknown>).database };
}

describe('the table a table check counts', () => {
  it.each<[string, Change, string, string]>([
    ['as the start project has it', () => undefined, 'SELECT COUNT(*) AS n FROM orders', 'postgres'],
    ['in the schema the sink names', (api) => api.getState().updateNodeProp('node_1u33xtpl', 'querySchema', 'sales'), 'SELECT COUNT(*) AS n FROM sales.orders', 'postgres'],
    ['in the schema of its resource', (api, lane) => api.getState().updateResourceConfig(lane, 'res_zdoc9is0', 'schema', 'sales'), 'SELECT COUNT(*) AS n FROM sales.orders', 'postgres'],
    ['on MySQL', (api, lane) => api.getState().updateResourceConfig(lane, 'res_zdoc9is0', 'dialect', 'mysql'), 'SELECT COUNT(*) AS n FROM `orders`', 'postgres'],
    ['in a database named by a shared variable', (api, lane) => {
      api.getState().addVariable('pool', null, { name: 'SHOP_DB', type: 'string', value: 'shop' });
      api.getState().updateResourceConfig(lane, 'res_zdoc9is0', 'database', '${SHOP_DB}');
    }, 'SELECT COUNT(*) AS n FROM orders', 'shop'],
  ])('%s', async (_name, change, query, database) => {
    expect(await count_request(change)).toEqual({ query, database });
  });
});
