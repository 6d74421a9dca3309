import { describe, expect, it } from 'vitest';
import { compile_plan, lane_run_variables, plan_json, type Plan } from './plan';
import { ed, mk, pool_of, schema } from '../../tests/support/canvas_graphs';
import type { CanvasEdge, CanvasNode, Pool } from '../model/model';

const err = (nodes: CanvasNode[], edges: CanvasEdge[], pool: Pool = pool_of(), opts = {}) => {
  try {
    compile_plan(nodes, edges, pool, 'run_1', opts);
    return 'compiled';
  } catch (e) {
    return (e as Error).message;
  }
};
type Obj = Record<string, any>;
const lane = (plan: Plan, i = 0) => plan.lanes[i] as Obj;
const spec = (plan: Plan, id: string) => plan.lanes.flatMap((l: Obj) => l.nodes).find((n: Obj) => n.node_id === id)!.spec as Obj;

const src = (id: string, lane = 'L1') => mk(id, 'source_file', { outputSchema: schema('a') }, {}, lane);
const sink = (id: string, lane = 'L1') => mk(id, 'sink_file', { path: '/tmp/x' }, {}, lane);

describe('compile_plan', () => {
  it('reports the first problem in step order with the exact texts', () => {
    const withFns = pool_of(['L1', 'L2'], { userFunctions: ['function f(x) { return x + }'] });
    const withTables = pool_of(['L1', 'L2'], { decodeTables: [{ name: 't', entries: [['a', '1'], ['a', '2']] }] as never });
    const cases: [string, CanvasNode[], CanvasEdge[], Pool | undefined, string][] = [
      ['placeholder', [mk('p', 'incompatible', {}, {}), mk('q', 'incompatible', {}, {})], [], undefined,
        '2 nodes are not supported by this version of Kestrel Studio — replace or remove them:\n  • "p" (unknown type)\n  • "q" (unknown type)'],
      ['user functions first', [mk('bo', 'bridge_out', { channelId: '' })], [], withFns, 'User functions — 1 error(s):\n  • '],
      ['decode tables', [], [], withTables, 'Decode tables — 1 error(s):\n  • t: '],
      ['bridge no key', [mk('bo', 'bridge_out', { channelId: '' })], [], undefined, 'Bridge Out "bo": channel without a code — open its panel to recreate it'],
      ['bridge no partner', [mk('bo', 'bridge_out', { channelId: 'k', channelName: 'orders' })], [], undefined, 'Bridge "orders" (lane "Lane L1"): no Bridge In is linked to it — link one from its panel'],
      ['two bridge ins', [mk('bo', 'bridge_out', { channelId: 'k', channelName: 'orders' }), mk('b1', 'bridge_in', { channelId: 'k' }, {}, 'L2'), mk('b2', 'bridge_in', { channelId: 'k' }, {}, 'L3')], [], undefined,
        'Bridge "orders": 2 Bridge In nodes share this channel — the engine feeds only one'],
      ['two bridge outs', [mk('o1', 'bridge_out', { channelId: 'k' }), mk('o2', 'bridge_out', { channelId: 'k' }, {}, 'L3'), mk('b1', 'bridge_in', { channelId: 'k' }, {}, 'L2')], [], undefined,
        'Bridge "k": 2 Bridge Out nodes share this channel — the engine feeds only one'],
      ['bridge in alone', [mk('bi', 'bridge_in', { channelId: '' }, {}, 'L2')], [], undefined, 'Bridge In "bi" (lane "Lane L2"): not linked to any Bridge Out — choose one in its panel'],
      ['filter empty', [src('a'), mk('f', 'filter', {}, { filter: { conditions: [{ id: 'c', label: 'big', mode: 'code', code: '' }] } })], [ed('a', 'f')], undefined, 'Filter "f", condition "big": the KXEL expression is empty'],
      ['filter bad', [src('a'), mk('f', 'filter', {}, { filter: { conditions: [{ id: 'c', label: 'big', mode: 'code', code: 'a >' }] } })], [ed('a', 'f')], undefined,
        'Filter "f", condition "big": not a valid KXEL expression (the old JavaScript code mode is no longer supported)\n'],
      ['join empty', [mk('j', 'join', { join_type: 'custom' })], [], undefined, 'Join "j": the custom join condition is empty'],
      ['join bare', [mk('j', 'join', { join_type: 'custom', customCondition: 'amount > 0' })], [], undefined, 'Join "j": in the custom condition every field needs its side — left.field or right.field'],
      ['tmap', [mk('t', 'tmap', {}, { tmap: { inputs: [], outputs: [] } })], [], undefined, 'TMap "t": TMap: no main input found'],
      ['transform', [mk('t', 'transform', { transformFields: '{' })], [], undefined, 'Transform "t": unreadable fields configuration'],
      ['transform rows', [mk('t', 'transform', { transformFields: JSON.stringify([{ output: '', enabled: true }, { output: 'x', presetId: 'expr', expression: '', enabled: true }]) })], [], undefined,
        'Transform "t" — 2 error(s):\n  • field "(unnamed)": missing output field name\n  • field "x": empty expression'],
      ['script', [mk('s', 'script', { code: 'x = = 1' })], [], undefined, 'Script "s":\n  • line 1: '],
      ['union', [mk('u', 'union', { unionMapping: 'nope' })], [], undefined, 'Union "u": unreadable field mapping'],
      ['explode mapping', [mk('x', 'explode', { explodeMapping: '{}' })], [], undefined, 'Explode "x": unreadable field mapping'],
      ['explode mapping entry', [mk('x', 'explode', { explodeMapping: '[{"sourceField":"a","include":"yes"}]' })], [], undefined, 'Explode "x": unreadable field mapping'],
      ['filter template param', [src('a'), mk('f', 'filter', {}, { filter: { conditions: [{ id: 'c', label: 'big', mode: 'template', templateId: 'num_greater', templateParams: { field: 'a', threshold: '' } }] } })], [ed('a', 'f')], undefined,
        'Filter "f", condition "big": the parameter "Threshold" of the template "Greater than" is empty'],
      ['pivot', [mk('p', 'pivot', {})], [], undefined, 'Pivot "p": pivot field and value field are required.'],
      ['unpivot', [mk('p', 'pivot', { pivotMode: 'unpivot' })], [], undefined, 'Pivot "p": select at least one column to rotate (unpivot).'],
      ['pivot mode', [mk('p', 'pivot', { pivotMode: 'Unpivot' })], [], undefined, "Pivot \"p\": unknown mode 'Unpivot'"],
      ['dq regex', [mk('d', 'data_quality', { dqConfig: JSON.stringify({ rules: [{ id: 'r1', checkType: 'pattern', pattern: '([a-' }] }) })], [], undefined, 'Data Quality "d", rule "r1": invalid regex \'([a-\': '],
      ['dq', [mk('d', 'data_quality', { dqConfig: '[' })], [], undefined, 'Data Quality "d": unreadable configuration'],
      ['dq custom', [mk('d', 'data_quality', { dqConfig: JSON.stringify({ rules: [{ id: 'r1', checkType: 'custom' }] }) })], [], undefined, 'Data Quality "d", rule "r1": the \'custom\' check requires an expression.'],
      ['aggregate none', [mk('g', 'aggregate', { aggFunctions: '[]' })], [], undefined, 'Aggregate "g": no aggregation function. Open the Mapping tab and add at least one.'],
      ['aggregate having', [mk('g', 'aggregate', { aggFunctions: '[{"fn":"count"}]', having: 'count_all >' })], [], undefined, 'Aggregate "g", the HAVING clause:\n'],
      ['window', [mk('w', 'window', { windows: '[{"fn":"streak","outputField":"s"}]' })], [], undefined, 'Window "w", field "s": the streak function needs a condition (e.g. amount > 0)'],
    ];
    for (const [name, nodes, edges, pool, text] of cases) {
      const got = err(nodes, edges, pool);
      if (text.endsWith('\n') || text.endsWith('• ') || text.endsWith(': ')) expect(got.startsWith(text), `${name}: ${got}`).toBe(true);
      else expect(got, name).toBe(text);
    }
    const pool = pool_of(['L1'], { variables: [{ id: 'v', name: 'host', type: 'string', value: 'a', scope: 'pool', configurable: {} }] });
    pool.lanes[0].variables = [{ id: 'w', name: 'host', type: 'string', value: 'b', scope: 'lane' }];
    expect(err([], [], pool)).toBe('Lane "Lane L1": the lane variable "host" hides the shared variable configurable at run time. Rename one of the two.');
  });

  it('compiles transform rows without "enabled" as enabled, as the panel shows them', () => {
    const rows = [{ output: 'a', source: 'a' }, { output: 'b', source: 'b', enabled: true }, { output: 'c', source: 'c', enabled: false }];
    const plan = compile_plan([mk('s', 'source_file', { outputSchema: schema('a', 'b', 'c') }), mk('t', 'transform', { transformFields: JSON.stringify(rows) }), sink('z')], [ed('s', 't'), ed('t', 'z')], pool_of(), 'r');
    expect(spec(plan, 't').config.fields.map((f: Obj) => f.name)).toEqual(['a', 'b']);
  });

  it('compiles a stored row with an expression and no transformation as an expression row', () => {
    const rows = [{ output: 'gross', expression: 'amount * 1.22', type: 'decimal' }, { output: 'amount', source: 'amount' }];
    const plan = compile_plan([mk('s', 'source_file', { outputSchema: JSON.stringify([{ id: 'f', name: 'amount', type: 'decimal', physicalName: 'amount' }]) }), mk('t', 'transform', { transformFields: JSON.stringify(rows) }), sink('z')], [ed('s', 't'), ed('t', 'z')], pool_of(), 'r');
    const fields = spec(plan, 't').config.fields;
    expect(fields.map((f: Obj) => [f.name, f.expr.kind])).toEqual([['gross', 'BinaryOp'], ['amount', 'DirectFieldRef']]);
  });

  it.each([['string', 'refused'], ['decimal', 'compiled'], ['any', 'compiled']])('arithmetic on an incoming field typed %s is %s, naming the field', (type, outcome) => {
    const source = mk('s', 'source_file', { outputSchema: JSON.stringify([{ id: 'f', name: 'amount', type, physicalName: 'amount' }]) });
    const refusal = '"amount" is a string: "*" gives null with it on every row — convert it with to_float(amount), or give the field a number type\n  amount * 1.22\n  ^';
    const cases: [CanvasNode, string][] = [
      [mk('t', 'transform', { transformFields: JSON.stringify([{ output: 'gross', expression: 'amount * 1.22' }]) }), `Transform "t" — 1 error(s):\n  • field "gross": field ${refusal}`],
      [mk('t', 'filter', {}, { filter: { conditions: [{ id: 'c', label: 'big', mode: 'code', code: 'amount * 1.22 > 100' }] } }), `Filter "t", condition "big":\nfield ${refusal.replace('amount * 1.22', 'amount * 1.22 > 100')}`],
      [mk('t', 'window', { windows: JSON.stringify([{ fn: 'streak', outputField: 's', expr: 'amount * 1.22 > 0' }]) }), `Window "t", condition of "s":\nfield ${refusal.replace('amount * 1.22', 'amount * 1.22 > 0')}`],
      [mk('t', 'aggregate', { aggFunctions: JSON.stringify([{ fn: 'count', alias: 'n', filter: 'amount * 1.22 > 0' }]) }), `Aggregate "t", the filter of "n":\nfield ${refusal.replace('amount * 1.22', 'amount * 1.22 > 0')}`],
    ];
    for (const [node, message] of cases) expect(err([source, node, sink('z')], [ed('s', 't'), ed('t', 'z')]), node.data.type).toBe(outcome === 'refused' ? message : 'compiled');
  });

  it('gives a DB Sink that creates its table without a mapping the incoming fields as the table\'s columns', () => {
    const source = mk('s', 'source_file', { outputSchema: JSON.stringify([{ id: 'a', name: 'order_id', type: 'integer' }, { id: 'b', name: 'total', type: 'decimal' }, { id: 'c', name: 'note', type: 'string' }]) });
    const columns = (props: Obj, dialect = 'postgresql') => {
      const pool = pool_of();
      pool.lanes[0].resources = [{ id: 'r', kind: 'db', label: 'DB', config: { dialect }, actions: [], status: 'ok' }];
      const plan = compile_plan([source, mk('d', 'sink_db', { table: 'orders', ...props }, { resourceId: 'r' })], [ed('s', 'd')], pool, 'r');
      return spec(plan, 'd').config.create_columns;
    };
    expect(columns({ createIfNotExists: 'true' })).toEqual([{ column: 'order_id', type: 'int8' }, { column: 'total', type: 'numeric' }, { column: 'note', type: 'text' }]);
    expect(columns({ dropAndCreate: 'true' }, 'mysql')).toEqual([{ column: 'order_id', type: 'bigint' }, { column: 'total', type: 'decimal(18,4)' }, { column: 'note', type: 'varchar(255)' }]);
    expect(columns({ createIfNotExists: 'true' }, 'sqlite').map((c: Obj) => c.type)).toEqual(['INTEGER', 'REAL', 'TEXT']);
    expect(columns({ createIfNotExists: 'true', sinkColumns: JSON.stringify([{ dbColumn: 'order_id', dbType: 'int4' }]) })).toBeUndefined();
    expect(columns({ createIfNotExists: 'true', sinkColumns: JSON.stringify([{ dbColumn: 'order_id', dbType: 'int4', enabled: false }]) })).toHaveLength(3);
    expect(columns({})).toBeUndefined();
  });

  it('compiles an older transform row\'s transformation, kept under "transform", as the panel shows it', () => {
    const rows = [{ output: 'u', source: 'name', transform: 'str_upper' }];
    const plan = compile_plan([mk('s', 'source_file', { outputSchema: schema('name') }), mk('t', 'transform', { transformFields: JSON.stringify(rows) }), sink('z')], [ed('s', 't'), ed('t', 'z')], pool_of(), 'r');
    expect(JSON.stringify(spec(plan, 't').config.fields[0].expr)).toContain('"upper"');
  });

  it.each([
    // kind, props, props the plan carries (the others are compiled into the engine settings)
    ['transform', { transformFields: JSON.stringify([{ output: 'a', source: 'a' }]), unmappedFields: 'passthrough', outputSchema: '[]' }, ['outputSchema']],
    ['transform', { unmappedFields: 'passthrough' }, []],
    ['union', { unionMode: 'mix', addSourceField: 'true', sourceFieldName: 'src', missingField: 'omit', zipMismatch: 'error', unionMapping: '[]', unionOverrides: '{}' }, []],
    ['join', { join_type: 'custom', customCondition: 'left.a == right.a', rightPrefix: 'x_' }, ['join_type', 'rightPrefix']],
    ['join', { join_type: 'inner', customCondition: 'left.a == right.a', leftKey: 'a' }, ['join_type', 'leftKey']],
  ])('a %s with %j carries in its props %j', (type, props, kept) => {
    const plan = compile_plan([src('s'), mk('n', type, props), sink('z')], [ed('s', 'n'), ed('n', 'z')], pool_of(), 'r');
    expect(Object.keys(spec(plan, 'n').props).sort()).toEqual(kept);
  });

  it('sends a union the columns and flow labels its panel shows, the added handles in their order', () => {
    const a = mk('a', 'source_file', { outputSchema: schema('id', 'name') });
    const b = mk('b', 'source_file', { outputSchema: schema('id', 'city') });
    const inputs = [{ id: 'union_input_2', label: 'flusso_2' }];
    const u = (props: Record<string, string>) => mk('u', 'union', props, { unionInputs: inputs });
    const edges = [ed('a', 'u', 'output', 'input_main'), ed('b', 'u', 'output', 'union_input_2'), ed('u', 'z')];
    const plan = compile_plan([a, b, u({ missingField: 'error', unionOverrides: '{"union_input_2::city":"town"}' }), sink('z')], edges, pool_of(), 'r');
    const c = spec(plan, 'u').config;
    expect(c.fields).toEqual([
      { name: 'id', type: 'string', from: { input_main: 'id', union_input_2: 'id' } },
      { name: 'name', type: 'string', from: { input_main: 'name' } },
      { name: 'town', type: 'string', from: { union_input_2: 'city' } },
    ]);
    expect(c.handle_labels).toEqual({ input_main: 'flow 1', union_input_2: 'flusso_2' });
    expect(c.missing_field).toBe('error');
    expect('union_inputs' in c).toBe(false);
    expect(lane(plan).nodes.find((n: Obj) => n.node_id === 'u').config).toEqual({ union_inputs: inputs });
    // A stored mapping serves only where the flows' fields are not known.
    const stored = JSON.stringify([{ name: 'x', from: { input_main: 'x' } }]);
    const blind = compile_plan([mk('a', 'source_file'), u({ unionMapping: stored }), sink('z')], [edges[0], edges[2]], pool_of(), 'r');
    expect(spec(blind, 'u').config.fields).toEqual([{ name: 'x', from: { input_main: 'x' } }]);
    expect(spec(compile_plan([a, b, u({ unionMapping: stored }), sink('z')], edges, pool_of(), 'r'), 'u').config.fields.map((f: Obj) => f.name)).toEqual(['id', 'name', 'city']);
  });

  it('bypasses a disabled node along its data outputs only, dropping reject and catch edges', () => {
    const nodes = [src('a'), mk('f', 'sink_db', {}, { enabled: 'false', advanced: { onError: 'catch' } }), sink('z'), sink('r'), mk('eh', 'error_handler')];
    const edges = [ed('a', 'f', 'output', 'input', 'e0'), ed('f', 'z', 'output', 'input', 'e1'), ed('f', 'r', 'reject', 'input', 'e2'), ed('f', 'eh', 'catch', 'catch', 'e3')];
    const plan = compile_plan(nodes, edges, pool_of(), 'r');
    expect(lane(plan).nodes.map((n: Obj) => n.node_id)).toEqual(['a', 'r', 'eh', 'z']);
    expect(lane(plan).edges).toEqual([{ edge_id: 'e1__bypass_f', source_node: 'a', target_node: 'z', source_handle: 'output', target_handle: 'input' }]);
    const two = compile_plan([src('a'), src('b'), mk('u', 'union', {}, { enabled: 'false' }), sink('z')], [ed('a', 'u'), ed('b', 'u', 'output', 'x'), ed('u', 'z')], pool_of(), 'r');
    expect(spec(two, 'u').config.enabled).toBe('false');
  });

  it('orders lane nodes by Kahn over the edge list', () => {
    const nodes = ['A', 'B', 'C', 'D'].map((id) => mk(id, 'log'));
    const order = (edges: CanvasEdge[]) => lane(compile_plan(nodes, edges, pool_of(), 'r')).nodes.map((n: Obj) => n.node_id).join('');
    expect(order([ed('A', 'B'), ed('A', 'C'), ed('B', 'D'), ed('C', 'D')])).toBe('ABCD');
    expect(order([ed('A', 'C'), ed('A', 'B'), ed('B', 'D'), ed('C', 'D')])).toBe('ACBD');
  });

  it('adds the per-type keys', () => {
    const pool = pool_of(['L1', 'L2'], { variables: [
      { id: '1', name: 'host', type: 'string', value: 'db1', scope: 'pool' },
      { id: '2', name: 'port', type: 'string', value: '5432', scope: 'pool', configurable: {} },
      { id: '3', name: 'empty', type: 'string', value: 'dflt', scope: 'pool' },
      { id: '4', name: 'pw', type: 'secret', value: '', scope: 'pool' },
    ] });
    pool.lanes[0].resources = [{ id: 'r', kind: 'db', label: 'pg', config: { url: 'jdbc:${host}:${ port }', other: '${empty}/${pw}/${nope}', nested: { a: '${host}' } }, actions: [], status: 'ok' }];
    pool.lanes[0].variables = [
      { id: 'c1', name: 'seq', type: 'counter', value: ' 10 ', counterStep: '2.7', counterReset: 'session', scope: 'lane' },
      { id: 'c2', name: 'n2', type: 'counter', value: '', counterStep: 'x', scope: 'lane' },
      { id: 's', name: 'code', type: 'string', value: '00123', scope: 'lane' },
    ];
    const env = { active: 'prod', profiles: { prod: { host: 'db2', empty: '' } }, profileRefs: {} };
    const filter = mk('f', 'filter', {}, { displayName: 'Big', filter: { conditions: [{ id: 'c', label: 'c', mode: 'visual', clauses: [] }] } });
    const nodes = [
      mk('d', 'source_db', { query: 'SELECT * FROM t WHERE a = ${ a } AND b = ${b} OR a = ${a} AND ${1a}' }, { resourceId: 'r' }),
      filter, sink('z'),
      mk('bo', 'bridge_out', { channelId: 'k' }), mk('bi', 'bridge_in', { channelId: 'k', waitTimeoutSec: '12.5', delivery: '' , syncMode: 'gate' }, {}, 'L2'), sink('z2', 'L2'),
    ];
    const edges = [ed('d', 'f'), ed('f', 'z', 'c'), ed('bi', 'z2')];
    const plan = compile_plan(nodes, edges, pool, 'run_9', { environments: env });
    const d = spec(plan, 'd');
    expect(d.config.queryCompiled).toEqual({ sql: 'SELECT * FROM t WHERE a = ? AND b = ? OR a = ? AND ${1a}', binds: ['a', 'b', 'a'] });
    expect(d.config.pushdown).toEqual({ filter: 'Big', conditions: [{ id: 'c', label: 'c', mode: 'visual', clauses: [] }], null_behavior: 'exclude', case_sensitive: true });
    expect(d.resource).toEqual({ url: 'jdbc:db2:5432', other: 'dflt/${pw}/${nope}', nested: { a: '${host}' } });
    expect(d.resourceId).toBe('r');
    expect(spec(compile_plan(nodes, edges, pool, 'x', { environments: env, forArtifact: true }), 'd').resource.url).toBe('jdbc:db2:${ port }');
    expect(lane(plan).counters).toEqual([{ name: 'seq', step: 2, reset: 'session' }, { name: 'n2', step: 1, reset: 'run' }]);
    expect(lane(plan).variables).toEqual({ host: 'db2', port: '5432', empty: 'dflt', pw: '', seq: '10', code: '00123' });
    expect(plan_json(plan)).toContain('"code":"00123"');
    // The previews get the variables the run gives each lane.
    expect(pool.lanes.map((l) => lane_run_variables(pool, l.id, env))).toEqual(plan.lanes.map((l: Obj) => l.variables));
    expect(plan.bridges).toEqual([{ bridge_id: 'k', source_lane: 'L1', source_node: 'bo', target_lane: 'L2', target_node: 'bi' }]);
    const bi = lane(plan, 1).nodes.find((n: Obj) => n.node_id === 'bi');
    expect(bi.config).toEqual({ bridge_id: 'k', all_at_once: true, timeout_sec: 12 });
    expect('counters' in lane(plan, 1)).toBe(false);
  });

  it.each([
    ['SELECT * FROM ', 'orders', ''],
    ['select *  from;', 'orders', ''],
    ['SELECT * FROM ', '', ''],
    ['SELECT * FROM orders', 'other', 'SELECT * FROM orders'],
  ])('a DB source with query %j and table %j reads query %j', (query, table, expected) => {
    const plan = compile_plan([mk('d', 'source_db', { query, table }), sink('z')], [ed('d', 'z')], pool_of(), 'r');
    expect(spec(plan, 'd').props.query).toBe(expected);
  });

  it('detects filter pushdown only when all six conditions hold', () => {
    const f = (conds: unknown[] = [{ id: 'c', mode: 'visual' }]) => mk('f', 'filter', {}, { filter: { conditions: conds } });
    const base = () => ({ nodes: [mk('d', 'source_db', {}), f(), sink('z'), sink('y'), src('o')], edges: [ed('d', 'f'), ed('f', 'z', 'c')] });
    const has = (nodes: CanvasNode[], edges: CanvasEdge[]) => 'pushdown' in spec(compile_plan(nodes, edges, pool_of(), 'r'), 'd').config;
    const b = base();
    expect(has(b.nodes, b.edges)).toBe(true);
    expect(has(b.nodes, [...b.edges, ed('d', 'y', 'catch')])).toBe(true);
    expect(has([{ ...b.nodes[0], data: { ...b.nodes[0].data, props: { pushdown: 'off' } } }, ...b.nodes.slice(1)], b.edges)).toBe(false);
    expect(has(b.nodes, [...b.edges, ed('d', 'y')])).toBe(false);
    expect(has(b.nodes.map((n) => (n.id === 'f' ? mk('f', 'log') : n)), b.edges)).toBe(false);
    expect(has(b.nodes, [...b.edges, ed('o', 'f', 'output', 'x')])).toBe(false);
    expect(has(b.nodes, [...b.edges, ed('f', 'y', 'reject')])).toBe(false);
    expect(has(b.nodes.map((n) => (n.id === 'f' ? f([]) : n)), b.edges)).toBe(false);
  });

  it('reads bridge_in delivery and timeout as specified', () => {
    const cases: [Record<string, string>, boolean, number][] = [
      [{ delivery: 'all' }, true, 0], [{ delivery: 'each', syncMode: 'gate' }, false, 0], [{ syncMode: 'gate' }, true, 0], [{}, false, 0],
      [{ waitTimeoutSec: '-5' }, false, 0], [{ waitTimeoutSec: 'x' }, false, 0], [{ waitTimeoutSec: '30' }, false, 30],
    ];
    for (const [props, all, t] of cases) {
      const plan = compile_plan([mk('bo', 'bridge_out', { channelId: 'k' }), mk('bi', 'bridge_in', { channelId: 'k', ...props }, {}, 'L2')], [], pool_of(), 'r');
      expect(lane(plan, 1).nodes[0].config, JSON.stringify(props)).toEqual({ bridge_id: 'k', all_at_once: all, timeout_sec: t });
    }
  });

  it('writes the node envelope and keeps big integer literals exact in the plan text', () => {
    const nodes = [src('a'), mk('f', 'filter', {}, { displayName: '', advanced: { timeoutSec: '7' }, filter: { conditions: [{ id: 'c', label: 'c', mode: 'code', code: 'a == 9007199254740993' }] } }), sink('z')];
    nodes[1].data.label = '';
    const plan = compile_plan(nodes, [ed('a', 'f'), ed('f', 'z', 'c')], pool_of(), 'r');
    const f = lane(plan).nodes[1];
    expect(f.label).toBe('filter');
    expect(f.spec.version).toBe(1);
    expect(f.spec.config.advanced).toEqual({ timeoutSec: '7', maxRunSec: '7' });
    expect(f.spec.config.exec_mode).toBe('parallel');
    expect(plan_json(plan)).toContain('9007199254740993');
    expect(plan_json(plan)).not.toContain('9007199254740992');
  });

  // The editors show "Applied" / "Apply field types" while the key is absent: that is what runs.
  it.each([
    [{}, {}, true, true],
    [{ applyTypes: 'false' }, { applyTypes: false }, false, false],
    [{ applyTypes: 'true' }, { applyTypes: true }, true, true],
  ])('field types with the JSON serializer props %j and the XML parser block %j', (jsonProps, xmlBlock, json, xml) => {
    const plan = compile_plan([mk('j', 'json_serializer', jsonProps), mk('x', 'xml_parser', {}, { xmlParser: { sourceField: 'doc', ...xmlBlock } })], [], pool_of(), 'r');
    expect([spec(plan, 'j').config.apply_types, spec(plan, 'x').config.applyTypes]).toEqual([json, xml]);
  });

  it('compiles serializer trees, data-quality rules, aggregate and window functions', () => {
    const tree = [{ key: 'order', expr: '', children: [{ key: 'total', expr: 'row.amount * 2', condition: '' }, { key: 'who', sourceHandle: 'cust', expr: 'cust.name' }] }];
    const ser = mk('j', 'json_serializer', { _treeNodes: JSON.stringify(tree) }, { jsonSerializer: { inputs: { cust: {} } } });
    const dq = mk('d', 'data_quality', { dqConfig: JSON.stringify({ rules: [{ id: 'r', label: 'L', field: 'a', checkType: 'custom', expression: 'a > 1', repair: 'lookup_from_materialize', repairFileKey: 'k', repairFileValue: 'v' }], weights: { accuracy: 0.5 } }) });
    const agg = mk('g', 'aggregate', { aggFunctions: JSON.stringify([{ fn: 'sum', field: 'amount', filter: 'amount > 0' }, { fn: 'count', alias: ' n ' }]), having: 'n > 1' });
    const win = mk('w', 'window', { windows: JSON.stringify([{ fn: 'lag', field: 'a', offset: 1, nullDefault: '' }, { fn: 'rank', outputField: 'r' }]) });
    const plan = compile_plan([ser, dq, agg, win], [], pool_of(), 'r');
    const j = spec(plan, 'j').config;
    expect(j.tree[0]).not.toHaveProperty('exprIr');
    expect(j.tree[0].children[0].exprIr).toMatchObject({ kind: 'BinaryOp', left: { kind: 'DirectFieldRef', field: 'amount' } });
    expect(j.tree[0].children[0]).not.toHaveProperty('conditionIr');
    expect(j.tree[0].children[1].exprIr).toEqual({ kind: 'FieldRef', input: 'cust', field: 'name' });
    expect([j.output_field, j.on_error, j.null_default, j.apply_types]).toEqual(['content', 'reject', 'null', true]);
    const d = spec(plan, 'd').config;
    expect(d.rules[0]).toMatchObject({ id: 'r', severity: 'error', enabled: true, check_type: 'custom', repair: 'lookup_from_materialize', repair_field: 'k', lookup_field: 'v', repair_separator: ' ' });
    expect(d.rules[0].expression).toMatchObject({ kind: 'BinaryOp' });
    expect([d.weights, d.thresholds, d.output_field]).toEqual([{ completeness: 0.3, conformity: 0.3, consistency: 0.2, accuracy: 0.5 }, { valid: 0.8, warning: 0.6 }, '_dq']);
    const g = spec(plan, 'g').config;
    expect(g.functions.map((f: Obj) => [f.alias, f.separator, 'filter' in f])).toEqual([['sum_amount', ', ', true], ['n', ', ', false]]);
    expect(g.having).toMatchObject({ kind: 'BinaryOp' });
    expect(spec(plan, 'w').config.windows).toEqual([{ fn: 'lag', field: 'a', output_field: 'win_lag', offset: 1, n: 3 }, { fn: 'rank', field: '', output_field: 'r', offset: 1, n: 3 }]);
    expect(err([mk('j', 'json_serializer', { _treeNodes: JSON.stringify([{ key: 'a', children: [{ key: 'b', expr: 'x +' }] }]) })], []).startsWith('JSON Serializer "j", "a/b", expression:\n')).toBe(true);
  });

  it('sends each analytics setting once: what is compiled into config leaves props', () => {
    const props = {
      aggregate: { group_by: 'region', aggFunctions: JSON.stringify([{ fn: 'count' }]), having: 'count_all > 1', outputSchema: schema('region') },
      window: { partitionBy: 'a', windows: JSON.stringify([{ fn: 'row_number', outputField: 'n' }]) },
      data_quality: { dqConfig: JSON.stringify({ rules: [] }) },
    };
    const plan = compile_plan(Object.entries(props).map(([type, p]) => mk(type, type, p)), [], pool_of(), 'r');
    expect(Object.keys(spec(plan, 'aggregate').props)).toEqual(['group_by', 'outputSchema']);
    expect(Object.keys(spec(plan, 'aggregate').config)).toEqual(expect.arrayContaining(['functions', 'having']));
    expect(Object.keys(spec(plan, 'window').props)).toEqual(['partitionBy']);
    expect(spec(plan, 'window').config.windows).toHaveLength(1);
    expect(spec(plan, 'data_quality').props).toEqual({});
    expect(spec(plan, 'data_quality').config.rules).toEqual([]);
    // A File Input's declared columns reach the engine as config.fields.
    const file = spec(compile_plan([mk('f', 'source_file', { path: 'a.csv', outputSchema: JSON.stringify([{ id: 'x', name: 'a', physicalName: 'A', type: 'integer' }]) })], [], pool_of(), 'r'), 'f');
    expect(file.props).toEqual({ path: 'a.csv' });
    expect(file.config.fields).toEqual([{ name: 'a', physical: 'A', type: 'integer', transform: '' }]);
  });

  it('decides pivot or unpivot by pivotMode and writes the defaults the pivot panel shows', () => {
    const unpivot = spec(compile_plan([mk('p', 'pivot', { pivotMode: 'unpivot', unpivotColumns: '["q1","q2"]' })], [], pool_of(), 'r'), 'p').props;
    expect(unpivot).toEqual({ pivotMode: 'unpivot', unpivotColumns: '["q1","q2"]', unpivotNullMode: 'exclude', nullValue: '0' });
    const chosen = spec(compile_plan([mk('p', 'pivot', { pivotField: 'm', valueField: 'v', nullValue: '', unpivotNullMode: 'include' })], [], pool_of(), 'r'), 'p').props;
    expect([chosen.nullValue, chosen.unpivotNullMode]).toEqual(['', 'include']);
  });

  it('refuses File Output columns the engine cannot read, with its cause', () => {
    const compile = (fileColumns: string) => () => compile_plan([mk('o', 'sink_file', { path: '/o.csv', fileColumns })], [], pool_of(), 'r');
    for (const text of ['{"unreadable', '{"a": 1}', '[1]']) expect(compile(text), text).toThrow('File Output "o": invalid field mapping: the columns are not a list of column objects');
    for (const text of ['', '[]', '[{"sourceField":"id","outputName":"ID","include":true}]']) expect(compile(text), text).not.toThrow();
  });

  it('gives a File Output without chosen columns the incoming fields the page shows, in their order', () => {
    const inputs = (sinkProps: Obj) => {
      const up = mk('u', 'source_file', { path: '/in.csv', outputSchema: schema('id', 'name', 'city') });
      return spec(compile_plan([up, mk('o', 'sink_file', { path: '/o.csv', ...sinkProps })], [ed('u', 'o')], pool_of(), 'r'), 'o').config.inputFields;
    };
    expect(inputs({})).toEqual(['id', 'name', 'city']);
    expect(inputs({ fileColumns: '[]' })).toEqual(['id', 'name', 'city']);
    expect(inputs({ fileColumns: '[{"sourceField":"id","outputName":"ID","include":true}]' })).toBeUndefined();
    expect(spec(compile_plan([mk('o', 'sink_file', { path: '/o.csv' })], [], pool_of(), 'r'), 'o').config.inputFields).toBeUndefined();
  });

  it('writes the file stability the watcher panel shows for a watcher whose panel was never opened', () => {
    const props = (p: Obj) => spec(compile_plan([mk('w', 'dir_watcher', p)], [], pool_of(), 'r'), 'w').props;
    expect(props({ mode: 'watch', directory: '/in' }).stabilityMs).toBe('500');
    expect(props({ mode: 'watch', directory: '/in', stabilityMs: '0' }).stabilityMs).toBe('0');
  });

  it('runs a data-quality rule as the panel shows it: the shown operator, dimension and check, the trimmed output field', () => {
    const compiled = (c: Obj) => spec(compile_plan([mk('d', 'data_quality', { dqConfig: JSON.stringify(c) })], [], pool_of(), 'r'), 'd').config;
    const rule = compiled({ rules: [{ id: 'r', field: 'a', checkType: 'compare_fields', compareField: 'b' }, { id: 's' }], outputField: '  ' });
    expect(rule.rules.map((r: Obj) => [r.compare_op, r.dimension, r.check_type, r.field])).toEqual([['>', 'completeness', 'compare_fields', 'a'], ['>', 'completeness', 'not_null', '']]);
    expect(rule.output_field).toBe('_dq');
    expect(compiled({ outputField: ' quality ' }).output_field).toBe('quality');
    expect(compiled({ rules: [{ id: 'r', field: 'a', checkType: 'compare_fields', compareOp: '<=' }] }).rules[0].compare_op).toBe('<=');
    // A disabled rule's pattern is not looked at, as the engine skips the rule.
    expect(compiled({ rules: [{ id: 'r', checkType: 'pattern', pattern: '(', enabled: false }] }).rules[0].pattern).toBe('(');
  });

  it('types LAG/LEAD\'s value if null like its source field', () => {
    const fields = JSON.stringify([
      { id: 'f_n', name: 'n', type: 'integer' }, { id: 'f_d', name: 'd', type: 'decimal' }, { id: 'f_b', name: 'b', type: 'boolean' }, { id: 'f_s', name: 's', type: 'string' },
    ]);
    const nullDefault = (field: string, value: string) => {
      const w = mk('w', 'window', { outputSchema: fields, windows: JSON.stringify([{ fn: 'lag', field, outputField: 'o', nullDefault: value }]) });
      try {
        return spec(compile_plan([w], [], pool_of(), 'r'), 'w').config.windows[0].null_default;
      } catch (e) {
        return (e as Error).message;
      }
    };
    const cases: [string, string, unknown][] = [
      ['n', '0', 0], ['n', ' -12 ', -12], ['n', '9007199254740993', 9007199254740993n], ['d', '2.5', 2.5], ['d', '0', 0],
      ['b', 'false', false], ['s', '0', '0'], ['unknown', '0', '0'],
      ['n', '1.5', 'Window "w", field "o": the value if null "1.5" is not a whole number, as the source field "n" (integer) holds'],
      ['d', 'none', 'Window "w", field "o": the value if null "none" is not a number, as the source field "d" (decimal) holds'],
      ['b', 'yes', 'Window "w", field "o": the value if null "yes" is not true or false, as the source field "b" (boolean) holds'],
    ];
    for (const [field, value, expected] of cases) expect(nullDefault(field, value), `${field} ${value}`).toEqual(expected);
    expect(plan_json(compile_plan([mk('w', 'window', { outputSchema: fields, windows: JSON.stringify([{ fn: 'lead', field: 'n', outputField: 'o', nullDefault: '7' }]) })], [], pool_of(), 'r'))).toContain('"null_default":7');
  });
});
