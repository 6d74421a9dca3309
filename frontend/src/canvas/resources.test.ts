import { describe, expect, it } from 'vitest';
import type { LaneResource } from '../model/model';
import { create_project_store } from '../project/store';
import { DEFAULT_HTTP_URL } from '../catalogue/palette';
import { add_resource_node, linked_receivers, resource_sections, test_failures, test_resource } from './resources';

function setup(kind: string, config: Record<string, unknown>) {
  const api = create_project_store();
  const lane = api.getState().pool.lanes[0].id;
  api.getState().addResource(lane, { kind, label: 'R', config, actions: [] });
  const r = api.getState().pool.lanes[0].resources[0] as LaneResource;
  return { api, lane, r };
}

// The network resources' tests run against the real back end in the browser tests.
describe('database resource connection tests', () => {
  it('send db_query with the connection built from the resource, and log the outcome', async () => {
    const cases: [string, Record<string, unknown>, unknown, string, Record<string, unknown>, string, string][] = [
      ['db', { driver: 'mysql', host: 'db' }, [], 'db_query',
        { request: { connection: { dialect: 'mysql', host: 'db', port: 3306, database: '', user: '', password: '', ssl: 'false', connectTimeout: 30 }, query: 'SELECT 1', timeout: 10 } },
        'ok', '"R" — connection successful (mysql)'],
      // A query timeout is no connect timeout: the run's pool waits connectTimeout, 30 s unless set.
      ['db', { dialect: 'postgresql', timeoutSec: '60' }, [], 'db_query',
        { request: { connection: { dialect: 'postgresql', host: 'localhost', port: 5432, database: '', user: '', password: '', ssl: 'false', connectTimeout: 30 }, query: 'SELECT 1', timeout: 10 } },
        'ok', '"R" — connection successful (postgresql)'],
    ];
    for (const [kind, config, answer, cmd, args, status, line] of cases) {
      const { api, lane, r } = setup(kind, config);
      const calls: [string, unknown][] = [];
      await test_resource(api, lane, r, async (c, a) => { calls.push([c, a]); return answer; });
      expect(calls).toEqual([[cmd, args]]);
      expect(api.getState().pool.lanes[0].resources[0].status).toBe(status);
      expect(api.getState().logs.slice(-2).map((l) => l.message)).toEqual(['Testing connection "R"…', line]);
    }
  });

  it('a failed command ends in status error with the back end\'s text', async () => {
    const { api, lane, r } = setup('db', { dialect: 'oracle' });
    let sent: unknown;
    await test_resource(api, lane, r, async (_c, a) => { sent = a; throw 'ODBC driver not found'; });
    expect((sent as { request: { query: string } }).request.query).toBe('SELECT 1 FROM DUAL');
    expect(api.getState().pool.lanes[0].resources[0].status).toBe('error');
    expect(api.getState().logs.at(-1)).toMatchObject({ level: 'error', message: '"R" — ODBC driver not found' });
    // The reason stays for the resource's editor until a test passes.
    expect(test_failures.getState()[r.id]).toBe('ODBC driver not found');
    await test_resource(api, lane, r, async () => []);
    expect(test_failures.getState()).not.toHaveProperty(r.id);
  });
});

describe('HTTP resources', () => {
  it('an HTTP source added from the chip calls the address the resource is tested with', async () => {
    const mine = 'http://127.0.0.1:8080/api';
    const cases: [Record<string, unknown>, string][] = [
      [{ url: DEFAULT_HTTP_URL, baseUrl: mine, method: 'GET' }, mine],
      [{ url: mine, baseUrl: DEFAULT_HTTP_URL }, mine],
      [{ url: mine }, mine],
      [{ url: 'http://a.test/x', baseUrl: mine }, mine],
      [{ url: DEFAULT_HTTP_URL }, DEFAULT_HTTP_URL],
    ];
    for (const [config, expected] of cases) {
      const { api, lane, r } = setup('http', config);
      add_resource_node(api, lane, r, { id: 'in', label: 'Add as HTTP source', nodeType: 'source_http', propsOverride: {} }, true);
      const node = api.getState().nodes.at(-1)!;
      let tested = '';
      await test_resource(api, lane, r, async (_c, a) => { tested = (a as { request: { url: string } }).request.url; return { status: 200 }; });
      expect([config, node.data.props.url, node.data.props.baseUrl, node.data.config.resourceId, tested])
        .toEqual([config, expected, config.baseUrl, r.id, expected]);
    }
  });
});

describe('FTP and SSH resources', () => {
  // Their run takes the whole connection from the resource: the node gets no copy of it (a
  // password among them) that it would never read.
  it.each([
    ['ftp', 'source_ftp', { protocol: 'ftp', host: 'files', port: '21', user: 'u', password: 'pw' }],
    ['ssh', 'ssh_exec', { host: 'box', port: '22', user: 'u', authType: 'password', password: 'pw' }],
  ])('a %s resource\'s chip adds a %s bound to it, without its settings', (kind, nodeType, config) => {
    const { api, lane, r } = setup(kind, config);
    add_resource_node(api, lane, r, { id: 'a', label: 'Add', nodeType, propsOverride: {} }, true);
    const node = api.getState().nodes.at(-1)!;
    expect(node.data.config.resourceId).toBe(r.id);
    expect(Object.keys(config).filter((k) => k in node.data.props)).toEqual([]);
  });

  it.each([['ftp', '21'], ['sftp', '22'], [undefined, '22']])('an FTP resource with protocol %s shows port %s while none is set', (protocol, port) => {
    const { r } = setup('ftp', protocol ? { protocol } : {});
    const field = resource_sections(r).flatMap(([, fields]) => fields).find((x) => x.key === 'port');
    expect(field?.def).toBe(port);
  });
});

describe('webhook resources', () => {
  it('list as linked receivers only the receivers of the same lane that name them', () => {
    const { api, lane, r } = setup('webhook', { port: '9200' });
    api.getState().addLane();
    const other = api.getState().pool.lanes[1].id;
    const add = (laneId: string, props: Record<string, string>, resourceId: string | undefined, name = '') => {
      api.getState().addNode('webhook_receiver', laneId, 0, 0);
      const n = api.getState().nodes[api.getState().nodes.length - 1];
      for (const [k, v] of Object.entries(props)) api.getState().updateNodeProp(n.id, k, v);
      api.getState().updateNodeConfig(n.id, { resourceId, ...(name ? { displayName: name } : {}) });
      return n.id;
    };
    const a = add(lane, { path: '/github' }, r.id, 'GitHub hooks');
    add(lane, {}, undefined);
    add(other, {}, r.id);
    const b = add(lane, { path: '' }, r.id);
    const rows = linked_receivers(lane, r, api.getState().nodes);
    expect(rows.map((x) => [x.id, x.address])).toEqual([[a, ':9200/github'], [b, ':9200/webhook']]);
    expect(rows[0].name).toBe('GitHub hooks');
  });
});

describe('DB resources', () => {
  it('offer the timeout the run reads, with the run\'s default', () => {
    const fields = resource_sections({ ...setup('db', { dialect: 'postgresql' }).r }).flatMap(([, f]) => f);
    expect(fields.filter((x) => /timeout/i.test(x.label)).map((x) => [x.key, x.def])).toEqual([['connectTimeout', '30']]);
  });

  it.each([true, false])('a DB node added on a resource with a Schema starts with it (from the chip: %s)', (chip) => {
    const { api, lane, r } = setup('db', { dialect: 'postgresql', host: 'h', schema: ' sales ' });
    for (const nodeType of ['source_db', 'sink_db']) {
      add_resource_node(api, lane, r, { id: 'a', label: 'Add', nodeType, propsOverride: {} }, chip);
      const props = api.getState().nodes.at(-1)!.data.props;
      expect([props.querySchema, 'schema' in props]).toEqual(['sales', false]);
    }
  });
});

describe('resource editor sections', () => {
  const notes = (kind: string, config: Record<string, unknown>) =>
    resource_sections({ ...setup(kind, config).r }).map(([title, fields, note]) => [title, note ?? '', fields.filter((x) => x.note).map((x) => `${x.key}: ${x.note}`)]);
  it.each([
    ['webhook', {}, [
      ['Server HTTP', 'A single server on the configured port. Each Receiver node registers its own path — they all share this port.', ['ipWhitelist: One IP per line. Empty = all accepted.']],
      ['HMAC signature — Receiver defaults', 'Default values for the Receiver nodes. Each Receiver can override secret and header on its own (e.g. GitHub and Stripe with different secrets).', []],
    ]],
    ['db', { dialect: 'informix' }, 'The machine that runs the flow needs the ODBC driver manager (unixODBC on Linux/macOS) and the vendor driver (IBM Informix Client SDK). Give the driver by name (as in odbcinst.ini) or by the path of its library. A DSN or a connection string, when given, replaces host and port.'],
    ['db', { dialect: 'odbc' }, 'The machine that runs the flow needs the ODBC driver manager (unixODBC on Linux/macOS) and the vendor driver. Give the driver by name (as in odbcinst.ini) or by the path of its library. Generic ODBC needs a DSN or a connection string.'],
  ])('%s %o', (kind, config, expected) => {
    const got = notes(kind, config);
    if (Array.isArray(expected)) expect(got).toEqual(expected);
    else expect(got.find((s) => s[0] === 'ODBC')?.[1]).toBe(expected);
  });
});

describe('MQTT resource editor', () => {
  const shown = (config: Record<string, unknown>) =>
    Object.fromEntries(resource_sections({ ...setup('mqtt', config).r }).flatMap(([, fields]) => fields.map((x) => [x.key, x.def])));
  it.each([
    [{}, { port: '1883', clientId: '', qos: '1', useTls: 'false' }],
    [{ useTls: 'true' }, { port: '8883', clientId: '', qos: '1', useTls: 'false' }],
  ])('with %o shows the defaults the nodes run with: %o', (config, defaults) => {
    expect(shown(config)).toMatchObject(defaults);
  });
});
