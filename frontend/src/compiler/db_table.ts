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
