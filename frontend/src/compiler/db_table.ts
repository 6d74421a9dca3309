// The table a DB Source (table mode) or a DB Sink reads or writes: one rule for its schema, used by
// the plan compiler for the run, by the probes (Detect, Import from DB, the key constraints) and by
// what the page shows (card, Mapping heading, SQL preview).
type Obj = Record<string, unknown>;

const text = (v: unknown) => (v === undefined || v === null ? '' : String(v)).trim();

/** The dialect a DB node runs on: its resource's, else the one the node stored. */
export function db_node_dialect(props: Obj, resource: Obj | null | undefined): string {
  return text(resource?.dialect) || text(resource?.driver) || text(props.dialect) || 'postgresql';
}

/** The schema of the table: the node's Schema when set, else its resource's, else none (the
 *  database's own default). SQLite has no schemas. */
export function db_table_schema(dialect: string, nodeSchema: string, resourceSchema: string): string {
  if (dialect === 'sqlite') return '';
  return nodeSchema.trim() || resourceSchema.trim();
}

/** `db_table_schema` of a node's props and its resource's settings. */
export function db_node_schema(props: Obj, resource: Obj | null | undefined): string {
  return db_table_schema(db_node_dialect(props, resource), text(props.querySchema), text(resource?.schema));
}

/** The table as the page names it: "schema.table", or the table alone without a schema. */
export const db_table_label = (schema: string, table: string) => (schema ? `${schema}.${table}` : table);

/** Whether the run names the table without its schema: none, or "public" (the engine's rule). */
export const unqualified_schema = (schema: string) => schema === '' || schema === 'public';

/** The table as a DB Sink's run names it in its statements: in back-ticks on MySQL, without its
 *  schema when that is none or "public". */
export function db_table_sql(dialect: string, schema: string, table: string): string {
  const name = (n: string) => (dialect === 'mysql' ? '`' + n + '`' : n);
  const s = schema.trim();
  return unqualified_schema(s) ? name(table) : `${name(s)}.${name(table)}`;
}

const SQL_TYPES: Record<string, Record<string, string>> = {
  postgresql: { string: 'text', integer: 'int8', decimal: 'numeric', number: 'numeric', boolean: 'boolean', date: 'date', datetime: 'timestamptz', object: 'jsonb', any: 'text' },
  mysql: { string: 'varchar(255)', integer: 'bigint', decimal: 'decimal(18,4)', number: 'decimal(18,4)', boolean: 'tinyint(1)', date: 'date', datetime: 'datetime', object: 'json', any: 'varchar(255)' },
  sqlite: { string: 'TEXT', integer: 'INTEGER', decimal: 'REAL', number: 'REAL', boolean: 'INTEGER', date: 'TEXT', datetime: 'TEXT', object: 'TEXT', any: 'TEXT' },
  oracle: { string: 'VARCHAR2(255)', integer: 'NUMBER(19)', decimal: 'NUMBER(18,4)', number: 'NUMBER(18,4)', boolean: 'NUMBER(1)', date: 'DATE', datetime: 'TIMESTAMP', object: 'CLOB', any: 'VARCHAR2(255)' },
};

/** SQL type of a logical field type; informix and odbc take postgresql's. */
export const sql_type_for = (dialect: string, logical: string) => (SQL_TYPES[dialect] ?? SQL_TYPES.postgresql)[logical] ?? 'text';

/** The columns a DB Sink creates its table with while no mapped column is enabled: the incoming
 *  fields, typed as "Import from flow" types them. Empty when a column is mapped. */
export function sink_create_columns(sinkColumns: unknown, incoming: readonly { name: string; type?: string }[], dialect: string): { column: string; type: string }[] {
  let mapped: unknown = [];
  try { mapped = JSON.parse(text(sinkColumns) || '[]'); } catch { /* unreadable: the run refuses it */ }
  if (Array.isArray(mapped) && mapped.some((c) => c && typeof c === 'object' && (c as Obj).enabled !== false)) return [];
  return incoming.filter((f) => f.name !== '').map((f) => ({ column: f.name, type: sql_type_for(dialect, f.type || 'string') }));
}
