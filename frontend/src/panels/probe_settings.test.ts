// A probe reads what the run reads: for every probe that uses a resource, the request it sends
// carries the settings the compiled plan gives the engine for the same node and resource, shared and
// profile variables resolved and secret references left for the back end. One row per probe; a new
// probe kind is a new row.
import { describe, expect, it } from 'vitest';
import { test_resource } from '../canvas/resources';
import { compile_plan } from '../compiler/plan';
import type { CanvasNode, Environments, LaneResource, ProjectVariable } from '../project/model';
import { create_project_store, type ProjectStoreApi } from '../project/store';
import { mk, pool_of } from '../validation/testing';
import { db_sink_columns_request, db_sink_constraints_request, db_source_detect_request } from './db_probes';

type Obj = Record<string, unknown>;
const variable = (name: string, value: string, type = 'string'): ProjectVariable => ({ id: 'v_' + name, name, type, value, scope: 'pool' });
const SHARED = [
  variable('HOST', 'dev.local'), variable('PORT', '6543'), variable('USER', 'kx_app'), variable('DB', 'dev'),
  variable('SCHEMA', 'sales'), variable('BASE', 'http://127.0.0.1:8080'), variable('TENANT', 't7'), variable('PW', '', 'secret'),
];
// The active profile overrides two of them; a profile value left empty inherits the default.
const ENVIRONMENTS: Environments = { active: 'prod', profiles: { prod: { HOST: 'db.prod.lan', DB: 'shop', USER: '' } }, profileRefs: {} };
const RESOLVED = ['${HOST}', '${PORT}', '${USER}', '${DB}', '${SCHEMA}', '${BASE}', '${TENANT}'];

/** Where the probe's request holds a setting, and the resource key (or reading) it must equal. */
type Read = [path: string, from: string | ((resource: Obj) => unknown)];
interface ProbeRow {
  probe: string;
  kind: string;
  config: Record<string, string>;
  nodeType: string;
  props?: Record<string, string>;
  /** The request the probe sends for the node, as the page sends it. */
  request: (api: ProjectStoreApi, node: CanvasNode, resource: LaneResource) => Promise<unknown>;
  reads: Read[];
}

/** The arguments the resource's Test connection sends, caught at the command bridge. */
async function tested(api: ProjectStoreApi, _node: CanvasNode, r: LaneResource): Promise<unknown> {
  let sent: unknown;
  await test_resource(api, 'L1', r, async (_cmd, args) => { sent = args; return { ok: true, status: 200 }; });
  return sent;
}

const DB = { dialect: 'postgresql', host: '${HOST}', port: '${PORT}', database: '${DB}', user: '${USER}', password: '${PW}', schema: '${SCHEMA}' };
const db_reads = (at: string): Read[] => ['host', 'port', 'database', 'user', 'password', 'schema'].map((k) => [`${at}.${k}`, k]);

const ROWS: ProbeRow[] = [
  { probe: 'Test connection of a DB resource', kind: 'db', config: DB, nodeType: 'source_db', request: tested, reads: db_reads('request.connection') },
  { probe: 'Detect schema of a DB Source', kind: 'db', config: DB, nodeType: 'source_db', props: { table: 'orders' },
    request: async (api, node) => db_source_detect_request(api.getState(), node, 'postgresql'), reads: db_reads('connection') },
  { probe: 'Import from DB of a DB Sink', kind: 'db', config: DB, nodeType: 'sink_db', props: { table: 'leads' },
    request: async (api, node) => db_sink_columns_request(api.getState(), node, 'postgresql'), reads: [...db_reads('connection')] },
  { probe: 'Key constraints of a DB Sink', kind: 'db', config: DB, nodeType: 'sink_db', props: { table: 'leads' },
    request: async (api, node) => db_sink_constraints_request(api.getState(), node, 'postgresql'), reads: [...db_reads('connection'), ['schema', 'schema']] },
  { probe: 'Test connection of an HTTP resource', kind: 'http', nodeType: 'source_http', request: tested,
    config: { baseUrl: '${BASE}/r', authType: 'bearer', bearerToken: '${PW}', headers: '{"X-Tenant": "${TENANT}"}' },
    reads: [['request.url', 'baseUrl'], ['request.headers.Authorization', (r) => `Bearer ${r.bearerToken}`],
      ['request.headers.X-Tenant', (r) => JSON.parse(String(r.headers))['X-Tenant']]] },
  { probe: 'Test connection of an FTP resource', kind: 'ftp', nodeType: 'source_ftp', request: tested,
    config: { protocol: 'sftp', host: '${HOST}', port: '${PORT}', user: '${USER}', password: '${PW}', authType: 'password' },
    reads: ['host', 'port', 'user', 'password'].map((k): Read => [`connection.${k}`, k]) },
  { probe: 'Test connection of an LDAP resource', kind: 'ldap', nodeType: 'ldap_source', request: tested,
    config: { host: '${HOST}', port: '${PORT}', bindDN: 'cn=${USER},dc=example', password: '${PW}', baseDN: 'ou=${DB},dc=example' },
    reads: [['connection.host', 'host'], ['connection.port', 'port'], ['connection.bind_dn', 'bindDN'], ['connection.base_dn', 'baseDN'], ['connection.password', 'password']] },
  { probe: 'Test connection of a GitHub resource', kind: 'github', nodeType: 'github_source', request: tested,
    config: { token: '${PW}', baseUrl: '${BASE}/api/v3' }, reads: [['connection.base_url', 'baseUrl'], ['connection.token', 'token']] },
  { probe: 'Test connection of an MQTT resource', kind: 'mqtt', nodeType: 'source_mqtt', request: tested,
    config: { broker: '${HOST}', port: '${PORT}', username: '${USER}', password: '${PW}' },
    reads: [['request.connection.host', 'broker'], ['request.connection.port', 'port'], ['request.connection.username', 'username'], ['request.connection.password', 'password']] },
  { probe: 'Test connection of an SSH resource', kind: 'ssh', nodeType: 'ssh_exec', request: tested,
    config: { host: '${HOST}', port: '${PORT}', user: '${USER}', authType: 'password', password: '${PW}' },
    reads: [['connection.host', 'host'], ['connection.port', 'port'], ['connection.user', 'user'], ['connection.password', 'password']] },
];

const at = (value: unknown, path: string): unknown => path.split('.').reduce<unknown>((v, k) => (v && typeof v === 'object' ? (v as Obj)[k] : undefined), value);

describe('probes read what the run reads', () => {
  it.each(ROWS.map((r) => [r.probe, r] as const))('%s sends the resource settings of the compiled plan', async (_name, row) => {
    const pool = pool_of(['L1'], { variables: SHARED });
    const resource: LaneResource = { id: 'res_1', kind: row.kind, label: 'R', config: row.config, actions: [], status: 'untested' };
    pool.lanes[0].resources = [resource];
    const node = mk('n1', row.nodeType, row.props ?? {}, { resourceId: 'res_1' });
    const api = create_project_store();
    api.setState({ pool, nodes: [node], edges: [], environments: ENVIRONMENTS });

    const plan = compile_plan([node], [], pool, 'run_probe', { environments: ENVIRONMENTS });
    const given = (plan.lanes[0].nodes as { spec: { resource: Obj } }[])[0].spec.resource;
    const request = await row.request(api, node, resource);

    for (const [path, from] of row.reads) {
      const want = typeof from === 'string' ? given[from] : from(given);
      const got = at(request, path);
      // A port is sent as the number the engine reads from the resolved text.
      expect(typeof got === 'number' ? String(got) : got, path).toBe(want);
    }
    const text = JSON.stringify(request);
    for (const name of RESOLVED) expect(text, name).not.toContain(name);
    if (Object.values(row.config).some((v) => v.includes('${HOST}'))) expect(text).toContain('"db.prod.lan"');
  });
});
