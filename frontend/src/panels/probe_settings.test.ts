// A probe reads what the run reads: the request every probe sends (Detect, Preview, an expression's
// preview and its explanation, a node's or a resource's Test) carries the settings the compiled plan
// gives the engine for the same node: its entry (props, config, resource with the shared and profile
// variables resolved, secret references left for the back end) and its lane's run variables. One
// row per probe; a new probe kind is a new row.
import { describe, expect, it } from 'vitest';
import { test_resource } from '../canvas/resources';
import { compile_plan, type NodePlan } from '../compiler/plan';
import { explain_args } from '../expressions/explain';
import type { CanvasNode, Environments, LaneResource, ProjectVariable } from '../model/model';
import { create_project_store, type ProjectStoreApi } from '../project/store';
import { ed, mk, pool_of } from '../../tests/support/canvas_graphs';
import { db_sample_request, db_sink_columns_request, db_sink_constraints_request, db_source_detect_request } from './db_probes';
import { detect_request, sample_request } from './file_schema';
import { http_node_test_args } from './http_request';
import { preview_explanation, transform_preview_request } from './transform_rows';

type Obj = Record<string, unknown>;
const variable = (name: string, value: string, type = 'string', scope: 'pool' | 'lane' = 'pool'): ProjectVariable => ({ id: 'v_' + name, name, type, value, scope });
const SHARED = [
  variable('HOST', 'dev.local'), variable('PORT', '6543'), variable('USER', 'kx_app'), variable('DB', 'dev'),
  variable('SCHEMA', 'sales'), variable('BASE', 'http://127.0.0.1:8080'), variable('TENANT', 't7'), variable('PW', '', 'secret'),
];
const LANE = [variable('REGION', 'eu', 'string', 'lane')];
// The active profile overrides two of them; a profile value left empty inherits the default.
const ENVIRONMENTS: Environments = { active: 'prod', profiles: { prod: { HOST: 'db.prod.lan', DB: 'shop', USER: '' } }, profileRefs: {} };
const RESOLVED = ['${HOST}', '${PORT}', '${USER}', '${DB}', '${SCHEMA}', '${BASE}', '${TENANT}'];

/** What the compiled plan gives the engine for the probed node: its entry and its lane's variables. */
interface Given { entry: NodePlan; variables: Obj }
/** Where the probe's request holds a setting ('' for the whole request, JSON texts read), and what
 *  the compiled plan gives for it. */
type Read = [path: string, from: (given: Given) => unknown];
interface ProbeRow {
  probe: string;
  nodeType: string;
  props?: Record<string, string>;
  resource?: { kind: string; config: Record<string, string> };
  /** A File Input feeding the node (the rows a query's parameters come from). */
  fed?: boolean;
  /** The request the probe sends for the node, as the page builds it. */
  request: (api: ProjectStoreApi, node: CanvasNode, resource: LaneResource | undefined) => Promise<unknown>;
  reads: Read[];
  /** What the request holds whatever the compiler gives: the run's own values, spelled out. */
  holds?: [path: string, value: unknown][];
}

/** The arguments the resource's Test connection sends, caught at the command bridge. */
async function tested(api: ProjectStoreApi, _node: CanvasNode, r: LaneResource | undefined): Promise<unknown> {
  let sent: unknown;
  await test_resource(api, 'L1', r!, async (_cmd, args) => { sent = args; return { ok: true, status: 200 }; });
  return sent;
}

const spec = (g: Given) => g.entry.spec;
const resource = (key: string) => (g: Given) => spec(g).resource?.[key];
const props = (key: string) => (g: Given) => spec(g).props[key];
const reads_of = (at: string, keys: string[]): Read[] => keys.map((k) => [`${at}.${k}`, resource(k)]);

const DB = { dialect: 'postgresql', host: '${HOST}', port: '${PORT}', database: '${DB}', user: '${USER}', password: '${PW}', schema: '${SCHEMA}' };
const db_reads = (at: string) => reads_of(at, ['host', 'port', 'database', 'user', 'password', 'schema']);
/** The table as the engine names it in a run: without its schema when that is empty or "public". */
const run_table = (g: Given) => {
  const schema = String(props('querySchema')(g));
  const table = String(props('table')(g));
  return schema === '' || schema === 'public' ? table : `${schema}.${table}`;
};
/** A compiled query as the engine prepares it on PostgreSQL (its markers numbered $1, $2, ...),
 *  described without its final ";". */
const run_prepared = (g: Given) => {
  let n = 0;
  const sql = String((spec(g).config.queryCompiled as { sql: string }).sql).replace(/\?/g, () => `$${++n}`);
  return sql.trim().replace(/;$/, '').trim();
};

const FILE = {
  path: '/d/one.csv', glob: '/d/${REGION}/*.csv', format: 'csv', delimiter: ';', hasHeader: 'true', encoding: 'iso-8859-1',
  skipRows: '1', limit: '3', outputSchema: JSON.stringify([{ id: 'f1', name: 'a', physicalName: 'A', type: 'integer' }]),
};
const MOCK = [{ amount: 2, name: 'ada' }];
const TRANSFORM = {
  transformFields: JSON.stringify([
    { id: 'f1', source: 'amount', output: 'region', type: 'string', presetId: 'expr', params: {}, expression: 'concat(var("REGION"), "-", var("HOST"))', enabled: true },
    { id: 'f2', source: 'name', output: 'name', type: 'string', presetId: 'passthrough', params: {}, expression: '', enabled: true },
    { id: 'f3', source: 'amount', output: 'off', type: 'any', presetId: 'expr', params: {}, expression: 'amount * 3', enabled: false },
  ]),
  unmappedFields: 'passthrough', previewMockRows: JSON.stringify(MOCK),
};

/** The transform preview's request as the Preview tab builds it, and what the explanation of a value
 *  of its answer sends. */
function transform_preview(api: ProjectStoreApi, node: CanvasNode) {
  const req = transform_preview_request(api.getState(), node);
  if (!req.ok) throw new Error(req.error);
  return { args: req.args, explain: (column: string, row: number) => {
    const { tree, inputs, variables } = preview_explanation(req, column, row);
    return explain_args(tree, inputs, variables);
  } };
}
/** The database sample's db_query request, 20 rows. */
function sample_of(api: ProjectStoreApi, node: CanvasNode) {
  const sample = db_sample_request(api.getState(), node, 20);
  if (!sample.ok) throw new Error(sample.message);
  return sample.request;
}
const computed = (g: Given, name: string) => (spec(g).config.fields as { name: string; expr: unknown }[]).find((f) => f.name === name)?.expr;

const ROWS: ProbeRow[] = [
  { probe: 'Detect from file of a File Input', nodeType: 'source_file', props: FILE,
    request: async (api, node) => detect_request(api.getState(), node),
    // Detect reads the file's own columns, unlimited by the node's row limit.
    reads: [['', (g) => ({
      nodeType: 'source_file', rowsJson: [], limit: 50, variablesJson: g.variables,
      specJson: { ...spec(g), props: { ...spec(g).props, limit: '0' }, config: { ...spec(g).config, fields: [] } },
    })]],
    holds: [['specJson.props.glob', '/d/${REGION}/*.csv'], ['specJson.props.delimiter', ';'], ['specJson.props.skipRows', '1'], ['variablesJson.REGION', 'eu'], ['variablesJson.HOST', 'db.prod.lan']] },
  { probe: 'Preview (file sample) of a File Input', nodeType: 'source_file', props: FILE,
    request: async (api, node) => sample_request(api.getState(), node, 20),
    reads: [['', (g) => ({ nodeType: 'source_file', rowsJson: [], limit: 20, variablesJson: g.variables, specJson: spec(g) })]],
    holds: [['specJson.props.limit', '3'], ['specJson.config.fields.0.physical', 'A'], ['variablesJson.REGION', 'eu']] },
  { probe: 'Detect schema of a DB Source from a table', nodeType: 'source_db', resource: { kind: 'db', config: DB },
    props: { query: 'SELECT * FROM ', querySchema: '', table: 'orders' },
    request: async (api, node) => db_source_detect_request(api.getState(), node),
    reads: [...db_reads('connection'), ['query', (g) => `SELECT * FROM ${run_table(g)} WHERE 1=0`]],
    holds: [['query', 'SELECT * FROM sales.orders WHERE 1=0']] },
  { probe: 'Detect schema of a DB Source from a query with row parameters', nodeType: 'source_db', resource: { kind: 'db', config: DB }, fed: true,
    props: { query: 'SELECT * FROM p WHERE id = ${id} AND region = ${ region } ;', table: 'ignored' },
    request: async (api, node) => db_source_detect_request(api.getState(), node),
    reads: [...db_reads('connection'), ['query', run_prepared]],
    holds: [['query', 'SELECT * FROM p WHERE id = $1 AND region = $2']] },
  { probe: 'Preview (database sample) of a DB Source from a query', nodeType: 'source_db', resource: { kind: 'db', config: DB },
    props: { query: 'select * from t;', queryTimeout: '12' },
    request: async (api, node) => sample_of(api, node),
    reads: [...db_reads('connection'), ['query', (g) => `SELECT * FROM (${String(props('query')(g)).replace(/;$/, '')}) AS __preview__ LIMIT 20`], ['timeout', props('queryTimeout')]],
    holds: [['query', 'SELECT * FROM (select * from t) AS __preview__ LIMIT 20']] },
  { probe: 'Preview (database sample) of a DB Source from a table', nodeType: 'source_db', resource: { kind: 'db', config: DB },
    props: { query: 'SELECT * FROM ', table: 'orders', orderBy: 'id DESC', limit: '5' },
    request: async (api, node) => sample_of(api, node),
    reads: [...db_reads('connection'), ['query', (g) => `SELECT * FROM (SELECT * FROM ${run_table(g)} ORDER BY ${props('orderBy')(g)} LIMIT ${props('limit')(g)}) AS __preview__ LIMIT 20`]],
    holds: [['query', 'SELECT * FROM (SELECT * FROM sales.orders ORDER BY id DESC LIMIT 5) AS __preview__ LIMIT 20']] },
  { probe: 'Import from DB of a DB Sink', nodeType: 'sink_db', resource: { kind: 'db', config: DB }, props: { table: 'leads' },
    request: async (api, node) => db_sink_columns_request(api.getState(), node),
    reads: [...db_reads('connection'), ['query', (g) => `SELECT * FROM ${run_table(g)} WHERE 1=0`]],
    holds: [['query', 'SELECT * FROM sales.leads WHERE 1=0']] },
  { probe: 'Key constraints of a DB Sink', nodeType: 'sink_db', resource: { kind: 'db', config: DB }, props: { table: 'leads', querySchema: ' crm ' },
    request: async (api, node) => db_sink_constraints_request(api.getState(), node),
    reads: [...db_reads('connection'), ['schema', props('querySchema')], ['table', props('table')]],
    holds: [['schema', 'crm']] },
  { probe: 'Expression preview of a Transform', nodeType: 'transform', props: TRANSFORM,
    request: async (api, node) => transform_preview(api, node).args,
    reads: [['', (g) => ({ nodeType: 'transform', specJson: spec(g), rowsJson: MOCK, variablesJson: g.variables })]],
    holds: [['specJson.config.mode', 'add'], ['specJson.config.fields.1.name', 'name'], ['variablesJson.REGION', 'eu']] },
  { probe: 'Explanation of a computed value of a Transform', nodeType: 'transform', props: TRANSFORM,
    request: async (api, node) => transform_preview(api, node).explain('region', 0),
    reads: [['', (g) => ({ exprJson: computed(g, 'region'), inputsJson: { row: MOCK[0] }, variablesJson: g.variables, mainInput: null })]],
    holds: [['variablesJson.REGION', 'eu'], ['variablesJson.HOST', 'db.prod.lan']] },
  { probe: 'Test of an HTTP Source on an HTTP resource', nodeType: 'source_http', fed: true,
    resource: { kind: 'http', config: { baseUrl: '${BASE}/r', authType: 'bearer', bearerToken: '${PW}', headers: '{"X-Tenant": "${TENANT}"}' } },
    props: { url: '/items/${REGION}', authType: 'api_key', apiKeyName: 'X-Api-Key', apiKeyValue: 'K123', dataPath: '$.data.items' },
    request: async (api, node) => http_node_test_args(api.getState(), node),
    reads: [['', (g) => ({ specJson: spec(g), variablesJson: g.variables })]],
    holds: [['specJson.resource.baseUrl', 'http://127.0.0.1:8080/r'], ['specJson.resource.headers', '{"X-Tenant": "t7"}'], ['specJson.props.url', '/items/${REGION}'], ['variablesJson.REGION', 'eu']] },
  { probe: 'Test connection of a DB resource', nodeType: 'source_db', resource: { kind: 'db', config: DB }, request: tested, reads: db_reads('request.connection') },
  { probe: 'Test connection of an HTTP resource', nodeType: 'source_http', request: tested,
    resource: { kind: 'http', config: { baseUrl: '${BASE}/r', authType: 'bearer', bearerToken: '${PW}', headers: '{"X-Tenant": "${TENANT}"}' } },
    reads: [['request.url', resource('baseUrl')], ['request.headers.Authorization', (g) => `Bearer ${resource('bearerToken')(g)}`],
      ['request.headers.X-Tenant', (g) => JSON.parse(String(resource('headers')(g)))['X-Tenant']]] },
  { probe: 'Test connection of an FTP resource', nodeType: 'source_ftp', request: tested,
    resource: { kind: 'ftp', config: { protocol: 'sftp', host: '${HOST}', port: '${PORT}', user: '${USER}', password: '${PW}', authType: 'password' } },
    reads: reads_of('connection', ['host', 'port', 'user', 'password']) },
  { probe: 'Test connection of an LDAP resource', nodeType: 'ldap_source', request: tested,
    resource: { kind: 'ldap', config: { host: '${HOST}', port: '${PORT}', bindDN: 'cn=${USER},dc=example', password: '${PW}', baseDN: 'ou=${DB},dc=example' } },
    reads: [['connection.host', resource('host')], ['connection.port', resource('port')], ['connection.bind_dn', resource('bindDN')], ['connection.base_dn', resource('baseDN')], ['connection.password', resource('password')]] },
  { probe: 'Test connection of a GitHub resource', nodeType: 'github_source', request: tested,
    resource: { kind: 'github', config: { token: '${PW}', baseUrl: '${BASE}/api/v3' } }, reads: [['connection.base_url', resource('baseUrl')], ['connection.token', resource('token')]] },
  { probe: 'Test connection of an MQTT resource', nodeType: 'source_mqtt', request: tested,
    resource: { kind: 'mqtt', config: { broker: '${HOST}', port: '${PORT}', username: '${USER}', password: '${PW}' } },
    reads: [['request.connection.host', resource('broker')], ['request.connection.port', resource('port')], ['request.connection.username', resource('username')], ['request.connection.password', resource('password')]] },
  { probe: 'Test connection of an SSH resource', nodeType: 'ssh_exec', request: tested,
    resource: { kind: 'ssh', config: { host: '${HOST}', port: '${PORT}', user: '${USER}', authType: 'password', password: '${PW}' } },
    reads: reads_of('connection', ['host', 'port', 'user', 'password']) },
];

/** The request with its JSON texts (specJson, variablesJson, ...) read. */
const decoded = (request: unknown): unknown => (request && typeof request === 'object' && !Array.isArray(request)
  ? Object.fromEntries(Object.entries(request).map(([k, v]) => [k, k.endsWith('Json') && typeof v === 'string' ? JSON.parse(v) : v]))
  : request);
const at = (value: unknown, path: string): unknown => (path === '' ? value
  : path.split('.').reduce<unknown>((v, k) => (v && typeof v === 'object' ? (v as Obj)[k] : undefined), value));
// A port is sent as the number the engine reads from the resolved text.
const as_read = (v: unknown) => (typeof v === 'number' ? String(v) : v);

describe('probes read what the run reads', () => {
  it.each(ROWS.map((r) => [r.probe, r] as const))('%s sends the settings of the compiled plan', async (_name, row) => {
    const pool = pool_of(['L1'], { variables: SHARED });
    pool.lanes[0].variables = LANE;
    const res: LaneResource | undefined = row.resource && { id: 'res_1', kind: row.resource.kind, label: 'R', config: row.resource.config, actions: [], status: 'untested' };
    if (res) pool.lanes[0].resources = [res];
    const node = mk('n1', row.nodeType, row.props ?? {}, res ? { resourceId: 'res_1' } : {});
    const nodes = row.fed ? [mk('up', 'source_file', { path: '/in.csv' }), node] : [node];
    const edges = row.fed ? [ed('up', 'n1')] : [];
    const api = create_project_store();
    api.setState({ pool, nodes, edges, environments: ENVIRONMENTS });

    const lane = compile_plan(nodes, edges, pool, 'run_probe', { environments: ENVIRONMENTS }).lanes[0] as { nodes: NodePlan[]; variables: Obj };
    const given: Given = { entry: lane.nodes.find((n) => n.node_id === 'n1')!, variables: lane.variables };
    const request = decoded(await row.request(api, node, res));

    for (const [path, from] of row.reads) {
      const got = at(request, path);
      if (path === '') expect(got).toEqual(JSON.parse(JSON.stringify(from(given))));
      else expect(as_read(got), path).toBe(from(given));
    }
    for (const [path, value] of row.holds ?? []) expect(as_read(at(request, path)), path).toEqual(value);
    const text = JSON.stringify(request);
    for (const name of RESOLVED) expect(text, name).not.toContain(name);
    if (Object.values(row.resource?.config ?? {}).some((v) => v.includes('${HOST}'))) expect(text).toContain('"db.prod.lan"');
  });
});
