// Lane resources: the kinds the "Add resource" menu offers with their defaults and actions, the
// editor's settings sections, the connection test of each kind and the nodes added from a resource.
import { createStore } from 'zustand/vanilla';
import { invoke_command } from '../bridge';
import { DEFAULT_HTTP_URL } from '../catalogue/palette';
import { resource_run_settings } from '../compiler/plan';
import { dbConnectionParams } from '../panels/db_constants';
import { http_test_request } from '../panels/http_request';
import type { CanvasNode, LaneResource } from '../model/model';
import type { ProjectStoreApi } from '../project/store';

export const GITHUB_API = 'https://api.github.com';
const act = (id: string, label: string, nodeType: string, propsOverride: Record<string, string> = {}) => ({ id, label, nodeType, propsOverride });

export const RESOURCE_MENU: { entry: string; kind: string; label: string; config: Record<string, string>; actions: LaneResource['actions'] }[] = [
  { entry: '⧉ LDAP / Directory', kind: 'ldap', label: 'Directory LDAP', config: { host: '', port: '636', tlsMode: 'ldaps', verifyCert: 'true', bindDN: '', password: '', baseDN: '', connectTimeout: '10', pageSize: '500' },
    actions: [act('query', 'Add as query (source)', 'ldap_source'), act('auth', 'Add as authenticator', 'ldap_auth')] },
  { entry: '⑃ GitHub (read-only)', kind: 'github', label: 'GitHub', config: { token: '', baseUrl: GITHUB_API, perPage: '100' }, actions: [act('source', 'Add as GitHub source', 'github_source')] },
  { entry: '⬡ Database (DB)', kind: 'db', label: 'New DB', config: { dialect: 'postgresql', host: 'localhost', port: '5432', database: 'mydb', user: 'postgres' },
    actions: [act('in', 'Add as input', 'source_db'), act('out', 'Add as output', 'sink_db')] },
  { entry: '⇄ HTTP / REST API', kind: 'http', label: 'New API', config: { url: DEFAULT_HTTP_URL, method: 'GET', authType: 'none', headers: '{}' }, actions: [act('in', 'Add as HTTP source', 'source_http')] },
  { entry: '⊛ MQTT', kind: 'mqtt', label: 'New MQTT', config: { broker: 'localhost', port: '1883' },
    actions: [act('in', 'Add as MQTT source', 'source_mqtt', { url: 'mqtt://localhost:1883' }), act('out', 'Add as publisher (sink)', 'sink_mqtt', { url: 'mqtt://localhost:1883', topic: 'pipeline/output' })] },
  { entry: '⇄ FTP / SFTP', kind: 'ftp', label: 'New FTP', config: { protocol: 'sftp', host: 'sftp.example.com', port: '22', user: '', authType: 'password', keyPath: '' },
    actions: [act('in', 'Add as FTP Source', 'source_ftp'), act('out', 'Add as FTP Sink', 'sink_ftp')] },
  { entry: '⤵ Webhook', kind: 'webhook', label: 'Webhook Server', config: { port: '9110', ipWhitelist: '', hmacSecret: '', sigHeader: 'X-Hub-Signature-256', sigAlgo: 'sha256' },
    actions: [act('receiver', 'Add Receiver', 'webhook_receiver', { port: '9110', path: '/webhook' })] },
  { entry: '⌁ SSH', kind: 'ssh', label: 'SSH Server', config: { host: '', port: '22', user: '', authType: 'password' }, actions: [act('exec', 'Add SSH Executor', 'ssh_exec')] },
];

export const RESOURCE_ICONS: Record<string, string> = { db: '⬡', http: '⇄', kafka: '≋', mqtt: '⊛', ftp: '⇄', webhook: '⤵', ssh: '⌁', ldap: '⧉', github: '⑃' };

/** One settings field of the editor: [label, key, kind, default, options]. */
export type ResourceField = { label: string; key: string; kind: 'text' | 'number' | 'number_or_variable' | 'secret' | 'select' | 'multiline'; def: string; options?: string[]; note?: string };
/** One settings section: title, fields and an optional note under the title. */
export type ResourceSection = [string, ResourceField[], string?];
const f = (label: string, key: string, kind: ResourceField['kind'] = 'text', def = '', options?: string[]): ResourceField => ({ label, key, kind, def, options });

const DB_PORTS: Record<string, number> = { postgresql: 5432, mysql: 3306, oracle: 1521, informix: 9088 };
export const db_dialect = (c: Record<string, unknown>) => String(c.dialect || c.driver || 'postgresql');

/** The settings sections of a resource kind, given its current config. */
export function resource_sections(r: LaneResource): ResourceSection[] {
  const c = r.config;
  switch (r.kind) {
    case 'db': {
      const d = db_dialect(c);
      const odbcFamily = ['oracle', 'informix', 'odbc'].includes(d);
      const conn = [f('Dialect', 'dialect', 'select', 'postgresql', ['postgresql', 'mysql', 'sqlite', 'oracle', 'informix', 'odbc'])];
      if (d !== 'odbc') conn.push(f('Port', 'port', 'number_or_variable', String(DB_PORTS[d] ?? 5432)), f('Host', 'host', 'text', 'localhost'), f('Database', 'database'));
      if (d === 'oracle') conn.push(f('Service name (empty = Database)', 'serviceName'));
      if (d === 'informix') conn.push(f('Server (DBSERVERNAME)', 'dbServerName'));
      conn.push(f('Schema', 'schema', 'text', odbcFamily ? '' : 'public'));
      const out: ResourceSection[] = [['Connection', conn]];
      if (odbcFamily) {
        const note = 'The machine that runs the flow needs the ODBC driver manager (unixODBC on Linux/macOS) and the vendor driver'
          + (d === 'oracle' ? ' (Oracle Instant Client + ODBC)' : d === 'informix' ? ' (IBM Informix Client SDK)' : '')
          + '. Give the driver by name (as in odbcinst.ini) or by the path of its library.'
          + (d === 'odbc' ? ' Generic ODBC needs a DSN or a connection string.' : ' A DSN or a connection string, when given, replaces host and port.');
        out.push(['ODBC', [f('ODBC driver', 'odbcDriver'), f('DSN', 'dsn'), f('Connection string', 'connectionString', 'multiline'), f('Additional parameters (KEY=value;…)', 'odbcParams')], note]);
      }
      out.push(['Authentication', [f('User', 'user'), f('Password', 'password', 'secret'), f('SSL', 'ssl', 'select', 'false', ['false', 'true', 'require', 'verify-ca', 'verify-full'])]]);
      out.push(['Options', [f('Connect timeout (s)', 'connectTimeout', 'number', '30')]]);
      return out;
    }
    case 'http': {
      // The types the run applies; another stored type stays shown (the run refuses it).
      const types = ['none', 'basic', 'bearer'];
      const auth = [f('Type', 'authType', 'select', 'none', [...types, ...(c.authType && !types.includes(String(c.authType)) ? [String(c.authType)] : [])])];
      if (c.authType === 'basic') auth.push(f('Username', 'username'), f('Password', 'password', 'secret'));
      if (c.authType === 'bearer') auth.push(f('Bearer token', 'bearerToken', 'secret'));
      return [
        ['Endpoint', [f('Base URL', 'baseUrl', 'text', DEFAULT_HTTP_URL), f('Default method', 'method', 'select', 'GET', ['GET', 'POST', 'PUT', 'PATCH', 'DELETE']), f('Timeout s', 'timeoutSec', 'number', '30')]],
        ['Authentication', auth],
        ['Additional headers', [f('Headers (JSON object, e.g. {"X-Api-Key": "…"})', 'headers', 'multiline', '{}')]],
      ];
    }
    case 'kafka':
      return [
        ['Broker', [f('Brokers (comma-separated)', 'brokers', 'text', 'localhost:9092'), f('Client ID', 'clientId', 'text', 'kestrel-client'), f('Group ID', 'groupId', 'text', 'kestrel-group')]],
        ['Authentication', [f('Type', 'authType', 'select', 'none', ['none', 'sasl_plain', 'sasl_ssl']), ...(c.authType && c.authType !== 'none' ? [f('Username', 'username'), f('Password', 'password', 'secret')] : [])]],
      ];
    case 'mqtt':
      return [
        ['Broker', [f('Host', 'broker', 'text', 'localhost'), f('Port', 'port', 'number', t(c.useTls) === 'true' ? '8883' : '1883'),
          { ...f('Client ID', 'clientId'), note: "Empty = the node's Client ID, else a new one for each connection." },
          { ...f('QoS', 'qos', 'select', '1', ['0', '1', '2']), note: 'For the nodes that set no QoS of their own.' }, f('TLS', 'useTls', 'select', 'false', ['false', 'true'])]],
        ['Authentication', [f('Username', 'username'), f('Password', 'password', 'secret')]],
      ];
    case 'ftp':
      return [
        ['Connection', [f('Protocol', 'protocol', 'select', 'sftp', ['ftp', 'sftp']), f('Port', 'port', 'number', c.protocol === 'ftp' ? '21' : '22'), f('Host', 'host')]],
        ['Authentication', [f('Type', 'authType', 'select', 'password', ['password', 'key']), f('User', 'user'), f('Password', 'password', 'secret'), ...(c.authType === 'key' ? [f('Private key path', 'keyPath')] : [])]],
      ];
    case 'webhook':
      return [
        ['Server HTTP', [f('Port', 'port', 'number', '9110'), { ...f('IP Whitelist', 'ipWhitelist', 'multiline'), note: 'One IP per line. Empty = all accepted.' }],
          'A single server on the configured port. Each Receiver node registers its own path — they all share this port.'],
        ['HMAC signature — Receiver defaults', [f('HMAC Secret default', 'hmacSecret', 'secret'), f('Signature header', 'sigHeader', 'text', 'X-Hub-Signature-256'), f('Algorithm', 'sigAlgo', 'select', 'sha256', ['sha256', 'sha1'])],
          'Default values for the Receiver nodes. Each Receiver can override secret and header on its own (e.g. GitHub and Stripe with different secrets).'],
      ];
    case 'ssh': {
      const t = String(c.authType || 'password');
      const auth = [f('Type', 'authType', 'select', 'password', ['password', 'key', 'key_passphrase'])];
      if (t === 'password') auth.push(f('Password', 'password', 'secret'));
      else auth.push(f('Private key path', 'keyPath'), ...(t === 'key_passphrase' ? [f('Passphrase', 'keyPassphrase', 'secret')] : []));
      return [['Connection', [f('Host', 'host'), f('Port', 'port', 'number', '22'), f('User', 'user')]], ['Authentication', auth]];
    }
    case 'ldap':
      return [
        ['Connection', [f('TLS mode', 'tlsMode', 'select', 'ldaps', ['ldaps', 'starttls', 'plain']), f('Port', 'port', 'number', '636'), f('Host', 'host'), f('Base DN', 'baseDN'), f('Verify certificate', 'verifyCert', 'select', 'true', ['true', 'false'])]],
        ['Authentication (service account)', [f('Bind DN', 'bindDN'), f('Password', 'password', 'secret')]],
        ['Options', [f('Connect timeout (s)', 'connectTimeout', 'number', '10'), f('Page size', 'pageSize', 'number', '500')]],
      ];
    case 'github':
      return [['Authentication', [f('Token (PAT)', 'token', 'secret')]], ['Server', [f('Base URL', 'baseUrl', 'text', GITHUB_API), f('Items per page', 'perPage', 'number', '100')]]];
  }
  return [];
}

/** What a number field that also takes a variable accepts while typing: digits, or one `${NAME}`
 *  (the variable's value is resolved for the run and for the connection test). */
export const accepts_number_or_variable = (text: string) => /^\d*$/.test(text) || /^\$(\{[^{}]*\}?)?$/.test(text);

const t = (v: unknown) => (v == null ? '' : String(v));
const n = (v: unknown, d: number) => { const x = Number.parseInt(t(v), 10); return Number.isFinite(x) ? x : d; };

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

/** The command and arguments a resource's connection test sends, from the settings in `r.config`;
 *  null when the kind has none. */
export function resource_test_call(r: LaneResource): { cmd: string; args: Record<string, unknown> } | null {
  const c = r.config;
  switch (r.kind) {
    case 'ftp': {
      const protocol = t(c.protocol) || 'sftp';
      return { cmd: 'ftp_test', args: { connection: {
        protocol, host: t(c.host) || 'localhost', port: n(c.port, protocol === 'ftp' ? 21 : 22), user: t(c.user) || t(c.username), password: t(c.password),
        keyPath: t(c.keyPath) || t(c.key_path), authType: t(c.authType) || 'password', connectTimeout: n(c.connectTimeout, 30),
      } } };
    }
    case 'ldap':
      return { cmd: 'ldap_test', args: { connection: {
        host: t(c.host), port: n(c.port, 636), tls_mode: t(c.tlsMode) || 'ldaps', verify_cert: (t(c.verifyCert) || 'true') === 'true',
        bind_dn: t(c.bindDN), password: t(c.password), base_dn: t(c.baseDN), connect_timeout_sec: n(c.connectTimeout, 10),
      } } };
    case 'github':
      return { cmd: 'github_test', args: { connection: { token: t(c.token), base_url: t(c.baseUrl) } } };
    case 'db': {
      const d = db_dialect(c);
      const query = d === 'oracle' ? 'SELECT 1 FROM DUAL' : d === 'informix' ? 'SELECT 1 FROM systables WHERE tabid=1' : 'SELECT 1';
      return { cmd: 'db_query', args: { request: { connection: dbConnectionParams(c, d), query, timeout: 10 } } };
    }
    case 'mqtt': {
      // A subscription that takes no message: connects, waits for the CONNACK and ends.
      const connection: Record<string, unknown> = {
        host: t(c.broker) || t(c.host) || 'localhost', port: n(c.port, t(c.useTls) === 'true' ? 8883 : 1883), client_id: '',
        keep_alive: 30, clean_session: true, use_tls: t(c.useTls) === 'true', connect_timeout: 10,
      };
      if (t(c.username)) Object.assign(connection, { username: t(c.username), password: t(c.password) });
      return { cmd: 'mqtt_subscribe', args: { request: { connection, topic: 'kestrel/test', qos: 0, timeout_ms: 0, max_messages: 0 } } };
    }
    case 'http': {
      // A GET of the base address with the resource's login and headers.
      const props = Object.fromEntries(Object.entries(c).map(([k, v]) => [k, t(v)]));
      const request = http_test_request({ ...props, url: http_resource_url(c), method: 'GET' }, {});
      return { cmd: 'http_test', args: { request: { ...request, timeoutSec: n(c.timeoutSec, 30) } } };
    }
    case 'ssh': {
      // Settings as the SSH executor reads them from the resource; empty optional ones are left out.
      const connection: Record<string, unknown> = {
        host: t(c.host), port: n(c.port, 22), user: t(c.user), auth_type: t(c.authType) || 'password',
        known_hosts_check: true, connect_timeout_sec: n(c.connectTimeout, 10),
      };
      const optional: [string, unknown][] = [['password', c.password], ['key_path', c.keyPath], ['key_passphrase', c.keyPassphrase ?? c.passphrase]];
      for (const [k, v] of optional) if (t(v)) connection[k] = t(v);
      return { cmd: 'ssh_test', args: { connection } };
    }
  }
  return null;
}

/** Tests a resource's connection with its settings as the run gets them (shared and profile
 *  variables resolved); every outcome ends in status ok or error with a log line. */
/** Why each resource's last connection test failed, by resource id: what its editor shows beside the
 *  "error" badge. A passing test drops the reason; none of it is part of the project. */
export const test_failures = createStore<Record<string, string>>(() => ({}));

export async function test_resource(api: ProjectStoreApi, laneId: string, r: LaneResource, invoke: Invoke = invoke_command): Promise<void> {
  const s = api.getState();
  const settings = resource_run_settings(s.pool, s.environments, laneId, r.id) ?? r.config;
  s.setResourceStatus(laneId, r.id, 'testing');
  s.addLog('info', `Testing connection "${r.label}"…`, undefined, laneId);
  const done = (ok: boolean, message: string) => {
    const { [r.id]: _dropped, ...others } = test_failures.getState();
    test_failures.setState(ok ? others : { ...others, [r.id]: message }, true);
    api.getState().setResourceStatus(laneId, r.id, ok ? 'ok' : 'error');
    api.getState().addLog(ok ? 'ok' : 'error', `"${r.label}" — ${message}`, undefined, laneId);
  };
  const call = resource_test_call({ ...r, config: settings as LaneResource['config'] });
  if (!call) return done(false, 'no connection test for this kind of resource');
  try {
    const answer = (await invoke(call.cmd, call.args)) as Record<string, unknown> | null;
    if (r.kind === 'db') return done(true, `connection successful (${db_dialect(r.config)})`);
    if (r.kind === 'mqtt') return done(true, 'broker answered the connection');
    if (r.kind === 'http') {
      const status = Number(answer?.status ?? 0);
      return done(status > 0 && status < 400, `HTTP ${status}`);
    }
    const ok = answer?.ok === true;
    const msg = t(answer?.message);
    done(ok, r.kind === 'ftp' && ok ? `${msg} (${t(answer?.elapsed_ms)}ms)` : msg);
  } catch (e) {
    done(false, typeof e === 'string' ? e : String(e));
  }
}

/** The address an HTTP resource stands for: it is made with `url` and edited as `baseUrl`, so the
 *  one changed from the sample address wins, `baseUrl` first. */
export function http_resource_url(c: Record<string, unknown>): string {
  const set = [t(c.baseUrl).trim(), t(c.url).trim()].filter((u) => u !== '');
  return set.find((u) => u !== DEFAULT_HTTP_URL) ?? set[0] ?? DEFAULT_HTTP_URL;
}

/** Kinds whose run takes the whole connection from the resource: their nodes get no copy of it
 *  (nothing would read it, and a password would sit in the node too). */
const CONNECTION_FROM_RESOURCE = new Set(['db', 'ftp', 'ssh']);

/** Adds a node bound to a resource; from the chip also copies the resource's non-empty settings
 *  (an HTTP source takes the resource's address as its URL). A DB node starts with the resource's
 *  Schema as its own. */
export function add_resource_node(api: ProjectStoreApi, laneId: string, r: LaneResource, action: LaneResource['actions'][number], copyConfig: boolean): void {
  api.getState().addNode(action.nodeType, laneId, 80 + Math.floor(Math.random() * 200), 60);
  const node = api.getState().nodes[api.getState().nodes.length - 1];
  if (!node) return;
  const db = r.kind === 'db';
  if (copyConfig && !CONNECTION_FROM_RESOURCE.has(r.kind)) {
    for (const [k, v] of Object.entries(r.config)) if (t(v) !== '') api.getState().updateNodeProp(node.id, k, t(v));
    if (r.kind === 'http' && action.nodeType === 'source_http') api.getState().updateNodeProp(node.id, 'url', http_resource_url(r.config));
  }
  if (db && t(r.config.schema).trim() !== '') api.getState().updateNodeProp(node.id, 'querySchema', t(r.config.schema).trim());
  for (const [k, v] of Object.entries(action.propsOverride)) api.getState().updateNodeProp(node.id, k, t(v));
  api.getState().updateNodeConfig(node.id, { resourceId: r.id });
}

/** The webhook receivers of the lane that name the resource: ":<port><path>" and the node's name. */
export function linked_receivers(laneId: string, r: LaneResource, nodes: CanvasNode[]): { id: string; address: string; name: string }[] {
  const port = String(r.config.port || '9110');
  return nodes
    .filter((n) => n.data.type === 'webhook_receiver' && n.data.laneId === laneId && n.data.config?.resourceId === r.id)
    .map((n) => ({
      id: n.id,
      address: `:${port}${String(n.data.props.path || '/webhook')}`,
      name: String(n.data.config?.displayName || '') || n.data.label || n.id,
    }));
}
