import { describe, expect, it } from 'vitest';
import { has_capability_entry, has_catch_port, is_legacy_rule_action, node_capability, normalise_on_error, normalise_rule_action, static_ports } from './node_kinds';
import { NODE_KINDS } from './palette';
import { node_ports } from './node_ports';
import { mk } from '../../tests/support/canvas_graphs';

const ids = (ports: { id: string; label: string; role: string }[]) => ports.map((p) => `${p.id}:${p.label}:${p.role}`);

describe('node kind catalogue', () => {
  it('has 48 palette records and a capability for every kind but the placeholder', () => {
    expect(Object.keys(NODE_KINDS)).toHaveLength(48);
    const missing = Object.keys(NODE_KINDS).filter((t) => t !== 'incompatible' && !has_capability_entry(t));
    expect(missing).toEqual([]);
    expect(has_capability_entry('incompatible')).toBe(false);
    expect(node_capability('no_such_kind')).toEqual({
      operations: ['transform'], executionSemantics: 'row', producesMultipleOutputs: false, acceptsMultipleInputs: false, acceptsDynamicInputs: false,
      staticInputPorts: [{ id: 'input', label: 'input', role: 'data' }], staticOutputPorts: [{ id: 'output', label: 'output', role: 'data' }],
    });
  });

  it('applies port conditions with their fallbacks', () => {
    const cases: [string, Record<string, string>, string[], string[]][] = [
      ['script', {}, ['input:input:data'], ['output:output:data']],
      ['script', { outputMode: 'signal' }, ['input:input:data'], ['output:trigger:signal']],
      ['script', { outputMode: 'none', hasReject: 'true' }, ['input:input:data'], ['reject:reject:reject']],
      ['script', { sourceMode: 'genera' }, [], ['output:output:data']],
      ['bridge_out', {}, ['input:input:data'], []],
      ['bridge_out', { outputMode: 'passthrough' }, ['input:input:data'], ['output:output:data']],
      ['bridge_out', { outputMode: 'signal' }, ['input:input:data'], ['output:signal:signal']],
      ['error_handler', {}, ['catch:catch:catch'], ['error_out:error:data']],
    ];
    for (const [type, props, ins, outs] of cases) {
      const p = static_ports(type, props);
      expect([ids(p.inputs), ids(p.outputs)], `${type} ${JSON.stringify(props)}`).toEqual([ins, outs]);
    }
  });

  it('normalises error policies and rule actions', () => {
    const cases: [unknown, string, boolean][] = [
      ['handler', 'handler', false], ['catch', 'catch', true], ['retry_handler', 'retry_handler', false], ['retry_catch', 'retry_catch', true],
      ['propagate', 'catch', true], ['skip', 'catch', true], ['retry', 'retry_handler', false], ['other', 'handler', false], [undefined, 'handler', false],
    ];
    for (const [stored, read, port] of cases) expect([normalise_on_error(stored), has_catch_port(stored)], String(stored)).toEqual([read, port]);
    expect(['emit', 'log_only', 'ignore', 'stop', 'skip', 'retry', 'x'].map(normalise_rule_action)).toEqual(['emit', 'log_only', 'ignore', 'stop', 'emit', 'emit', 'emit']);
    expect(['retry', 'skip', 'emit'].map(is_legacy_rule_action)).toEqual([true, true, false]);
  });

  it('derives canvas handles from the configuration and the error policy', () => {
    const filter = mk('f', 'filter', {}, { filter: { conditions: [{ id: 'c1', label: 'big' }] }, advanced: { onError: 'skip' } });
    expect([ids(node_ports(filter).inputs), ids(node_ports(filter).outputs)]).toEqual([['input:input:data'], ['c1:big:data', 'reject:reject:reject', 'catch:⚡ catch:catch']]);
    // A new filter can be connected at once: "output" (taken over by its first condition) and "reject".
    expect([ids(node_ports(mk('f', 'filter')).inputs), ids(node_ports(mk('f', 'filter')).outputs)]).toEqual([['input:input:data'], ['output:output:data', 'reject:reject:reject']]);
    const union = mk('u', 'union', {}, { unionInputs: [{ id: 'union_input_1', label: 'flusso_2' }] });
    expect(ids(node_ports(union).inputs)).toEqual(['input_main:flow_1:data', 'union_input_1:flusso_2:data']);
    const parser = mk('p', 'json_parser', {}, { jsonParser: { flows: [{ id: 'fl', name: 'items' }] } });
    expect(ids(node_ports(parser).outputs)).toEqual(['fl:items:data', 'reject:reject:reject']);
    const placeholder = { ...mk('x', 'incompatible'), data: { ...mk('x', 'incompatible').data, incompatible: { inputs: ['input'], outputs: ['out2'] } } };
    expect([ids(node_ports(placeholder).inputs), ids(node_ports(placeholder).outputs)]).toEqual([['input:input:data'], ['out2:out2:data']]);
  });
});
