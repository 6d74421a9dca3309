// The database sample of a DB Source: the checks in their order with their texts, and the db_query
// request per dialect (the LIMIT wrapper on the native ones, maxRows on the ODBC ones), the table
// read as the run reads it, the query timeout, and a query with row parameters refused, never sent
// with its placeholders.
import { describe, expect, it } from 'vitest';
import type { CanvasNode } from '../model/model';
import { ed, mk, pool_of } from '../../tests/support/canvas_graphs';
import { db_sample_request } from './db_probes';

type Obj = Record<string, unknown>;

function sample(props: Obj, resource: Obj | null, rows = 20, fed = false) {
  const pool = pool_of(['L1']);
  if (resource) pool.lanes[0].resources = [{ id: 'res_1', kind: 'db', label: 'R', config: resource as Record<string, string>, actions: [], status: 'untested' }];
  const node: CanvasNode = mk('n1', 'source_db', props, { resourceId: 'res_1' });
  const nodes = fed ? [mk('up', 'source_file', { path: '/in.csv' }), node] : [node];
  return db_sample_request({ pool, nodes, edges: fed ? [ed('up', 'n1')] : [] }, node, rows);
}

const PG = { dialect: 'postgresql', host: '127.0.0.1', port: '5432', database: 'shop', user: 'u', schema: 'sales' };

describe('the database sample', () => {
  it.each([
    ['no resource', { query: 'select 1' }, null, 'No resource connected to the node.'],
    ['no resource comes before no query', {}, null, 'No resource connected to the node.'],
    ['neither a query nor a table', { query: '  ;  ' }, PG, 'Configure a query in the Query tab before sampling.'],
    ['the starter query and no table', { query: 'SELECT * FROM ' }, PG, 'Configure a query in the Query tab before sampling.'],
    ['no query comes before the dialect', {}, { ...PG, dialect: 'db2' }, 'Configure a query in the Query tab before sampling.'],
    ['a dialect without a sample', { query: 'select 1' }, { ...PG, dialect: 'db2' },
      'Data preview not available for the “db2” dialect (supported: postgresql, mysql, sqlite, oracle, informix, odbc).'],
    ['a row window on generic ODBC', { table: 't', limit: '5' }, { dialect: 'odbc', dsn: 'x' },
      'generic ODBC: limit/offset have no portable syntax — write them in a custom SQL query'],
  ])('%s: %s', (_name, props, resource, message) => {
    const got = sample(props, resource);
    expect(got.ok ? got.request : got.message).toBe(message);
  });

  it('refuses a query with row parameters, naming them, and sends nothing with a placeholder', () => {
    const got = sample({ query: 'SELECT * FROM p WHERE id = ${id} AND r = ${ region }' }, PG, 20, true);
    expect(got).toEqual({ ok: false, dialect: 'postgresql',
      message: 'The query takes ${id}, ${region} from each incoming row: a sample has no incoming row to fill them, so it is not run. Detect schema in the Mapping tab describes its columns.' });
  });

  it.each([
    ['PostgreSQL, final ";" dropped', { query: 'select * from t;' }, PG, 20,
      { query: 'SELECT * FROM (select * from t) AS __preview__ LIMIT 20' }],
    ['several final ";" and blanks', { query: 'select 1 ; ;\n' }, { ...PG, dialect: 'mysql' }, 7,
      { query: 'SELECT * FROM (select 1) AS __preview__ LIMIT 7' }],
    ['a comment on the last line', { query: 'select *\nfrom t -- all of it' }, PG, 20,
      { query: 'SELECT * FROM (select *\nfrom t -- all of it\n) AS __preview__ LIMIT 20' }],
    ['SQLite', { query: 'select * from t' }, { dialect: 'sqlite', database: '/d/x.db' }, 500,
      { query: 'SELECT * FROM (select * from t) AS __preview__ LIMIT 500' }],
    ['Oracle, maxRows', { query: 'select * from t;' }, { ...PG, dialect: 'oracle' }, 20, { query: 'select * from t', maxRows: 20 }],
    ['Informix, maxRows', { query: 'select * from t' }, { ...PG, dialect: 'informix' }, 3, { query: 'select * from t', maxRows: 3 }],
    ['the query timeout', { query: 'select 1', queryTimeout: '45' }, PG, 20, { query: 'SELECT * FROM (select 1) AS __preview__ LIMIT 20', timeout: 45 }],
    ['a timeout of 0 is none', { query: 'select 1', queryTimeout: '0' }, PG, 20, { query: 'SELECT * FROM (select 1) AS __preview__ LIMIT 20' }],
    ['the table in the resource\'s schema', { table: 'orders' }, PG, 20, { query: 'SELECT * FROM (SELECT * FROM sales.orders) AS __preview__ LIMIT 20' }],
    ['the node\'s schema first', { table: 'orders', querySchema: 'crm' }, PG, 20, { query: 'SELECT * FROM (SELECT * FROM crm.orders) AS __preview__ LIMIT 20' }],
    ['public is no schema', { table: 'orders', querySchema: 'public' }, PG, 20, { query: 'SELECT * FROM (SELECT * FROM orders) AS __preview__ LIMIT 20' }],
    ['the table\'s order and window', { table: 'orders', orderBy: 'id', limit: '5', offset: '2' }, { ...PG, schema: '' }, 20,
      { query: 'SELECT * FROM (SELECT * FROM orders ORDER BY id LIMIT 5 OFFSET 2) AS __preview__ LIMIT 20' }],
    ['Oracle\'s table window', { table: 'orders', orderBy: 'id', limit: '5', offset: '2' }, { ...PG, dialect: 'oracle', schema: '' }, 20,
      { query: 'SELECT * FROM orders ORDER BY id OFFSET 2 ROWS FETCH NEXT 5 ROWS ONLY', maxRows: 20 }],
    ['Informix\'s table window', { table: 'orders', limit: '5', offset: '2' }, { ...PG, dialect: 'informix', schema: '' }, 20,
      { query: 'SELECT SKIP 2 FIRST 5 * FROM orders', maxRows: 20 }],
  ])('%s', (_name, props, resource, rows, request) => {
    const got = sample(props, resource, rows);
    if (!got.ok) throw new Error(got.message);
    const { connection, ...rest } = got.request;
    expect(rest).toEqual(request);
    expect(connection.dialect).toBe(resource.dialect);
  });
});
