import { describe, expect, it } from 'vitest';
import {
  sink_key_fields_note,
  db_type_to_field_type, default_gen_key, merge_db_columns, merge_flow_columns, offered_modes, repeated_value_error,
  sink_probe_query, sink_sql_preview, type SinkColumn,
} from './db_sql';
import { db_source_detect_request } from './db_probes';
import { sql_type_for } from '../compiler/db_table';
import { mk, pool_of } from '../validation/testing';

const col = (dbColumn: string, extra: Partial<SinkColumn> = {}): SinkColumn =>
  ({ dbColumn, dbType: 'text', nullable: true, isPk: false, enabled: true, sourceField: '', dbFunction: '', ...extra });

describe('field type of a native database type', () => {
  it.each([
    ['NUMBER(10)', 'integer'], ['NUMBER(10,0)', 'integer'], ['NUMBER(12,2)', 'decimal'], ['NUMBER', 'decimal'],
    ['numeric(12,2)', 'decimal'], ['int4', 'integer'], ['bigint', 'integer'], ['double precision', 'decimal'],
    ['timestamp with time zone', 'datetime'], ['timestamptz', 'datetime'], ['DATETIME', 'datetime'], ['date', 'date'],
    ['time', 'date'], ['bool', 'boolean'], ['jsonb', 'object'], ['_int4', 'object'], ['text[]', 'object'], ['uuid', 'string'],
    ['  VARCHAR2(30) ', 'string'], ['interval', 'date'],
  ])('%s → %s', (native, field) => expect(db_type_to_field_type(native)).toBe(field));
});

/** The query Detect sends for a DB source with these props on a resource of the dialect and schema. */
function detect_query(dialect: string, props: Record<string, string>, resourceSchema = ''): string | null {
  const pool = pool_of(['L1']);
  pool.lanes[0].resources = [{ id: 'r', kind: 'db', label: 'DB', config: { dialect, schema: resourceSchema }, actions: [], status: 'untested' }];
  const node = mk('s', 'source_db', props, { resourceId: 'r' });
  return db_source_detect_request({ pool, nodes: [node], edges: [] }, node)?.query ?? null;
}

describe('schema probes', () => {
  it.each([
    ['oracle', '', 'T', '', 'SELECT * FROM T WHERE 1=0'],
    ['oracle', 'public', 'T', '', 'SELECT * FROM T WHERE 1=0'],
    ['oracle', 'HR', 'T', '', 'SELECT * FROM HR.T WHERE 1=0'],
    ['mysql', '', 'orders', '', 'SELECT * FROM orders WHERE 1=0'],
    ['mysql', '', 'orders', 'shop', 'SELECT * FROM shop.orders WHERE 1=0'],
    ['postgresql', '', 'Orders', '', 'SELECT * FROM Orders WHERE 1=0'],
    ['postgresql', '', 't', 'sales', 'SELECT * FROM sales.t WHERE 1=0'],
    ['postgresql', 'public', 't', 'sales', 'SELECT * FROM t WHERE 1=0'],
    ['postgresql', 'hr', 't', 'sales', 'SELECT * FROM hr.t WHERE 1=0'],
    ['sqlite', 'main', 'orders', 'sales', 'SELECT * FROM orders WHERE 1=0'],
  ])('source %s schema "%s" table %s (resource schema "%s")', (d, s, t, rs, sql) => expect(detect_query(d, { query: '', querySchema: s, table: t }, rs)).toBe(sql));

  it('sends the user\'s query as written, without its final ";"', () => {
    expect(detect_query('postgresql', { query: '  SELECT 1 ;   ', table: 't' })).toBe('SELECT 1');
    expect(detect_query('oracle', { query: 'select "Id" from x LIMIT 5' })).toBe('select "Id" from x LIMIT 5');
    expect(detect_query('postgresql', { query: ' ' })).toBeNull();
  });

  it.each([
    ['SELECT * FROM ', 'orders', 'SELECT * FROM orders WHERE 1=0'],
    ['select  *\nfrom ;', 'orders', 'SELECT * FROM orders WHERE 1=0'],
    ['SELECT * FROM ', '', null],
    ['SELECT * FROM orders', '', 'SELECT * FROM orders'],
  ])('the new node\'s starter query %j with table "%s" probes %s', (q, t, sql) => expect(detect_query('postgresql', { query: q, table: t })).toBe(sql));

  it.each([
    ['postgresql', 'SELECT * FROM p WHERE id = ${id} AND k = ${ k };', 'SELECT * FROM p WHERE id = $1 AND k = $2'],
    ['mysql', 'SELECT * FROM p WHERE id = ${id} AND k = ${k}', 'SELECT * FROM p WHERE id = ? AND k = ?'],
    ['sqlite', 'SELECT * FROM p WHERE id = ${id}', 'SELECT * FROM p WHERE id = ?'],
    ['postgresql', "SELECT '?' AS q", "SELECT '?' AS q"],
  ])('a %s query with row parameters is prepared as the run prepares it: %s', (d, q, sql) => expect(detect_query(d, { query: q })).toBe(sql));

  it.each([
    ['mysql', '', 'orders', 'SELECT * FROM `orders` WHERE 1=0'],
    ['mysql', 'shop', 'orders', 'SELECT * FROM `shop`.`orders` WHERE 1=0'],
    ['postgresql', 'sales', 'Orders', 'SELECT * FROM sales.Orders WHERE 1=0'],
    ['postgresql', 'public', 'orders', 'SELECT * FROM orders WHERE 1=0'],
    ['oracle', '', 'T', 'SELECT * FROM T WHERE 1=0'],
  ])('sink %s schema "%s" table %s', (d, s, t, sql) => expect(sink_probe_query(d, s, t)).toBe(sql));
});

describe('write modes', () => {
  it.each([
    [false, 'postgresql', 'insert', ['insert', 'upsert', 'update', 'delete', 'truncate_insert', 'merge']],
    [true, 'postgresql', 'insert', ['insert', 'upsert']],
    [false, 'mysql', 'insert', ['insert', 'upsert', 'update', 'delete', 'truncate_insert']],
    [false, 'mysql', 'merge', ['insert', 'upsert', 'update', 'delete', 'truncate_insert', 'merge']],
  ])('pass-through %s on %s (stored %s)', (pass, d, stored, modes) => expect(offered_modes(pass, d, stored)).toEqual(modes));
});

describe('column functions and the SQL preview', () => {
  it('flags a second {v} with the engine\'s refusal text', () => {
    expect(repeated_value_error(col('total', { dbFunction: 'COALESCE({v}, {v})' })))
      .toBe("the DB function of column 'total' uses the row value more than once: use {v} only once");
    expect(repeated_value_error(col('total', { dbFunction: 'ROUND({v}, 2)' }))).toBeNull();
    expect(repeated_value_error(col('at', { dbFunction: 'NOW()' }))).toBeNull();
  });

  const base = { dialect: 'postgresql', schema: 'public', table: 'orders', mode: 'insert', customQueryMode: 'none', customSql: '', passthrough: false, genKey: default_gen_key('orders', 'postgresql') };
  it('numbers parameters across the statement and binds a function\'s {v}', () => {
    const pv = sink_sql_preview({ ...base, columns: [col('a', { dbFunction: 'COALESCE({v}, 0)', sourceField: 'x' }), col('b'), col('c', { dbFunction: 'NOW()' }), col('d', { enabled: false })] });
    expect(pv.main).toBe('INSERT INTO "public"."orders" ("a", "b", "c")\nVALUES (COALESCE($1, 0), $2, NOW());');
    expect(pv.params).toEqual([{ n: 1, source: 'x', dbType: 'text' }, { n: 2, source: 'b', dbType: 'text' }]);
  });
  it.each([
    ['update', [col('id', { isKey: true }), col('v')], 'UPDATE "public"."orders"\nSET "v" = $1\nWHERE "id" = $2;'],
    ['update', [col('v')], 'UPDATE "public"."orders"\nSET "v" = $1\nWHERE /* no key configured in the Mapping tab */;'],
    ['delete', [col('id', { isKey: true }), col('gone', { isKey: true, keyOperator: 'IS NULL', keyLogic: 'OR' })], 'DELETE FROM "public"."orders"\nWHERE "id" = $1 OR "gone" IS NULL;'],
    ['upsert', [col('id', { isKey: true }), col('v')], 'INSERT INTO "public"."orders" ("id", "v")\nVALUES ($1, $2)\nON CONFLICT ("id") DO UPDATE\nSET "v" = EXCLUDED."v";'],
  ])('%s', (mode, columns, sql) => expect(sink_sql_preview({ ...base, mode, columns }).main).toBe(sql));
  it.each([
    ['postgresql', 'RETURNING "id";'], ['mysql', '-- then SELECT LAST_INSERT_ID();'], ['sqlite', '-- then SELECT last_insert_rowid();'],
  ])('pass-through on %s retrieves the key', (dialect, tail) => {
    expect(sink_sql_preview({ ...base, dialect, passthrough: true, columns: [col('name')] }).main.endsWith(tail)).toBe(true);
  });
});

describe('column imports', () => {
  it('from DB keeps the settings of known columns and drops the rest', () => {
    const out = merge_db_columns([col('id', { isKey: true, isPk: true, sourceField: 'ident' }), col('old')], [{ name: 'id', db_type: 'int8', nullable: false }, { name: 'name', db_type: 'text', nullable: true }], ['name']);
    expect(out).toEqual([col('id', { isKey: true, isPk: false, sourceField: 'ident', dbType: 'int8', nullable: false }), col('name', { sourceField: 'name' })]);
  });
  it('from flow maps logical types per dialect; decimals and times are kept', () => {
    const out = merge_flow_columns([col('amount')], [{ name: 'amount', type: 'decimal' }, { name: 'at', type: 'datetime' }], 'oracle');
    expect(out.map((c) => [c.dbColumn, c.dbType, c.sourceField])).toEqual([['amount', 'NUMBER(18,4)', 'amount'], ['at', 'TIMESTAMP', 'at']]);
    expect(sql_type_for('informix', 'object')).toBe('jsonb');
  });
});

describe('the Properties note on key fields', () => {
  const cols = (...names: string[]) => JSON.stringify(names.map((n) => ({ dbColumn: n, enabled: true })));
  it.each([
    ['the default key missing', { table: 'orders', keyFields: 'id', sinkColumns: cols('order_no', 'total') },
      'The default key "id" is not a column of table "orders": mark the key columns in the Mapping tab (update, upsert and merge need them).'],
    ['a chosen key missing', { table: 'orders', keyFields: 'order_no, code', sinkColumns: cols('order_no', 'total') },
      'The key "code" is not a column of table "orders": mark the key columns in the Mapping tab (update, upsert and merge need them).'],
    ['two keys missing, no table named', { keyFields: 'a,b', sinkColumns: cols('c') },
      'The keys "a", "b" are not columns of the table: mark the key columns in the Mapping tab (update, upsert and merge need them).'],
    ['the key present', { table: 'orders', keyFields: 'id', sinkColumns: cols('id', 'total') }, null],
    ['no column known yet', { table: 'orders', keyFields: 'id', sinkColumns: '' }, null],
    ['blank key fields', { table: 'orders', keyFields: ' ', sinkColumns: cols('total') }, null],
    ['keys marked in the mapping', { table: 'orders', keyFields: 'id',
      sinkColumns: JSON.stringify([{ dbColumn: 'order_no', enabled: true, isKey: true }]) }, null],
  ])('%s', (_what, props, note) => {
    expect(sink_key_fields_note(props)).toBe(note);
  });

  it('a key marked on a disabled column does not count', () => {
    const props = { table: 't', keyFields: 'id', sinkColumns: JSON.stringify([{ dbColumn: 'x', enabled: false, isKey: true }]) };
    expect(sink_key_fields_note(props)).toMatch(/^The default key "id" is not a column of table "t"/);
  });
});
