// The requests the database probes of the DB nodes send (Detect schema, Import from DB, the key
// constraints): the connection is the node's resource as the run gets it, with the shared and
// profile variables resolved by the plan compiler's own function.
import { db_table_schema } from '../compiler/db_table';
import { resource_run_settings } from '../compiler/plan';
import type { CanvasNode, Environments, Pool } from '../project/model';
import { dbConnectionParams } from './db_constants';
import { sink_probe_query, source_probe_query } from './db_sql';

type Obj = Record<string, unknown>;
/** The parts of the project a probe reads. */
export interface ProbeProject {
  pool: Pool;
  environments?: Environments;
}

const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));

/** The node's resource settings as its run gets them; an empty record without a resource. */
export function node_resource_settings(project: ProbeProject, node: CanvasNode): Obj {
  return resource_run_settings(project.pool, project.environments, node.data.laneId, text(node.data.config?.resourceId)) ?? {};
}

/** Detect schema of a DB source: the query it reads (or its table) described without rows; null
 *  when it has neither. */
export function db_source_detect_request(project: ProbeProject, node: CanvasNode, dialect: string): { connection: Obj; query: string } | null {
  const settings = node_resource_settings(project, node);
  const p = node.data.props;
  const query = source_probe_query(dialect, text(p.query), text(p.querySchema), text(p.table), text(settings.schema));
  return query === null ? null : { connection: dbConnectionParams(settings, dialect), query };
}

/** The schema and table a DB sink writes to, and the connection it opens. */
function sink_target(project: ProbeProject, node: CanvasNode, dialect: string) {
  const settings = node_resource_settings(project, node);
  return {
    connection: dbConnectionParams(settings, dialect),
    schema: db_table_schema(dialect, text(node.data.props.querySchema), text(settings.schema)),
    table: text(node.data.props.table),
  };
}

/** Import from DB of a DB sink: the columns of its table. */
export function db_sink_columns_request(project: ProbeProject, node: CanvasNode, dialect: string): { connection: Obj; query: string } {
  const t = sink_target(project, node, dialect);
  return { connection: t.connection, query: sink_probe_query(dialect, t.schema, t.table) };
}

/** The UNIQUE and PRIMARY KEY constraints of a DB sink's table; no schema: the database's default. */
export function db_sink_constraints_request(project: ProbeProject, node: CanvasNode, dialect: string): { connection: Obj; schema?: string; table: string } {
  const { schema, ...rest } = sink_target(project, node, dialect);
  return schema ? { ...rest, schema } : rest;
}
