import { afterEach, describe, expect, it, vi } from 'vitest';
import { create_project_store } from '../project/store';
import { key_tracker, validate_project, validation_key } from './driver';
import { install_validation } from '../project/live_validation';
import { build_ir, topological_order } from '../analysis/ir';
import { ed, mk, pool_of, schema } from '../../tests/support/canvas_graphs';
import type { CanvasEdge, CanvasNode, Pool } from '../model/model';

const run = (nodes: CanvasNode[], edges: CanvasEdge[], pool: Pool = pool_of()) => validate_project(nodes, edges, pool).issues;
const codes = (nodes: CanvasNode[], edges: CanvasEdge[], pool?: Pool) => run(nodes, edges, pool).map((i) => `${i.code}@${i.nodeId ?? '-'}`);
const find = (nodes: CanvasNode[], edges: CanvasEdge[], code: string, pool?: Pool) => run(nodes, edges, pool).filter((i) => i.code === code);

const src = (id: string, lane = 'L1') => mk(id, 'source_file', { outputSchema: schema('id', 'amount') }, {}, lane);
const sink = (id: string, lane = 'L1') => mk(id, 'sink_file', { path: '/tmp/out.csv' }, {}, lane);

describe('validation graph', () => {
  it('gives input ports from incoming edges and keeps channel keys in _uiRef', () => {
    const nodes = [src('a'), src('b'), mk('s', 'sink_db'), mk('bo', 'bridge_out', { channelId: ' k1 ', channelName: 'orders' })];
    const ir = build_ir(nodes, [ed('a', 's', undefined, 'h1'), ed('b', 's', undefined, 'h2')], 'p', 'n', pool_of());
    expect(ir.nodes[2].inputs).toEqual([{ id: 'h1', label: 'input', role: 'data' }]);
    expect(ir.nodes[0].inputs).toEqual([]);
    expect(ir.nodes[3]._uiRef.config).toMatchObject({ channelName: 'orders', channelKey: 'k1' });
    expect(ir.nodes[0]._uiRef.config).not.toHaveProperty('channelName');
    expect(topological_order(build_ir([mk('a', 'log'), mk('b', 'log')], [ed('a', 'b'), ed('b', 'a')], 'p', 'n', pool_of()))).toBeNull();
  });

  it('a cycle gives only the cycle issues, on the nodes of the cycle', () => {
    const nodes = [mk('c', 'log'), mk('a', 'log'), mk('b', 'log')];
    const issues = run(nodes, [ed('c', 'a'), ed('a', 'b'), ed('b', 'a')]);
    expect(issues.map((i) => [i.code, i.nodeId, i.message])).toEqual([
      ['CYCLE_DETECTED', undefined, 'The DAG contains a cycle — cannot propagate the schema'],
      ['CYCLE_DETECTED', undefined, 'The DAG contains a cycle — the pipeline cannot run'],
      ['NODE_IN_CYCLE', 'a', 'This node is part of a cycle'],
      ['NODE_IN_CYCLE', 'b', 'This node is part of a cycle'],
    ]);
  });

  it('rule groups give their codes and exact messages', () => {
    type Case = [string, CanvasNode[], CanvasEdge[], string, string, Pool?];
    const tm = (id: string) => mk(id, 'tmap', {}, { tmap: { inputs: [{ id: 'i1', label: 'a', fields: [] }, { id: 'i2', label: 'b', fields: [] }], outputs: [] } });
    const cases: Case[] = [
      ['isolated', [src('a'), sink('z'), mk('n', 'log')], [ed('a', 'z')], 'ISOLATED_NODE', 'Node "n" is not connected to any other node'],
      ['stop with output', [src('a'), mk('st', 'stop'), sink('z')], [ed('a', 'st'), ed('st', 'z')], 'EDGE_FROM_UNDECLARED_PORT', '"st" has no output ports, but an edge connects it to "z"'],
      ['unknown port', [src('a'), sink('z')], [ed('a', 'z', 'other')], 'EDGE_FROM_UNDECLARED_PORT', '"a": the edge to "z" starts from port "other", which the node does not declare'],
      ['two handles', [src('a'), src('b'), mk('l', 'log'), sink('z')], [ed('a', 'l', undefined, 'input'), ed('b', 'l', undefined, 'x'), ed('l', 'z')], 'EDGE_TO_UNDECLARED_PORT', '"l": the edge from "b" arrives at port "x", which the node does not declare'],
      ['bridge out no key', [src('a'), mk('bo', 'bridge_out', { channelId: '' }), sink('z')], [ed('a', 'bo')], 'BRIDGE_NO_CHANNEL', 'BridgeOut without a channel'],
      ['bridge missing in', [src('a'), mk('bo', 'bridge_out', { channelId: 'k', channelName: 'orders' }), sink('z')], [ed('a', 'bo')], 'BRIDGE_MISSING_IN', 'BridgeOut "orders" is not linked to any BridgeIn in another lane'],
      ['bridge missing out', [mk('bi', 'bridge_in', { channelId: 'k' }, {}, 'L2'), sink('z', 'L2')], [ed('bi', 'z')], 'BRIDGE_MISSING_OUT', 'BridgeIn "k" is linked to a BridgeOut that no longer exists in another lane'],
      ['ambiguous', [mk('o1', 'bridge_out', { channelId: 'k', channelName: 'c' }), mk('o2', 'bridge_out', { channelId: 'k' }), mk('bi', 'bridge_in', { channelId: 'k' }, {}, 'L2')], [], 'BRIDGE_AMBIGUOUS_OUT', 'Channel "c" has 2 BridgeOut: the producer is ambiguous'],
      ['duplicate in', [mk('o1', 'bridge_out', { channelId: 'k', channelName: 'c' }), mk('i1', 'bridge_in', { channelId: 'k', channelName: 'c' }, {}, 'L2'), mk('i2', 'bridge_in', { channelId: 'k', channelName: 'c' }, {}, 'L3')], [], 'BRIDGE_DUPLICATE_IN', 'Channel "c" has 2 BridgeIn: the engine supports only one'],
      ['lane cycle', [
        mk('o12', 'bridge_out', { channelId: 'a', channelName: 'A' }, {}, 'L1'), mk('i12', 'bridge_in', { channelId: 'a' }, {}, 'L2'),
        mk('o23', 'bridge_out', { channelId: 'b', channelName: 'B' }, {}, 'L2'), mk('i23', 'bridge_in', { channelId: 'b' }, {}, 'L3'),
        mk('o32', 'bridge_out', { channelId: 'c', channelName: 'C' }, {}, 'L3'), mk('i32', 'bridge_in', { channelId: 'c' }, {}, 'L2'),
      ], [], 'BRIDGE_LANE_CYCLE', 'Cycle between lanes through channels "B" → "C"'],
      ['join across bridge', [mk('bi', 'bridge_in', { channelId: 'k', channelName: 'orders', outputSchema: schema('x') }), mk('db', 'source_db', { outputSchema: schema('y') }), tm('t'), sink('z'), mk('bo', 'bridge_out', { channelId: 'k' }, {}, 'L2')],
        [ed('bi', 't', 'output', 'i2'), ed('db', 't', 'output', 'i1'), ed('t', 'z', 'o')], 'BRIDGE_JOIN_NO_BUFFER',
        '"t" receives secondary flow from BridgeIn(orders) but the main flow is not buffered. The source connection stays open while waiting for BridgeIn.'],
      ['no sink', [src('a'), mk('l', 'log')], [ed('a', 'l')], 'NO_SINK', 'The pipeline has no destination (sink) nodes'],
      ['source without sink', [src('a'), src('b'), sink('z')], [ed('a', 'z')], 'SOURCE_NO_SINK', 'Source node "b" does not reach any sink'],
      ['disabled two inputs', [src('a'), src('b'), mk('u', 'union', {}, { enabled: 'false' }), sink('z')], [ed('a', 'u', undefined, 'input_main'), ed('b', 'u', undefined, 'u2'), ed('u', 'z')], 'NODO_DISABILITATO_NON_ESCLUDIBILE', '"u" is marked as disabled but has 2 inputs: it stays ACTIVE and processes anyway.'],
      ['auto join', [src('a'), mk('j', 'join'), sink('z')], [ed('a', 'j', undefined, 'input_left'), ed('a', 'j', undefined, 'input_right', 'e2'), ed('j', 'z')], 'AUTO_JOIN', '"j": "a" feeds BOTH inputs (auto-join). If unintended, one of the two connections is superfluous.'],
      ['no input', [mk('f', 'filter'), sink('z')], [ed('f', 'z', 'reject')], 'NODE_INPUT_NOT_CONNECTED', '"f" (filter) has nothing incoming'],
      ['dataset no input', [mk('w', 'window'), sink('z')], [ed('w', 'z')], 'DATASET_OP_NO_INPUT', 'Node "w" (window) requires input data'],
      ['dataset no name', [mk('w', 'aggregate', { dataSource: 'materialize', materializeName: ' ' }), sink('z')], [ed('w', 'z')], 'DATASET_OP_NO_SOURCE', `"w": 'Materialize' source without a dataset name. Select it in the panel.`],
      ['join one input', [src('a'), mk('j', 'join'), sink('z')], [ed('a', 'j', undefined, 'input_left'), ed('j', 'z')], 'JOIN_MISSING_INPUT', 'The join requires at least 2 inputs — connect the second source'],
      ['batch after stream', [mk('w', 'webhook_receiver', { outputSchema: schema('a') }), mk('ag', 'window'), sink('z')], [ed('w', 'ag'), ed('ag', 'z')], 'DATASET_AFTER_STREAM', 'A batch operation (window) after a streaming input requires materialization'],
      ['unresolved target', [src('a'), src('b'), mk('l', 'log'), sink('z')], [ed('a', 'l', 'output', 'input'), ed('b', 'l', 'output', 'side'), ed('l', 'z')], 'UNRESOLVED_TARGET_HANDLE', 'Input handle "side" not found on "l"'],
    ];
    for (const [name, nodes, edges, code, message, pool] of cases) {
      const got = find(nodes, edges, code, pool);
      expect(got.map((i) => i.message), name).toContain(message);
    }
  });

  it('a flow handed over a bridge is followed into the other lane', () => {
    // Orders → Bridge Out in one lane; Bridge In → Aggregate → File Output in the other.
    const bridged = (delivery: string | undefined, withSink = true) => {
      const nodes = [src('orders'), mk('bo', 'bridge_out', { channelId: 'k', channelName: 'orders' }),
        mk('bi', 'bridge_in', { channelId: 'k', ...(delivery ? { delivery } : {}) }, {}, 'L2'), mk('ag', 'aggregate', {}, {}, 'L2'),
        ...(withSink ? [sink('z', 'L2')] : [sink('other')])];
      const edges = [ed('orders', 'bo'), ed('bi', 'ag'), ...(withSink ? [ed('ag', 'z')] : [])];
      return (code: string) => find(nodes, edges, code).map((i) => i.message);
    };
    const all = bridged('all');
    expect(all('SOURCE_NO_SINK')).toEqual([]);
    expect(all('DATASET_AFTER_STREAM')).toEqual([]);
    const batch = 'A batch operation (aggregate) after a streaming input requires materialization';
    expect(bridged('stream')('DATASET_AFTER_STREAM')).toEqual([batch]);
    expect(bridged(undefined)('DATASET_AFTER_STREAM')).toEqual([batch]);
    expect(bridged('all', false)('SOURCE_NO_SINK')).toEqual(['Source node "orders" does not reach any sink']);
  });

  it('settings rule groups give their codes and exact messages', () => {
    type Case = [string, CanvasNode[], CanvasEdge[], string, string, Pool?];
    const withCounter = pool_of(['L1'], {});
    withCounter.lanes[0].variables = [
      { id: 'v1', name: 'n', type: 'counter', value: '+12', counterStep: '0', scope: 'lane' },
      { id: 'v2', name: 'm', type: 'counter', value: '1.5', counterStep: '-1', scope: 'lane' },
    ];
    withCounter.lanes[0].resources = [{ id: 'r', kind: 'db', label: 'pg', config: { password: 'x', token: '${T}', dialect: 'mysql' }, actions: [], status: 'untested' }];
    withCounter.lanes[0].transactions = [{ id: 'tx1', name: 'T1', mode: 'native' }];
    const cases: Case[] = [
      ['credential node', [src('a'), mk('s', 'sink_db', { password: 'secret', token: '${T}' }), ], [ed('a', 's')], 'CREDENTIAL_IN_CLEAR', 'Credential written in clear (password): it is saved in the project and in the artifact'],
      ['credential resource', [src('a'), sink('z')], [ed('a', 'z')], 'CREDENTIAL_IN_CLEAR', 'Resource "pg" of lane "Lane L1": credential written in clear (password): it is saved in the project and in the artifact', withCounter],
      ['incompatible', [mk('x', 'incompatible', { originalType: '' })], [], 'NODE_INCOMPATIBLE', 'Node type "unknown" is not supported by this version of Kestrel Studio'],
      ['suspended', [mk('k', 'sink_kafka')], [], 'NODE_SUSPENDED', '"k": Kafka nodes are not available in this version — the node would neither publish nor consume'],
      ['counter step', [], [], 'COUNTER_BAD_STEP', 'Counter "n" of lane "Lane L1": the step "0" must be a whole number other than 0', withCounter],
      ['counter start', [], [], 'COUNTER_BAD_START', 'Counter "m" of lane "Lane L1": the start value "1.5" is not a whole number', withCounter],
      ['counter shared', [mk('p', 'log', { expr: 'next("seq")' }), mk('q', 'transform', { x: ['lane.seq++'] })], [ed('p', 'q')], 'COUNTER_SHARED_NAME', 'Counter "seq" is advanced by "p", "q": each node has its own sequence, so the numbers repeat'],
      ['filter empty code', [src('a'), mk('f', 'filter', {}, { filter: { conditions: [{ id: 'c1', label: 'big', mode: 'code', code: ' ' }] } }), sink('z')], [ed('a', 'f'), ed('f', 'z', 'c1')], 'FILTER_CODE_INVALID', 'Filter "f", condition "big": the KXEL expression is empty'],
      ['filter template', [src('a'), mk('f', 'filter', {}, { filter: { conditions: [{ id: 'c1', label: 'big', mode: 'template' }] } }), sink('z')], [ed('a', 'f'), ed('f', 'z', 'c1')], 'FILTER_NO_TEMPLATE', 'Filter "f", condition "big": no template selected'],
      ['filter template param', [src('a'), mk('f', 'filter', {}, { filter: { conditions: [{ id: 'c1', label: 'big', mode: 'template', templateId: 'num_greater', templateParams: { field: 'amount' } }] } }), sink('z')], [ed('a', 'f'), ed('f', 'z', 'c1')],
        'PLAN_COMPILE_ERROR', 'Filter "f", condition "big": the parameter "Threshold" of the template "Greater than" is empty'],
      ['filter regex clause', [src('a'), mk('f', 'filter', {}, { filter: { conditions: [{ id: 'c1', label: 're', mode: 'visual', clauses: [{ field: 'id', operator: 'regex', value: '([a-' }] }] } }), sink('z')], [ed('a', 'f'), ed('f', 'z', 'c1')],
        'FILTER_REGEX_INVALID', 'Filter "f", condition "re": invalid regex \'([a-\''],
      ['filter regex template', [src('a'), mk('f', 'filter', {}, { filter: { conditions: [{ id: 'c1', label: 're', mode: 'template', templateId: 'str_regex', templateParams: { field: 'id', pattern: '(?<=x)y' } }] } }), sink('z')], [ed('a', 'f'), ed('f', 'z', 'c1')],
        'FILTER_REGEX_INVALID', 'Filter "f", condition "re": invalid regex \'(?<=x)y\''],
      ['filter ordered', [src('a'), mk('f', 'filter', {}, { filter: { execMode: 'ordered_wait', conditions: [{ id: 'c1', label: 'A', mode: 'visual' }, { id: 'c2', label: 'B', mode: 'visual' }] } }), sink('z')], [ed('a', 'f'), ed('f', 'z', 'c1'), ed('f', 'z', 'c2')], 'FILTER_ORDER_SHARED', 'Filter "f": branch "A" reaches "z", also reached by a later branch or by reject — the ordered mode cannot wait for it'],
      ['retry', [src('a'), mk('l', 'log', {}, { advanced: { onError: 'retry_handler' } }), sink('z')], [ed('a', 'l'), ed('l', 'z')], 'RETRY_NOT_APPLICABLE', 'Node "l" has retry enabled but receives incoming data, which cannot be read twice — the retry is ignored'],
      ['catch', [src('a'), mk('l', 'log', {}, { advanced: { onError: 'propagate' } }), sink('z')], [ed('a', 'l'), ed('l', 'z')], 'CATCH_NOT_CONNECTED', 'Node "l" catches its errors but the catch handle is not connected — a failure will go to the lane\'s error handler'],
      ['mixed', [mk('a', 'source_file', { schemaAvvisi: '["a: 3 text"]', outputSchema: schema('a') }), sink('z')], [ed('a', 'z')], 'SCHEMA_TIPO_AMBIGUO', '"a": type inferred from non-homogeneous values — a: 3 text'],
      ['narrow', [mk('a', 'source_file', { tipiDedotti: '{"a":"decimal","b":"integer"}', outputSchema: JSON.stringify([{ name: 'a', type: 'integer' }, { name: 'b', type: 'decimal' }]) }), sink('z')], [ed('a', 'z')], 'SCHEMA_TIPO_INCOMPATIBILE', '"a": the declared type does not hold the file values — a: declared integer, in the file it is decimal. At Run those fields become NULL, without error.'],
      ['generator input', [src('a'), mk('g', 'script', { sourceMode: 'genera', code: 'emit' }), sink('z')], [ed('a', 'g'), ed('g', 'z')], 'SCRIPT_GENERATORE_CON_INGRESSO', '"g" is configured as a generator, but still has an incoming connection: at Run it will behave as a transformer (one pass per row), not as a generator.'],
      ['generator no emit', [mk('g', 'script', { sourceMode: 'genera', code: 'x = 1' }), sink('z')], [ed('g', 'z')], 'SCRIPT_GENERATOR_NO_EMIT', '"g" generates rows but has no "emit": it will produce none'],
      ['reject port off', [src('a'), mk('g', 'script', { code: 'if amount > 1 { reject }' }), sink('z')], [ed('a', 'g'), ed('g', 'z')], 'SCRIPT_REJECT_PORT_OFF', '"g" uses "reject" but the reject port is not active: discarded rows disappear'],
      ['lane var', [src('a'), mk('g', 'script', { code: 'x = var("nope")' }), sink('z')], [ed('a', 'g'), ed('g', 'z')], 'SCRIPT_LANE_VAR_UNDECLARED', '"g": var("nope") is read but declared neither in the lane nor among the shared variables, nor assigned before — it will always be null'],
      ['tmap order', [mk('t', 'tmap', {}, { tmap: { inputs: [], outputs: [], transforms: [{ id: 't1', outputName: 'a', expression: 'b + 1' }, { id: 't2', outputName: 'b', expression: '1' }] } })], [], 'TMAP_ORDINE_TRASFORMAZIONI', '"t": "a" uses "b", which is defined later — at Run that value will be empty.'],
      ['tmap filter', [mk('t', 'tmap', {}, { tmap: { inputs: [], outputs: [{ id: 'o', label: 'out', filter: 'total > 1', fields: [{ id: 'f', name: 'total' }] }] } })], [], 'TMAP_FILTRO_SU_CAMPO_USCITA', '"t" — the output filter "out" uses "total", which is a field of that same output: at Run it will be empty.'],
      ['legacy rule', [mk('e', 'error_handler', { rules: '[{"action":"skip"}]' })], [], 'ERROR_RULE_LEGACY_ACTION', '"e": rule #1 uses action "skip", no longer executable by the handler'],
      ['exclude vs critical', [src('a'), mk('l', 'log', {}, { advanced: { excludeFromErrorLog: 'true', critical: 'true' } }), sink('z')], [ed('a', 'l'), ed('l', 'z')], 'EXCLUDE_LOG_VS_CRITICAL', '"l": marked both as "exclude from log" and "Critical"'],
      ['query quoted', [mk('d', 'source_db', { query: "SELECT * FROM t WHERE id = '${id}'", table: 't' }), sink('z')], [ed('d', 'z')], 'QUERY_PARAM_QUOTED', '"d": parameter `${id}` is inside quotes'],
      ['query unknown', [mk('d', 'source_db', { query: 'SELECT ${id}' }), sink('z')], [ed('d', 'z')], 'QUERY_PARAM_UNKNOWN', '"d": the query uses parameter `${id}` but no flow reaches the node'],
      ['tx mysql', [src('a'), mk('s', 'sink_db', { transactionId: 'tx1' }, { resourceId: 'r' })], [ed('a', 's')], 'TX_UNSUPPORTED_DIALECT', 'Transactions are not available on mysql: the run would stop with an error', withCounter],
      ['tx undeclared', [src('a'), mk('s', 'sink_db', { transactionId: 'tx9' })], [ed('a', 's')], 'TX_UNDECLARED', 'The transaction of this node does not exist in its lane'],
      ['custom sql quoted', [src('a'), mk('s', 'sink_db', { customQueryMode: 'custom_sql', customSql: "INSERT INTO t VALUES ({a}, '{b}') -- {c}" })], [ed('a', 's')], 'SINKDB_CUSTOM_QUOTED', '{b} is inside quotes in the custom SQL'],
      ['bulk', [src('a'), mk('s', 'sink_db', { customQueryMode: 'bulk_sql' })], [ed('a', 's')], 'SINKDB_BULK_REMOVED', '"SQL bulk" is no longer available'],
      ['http without url', [mk('h', 'source_http', { url: ' ' }), sink('z')], [ed('h', 'z')], 'SETTING_REQUIRED', '"h": URL not configured'],
      ['watchdog without url', [mk('w', 'watchdog'), sink('z')], [ed('w', 'z')], 'SETTING_REQUIRED', '"w": URL not configured'],
      ['github without owner', [mk('g', 'github_source', { entity: 'repos' }), sink('z')], [ed('g', 'z')], 'SETTING_REQUIRED', '"g": owner missing'],
      ['github issues without repo', [mk('g', 'github_source', { entity: 'issues', owner: 'kx' }), sink('z')], [ed('g', 'z')], 'SETTING_REQUIRED', '"g": owner/repo missing'],
    ];
    for (const [name, nodes, edges, code, message, pool] of cases) {
      const got = find(nodes, edges, code, pool);
      expect(got.map((i) => i.message), name).toContain(message);
    }
  });

  it('asks nothing of a web node whose start needs nothing more', () => {
    const fine: [string, CanvasNode][] = [
      ['http', mk('h', 'source_http', { url: '/items' })],
      ['github per row', mk('g', 'github_source', { mode: 'per_row', entity: 'issues' })],
      ['github repos', mk('g', 'github_source', { owner: 'kx' })],
    ];
    for (const [name, n] of fine) expect(find([n, sink('z')], [ed(n.id, 'z')], 'SETTING_REQUIRED'), name).toEqual([]);
  });

  it.each([
    // props, issues (code: message)
    [{ join_type: 'inner' }, ['JOIN_NO_KEY: "j": INNER join without a key — every left row matches every right row']],
    [{ join_type: 'anti', leftKey: ' ', compositeKeys: '[{"id":"k","left":"","right":""}]' }, ['JOIN_NO_KEY: "j": ANTI join without a key — every left row matches every right row']],
    [{}, ['JOIN_NO_KEY: "j": INNER join without a key — every left row matches every right row']],
    [{ join_type: 'cross' }, []],
    [{ join_type: 'custom', customCondition: 'left.id == right.id' }, []],
    [{ leftKey: 'user_id', rightKey: 'user_id' }, []],
    [{ leftKey: 'id', rightKey: 'user_id' }, ['JOIN_KEY_UNKNOWN: "j": the left key "id" is not among the fields of the left flow']],
    [{ leftKey: 'user_id', rightKey: 'uid' }, ['JOIN_KEY_UNKNOWN: "j": the right key "uid" is not among the fields of the right flow']],
    [{ leftKey: 'user_id', compositeKeys: '[{"left":"name","right":"total"}]', rightKey: 'user_id' }, ['JOIN_KEY_UNKNOWN: "j": the right key "total" is not among the fields of the right flow']],
    [{ leftKey: 'user_id' }, ['JOIN_KEY_MISSING: "j": the right key is empty — no right row has the key of the other side']],
  ])('a join with %j on users(user_id, name) and orders(user_id, amount) gives %j', (props, issues) => {
    const nodes = [mk('u', 'source_file', { outputSchema: schema('user_id', 'name') }), mk('o', 'source_file', { outputSchema: schema('user_id', 'amount') }), mk('j', 'join', props), sink('z')];
    const edges = [ed('u', 'j', undefined, 'input_left'), ed('o', 'j', undefined, 'input_right'), ed('j', 'z')];
    const got = run(nodes, edges).filter((i) => i.code.startsWith('JOIN_KEY') || i.code === 'JOIN_NO_KEY');
    expect(got.map((i) => `${i.code}: ${i.message}`)).toEqual(issues);
    expect(got.every((i) => i.severity === (i.code === 'JOIN_NO_KEY' ? 'warning' : 'error'))).toBe(true);
  });

  it.each([
    // missing field, fields of the second flow, issue
    ['error', ['id', 'city'], '"u": the flows do not all have the same fields (missing field = error): \'name\' (not in flusso_2), \'city\' (not in flow 1)'],
    ['error', ['id', 'name'], undefined],
    ['null', ['id', 'city'], undefined],
  ])('a union with missing field %j and a second flow of %j: %s', (missingField, second, message) => {
    const nodes = [mk('a', 'source_file', { outputSchema: schema('id', 'name') }), mk('b', 'source_file', { outputSchema: schema(...second) }),
      mk('u', 'union', { missingField }, { unionInputs: [{ id: 'union_input_2', label: 'flusso_2' }] }), sink('z')];
    const edges = [ed('a', 'u', undefined, 'input_main'), ed('b', 'u', undefined, 'union_input_2'), ed('u', 'z')];
    expect(find(nodes, edges, 'UNION_MISSING_FIELD').map((i) => i.message)).toEqual(message ? [message] : []);
  });

  it.each([
    // props, connected, issue (code: message), as the engine's start refuses it
    [{}, true, 'EXPLODE_NO_DATASET: "x": \'Materialize\' source without a dataset name. Select it in the panel.'],
    [{ explodeSource: 'materialize', materializeName: 'ds' }, false, undefined],
    [{ explodeSource: 'flow_field' }, true, 'EXPLODE_NO_FIELD: "x": no field to explode. Select it in the panel.'],
    [{ explodeSource: 'flow_field', flowField: 'items' }, false, 'EXPLODE_NO_INPUT: "x": no connected input.'],
    [{ explodeSource: 'flow_field', flowField: 'items' }, true, undefined],
  ])('an explode with %j (input connected: %s) gives %s', (props, connected, expected) => {
    const nodes = [src('a'), mk('x', 'explode', props), sink('z')];
    const edges = connected ? [ed('a', 'x'), ed('x', 'z')] : [ed('x', 'z'), ed('a', 'z', 'output', 'input', 'e2')];
    const got = run(nodes, edges).filter((i) => i.code.startsWith('EXPLODE_')).map((i) => `${i.code}: ${i.message}`);
    expect(got).toEqual(expected ? [expected] : []);
  });

  it('a join from a Materialize without a dataset and a union without a flow are refused as the run refuses them', () => {
    const nodes = [src('a'), mk('j', 'join', { rightSource: 'materialize', leftKey: 'id', rightKey: 'id' }), mk('u', 'union'), sink('z')];
    const got = run(nodes, [ed('a', 'j', undefined, 'input_left'), ed('j', 'z'), ed('u', 'z', 'output', 'input', 'e2')])
      .filter((i) => i.code === 'JOIN_NO_DATASET' || i.code === 'UNION_NO_FLOW').map((i) => `${i.code}: ${i.message}`).sort();
    expect(got).toEqual(['JOIN_NO_DATASET: "j": right source \'Materialize\' without a dataset name. Select it in the panel.', 'UNION_NO_FLOW: "u": no connected flow']);
  });

  it.each([
    ['a CSV of the rows', { format: 'csv' }, null],
    ['HTML of a field that arrives', { format: 'html', rawField: 'amount' }, null],
    ['HTML of the default field, which does not arrive', { format: 'html' }, '"out": "Value of a field" writes the field "content", which does not arrive here: every row would be an empty line'],
    ['a CSV left on "Value of a field" after HTML', { format: 'csv', writeMode2: 'raw_field', rawField: 'content' }, '"out": "Value of a field" writes the field "content", which does not arrive here: every row would be an empty line'],
    ['a field value with the field cleared', { format: 'text', rawField: '  ' }, '"out": "Value of a field" has no field to write'],
    ['the value of a field that arrives', { format: 'csv', writeMode2: 'raw_field', rawField: 'amount' }, null],
  ])('a File Output writing %s: %s', (_what, props, message) => {
    const got = find([src('a'), mk('out', 'sink_file', { path: '/tmp/o', ...props })], [ed('a', 'out')], 'FILE_OUTPUT_NO_FIELD');
    expect(got.map((i) => `${i.severity} ${i.nodeId}: ${i.message}`)).toEqual(message ? [`error out: ${message}`] : []);
  });

  it('a File Output writing a field of a flow whose fields are unknown is not refused', () => {
    expect(find([mk('a', 'source_file'), mk('out', 'sink_file', { path: '/tmp/o', format: 'html' })], [ed('a', 'out')], 'FILE_OUTPUT_NO_FIELD')).toEqual([]);
  });

  it('a join from a Materialize checks its right key against the dataset', () => {
    const pool = pool_of(['L1']);
    pool.lanes[0].variables = [{ id: 'v', name: 'users_ds', type: 'materialize', value: 'm', scope: 'lane' }];
    const nodes = [mk('u', 'source_file', { outputSchema: schema('user_id') }), mk('m', 'materialize'), mk('o', 'source_file', { outputSchema: schema('id') }),
      mk('j', 'join', { leftKey: 'id', rightKey: 'user_id', rightSource: 'materialize', materializeName: 'users_ds' }), sink('z'), sink('y')];
    const edges = [ed('u', 'm'), ed('m', 'y'), ed('o', 'j', undefined, 'input_left'), ed('j', 'z')];
    expect(find(nodes, edges, 'JOIN_KEY_UNKNOWN', pool)).toEqual([]);
    const wrong = nodes.map((n) => (n.id === 'j' ? mk('j', 'join', { ...n.data.props, rightKey: 'uid' }) : n));
    expect(find(wrong, edges, 'JOIN_KEY_UNKNOWN', pool).map((i) => i.message)).toEqual(['"j": the right key "uid" is not among the fields of the Materialize "users_ds"']);
  });

  it.each([
    ['SELECT * FROM ', 'orders', false],
    ['  select * from ; ', 'orders', false],
    ['SELECT * FROM orders WHERE total > 0', 'orders', true],
    ['SELECT * FROM orders', '', false],
  ])('a DB source with query %j and table %j is told that the query overrides the table: %s', (query, table, warned) => {
    const got = find([mk('d', 'source_db', { query, table }), sink('z')], [ed('d', 'z')], 'QUERY_OVERRIDES_TABLE');
    expect(got.map((i) => i.message)).toEqual(warned ? [`"d": table "${table}" is ignored, the custom SQL query runs`] : []);
  });

  it('propagation fills schemas and raises schema issues; issues attach to nodes, plan-level ones to none', () => {
    const nodes = [
      mk('a', 'source_file', {}),
      mk('g', 'aggregate', { group_by: 'region', aggFunctions: JSON.stringify([{ fn: 'sum', field: 'amount' }]) }),
      sink('z'),
      mk('l', 'log'),
    ];
    const result = validate_project(nodes, [ed('a', 'g'), ed('g', 'z')], pool_of());
    const c = result.issues.map((i) => `${i.code}@${i.nodeId ?? '-'}`);
    expect(c.slice(0, 3)).toEqual(['EMPTY_OUTPUT_SCHEMA@a', 'EMPTY_INPUT_SCHEMA@g', 'AGGREGATE_NO_INPUT@g']);
    expect(c).toContain('ISOLATED_NODE@l');
    const g = result.updatedNodes[1].data.uiState!;
    expect([g.hasErrors, g.errorCount, g.hasWarnings, g.warningCount]).toEqual([true, 1, true, 1]);
    expect(result.updatedNodes[2].data.uiState).toEqual({ hasErrors: false, errorCount: 0, hasWarnings: false, warningCount: 0, issues: [] });
    expect(codes([src('a'), mk('l', 'log')], [ed('a', 'l')])).toContain('NO_SINK@-');
  });
});

describe('live validation', () => {
  afterEach(() => vi.useRealTimers());

  it('runs once at start and 400 ms after the last change of the key; statuses, positions and results schedule nothing', () => {
    vi.useFakeTimers();
    const api = create_project_store();
    const spy = vi.fn();
    api.subscribe((s, p) => { if (s.nodes.some((n, i) => n.data.uiState !== p.nodes[i]?.data.uiState)) spy(); });
    const v = install_validation(api);
    // The results reach the nodes in the task after the check's own: 1 ms more.
    vi.advanceTimersByTime(401);
    expect(spy).toHaveBeenCalledTimes(1);
    const lane = api.getState().pool.lanes[0].id;
    api.getState().addNode('log', lane, 0, 0);
    const id = api.getState().nodes[2].id;
    for (let i = 0; i < 5; i++) {
      api.getState().updateNodeProp(id, 'level', 'x' + i);
      vi.advanceTimersByTime(300);
    }
    expect(spy).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(101);
    expect(spy).toHaveBeenCalledTimes(2);
    expect(api.getState().nodes[2].data.uiState!.issues.map((i) => i.code)).toEqual(['ISOLATED_NODE']);
    api.getState().setNodeStatus(id, 'running');
    api.getState().setNodes(api.getState().nodes.map((n) => ({ ...n, position: { x: 5, y: 5 } })));
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(1000);
    expect(spy).toHaveBeenCalledTimes(2);
    v.dispose();
  });

  it('a run that finds the same issues writes nothing; a run that finds new ones replaces only their nodes', () => {
    vi.useFakeTimers();
    const api = create_project_store();
    const v = install_validation(api);
    const lane = api.getState().pool.lanes[0].id;
    api.getState().addNode('log', lane, 0, 0);
    vi.advanceTimersByTime(401);
    api.getState().updateNodeProp(api.getState().nodes[2].id, 'level', 'warn');
    const edited = api.getState().nodes;
    vi.advanceTimersByTime(401);
    expect(api.getState().nodes).toBe(edited);
    api.getState().addNode('log', lane, 300, 0);
    const added = api.getState().nodes;
    vi.advanceTimersByTime(401);
    expect(api.getState().nodes.map((n, i) => n === added[i])).toEqual([true, true, true, false]);
    expect(api.getState().nodes[3].data.uiState!.issues.map((i) => i.code)).toEqual(['ISOLATED_NODE']);
    v.dispose();
  });

  it('results found for nodes that changed before they were written are found again, not lost', () => {
    vi.useFakeTimers();
    const api = create_project_store();
    const v = install_validation(api);
    vi.advanceTimersByTime(401);
    api.getState().addNode('log', api.getState().pool.lanes[0].id, 0, 0);
    const id = api.getState().nodes[2].id;
    vi.advanceTimersByTime(400);
    // Between the check and the write: a change the validation key leaves out.
    api.getState().setNodeStatus(id, 'running');
    vi.advanceTimersByTime(1);
    expect(api.getState().nodes[2].data.uiState).toBeUndefined();
    vi.advanceTimersByTime(401);
    expect(api.getState().nodes[2].data.uiState!.issues.map((i) => i.code)).toEqual(['ISOLATED_NODE']);
    expect(api.getState().nodes[2].data.status).toBe('running');
    v.dispose();
  });

  it('the key leaves out uiState, status, statusMessage and irRef', () => {
    const n = mk('a', 'log');
    const base = validation_key([n], [], pool_of());
    const changed = { ...n, position: { x: 9, y: 9 }, data: { ...n.data, status: 'done', statusMessage: 'm', irRef: 'x', uiState: { hasErrors: true } as never } };
    expect(validation_key([changed], [], pool_of())).toBe(base);
    expect(validation_key([{ ...n, data: { ...n.data, props: { a: '1' } } }], [], pool_of())).not.toBe(base);
  });
});

describe('validation list', () => {
  it('puts plan-level issues under "Plan" and sorts node issues by severity, lane and node', async () => {
    const { validation_list } = await import('./driver');
    const pool = pool_of(['L1', 'L2']);
    const nodes = [mk('b', 'log', {}, {}, 'L2'), mk('a', 'log', {}, {}, 'L1')];
    const groups = validation_list([
      { code: 'W', severity: 'warning', message: 'w', nodeId: 'a' },
      { code: 'NO_SINK', severity: 'warning', message: 'The pipeline has no destination (sink) nodes' },
      { code: 'E2', severity: 'error', message: 'e2', nodeId: 'b' },
      { code: 'E1', severity: 'error', message: 'e1', nodeId: 'a' },
    ], nodes, pool);
    expect(groups.map((g) => [g.title, g.issues.map((i) => i.code)])).toEqual([['Plan', ['NO_SINK']], ['Nodes', ['E1', 'E2', 'W']]]);
  });
});

describe('DB nodes', () => {
  const DB_CODES = ['DB_NO_RESOURCE', 'SETTING_REQUIRED', 'SINKDB_COLUMNS_UNREADABLE'];
  const with_db = (kind = 'db') => {
    const pool = pool_of(['L1']);
    pool.lanes[0].resources = [{ id: 'r', kind, label: 'R', config: { dialect: 'postgresql' }, actions: [], status: 'untested' }];
    return pool;
  };
  const NO_RESOURCE = 'no DB resource connected (select a connection in the node panel)';
  const on = { resourceId: 'r' };
  it.each([
    ['a source without resource', mk('d', 'source_db', { table: 't' }), pool_of(), [NO_RESOURCE]],
    ['a source on a resource of another kind', mk('d', 'source_db', { table: 't' }, on), with_db('http'), [NO_RESOURCE]],
    ['a source as dropped', mk('d', 'source_db', { query: 'SELECT * FROM ', table: '' }, on), with_db(), ['specify a table or an SQL query']],
    ['a source with a query', mk('d', 'source_db', { query: 'SELECT 1', table: '' }, on), with_db(), []],
    ['a sink without table', mk('d', 'sink_db', { table: ' ' }, on), with_db(), ["required field 'table' missing or empty"]],
    ['a custom-SQL sink without table', mk('d', 'sink_db', { customQueryMode: 'custom_sql', customSql: 'SELECT {id}' }, on), with_db(), []],
    ['a custom-SQL sink without statement', mk('d', 'sink_db', { customQueryMode: 'stored_proc', table: 't' }, on), with_db(), ['custom SQL is empty: write the statement in the Query tab']],
    ['a sink with unreadable columns', mk('d', 'sink_db', { table: 't', sinkColumns: '{"unreadable' }, on), with_db(), ["setting 'sinkColumns' cannot be read"]],
    ['a sink with a column without name', mk('d', 'sink_db', { table: 't', sinkColumns: '[{"dbType":"int"}]' }, on), with_db(), ["setting 'sinkColumns' cannot be read"]],
    ['a sink ready to run', mk('d', 'sink_db', { table: 't', sinkColumns: '[{"dbColumn":"id"}]' }, on), with_db(), []],
  ])('%s: Validation errs with the refusal of its start', (_name, node, pool, messages) => {
    const nodes = node.data.type === 'sink_db' ? [src('a'), node] : [node, sink('z')];
    const edges = node.data.type === 'sink_db' ? [ed('a', 'd')] : [ed('d', 'z')];
    const got = run(nodes, edges, pool).filter((i) => i.nodeId === 'd' && DB_CODES.includes(i.code));
    // A required setting's issue names its node before the start's cause.
    expect(got.map((i) => [i.severity, i.message.replace(/^"d": /, '')])).toEqual(messages.map((m) => ['error', m]));
  });

  it('names a missing resource once, also for a member of a lane transaction', () => {
    const pool = pool_of(['L1']);
    pool.lanes[0].transactions = [{ id: 'tx1', name: 'T', mode: 'native' }];
    const got = run([src('a'), mk('d', 'sink_db', { table: 't', transactionId: 'tx1' })], [ed('a', 'd')], pool)
      .filter((i) => i.nodeId === 'd' && i.severity === 'error').map((i) => `${i.code}: ${i.message}`);
    expect(got).toEqual([`DB_NO_RESOURCE: "d": ${NO_RESOURCE}`]);
  });
});

describe('the validation key and the environments', () => {
  it('changes when a profile names another variable, not when a value changes', () => {
    const parts = { nodes: [], edges: [], pool: pool_of() };
    const changed = key_tracker({ ...parts, environments: { active: '', profiles: { prod: { A: '1' } }, profileRefs: {} } });
    expect(changed({ ...parts, environments: { active: '', profiles: { prod: { A: '2' } }, profileRefs: {} } })).toBe(false);
    expect(changed({ ...parts, environments: { active: 'prod', profiles: { prod: { A: '2', B: '' } }, profileRefs: {} } })).toBe(true);
  });
});
