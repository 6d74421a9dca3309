import { describe, expect, it } from 'vitest';
import { node_ports } from '../catalogue/node_ports';
import type { CanvasNode } from '../model/model';
import { bridge_tab, card_layout, error_handler_line, extended_stats } from './card_layouts';

const node = (type: string, props: Record<string, unknown> = {}, config: Record<string, unknown> = {}, extra: Record<string, unknown> = {}) =>
  ({ id: 'n', type: 'flowNode', position: { x: 0, y: 0 }, data: { type, label: type, laneId: 'l', status: 'idle', props, config, ...extra } }) as unknown as CanvasNode;
const layout = (n: CanvasNode, cardType = 'flowNode') => card_layout(n, node_ports(n), cardType)!;
const tops = (n: CanvasNode) => layout(n).outs.map((h) => [h.id, h.top]);
const texts = (n: CanvasNode, cardType?: string) => layout(n, cardType).lines.map((l) => l.text);

const flows = (k: number) => Array.from({ length: k }, (_, i) => ({ id: `f${i}`, label: `flow${i}`, jsonPath: '$.a', isArray: i === 0 }));

describe('card layouts', () => {
  it('places the handles of parsers, filter and join', () => {
    const cases: [CanvasNode, (string | number)[][]][] = [
      [node('json_parser', {}, { jsonParser: { flows: flows(2), hasReject: true } }), [['f0', 10], ['f1', 50], ['reject', 90]]],
      [node('json_parser', {}, { jsonParser: { flows: flows(1), hasReject: false } }), [['f0', 50]]],
      [node('xml_parser', {}, { xmlParser: { flows: [], hasReject: true } }), [['reject', 80]]],
      [node('filter', {}, { filter: { conditions: [{ id: 'a', label: 'big' }, { id: 'b', label: 'small', mode: 'code' }] } }), [['a', 12], ['b', 48], ['reject', 84]]],
      [node('filter'), [['output', 35], ['reject', 72]]],
      [node('join', {}, { advanced: { onError: 'catch' } }), [['output', 28], ['reject', 50], ['catch', 72]]],
    ];
    for (const [n, want] of cases) expect([n.data.type, tops(n)]).toEqual([n.data.type, want]);
    expect(layout(cases[0][0]).minHeight).toBe(136);
    expect(layout(node('join')).ins.map((h) => [h.id, h.top, h.badge])).toEqual([['input_left', 22, 'L'], ['input_right', 78, 'R']]);
  });

  it('writes the body lines each kind shows', () => {
    const cases: [CanvasNode, string[], string?][] = [
      [node('json_parser', {}, { jsonParser: { sourceField: 'body', flows: flows(2), hasReject: true } }), ['body', 'flow0 [ ]', 'flow1', 'reject']],
      [node('xml_parser'), ['<—', 'no flow configured']],
      [node('filter', {}, { filter: { conditions: [{ id: 'a', label: 'big' }, { id: 'b', label: 'small', mode: 'code' }] } }), ['#1 big ⊞', '#2 small λ', '#3 reject']],
      [node('filter'), ['no condition', 'reject']],
      [node('union'), ['flow_1', '+ new flow', '1 flow → 1 output']],
      [node('json_serializer', { outputField: 'doc' }), ['Connect a flow', '→ doc']],
      [node('xml_serializer', {}, { serializerInputs: [{ id: 'input', label: 'orders' }] }), ['orders', '→ xml_output']],
      [node('join', { join_type: 'semi' }), ['SEMI join', 'main', '→ stream']],
      [node('join', { leftKey: 'id', rightSource: 'materialize', materializeName: 'cust' }), ['INNER join', 'id', '◈ cust', 'id = ?']],
      [node('watchdog', { url: 'http://host.lan:8080/ready?x=1' }), ['host.lan:8080/ready', 'X-Data-Ready: true', 'every 30s'], 'watchdogNode'],
      [node('watchdog', {}, {}, { status: 'error', statusMessage: 'timeout' }), ['URL not configured', 'X-Data-Ready: true', 'every 30s', 'timeout'], 'watchdogNode'],
      [node('webhook_receiver', { hmacSecret: '${S}' }), [':9110/webhook', 'HMAC verified', 'buffer max 1000'], 'webhookReceiverNode'],
      [node('webhook_responder', { headerTemplate: '{"a":1,"b":2,"c":3}' }), [':9111/status', 'HEAD,GET', 'a, b …'], 'webhookResponderNode'],
    ];
    for (const [n, want, cardType] of cases) expect([n.data.type, texts(n, cardType)]).toEqual([n.data.type, want]);
    expect(layout(node('join', { join_type: 'semi' })).lines[0].color).toBe('#22c55e');
    expect(layout(node('watchdog', {}, {}, { status: 'error', statusMessage: 'x' }), 'watchdogNode').lines[3].color).toBe('#ef4444');
    expect(card_layout(node('watchdog'), node_ports(node('watchdog')), 'flowNode')).toBeNull();
    expect([{}, { rules: '[{"a":1}]' }, { rules: '[{},{}]' }, { rules: 'not json' }].map(error_handler_line))
      .toEqual(['always active · 0 rules', 'always active · 1 rule', 'always active · 2 rules', 'always active · 0 rules']);
  });

  it('bridge tabs show the shown channel name, marks and field count', () => {
    const out = node('bridge_out', { channelId: 'ch_1', channelName: 'orders', syncMode: 'wait_for_ack', outputMode: 'signal', incomingSchema: '[{"name":"a"}]' });
    const inn = { ...node('bridge_in', { channelId: 'ch_1', channelName: 'old', delivery: 'all', waitTimeoutSec: '5' }), id: 'm' } as CanvasNode;
    inn.data.laneId = 'other';
    const nodes = [out, inn];
    expect(bridge_tab(out, nodes)).toEqual({ side: 'OUT', color: '#a78bfa', channel: 'orders', marks: ['⇄', '⚡'], fields: 1 });
    expect(bridge_tab(inn, nodes)).toMatchObject({ side: 'IN', channel: 'orders', marks: ['⬛', '⏱ 5s'], fields: 0 });
    expect(bridge_tab(node('bridge_in', { channelId: '', channelName: 'x' }), nodes).channel).toBe('not linked');
  });

  it('extended statistics show the rate while running and the rules', () => {
    expect(extended_stats({ status: 'running', rowsIn: 1, rowsOut: 1, throughputRps: 12_600, rules: [{ violations: 2 }, { violations: 0 }] }, 'running'))
      .toEqual([{ text: '13k/s', title: 'rows/second' }, { text: '⚑ 1/2 rules', title: 'rules' }]);
    expect(extended_stats({ status: 'done', rowsIn: 1, rowsOut: 1, throughputRps: 4.25, rules: [{ violations: 0 }] }, 'done'))
      .toEqual([{ text: '✓ 1 rules', title: 'rules' }]);
  });
});
