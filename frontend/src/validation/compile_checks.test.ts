// Live validation speaks where the plan compiler refuses: an error on the node with the compiler's
// own text, plan-level errors for the plan's refusals, and no second issue where a rule already says
// it. Checks after an edit see the edit (the per-node results kept follow the node and the pool).
import { describe, expect, it } from 'vitest';
import { compile_plan } from '../compiler/plan';
import type { CanvasEdge, CanvasNode, Pool } from '../project/model';
import { COMPILE_REFUSED } from './compile_checks';
import { validate_project } from './driver';
import { ed, mk, pool_of, schema } from './testing';

const src = (id = 'src') => mk(id, 'source_file', { path: '/tmp/in.csv', outputSchema: schema('id', 'name', 'amount') });
const sink = (id = 'out') => mk(id, 'sink_file', { path: '/tmp/out.csv' });
const refusal = (nodes: CanvasNode[], edges: CanvasEdge[], pool: Pool) => {
  try {
    compile_plan(nodes, edges, pool, 'run_v');
    return null;
  } catch (e) {
    return (e as Error).message;
  }
};
const errors = (nodes: CanvasNode[], edges: CanvasEdge[], pool: Pool = pool_of()) =>
  validate_project(nodes, edges, pool).issues.filter((i) => i.severity === 'error').map((i) => ({ node: i.nodeId ?? '-', code: i.code, message: i.message }));
const refused = (list: ReturnType<typeof errors>) => list.filter((i) => i.code === COMPILE_REFUSED);
const one = (type: string, props: Record<string, string> = {}, config: Record<string, unknown> = {}) => mk('n', type, props, config);

describe('the compiler\'s refusals in live validation', () => {
  it.each([
    ['a Window without a function', one('window')],
    ['a streak without its condition', one('window', { windows: '[{"fn":"streak","outputField":"s"}]' })],
    ['a Transform field with a KXEL arity error', one('transform', { transformFields: JSON.stringify([{ output: 'u', presetId: 'expr', expression: 'upper(name, 1, 2)', enabled: true }]) })],
    ['a Transform field with an unknown function', one('transform', { transformFields: JSON.stringify([{ output: 'u', presetId: 'expr', expression: 'shout(name)', enabled: true }]) })],
    ['an empty custom join condition', one('join', { join_type: 'custom' })],
    ['a custom join condition without sides', one('join', { join_type: 'custom', customCondition: 'amount > 0' })],
    ['an Aggregate without functions', one('aggregate', { aggFunctions: '[]' })],
    ['an Aggregate HAVING that does not parse', one('aggregate', { aggFunctions: '[{"fn":"count"}]', having: 'count_all >' })],
    ['a Pivot without its fields', one('pivot')],
    ['a Data Quality custom rule without expression', one('data_quality', { dqConfig: JSON.stringify({ rules: [{ id: 'r1', checkType: 'custom' }] }) })],
    ['a Data Quality custom rule with a KXEL error', one('data_quality', { dqConfig: JSON.stringify({ rules: [{ id: 'r1', checkType: 'custom', expression: 'upper(name, 1, 2)' }] }) })],
    ['a Data Quality pattern rule with an invalid regex', one('data_quality', { dqConfig: JSON.stringify({ rules: [{ id: 'r1', field: 'name', checkType: 'pattern', pattern: '([a-' }] }) })],
    ['an Aggregate function filter that does not parse', one('aggregate', { aggFunctions: '[{"fn":"count","filter":"amount >"}]' })],
    ['an Unpivot without columns', one('pivot', { pivotMode: 'unpivot' })],
    ['a Window value if null that is not of its field\'s type', one('window', { outputSchema: JSON.stringify([{ id: 'f', name: 'amount', type: 'integer' }]), windows: '[{"fn":"lag","field":"amount","outputField":"p","nullDefault":"none"}]' })],
    ['unreadable JSON settings', one('union', { unionMapping: '{not json' })],
    ['a JSON Serializer tree expression', one('json_serializer', { _treeNodes: JSON.stringify([{ key: 'a', expr: 'amount +' }]) })],
    ['a TMap without main input', one('tmap', {}, { tmap: { inputs: [], outputs: [] } })],
    ['a Transform field computing with a text field', one('transform', { transformFields: JSON.stringify([{ output: 'gross', expression: 'amount * 1.22' }]) })],
    ['a Filter code condition computing with a text field', one('filter', {}, { filter: { conditions: [{ id: 'c', label: 'big', mode: 'code', code: 'amount * 1.22 > 100' }] } })],
  ])('%s: an error on the node with the compiler\'s text', (_name, node) => {
    const nodes = [src(), node, sink()];
    const edges = [ed('src', 'n'), ed('n', 'out')];
    const text = refusal(nodes, edges, pool_of());
    expect(text).not.toBeNull();
    expect(refused(errors(nodes, edges))).toEqual([{ node: 'n', code: COMPILE_REFUSED, message: text }]);
  });

  it('gives no compiler issue to nodes the plan compiles, nor to a disabled node the run leaves out', () => {
    const good = [src(), one('aggregate', { aggFunctions: '[{"fn":"count"}]' }), sink()];
    const edges = [ed('src', 'n'), ed('n', 'out')];
    expect(refusal(good, edges, pool_of())).toBeNull();
    expect(refused(errors(good, edges))).toEqual([]);
    const off = [src(), one('window', {}, { enabled: 'false' }), sink()];
    expect(refusal(off, edges, pool_of())).toBeNull();
    expect(refused(errors(off, edges))).toEqual([]);
  });

  it('gives the plan\'s refusals as plan-level errors with the compiler\'s text', () => {
    const nodes = [src(), sink()];
    const edges = [ed('src', 'out')];
    const cases: Pool[] = [
      pool_of(['L1'], { userFunctions: ['function f(x) { return x + }'] }),
      pool_of(['L1'], { decodeTables: [{ name: 't', entries: [['a', '1'], ['a', '2']] }] as never }),
      pool_of(['L1'], { variables: [{ id: 'v', name: 'host', type: 'string', value: 'a', scope: 'pool', configurable: {} }] }),
    ];
    cases[2].lanes[0].variables = [{ id: 'w', name: 'host', type: 'string', value: 'b', scope: 'lane' }];
    for (const pool of cases) {
      expect(refused(errors(nodes, edges, pool))).toEqual([{ node: '-', code: COMPILE_REFUSED, message: refusal(nodes, edges, pool) }]);
    }
  });

  it('leaves the refusals of code conditions, scripts and bridges to their own rules', () => {
    const filter = mk('f', 'filter', {}, { filter: { conditions: [{ id: 'c', label: 'big', mode: 'code', code: 'amount >' }] } });
    const db = mk('db', 'source_db', { table: 't' });
    const cases: [CanvasNode[], CanvasEdge[], string[]][] = [
      // The filter is also pushed into the DB source: the refusal is the filter's, said once.
      [[db, filter, sink()], [ed('db', 'f'), ed('f', 'out', 'c')], ['FILTER_CODE_INVALID@f']],
      [[src(), mk('s', 'script', { code: 'x = = 1' }), sink()], [ed('src', 's'), ed('s', 'out')], ['SCRIPT_PARSE_ERROR@s']],
      [[src(), mk('bo', 'bridge_out', { channelId: '' })], [ed('src', 'bo')], ['BRIDGE_NO_CHANNEL@bo']],
    ];
    for (const [nodes, edges, stated] of cases) {
      expect(refusal(nodes, edges, pool_of())).not.toBeNull();
      const list = errors(nodes, edges);
      expect(refused(list)).toEqual([]);
      for (const s of stated) expect(list.map((i) => `${i.code}@${i.node}`)).toContain(s);
    }
  });

  it('says what the rules do not: a Bridge Out whose only Bridge In is disabled', () => {
    const nodes = [src(), mk('bo', 'bridge_out', { channelId: 'k', channelName: 'orders' }), mk('bi', 'bridge_in', { channelId: 'k' }, { enabled: 'false' }, 'L2'), mk('z', 'sink_file', { path: '/tmp/z' }, {}, 'L2')];
    const edges = [ed('src', 'bo'), ed('bi', 'z')];
    expect(refused(errors(nodes, edges))).toEqual([{ node: 'bo', code: COMPILE_REFUSED, message: refusal(nodes, edges, pool_of()) }]);
  });

  it('follows the types of the fields the node receives', () => {
    const edges = [ed('src', 'n'), ed('n', 'out')];
    const t = one('transform', { transformFields: JSON.stringify([{ output: 'gross', expression: 'amount * 1.22' }]) });
    const typed = (type: string) => mk('src', 'source_file', { path: '/tmp/in.csv', outputSchema: JSON.stringify([{ id: 'f', name: 'amount', type, physicalName: 'amount' }]) });
    const text = typed('string');
    const pool = pool_of(['L1']);
    expect(refused(errors([text, t, sink()], edges, pool)).map((i) => i.message)).toEqual([refusal([text, t, sink()], edges, pool)]);
    expect(refused(errors([typed('decimal'), t, sink()], edges, pool))).toEqual([]);
    expect(refused(errors([text, t, sink()], edges, pool))).toHaveLength(1);
  });

  it('follows edits of the node and of the user functions', () => {
    const edges = [ed('src', 'n'), ed('n', 'out')];
    const fields = (expression: string) => JSON.stringify([{ output: 'u', presetId: 'expr', expression, enabled: true }]);
    const t = one('transform', { transformFields: fields('shout(name)') });
    const pool = pool_of(['L1']);
    expect(refused(errors([src(), t, sink()], edges, pool))).toHaveLength(1);
    const withFn = { ...pool, userFunctions: ['function shout(x) { return upper(x) }'] };
    expect(refused(errors([src(), t, sink()], edges, withFn))).toEqual([]);
    const edited = { ...t, data: { ...t.data, props: { transformFields: fields('upper(name, 1)') } } };
    expect(refused(errors([src(), edited, sink()], edges, withFn)).map((i) => i.node)).toEqual(['n']);
  });
});
