// What a guide step's outcome checks read from the world a run changed, never from a setting: the
// files it wrote (the studio's read_file), the rows of a table a DB Sink wrote (db_query, through
// the sink's own resource) and the headers a Webhook Responder answers with (http_test, at the
// Responder's port and path). Each reading keeps when it was taken, and a file when it was last
// written, so that a check counts only what the step produced: read after the step opened and
// after the last run ended, from a run of the step or a file written since the step opened.
import type { CanvasEdge, CanvasNode, Pool } from '../model/model';
import { dbConnectionParams } from '../catalogue/db_connection';
import { resolve_ref, type NodeRef } from './node_refs';
import { normal_path, prop_value, text_of } from './setting_values';

export interface Reading<T> {
  value: T;
  /** When the reading began. */
  at: number;
  /** A file's last write, in milliseconds since 1970. */
  written?: number;
}

export interface Outcomes {
  /** By the path a check names: the file's text, or null when there is none. */
  files: Record<string, Reading<string | null>>;
  /** By the check's key: the table's number of rows, or null when it could not be counted. */
  tables: Record<string, Reading<number | null>>;
  /** By the check's key: the headers of the last answer the service gave. */
  http: Record<string, Reading<Record<string, string>>>;
}

export const no_outcomes = (): Outcomes => ({ files: {}, tables: {}, http: {} });

/** Read after the step opened and after the last run ended. */
export function fresh(r: Reading<unknown>, ctx: { stepStartedAt: number; lastRun: { at: number } | null }): boolean {
  return r.at >= ctx.stepStartedAt && r.at >= (ctx.lastRun?.at ?? 0);
}

/** What a step's outcome checks need read. */
export interface OutcomeRequests {
  files: string[];
  tables: { key: string; node: NodeRef; where?: string }[];
  http: { key: string; node: NodeRef }[];
}

export const no_requests = (r: OutcomeRequests) => r.files.length + r.tables.length + r.http.length === 0;

/** Every file and table the requests name was read after the step opened and the last run ended
 *  (a service's answers come only while it runs, and are not waited for). */
export function all_read(req: OutcomeRequests, o: Outcomes, ctx: { stepStartedAt: number; lastRun: { at: number } | null }): boolean {
  const read = (r: Reading<unknown> | undefined) => !!r && fresh(r, ctx);
  return req.files.every((p) => read(o.files[p])) && req.tables.every((t) => read(o.tables[t.key]));
}

/** The world the readings look at: the project as it is, and the studio's commands. */
export interface OutcomeWorld {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  pool: Pool;
  startIds: ReadonlySet<string>;
  folder: string;
  read_file(path: string): Promise<string>;
  list_folder(path: string): Promise<{ name: string; modified?: number }[]>;
  db_query(request: Record<string, unknown>): Promise<unknown>;
  http_get(url: string): Promise<{ headers?: Record<string, string> }>;
}

/** A CSV text as its header and data rows (blank lines dropped); double quotes as CSV writes them. */
export function csv_table(text: string): { header: string[]; rows: string[][] } {
  const records: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  const end_field = () => { row.push(field); field = ''; };
  const end_row = () => { end_field(); if (row.length > 1 || row[0] !== '') records.push(row); row = []; };
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') { field += '"'; i++; }
      else if (ch === '"') quoted = false;
      else field += ch;
    } else if (ch === '"' && field === '') quoted = true;
    else if (ch === ',') end_field();
    else if (ch === '\n') end_row();
    else if (ch !== '\r') field += ch;
  }
  if (field !== '' || row.length > 0) end_row();
  return { header: records[0] ?? [], rows: records.slice(1) };
}

const quote_name = (name: string, dialect: string) =>
  dialect === 'mysql' ? '`' + name.replaceAll('`', '``') + '`' : '"' + name.replaceAll('"', '""') + '"';

/** The count of a DB Sink's table, through the lane resource the sink writes with. */
async function count_rows(node: CanvasNode, pool: Pool, where: string | undefined, world: OutcomeWorld): Promise<number | null> {
  const resourceId = text_of(node.data.config?.resourceId);
  const resource = pool.lanes.flatMap((l) => l.resources).find((r) => r.id === resourceId);
  const table = text_of(prop_value(node, 'table')).trim();
  if (!resource || table === '') return null;
  const connection = dbConnectionParams(resource.config ?? {});
  const dialect = String(connection.dialect);
  const schema = text_of(prop_value(node, 'querySchema')).trim();
  const name = (schema ? `${quote_name(schema, dialect)}.` : '') + quote_name(table, dialect);
  const query = `SELECT COUNT(*) AS n FROM ${name}${where ? ` WHERE ${where}` : ''}`;
  const rows = await world.db_query({ connection, query, timeout: 10 });
  const first = Array.isArray(rows) && rows[0] && typeof rows[0] === 'object' ? Object.values(rows[0] as object)[0] : undefined;
  const n = Number(first);
  return Number.isFinite(n) ? n : null;
}

/** Reads what `req` names; `at` is when the reading began. A reading that fails counts as none:
 *  a file that cannot be read as missing, a table that cannot be counted as null, a service that
 *  does not answer leaves its last answer standing (it answers only while its run goes on). */
export async function read_outcomes(req: OutcomeRequests, world: OutcomeWorld, at: number): Promise<Partial<Outcomes>> {
  const g = { nodes: world.nodes, edges: world.edges, startIds: world.startIds };
  const files: Outcomes['files'] = {};
  const tables: Outcomes['tables'] = {};
  const http: Outcomes['http'] = {};
  await Promise.all([
    ...req.files.map(async (path) => {
      const full = normal_path(path, world.folder);
      const slash = full.lastIndexOf('/');
      const [value, entries] = await Promise.all([world.read_file(full).catch(() => null), world.list_folder(full.slice(0, slash) || '/').catch(() => [])]);
      const written = entries.find((e) => e.name === full.slice(slash + 1))?.modified;
      files[path] = written === undefined ? { value, at } : { value, at, written };
    }),
    ...req.tables.map(async (t) => {
      const node = resolve_ref(t.node, g)[0];
      tables[t.key] = { value: node ? await count_rows(node, world.pool, t.where, world).catch(() => null) : null, at };
    }),
    ...req.http.map(async (h) => {
      const node = resolve_ref(h.node, g)[0];
      if (!node) return;
      const url = `http://127.0.0.1:${text_of(prop_value(node, 'port')).trim()}${text_of(prop_value(node, 'path')).trim()}`;
      const answer = await world.http_get(url).catch(() => null);
      if (answer?.headers) http[h.key] = { value: answer.headers, at };
    }),
  ]);
  return { files, tables, http };
}

/** The readings of `next` over those of `before`. */
export function merge_outcomes(before: Outcomes, next: Partial<Outcomes>): Outcomes {
  return { files: { ...before.files, ...next.files }, tables: { ...before.tables, ...next.tables }, http: { ...before.http, ...next.http } };
}
