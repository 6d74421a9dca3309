// The requests the database probes of the DB nodes send (Detect schema, Import from DB, the key
// constraints): the node's settings as the plan compiler gives them to the run (its resource with the
// shared and profile variables resolved, the schema of its table, its query as compiled).
import { db_node_dialect } from '../compiler/db_table';
import { node_run_entry, type RunProject } from '../compiler/node_run_entry';
import type { CanvasNode } from '../model/model';
import { dbConnectionParams } from './db_constants';
import { sink_probe_query, source_probe_query } from './db_sql';

type Obj = Record<string, unknown>;
const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));

/** The node's plan entry and the connection its run opens. Compiled alone: a filter pushed into a
 *  source's query changes its rows, not its columns. */
function run_settings(project: RunProject, node: CanvasNode) {
  const { props, config, resource } = node_run_entry({ ...project, nodes: [node], edges: [] }, node).entry.spec;
  const dialect = db_node_dialect(props, resource);
  return { props, config, dialect, connection: dbConnectionParams(resource ?? {}, dialect) };
}

/** Detect schema of a DB source: the query it reads (or its table) described without rows; null
 *  when it has neither. */
export function db_source_detect_request(project: RunProject, node: CanvasNode): { connection: Obj; query: string } | null {
  const { props, config, dialect, connection } = run_settings(project, node);
  const compiled = config.queryCompiled as { sql: string } | undefined;
  const query = source_probe_query(dialect, { query: text(props.query), compiledSql: compiled?.sql, schema: text(props.querySchema), table: text(props.table) });
  return query === null ? null : { connection, query };
}

/** The schema and table a DB sink writes to, and the connection it opens. */
function sink_target(project: RunProject, node: CanvasNode) {
  const { props, dialect, connection } = run_settings(project, node);
  return { dialect, connection, schema: text(props.querySchema), table: text(props.table) };
}

/** Import from DB of a DB sink: the columns of its table. */
export function db_sink_columns_request(project: RunProject, node: CanvasNode): { connection: Obj; query: string } {
  const t = sink_target(project, node);
  return { connection: t.connection, query: sink_probe_query(t.dialect, t.schema, t.table) };
}

/** The UNIQUE and PRIMARY KEY constraints of a DB sink's table; no schema: the database's default. */
export function db_sink_constraints_request(project: RunProject, node: CanvasNode): { connection: Obj; schema?: string; table: string } {
  const { connection, schema, table } = sink_target(project, node);
  return schema ? { connection, table, schema } : { connection, table };
}
