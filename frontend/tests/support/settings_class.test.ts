// The pure parts of the class test of node settings: the project it makes, what changes between
// two compilations, the values it tries, and how it reads the settings probe's answer.
import { describe, expect, it } from 'vitest';
import { setting_decl } from '../../src/catalogue/node_settings';
import {
  class_project, compile_with, key_use, merged_plan, other_value, refusal_cause, refusal_verdict, renamed_plan, rule_mode,
  same_setting_text, spec_changes, spec_of, type ProbeNode,
} from './settings_class';

const edges_of = (kind: string) => {
  const p = class_project(kind);
  const s = p.api.getState();
  const type = (id: string) => s.nodes.find((n) => n.id === id)!.data.type;
  return {
    p,
    into: s.edges.filter((e) => e.target === p.nodeId).map((e) => `${type(e.source)}>${e.targetHandle}`).sort(),
    out: s.edges.filter((e) => e.source === p.nodeId).map((e) => `${e.sourceHandle}>${type(e.target)}`).sort(),
  };
};

describe('class project', () => {
  it.each([
    ['join', ['source_file>input_left', 'source_file>input_right'], ['output>log', 'reject>log']],
    ['script', ['source_file>input'], ['output>log']],
    ['filter', ['source_file>input'], []],
    ['webhook_responder', ['source_file>input'], []],
    ['bridge_in', [], ['output>log']],
  ])('%s is fed on its data inputs and read on its outputs', (kind, into, out) => {
    const e = edges_of(kind);
    expect([e.into, e.out]).toEqual([into, out]);
  });

  it('gives a node that works through a resource one of its kind, and pairs a bridge in another lane', () => {
    const db = class_project('sink_db');
    const lane = db.api.getState().pool.lanes[0];
    expect(lane.resources.map((r) => [r.kind, r.id === db.api.getState().nodes.find((n) => n.id === db.nodeId)!.data.config.resourceId])).toEqual([['db', true]]);
    const bridge = class_project('bridge_out');
    const plan = compile_with(bridge).plan!;
    expect(plan.bridges.map((b) => b.source_node)).toEqual([bridge.nodeId]);
  });

  it('compiles with props changed and taken out, and answers the compiler refusal', () => {
    const p = class_project('join');
    const spec = spec_of(compile_with(p, { leftKey: 'id', key: undefined }).plan!, p.nodeId)!;
    expect([spec.props.leftKey, 'key' in spec.props]).toEqual(['id', false]);
    expect(compile_with(p, { join_type: 'custom' }).error).toMatch(/the custom join condition is empty/);
  });
});

describe('plan variants', () => {
  it('renames every lane, node, edge and bridge id, so that two copies of a plan run side by side', () => {
    const p = class_project('bridge_out');
    const plan = compile_with(p).plan!;
    const both = merged_plan([renamed_plan(plan, 'v0'), renamed_plan(plan, 'v1')]);
    const ids = both.lanes.flatMap((l) => (l.nodes as { node_id: string }[]).map((n) => n.node_id));
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids).toContain(`${p.nodeId}__v1`);
    const edges = both.lanes.flatMap((l) => l.edges as { source_node: string; target_node: string }[]);
    expect(edges.every((e) => ids.includes(e.source_node) && ids.includes(e.target_node))).toBe(true);
    expect(both.bridges.map((b) => String(b.bridge_id).slice(-4))).toEqual(['__v0', '__v1']);
  });

  it('names what differs between two specs of a node', () => {
    const a = { props: { a: '1', b: '2' }, config: { advanced: {}, x: [1] }, resource: null };
    const b = { props: { a: '1', c: '3' }, config: { advanced: {}, x: [2] }, resource: { host: 'h' } };
    expect(spec_changes(a, b)).toEqual({ props: ['b', 'c'], config: ['x'], resource: ['host'] });
  });
});

describe('values tried', () => {
  it.each([
    ['join', 'join_type', 'left'],
    ['aggregate', 'limit', '7'],
    ['aggregate', 'having', 'count > 1'],
    ['join', 'leftKey', 'probe_value'],
  ])('%s.%s takes %s', (kind, key, value) => {
    expect(other_value(setting_decl(kind, key)!)).toBe(value);
  });

  it('brings a required rule into effect', () => {
    const decl = setting_decl('sink_file', 'partitionField')!;
    expect([rule_mode(decl, {}), rule_mode(decl, { partition: 'field' })]).toEqual([{ partition: 'field' }, {}]);
  });

  it.each([
    [30, '30', true], [false, 'false', true], ['1.50', '1.5', true], ['True', 'true', true], ['', ',', false], ['x', 'y', false],
  ])('engine %j and declared %j say the same: %s', (engine, declared, same) => {
    expect(same_setting_text(engine, declared)).toBe(same);
  });
});

describe('reading the probe', () => {
  const probe = (p: Partial<ProbeNode>): ProbeNode => ({ node_id: 'n', node_type: 'k', boundary: true, refusal: null, props: {}, config: {}, ...p });
  const refused = (refusal: string, props: Record<string, string[]> = {}) => probe({ boundary: false, refusal, props });
  const spec = (props: Record<string, unknown>, config: Record<string, unknown> = {}) => ({ props, config, resource: null });
  const ran = (props: Record<string, unknown>, p: ProbeNode, config: Record<string, unknown> = {}) => ({ compiled: { plan: { run_id: 'r', lanes: [], bridges: [] } }, spec: spec(props, config), probe: p });
  const not_compiled = (error: string) => ({ compiled: { error } });
  const before = ran({}, probe({}));
  it.each([
    ['read by the engine', before, ran({ k: 'x' }, probe({ props: { k: ['d'] } })), 'read'],
    ['compiled into config the engine reads', before, ran({ k: 'x' }, probe({ config: { fields: [] } }), { fields: [1] }), 'compiled'],
    ['refused by the compiler', before, not_compiled('Join "j": bad value'), 'refused'],
    ['refused at the start', before, ran({ k: 'x' }, refused('k n__v1: bad')), 'refused'],
    ['passed on and not read', before, ran({ k: 'x' }, probe({ props: { other: [] } })), 'unread'],
    ['changing nothing', before, ran({}, probe({})), 'not compiled'],
    // The node is refused for another cause with and without the change.
    ['refused by the compiler for another cause', not_compiled('Join "j": the custom join condition is empty'), not_compiled('Join "j": the custom join condition is empty'), 'silent'],
    ['refused by the compiler otherwise', not_compiled('Join "j": the custom join condition is empty'), not_compiled('Join "j": bad key'), 'refused'],
    ['refused at the start for another cause', ran({}, refused('join n__v1: no dataset')), ran({ k: 'x' }, refused('join n__v2: no dataset')), 'silent'],
    ['read before a refusal for another cause', ran({}, refused('join n__v1: no dataset')), ran({ k: 'x' }, refused('join n__v2: no dataset', { k: [''] })), 'read'],
    ['refused at the start otherwise', ran({}, refused('join n__v1: no dataset')), ran({ k: 'x' }, refused('join n__v2: bad key')), 'refused'],
    ['taken by the compiler with the change only', not_compiled('Join "j": empty'), ran({ k: 'x' }, probe({ props: { k: [] } })), 'read'],
    ['taken by the compiler with the change only, and not read', not_compiled('Join "j": empty'), ran({ k: 'x' }, probe({})), 'silent'],
  ])('a key %s', (_what, b, a, use) => {
    expect(key_use('k', b, a)).toBe(use);
  });

  it.each([
    ['both refuse with the same cause', ['Mail: sender email not configured'], undefined, 'mail_sink n1: sender email not configured', true],
    ['the compiler refuses and Validation names it', ['Pivot "P": pivot field and value field are required.'], 'Pivot "P": pivot field and value field are required.', null, true],
    ['Validation is silent on a refusal', [], undefined, 'source_file n1: no file path configured', false],
    ['Validation names another cause', ['something else'], undefined, 'source_file n1: no file path configured', false],
    ['Validation errs on a node the run takes', ['an error'], undefined, null, false],
    ['neither refuses', [], undefined, null, true],
  ])('%s', (_what, errors, compileError, refusal, agree) => {
    expect(refusal_verdict(errors, compileError, refusal).agree).toBe(agree);
  });

  it('takes the node off the front of an engine refusal', () => {
    expect(refusal_cause('shell_exec node_ab12cd34: command not configured')).toBe('command not configured');
  });
});
