// The requests the database probes of the DB nodes send (Detect schema, the data sample, Import from
// DB, the key constraints): the node's settings as the plan compiler gives them to the run (its
// resource with the shared and profile variables resolved, the schema of its table, its query as
// compiled).
import { db_node_dialect } from '../compiler/db_table';
import { node_run_entry, type RunProject } from '../compiler/node_run_entry';
import { PlanCompileError } from '../compiler/plan';
import type { CanvasNode } from '../model/model';
import { dbConnectionParams, isOdbcDialect } from './db_constants';
import { sink_probe_query, source_probe_query, source_table_statement } from './db_sql';

type Obj = Record<string, unknown>;
const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));

/** The node's plan entry and the connection its run opens. Compiled alone: a filter pushed into a
 *  source's query changes its rows, not its columns. */
function run_settings(project: RunProject, node: CanvasNode) {
  const { props, config, resource } = node_run_entry({ ...project, nodes: [node], edges: [] }, node).entry.spec;
  const dialect = db_node_dialect(props, resource);
  return { props, config, dialect, resource, connection: dbConnectionParams(resource ?? {}, dialect) };
}

/** Detect schema of a DB source: the query it reads (or its table) described without rows; null
 *  when it has neither. */
export function db_source_detect_request(project: RunProject, node: CanvasNode): { connection: Obj; query: string } | null {
  const { props, config, dialect, connection } = run_settings(project, node);
  const compiled = config.queryCompiled as { sql: string } | undefined;
  const query = source_probe_query(dialect, { query: text(props.query), compiledSql: compiled?.sql, schema: text(props.querySchema), table: text(props.table) });
  return query === null ? null : { connection, query };
}

export const SAMPLE_DIALECTS = ['postgresql', 'mysql', 'sqlite', 'oracle', 'informix', 'odbc'];

export type DbSampleRequest =
  | { ok: true; dialect: string; request: { connection: Obj; query: string; timeout?: number; maxRows?: number } }
  | { ok: false; dialect: string; message: string };

/** A query a parenthesis can close: a "--" comment on its last line would comment it out. */
const closable = (query: string) => (query.slice(query.lastIndexOf('\n') + 1).includes('--') ? query + '\n' : query);

/** The data sample of a DB source: `rows` of what its run reads (its query without the final ";",
 *  else its table as the run reads it), behind a LIMIT on the native dialects and as `maxRows` on
 *  the ODBC ones; the query timeout when it sets one. The message shown instead when it has no
 *  resource, nothing to read, a dialect without a sample, values to take from incoming rows, or
 *  settings the compiler refuses. */
export function db_sample_request(project: RunProject, node: CanvasNode, rows: number): DbSampleRequest {
  let settings;
  try {
    settings = run_settings(project, node);
  } catch (e) {
    if (e instanceof PlanCompileError) return { ok: false, dialect: db_node_dialect(node.data.props, null), message: e.message };
    throw e;
  }
  const { props, config, dialect, connection, resource } = settings;
  const refuse = (message: string): DbSampleRequest => ({ ok: false, dialect, message });
  if (!resource) return refuse('No resource connected to the node.');
  const query = text(props.query).trim().replace(/[\s;]*;\s*$/, '').trim();
  if (!query && !text(props.table).trim()) return refuse('Configure a query in the Query tab before sampling.');
  if (!SAMPLE_DIALECTS.includes(dialect))
    return refuse(`Data preview not available for the “${dialect}” dialect (supported: ${SAMPLE_DIALECTS.join(', ')}).`);
  const binds = ((config.queryCompiled as { binds?: string[] } | undefined)?.binds ?? []);
  if (query && binds.length > 0) {
    const names = [...new Set(binds)].map((b) => '${' + b + '}').join(', ');
    return refuse(`The query takes ${names} from each incoming row: a sample has no incoming row to fill ${binds.length > 1 ? 'them' : 'it'}, so it is not run. Detect schema in the Mapping tab describes its columns.`);
  }
  let read = query;
  if (!read) {
    const table = source_table_statement(dialect, { schema: text(props.querySchema), table: text(props.table), orderBy: text(props.orderBy), limit: text(props.limit), offset: text(props.offset) });
    if ('error' in table) return refuse(table.error);
    read = table.sql;
  }
  const seconds = parseInt(text(props.queryTimeout), 10);
  const timeout = Number.isFinite(seconds) && seconds > 0 ? { timeout: seconds } : {};
  const request = isOdbcDialect(dialect)
    ? { connection, query: read, maxRows: rows, ...timeout }
    : { connection, query: `SELECT * FROM (${closable(read)}) AS __preview__ LIMIT ${rows}`, ...timeout };
  return { ok: true, dialect, request };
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
