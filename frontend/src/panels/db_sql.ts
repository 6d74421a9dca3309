// SQL texts and type maps of the database panels: field type of a native type, the schema probes,
// SQL types per dialect, the sink's write modes, its column records and its read-only SQL preview.
import { db_table_sql, sql_type_for, unqualified_schema } from '../compiler/db_table';
import { db_source_query, is_starter_query, numbered_placeholders } from '../analysis/sql_params';

export { db_source_query, is_starter_query };

const starts_with_name = (t: string, names: string[]) => names.some((n) => t === n || t.startsWith(n + '('));

/** Field type of a native database type. NUMBER with a scale, or without a precision, is decimal. */
export function db_type_to_field_type(dbType: string): string {
  const t = dbType.trim().toLowerCase();
  const num = /^number\s*(?:\(\s*(\d+)\s*(?:,\s*(-?\d+)\s*)?\))?$/.exec(t);
  if (num) return num[1] !== undefined && (num[2] === undefined || Number(num[2]) === 0) ? 'integer' : 'decimal';
  if (starts_with_name(t, ['int2', 'int4', 'int8', 'int', 'integer', 'tinyint', 'smallint', 'mediumint', 'bigint', 'serial', 'bigserial', 'smallserial'])) return 'integer';
  if (starts_with_name(t, ['float4', 'float8', 'float', 'double', 'real', 'numeric', 'decimal', 'money', 'double precision'])) return 'decimal';
  if (starts_with_name(t, ['bool', 'boolean', 'bit'])) return 'boolean';
  if (['timestamp', 'datetime'].some((p) => t.startsWith(p))) return 'datetime';
  if (['date', 'time', 'interval', 'year'].some((p) => t.startsWith(p))) return 'date';
  if (['json', 'jsonb', 'hstore', 'xml'].some((p) => t.startsWith(p))) return 'object';
  if (t === 'uuid') return 'string';
  if (t.endsWith('[]') || t.startsWith('_')) return 'object';
  return 'string';
}

/** Probe of the source's Detect, from its settings as the run gets them (the compiled props, where a
 *  starter query is no query): the query without its final ";", as the run prepares it (its compiled
 *  text, the markers numbered as the run numbers them), else its table as the run names it; null
 *  with neither. */
export function source_probe_query(dialect: string, run: { query: string; compiledSql?: string; schema: string; table: string }): string | null {
  const final_semicolon = /;\s*$/;
  if (run.query.trim().replace(final_semicolon, '').trim() !== '') {
    const sql = run.compiledSql === undefined ? run.query : numbered_placeholders(run.compiledSql, dialect);
    return sql.trim().replace(final_semicolon, '').trim();
  }
  const t = run.table.trim();
  if (!t) return null;
  return `SELECT * FROM ${unqualified_schema(run.schema) ? t : run.schema + '.' + t} WHERE 1=0`;
}

/** The statement a DB source's run reads its table with (no custom query): the table as the run
 *  names it, its ORDER BY and its row window in the dialect's words; the run's refusal of a row
 *  window on generic ODBC as `error`. */
export function source_table_statement(dialect: string, run: { schema: string; table: string; orderBy: string; limit: string; offset: string }):
  { sql: string } | { error: string } {
  const count = (t: string) => { const n = parseInt(t.trim(), 10); return Number.isFinite(n) && n > 0 ? n : 0; };
  const limit = count(run.limit);
  const offset = count(run.offset);
  const s = run.schema.trim();
  const name = unqualified_schema(s) ? run.table.trim() : `${s}.${run.table.trim()}`;
  const order = run.orderBy.trim() ? ` ORDER BY ${run.orderBy.trim()}` : '';
  if (dialect === 'informix') return { sql: `SELECT${offset ? ` SKIP ${offset}` : ''}${limit ? ` FIRST ${limit}` : ''} * FROM ${name}${order}` };
  if (dialect === 'oracle') return { sql: `SELECT * FROM ${name}${order}${offset ? ` OFFSET ${offset} ROWS` : ''}${limit ? ` FETCH NEXT ${limit} ROWS ONLY` : ''}` };
  if (dialect === 'odbc') {
    if (limit || offset) return { error: 'generic ODBC: limit/offset have no portable syntax — write them in a custom SQL query' };
    return { sql: `SELECT * FROM ${name}${order}` };
  }
  return { sql: `SELECT * FROM ${name}${order}${limit ? ` LIMIT ${limit}` : ''}${offset ? ` OFFSET ${offset}` : ''}` };
}

/** Probe of the sink's Import from DB: the table as the sink's run names it (back-ticks on MySQL,
 *  no schema when it is empty or "public"). */
export function sink_probe_query(dialect: string, schema: string, table: string): string {
  return `SELECT * FROM ${db_table_sql(dialect, schema, table)} WHERE 1=0`;
}

/** The hint an empty Schema field shows: the schema the node then takes. */
export function schema_placeholder(resourceSchema: unknown): string {
  const s = String(resourceSchema ?? '').trim();
  return s ? `${s} (the resource's)` : 'the database\'s default';
}


export const DB_TYPE_LISTS: Record<string, string[]> = {
  postgresql: ['text', 'varchar(255)', 'int2', 'int4', 'int8', 'numeric', 'float4', 'float8', 'boolean', 'date', 'timestamptz', 'timestamp', 'jsonb', 'json', 'uuid', 'bytea', 'serial', 'bigserial', 'smallserial'],
  mysql: ['varchar(255)', 'text', 'tinyint(1)', 'int', 'bigint', 'decimal(18,4)', 'float', 'double', 'date', 'datetime', 'timestamp', 'json', 'blob'],
  sqlite: ['TEXT', 'INTEGER', 'REAL', 'NUMERIC', 'BLOB'],
  oracle: ['VARCHAR2(255)', 'CLOB', 'NUMBER', 'NUMBER(19)', 'NUMBER(18,4)', 'DATE', 'TIMESTAMP', 'BLOB'],
  informix: ['VARCHAR(255)', 'LVARCHAR', 'INTEGER', 'BIGINT', 'DECIMAL', 'FLOAT', 'DATE', 'DATETIME YEAR TO SECOND'],
  odbc: [],
};

/** Logical type of a SQL type (schema export). */
export function sql_to_logical(sqlType: string): string {
  const t = sqlType.toLowerCase();
  if (['int', 'serial', 'number(19)'].some((p) => t.includes(p))) return 'integer';
  if (['numeric', 'decimal', 'float', 'double', 'real', 'number(18'].some((p) => t.includes(p))) return 'decimal';
  if (t.includes('bool')) return 'boolean';
  if (t === 'date') return 'date';
  if (t.includes('timestamp') || t.includes('datetime')) return 'datetime';
  if (['json', 'clob', 'object'].some((p) => t.includes(p))) return 'object';
  return 'string';
}

export interface SinkColumn {
  dbColumn: string;
  dbType: string;
  nullable: boolean;
  isPk: boolean;
  enabled: boolean;
  sourceField: string;
  dbFunction: string;
  isKey?: boolean;
  keyOperator?: string;
  keyLogic?: string;
  isHashKey?: boolean;
}

export interface GenKeyCfg { outputFieldName: string; sourceDbColumn: string; dbFunction: string; dbType: string }

export const default_gen_key = (table: string, dialect: string): GenKeyCfg =>
  ({ outputFieldName: `__${table || 'table'}_id`, sourceDbColumn: 'id', dbFunction: '', dbType: sql_type_for(dialect, 'integer') });

export const WRITE_MODES: { value: string; label: string; text: string; passthrough: boolean }[] = [
  { value: 'insert', label: 'INSERT', text: 'Inserts new rows', passthrough: true },
  { value: 'upsert', label: 'UPSERT', text: 'Insert or update on conflict', passthrough: true },
  { value: 'update', label: 'UPDATE', text: 'Updates existing rows', passthrough: false },
  { value: 'delete', label: 'DELETE', text: 'Deletes rows', passthrough: false },
  { value: 'truncate_insert', label: 'TRUNC+INS', text: 'Empties and reinserts', passthrough: false },
  { value: 'merge', label: 'MERGE', text: 'Standard SQL MERGE', passthrough: false },
];

/** The write modes offered: pass-through keeps insert and upsert; MySQL and SQLite drop MERGE unless stored. */
export function offered_modes(passthrough: boolean, dialect: string, stored: string): string[] {
  return WRITE_MODES.filter((m) => (passthrough ? m.passthrough : true))
    .filter((m) => m.value !== 'merge' || !['mysql', 'sqlite'].includes(dialect) || stored === 'merge')
    .map((m) => m.value);
}

/** The engine's refusal of a column function that uses the row value more than once, or null. */
export function repeated_value_error(col: Pick<SinkColumn, 'dbColumn' | 'dbFunction'>): string | null {
  const f = col.dbFunction.trim();
  if (!f || f.split('{v}').length <= 2) return null;
  return `the DB function of column '${col.dbColumn}' uses the row value more than once: use {v} only once`;
}

export interface SinkPreview { main: string; params: { n: number; source: string; dbType: string }[]; errors: string[] }

/** The read-only SQL preview of the sink's settings (pass-through adds the key retrieval). */
export function sink_sql_preview(p: {
  dialect: string; schema: string; table: string; mode: string; customQueryMode: string; customSql: string;
  columns: SinkColumn[]; passthrough: boolean; genKey: GenKeyCfg;
}): SinkPreview {
  const q = (n: string) => '"' + n + '"';
  const tableRef = p.schema ? `${q(p.schema)}.${q(p.table || '?')}` : q(p.table || '?');
  const cols = p.columns.filter((c) => c.enabled);
  const params: SinkPreview['params'] = [];
  const errors = cols.map(repeated_value_error).filter((e): e is string => e !== null);
  const value = (c: SinkColumn) => {
    const f = c.dbFunction.trim();
    const bind = () => { params.push({ n: params.length + 1, source: c.sourceField || c.dbColumn, dbType: c.dbType }); return '$' + params.length; };
    if (!f) return bind();
    if (!f.includes('{v}')) return f;
    const n = bind();
    return f.split('{v}').join(n);
  };
  if (p.customQueryMode !== 'none') return { main: p.customSql.trim() || '-- no custom query configured', params, errors };
  const keys = cols.filter((c) => c.isKey);
  const nonKeys = cols.filter((c) => !c.isKey);
  const where = () => keys.length === 0 ? '/* no key configured in the Mapping tab */' : keys.map((k, i) => {
    const op = k.keyOperator || '=';
    const cond = op === 'IS NULL' || op === 'IS NOT NULL' ? `${q(k.dbColumn)} ${op}` : `${q(k.dbColumn)} ${op} ${value(k)}`;
    return i === 0 ? cond : `${k.keyLogic || 'AND'} ${cond}`;
  }).join(' ');
  const none = '/* configure the columns in the Mapping tab */';
  const insert = () => {
    if (cols.length === 0) return `INSERT INTO ${tableRef} (${none})\nVALUES (...)`;
    const names = cols.map((c) => q(c.dbColumn)).join(', ');
    return `INSERT INTO ${tableRef} (${names})\nVALUES (${cols.map(value).join(', ')})`;
  };
  const conflict = () => keys.length === 0 ? '-- configure WHERE keys'
    : `ON CONFLICT (${keys.map((k) => q(k.dbColumn)).join(', ')}) DO UPDATE\nSET ${nonKeys.map((c) => `${q(c.dbColumn)} = EXCLUDED.${q(c.dbColumn)}`).join(',\n    ')}`;
  let main: string;
  if (p.passthrough) {
    if (cols.length === 0) main = '-- Configure the columns in the Mapping tab';
    else {
      main = insert() + (p.mode === 'upsert' ? '\n' + conflict() : '');
      const ret = p.dialect === 'mysql' ? '\n-- then SELECT LAST_INSERT_ID()' : p.dialect === 'sqlite' ? '\n-- then SELECT last_insert_rowid()' : `\nRETURNING ${q(p.genKey.sourceDbColumn || 'id')}`;
      main += ret + ';';
    }
    return { main, params, errors };
  }
  switch (p.mode) {
    case 'insert': case 'truncate_insert': main = insert() + ';'; break;
    case 'upsert': main = insert() + '\n' + conflict() + ';'; break;
    case 'update': {
      const set = nonKeys.length ? nonKeys.map((c) => `${q(c.dbColumn)} = ${value(c)}`).join(',\n    ') : '...';
      main = `UPDATE ${tableRef}\nSET ${set}\nWHERE ${where()};`;
      break;
    }
    case 'delete': main = `DELETE FROM ${tableRef}\nWHERE ${where()};`; break;
    case 'merge': main = '-- MERGE: the condition is configured in the Query tab (advanced SQL)'; break;
    default: main = `-- mode "${p.mode}" not recognized`;
  }
  return { main, params, errors };
}

/**
 * What the Properties say under "Key fields" when the keys they name are not columns of the table:
 * null when the Mapping marks key columns (those win), when no column of the table is known yet,
 * or when every named key is one of them.
 */
export function sink_key_fields_note(props: Record<string, unknown>): string | null {
  const columns = read_sink_columns(String(props.sinkColumns ?? ''));
  if (columns.length === 0 || columns.some((c) => c.enabled && c.isKey)) return null;
  const text = String(props.keyFields ?? '');
  const missing = text.split(',').map((k) => k.trim()).filter((k) => k !== '' && !columns.some((c) => c.dbColumn === k));
  if (missing.length === 0) return null;
  const table = String(props.table ?? '').trim();
  const where = table ? `table "${table}"` : 'the table';
  const named = missing.map((k) => `"${k}"`).join(', ');
  const what = text.trim() === 'id' ? `The default key ${named} is not a column of ${where}`
    : missing.length === 1 ? `The key ${named} is not a column of ${where}` : `The keys ${named} are not columns of ${where}`;
  return `${what}: mark the key columns in the Mapping tab (update, upsert and merge need them).`;
}

/** Reads `sinkColumns`; unreadable text is an empty list. */
export function read_sink_columns(text: string): SinkColumn[] {
  try {
    const v = JSON.parse(text || '[]');
    return Array.isArray(v) ? v.map((c) => ({ dbColumn: '', dbType: '', nullable: true, isPk: false, enabled: true, sourceField: '', dbFunction: '', ...c })) : [];
  } catch { return []; }
}

/** Import from DB: the answer's columns in order; a known column keeps its settings. */
export function merge_db_columns(current: SinkColumn[], answer: { name: string; db_type: string; nullable: boolean }[], incoming: string[]): SinkColumn[] {
  return answer.map((a) => {
    const old = current.find((c) => c.dbColumn === a.name);
    if (old) return { ...old, dbType: a.db_type, nullable: a.nullable, isPk: false };
    return { dbColumn: a.name, dbType: a.db_type, nullable: a.nullable, isPk: false, enabled: true, sourceField: incoming.includes(a.name) ? a.name : '', dbFunction: '' };
  });
}

/** Import from flow: matching columns take the mapped type; new fields are appended. */
export function merge_flow_columns(current: SinkColumn[], incoming: { name: string; type: string }[], dialect: string): SinkColumn[] {
  const byName = new Map(incoming.map((f) => [f.name, f]));
  const out = current.map((c) => {
    const f = byName.get(c.dbColumn);
    return { ...c, dbType: f ? sql_type_for(dialect, f.type) : c.dbType, sourceField: c.sourceField || (f ? c.dbColumn : '') };
  });
  for (const f of incoming) {
    if (!out.some((c) => c.dbColumn === f.name)) out.push({ dbColumn: f.name, dbType: sql_type_for(dialect, f.type), nullable: true, isPk: false, enabled: true, sourceField: f.name, dbFunction: '' });
  }
  return out;
}
