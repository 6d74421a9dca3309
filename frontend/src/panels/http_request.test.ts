import { describe, expect, it } from 'vitest';
import { detect_json_fields, fill_variables, http_fixed_fields, http_node_test_args, http_test_request, test_variables } from './http_request';
import { compile_plan } from '../compiler/plan';
import type { LaneResource, ProjectVariable } from '../model/model';
import { ed, mk, pool_of } from '../../tests/support/canvas_graphs';

const v = (name: string, value: string, type = 'string', scope: 'pool' | 'lane' = 'pool'): ProjectVariable => ({ id: 'var_' + name, name, type, value, scope });

describe('HTTP connection test request', () => {
  const vars = test_variables([v('HOST', 'api.local'), v('TOKEN', 'shared'), v('KEY', 'k', 'secret')], [v('TOKEN', 'lane-token', 'string', 'lane')],
    { active: 'prod', profiles: { prod: { HOST: 'prod.api' } }, profileRefs: {} });

  it('takes the active profile, lets lane variables win, and leaves secrets and unknown names as written', () => {
    expect(vars).toEqual({ HOST: 'prod.api', TOKEN: 'lane-token' });
    expect(fill_variables('https://${ HOST }/x?k=${KEY}&u=${NOPE}', vars)).toBe('https://prod.api/x?k=${KEY}&u=${NOPE}');
  });

  it('orders the headers, encodes query parameters, appends the API key as typed', () => {
    const r = http_test_request({ url: 'https://${HOST}/items', authType: 'api_key', apiKeyIn: 'query', apiKeyName: 'key', apiKeyValue: 'a b', queryParams: '{"q":"a b","n":1}', headers: '{"X-T":"${TOKEN}"}' }, vars);
    expect(r).toEqual({ method: 'GET', url: 'https://prod.api/items?key=a b&q=a%20b&n=1', headers: { Accept: 'application/json, text/plain, */*', 'X-T': 'lane-token' } });
  });

  it.each([
    ['bearer', { bearerToken: '${TOKEN}' }, { Authorization: 'Bearer lane-token' }, undefined],
    ['api_key', { apiKeyValue: 'v' }, { 'X-Api-Key': 'v' }, undefined],
    ['basic', { username: 'u', password: '${KEY}' }, {}, { username: 'u', password: '${KEY}' }],
    ['digest', { username: 'u', password: 'p' }, {}, undefined],
    ['oauth2_cc', { oauth2ClientSecret: 's' }, {}, undefined],
  ])('%s authentication', (authType, extra, headers, basic) => {
    const r = http_test_request({ url: 'http://h', authType, ...extra }, vars);
    expect(r.headers).toEqual({ Accept: 'application/json, text/plain, */*', ...headers });
    expect(r.basicAuth).toEqual(basic);
  });

  it('sends a body with its content type for POST only, unless the headers set one', () => {
    expect(http_test_request({ url: 'http://h', method: 'POST', body: '{"h":"${HOST}"}' }, vars)).toMatchObject({ body: '{"h":"prod.api"}', headers: { 'Content-Type': 'application/json' } });
    expect((http_test_request({ url: 'http://h', method: 'PUT', headers: '{"content-type":"text/csv"}' }, vars).headers as Record<string, string>)['Content-Type']).toBeUndefined();
    expect(http_test_request({ url: 'http://h', method: 'GET', body: 'x' }, vars).body).toBeUndefined();
  });
});

describe('the HTTP source\'s test', () => {
  it('sends the node\'s settings envelope and lane variables as the compiled plan gives them to the run', () => {
    const pool = pool_of(['L1', 'L2'], { variables: [v('BASE', 'http://127.0.0.1:9'), v('TOKEN', '', 'secret')] });
    const resource: LaneResource = { id: 'res_api', kind: 'http', label: 'API', status: 'untested', actions: [],
      config: { baseUrl: '${BASE}/api', authType: 'bearer', bearerToken: '${TOKEN}', headers: '{"X-Tenant": "7"}' } };
    pool.lanes[1].resources = [resource];
    pool.lanes[1].variables = [v('REGION', 'north', 'string', 'lane')];
    const env = { active: 'prod', profiles: { prod: { BASE: 'http://api.prod' } }, profileRefs: {} };
    const upstream = mk('up', 'source_file', { path: '/in.csv' }, {}, 'L2');
    const http = mk('http', 'source_http', { url: '/items/${REGION}', apiKeyName: 'X-Api-Key' }, { resourceId: 'res_api' }, 'L2');
    const nodes = [mk('other', 'log'), upstream, http];
    const edges = [ed('up', 'http')];
    const plan = compile_plan(nodes, edges, pool, 'run', { environments: env });
    const lane = plan.lanes.find((l) => l.lane_id === 'L2') as { nodes: { node_id: string; spec: unknown }[]; variables: unknown };
    const args = http_node_test_args({ nodes, edges, pool, environments: env }, http);
    expect(JSON.parse(args.specJson)).toEqual(lane.nodes.find((n) => n.node_id === 'http')!.spec);
    expect(JSON.parse(args.variablesJson)).toEqual(lane.variables);
    expect(JSON.parse(args.specJson).resource.baseUrl).toBe('http://api.prod/api');
    expect(JSON.parse(args.variablesJson)).toMatchObject({ BASE: 'http://api.prod', REGION: 'north' });
  });
});

describe('response fields', () => {
  it('detects the fields of the value found at the data path, of its first element for a list', () => {
    expect(detect_json_fields([{ a: 1, b: 'x', c: 1.5, d: null, e: true, f: [1] }]))
      .toEqual([{ name: 'a', type: 'integer' }, { name: 'b', type: 'string' }, { name: 'c', type: 'decimal' }, { name: 'd', type: 'string' }, { name: 'e', type: 'boolean' }, { name: 'f', type: 'object' }]);
    expect(detect_json_fields({ id: 2 })).toEqual([{ name: 'id', type: 'integer' }]);
    for (const nothing of [null, undefined, 'text', [], [3]]) expect(detect_json_fields(nothing)).toEqual([]);
  });
  it.each([
    ['json', []], ['json_raw', ['body', 'body_parsed']], ['csv', ['body']], ['pdf', ['content', 'content_length']],
  ])('%s adds %j to the fixed fields', (t, extra) =>
    expect(http_fixed_fields(t).map((f) => f.name)).toEqual(['status_code', 'content_type', 'latency_ms', 'headers', ...extra]));
});
