// Layouts of the cards whose ports follow their configuration (parsers, filter, serializers, union,
// join) and of the stored webhook, watchdog and bridge card types: handles with their positions
// (percent of card height), colours and titles, the body lines and the minimum height.
// null means the generic card.
import type { NodePorts } from '../catalogue/node_ports';
import { channel_display_name } from '../catalogue/bridges';
import type { CanvasNode, NodeStats } from '../model/model';
import { json_list, parse_json } from '../model/fields';
import { SERIALIZER_PALETTE } from '../structured/serializer_flows';
import { extra_outs, spread, type CardHandle, type CardLayout, type CardLine } from './card_shape';
import { tmap_layout } from './tmap_card';

export const FLOW_PALETTE = ['#4a9eff', '#3ddc84', '#ffb347', '#a78bfa', '#22d3ee', '#f472b6', '#84cc16', '#fb923c', '#e879f9', '#ff5f57'];
const GREY = '#9aa0a6';
const RED = '#ef4444';

const s = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));
type Obj = Record<string, unknown>;
const list = (v: unknown): Obj[] => (Array.isArray(v) ? v.filter((x): x is Obj => !!x && typeof x === 'object') : []);

function parser_layout(node: CanvasNode, ports: NodePorts, xml: boolean): CardLayout {
  const c = node.data.config;
  const block = ((xml ? c.xmlParser : c.jsonParser) ?? {}) as Obj;
  const flows = list(block.flows);
  const hasReject = block.hasReject === true;
  const m = flows.length + (hasReject ? 1 : 0);
  const pos = spread(m, 10, 80);
  const outs: CardHandle[] = flows.map((f, i) => ({
    id: s(f.id), top: pos[i], color: s(f.color) || FLOW_PALETTE[i % 10],
    title: `${s(f.label ?? f.name)} — ${s(xml ? f.xpath : f.jsonPath)}`,
  }));
  if (hasReject) outs.push({ id: 'reject', top: flows.length === 0 ? 80 : 90, color: RED, title: 'Reject flow' });
  const source = s(block.sourceField) || '—';
  const lines: CardLine[] = [{ text: xml ? `<${source}` : source }];
  if (flows.length === 0) lines.push({ text: 'no flow configured', faint: true });
  flows.forEach((f, i) => lines.push({
    text: s(f.label ?? f.name) + ((xml ? f.isRepeating : f.isArray) === true ? ' [ ]' : ''), dot: outs[i].color,
  }));
  if (hasReject) lines.push({ text: 'reject', color: RED });
  return {
    icon: xml ? '</>' : '{ }', defaultName: xml ? 'XML Parser' : 'JSON Parser',
    mark: xml && block.ignoreNamespaces === true ? { text: '·ns off', title: 'Namespaces ignored' } : undefined,
    editTitle: xml ? 'Open the XML Parser editor' : 'Open the JSON Parser editor',
    ins: [{ id: 'input', top: 50, color: GREY }], outs: [...outs, ...extra_outs(ports, outs)],
    lines, minHeight: Math.max(80, m * 24 + 64),
  };
}

const FILTER_MODE_MARK: Record<string, string> = { code: 'λ', template: '⚡' };

function filter_layout(node: CanvasNode, ports: NodePorts): CardLayout {
  const f = (node.data.config.filter ?? {}) as Obj;
  const conds = list(f.conditions);
  const b = conds.length + 1;
  const pos = spread(b, 12, 72, 35);
  const outs: CardHandle[] = conds.length === 0 ? [
    { id: 'output', top: 35, color: FLOW_PALETTE[0], title: 'output — the first condition takes it over; without conditions every row goes to reject' },
    { id: 'reject', top: 72, color: RED, title: 'reject' },
  ] : [
    ...conds.map((c, i) => ({
      id: s(c.id), top: pos[i], color: s(c.color) || FLOW_PALETTE[i % 10],
      title: `#${i + 1} ${s(c.label)} — ${s(c.mode) || 'visual'}`, badge: `#${i + 1}`,
    })),
    { id: 'reject', top: pos[conds.length], color: RED, title: `#${b} reject` },
  ];
  const lines: CardLine[] = conds.length === 0 ? [{ text: 'no condition', faint: true }, { text: 'reject', color: RED }] : [
    ...conds.map((c, i) => ({ text: `#${i + 1} ${s(c.label)} ${FILTER_MODE_MARK[s(c.mode)] ?? '⊞'}`, dot: outs[i].color })),
    { text: `#${b} reject`, color: RED },
  ];
  const ordered = f.execMode === 'ordered_wait';
  return {
    icon: '⊻', defaultName: 'Filter',
    mark: ordered ? { text: '⏱', title: 'Branches: ordered with wait' } : { text: '⇉', title: 'Branches: parallel' },
    editTitle: 'Configure Filter', ins: [{ id: 'input', top: 50, color: GREY }], outs: [...outs, ...extra_outs(ports, outs)],
    lines, minHeight: Math.max(90, b * 28 + 64),
  };
}

function serializer_layout(node: CanvasNode, ports: NodePorts, xml: boolean): CardLayout {
  const entries = list(node.data.config.serializerInputs);
  const ins = ports.inputs.filter((p) => p.connectable !== false);
  const pos = spread(ins.length, 10, 80);
  const handles: CardHandle[] = ins.map((p, i) => {
    const e = entries.find((x) => x.id === p.id);
    return { id: p.id, top: pos[i], title: p.label, color: s(e?.color) || (ins.length === 1 ? GREY : SERIALIZER_PALETTE[i % 8]) };
  });
  const lines: CardLine[] = entries.length === 0 ? [{ text: 'Connect a flow', faint: true }]
    : entries.map((e) => ({ text: s(e.label ?? e.id), color: s(e.color) || undefined }));
  lines.push({ text: `→ ${s(node.data.props.outputField) || (xml ? 'xml_output' : 'content')}` });
  const outs: CardHandle[] = [
    { id: 'output', top: 35, title: xml ? 'output — XML document' : 'output — JSON document' },
    { id: 'reject', top: 65, color: RED, title: 'reject' },
  ];
  return {
    icon: xml ? '</>' : '{ }', defaultName: xml ? 'XML Serializer' : 'JSON Serializer',
    editTitle: xml ? 'Open the XML Serializer editor' : 'Open the JSON Serializer editor',
    ins: handles, outs: [...outs, ...extra_outs(ports, outs)], newInput: 'Drop here to add a new flow',
    lines, minHeight: Math.max(100, entries.length * 28 + 60),
  };
}

/** Colour of the join type's name on the card. */
export function join_type_color(joinType: string): string {
  if (joinType.includes('anti')) return RED;
  if (joinType.includes('semi')) return '#22c55e';
  if (joinType.includes('cross')) return '#f97316';
  if (joinType.includes('custom')) return '#a855f7';
  return '#3b82f6';
}

function join_layout(node: CanvasNode, ports: NodePorts): CardLayout {
  const p = node.data.props;
  const ins = ports.inputs.filter((x) => x.connectable !== false);
  const pos = spread(ins.length, 22, 56);
  const handles: CardHandle[] = ins.map((x, i) =>
    x.id === 'input_left' ? { id: x.id, top: 22, badge: 'L', title: 'Main flow (left)', color: GREY }
      : x.id === 'input_right' ? { id: x.id, top: 78, badge: 'R', title: 'Lookup (right)', color: GREY }
        : { id: x.id, top: pos[i], badge: String(i + 1), title: x.label, color: GREY });
  const outPorts = ports.outputs.filter((x) => x.connectable !== false);
  const outPos = spread(outPorts.length, 28, 44);
  const outs: CardHandle[] = outPorts.map((x, i) => (x.role === 'reject'
    ? { id: x.id, top: outPos[i], color: RED, title: 'non-matched (reject)' }
    : { id: x.id, top: outPos[i], color: x.role === 'catch' ? '#f97316' : undefined, title: x.role === 'catch' ? '⚡ catch' : x.label }));
  const type = s(p.join_type) || 'inner';
  const left = s(p.leftKey);
  const right = s(p.rightKey);
  const source = s(p.rightSource);
  const lines: CardLine[] = [
    { text: `${type.toUpperCase()} join`, color: join_type_color(type) },
    { text: left || 'main' },
    { text: source === 'materialize' ? `◈ ${s(p.materializeName) || 'materialize'}` : source === 'inline' ? '⬡ inline query' : '→ stream' },
  ];
  if (left || right) lines.push({ text: `${left || '?'} = ${right || '?'}` });
  return { icon: '⋈', defaultName: 'Join', editTitle: 'Open editor', ins: handles, outs, lines, minHeight: 120 };
}

const UNION_MODES: Record<string, string> = { concat: 'CONCAT', mix: 'MIX' };

function union_layout(node: CanvasNode, ports: NodePorts): CardLayout {
  const entries = [{ id: 'input_main', label: 'flow_1', color: '#4a9eff' } as Obj, ...list(node.data.config.unionInputs)];
  const ins = ports.inputs.filter((x) => x.connectable !== false);
  const pos = spread(ins.length, 10, 80);
  const labelOf = (id: string, fallback: string) => s(entries.find((e) => e.id === id)?.label) || fallback;
  const handles = ins.map((x, i) => ({
    id: x.id, top: pos[i], title: labelOf(x.id, x.label), color: s(entries.find((e) => e.id === x.id)?.color) || '#4a9eff',
  }));
  const mode = s(node.data.props.unionMode) || 'concat';
  return {
    icon: '⊕', defaultName: 'Union', mark: { text: UNION_MODES[mode] ?? 'ZIP', title: 'unionMode' },
    editTitle: 'Open Union configuration', ins: handles, newInput: 'Drag here to add a new flow',
    outs: [{ id: 'output', top: 50 }, ...extra_outs(ports, [])],
    lines: [
      ...handles.map((h) => ({ text: h.title, dot: h.color })),
      { text: '+ new flow', faint: true },
      { text: `${ins.length} ${ins.length === 1 ? 'flow' : 'flows'} → 1 output`, faint: true },
    ],
    minHeight: Math.max(80, ins.length * 24 + 80),
  };
}

function status_line(node: CanvasNode, okColor?: string): CardLine[] {
  const msg = s(node.data.statusMessage);
  if (!msg) return [];
  const st = node.data.status;
  return [{ text: msg, color: st === 'error' ? RED : st === 'ok' || st === 'done' ? okColor : undefined }];
}

/** Host, ":port" and path of a URL without its scheme; the text as written when it does not parse. */
export function short_url(url: string): string {
  try {
    const u = new URL(url);
    return u.host + (u.pathname === '/' && !url.endsWith('/') ? '' : u.pathname);
  } catch {
    return url;
  }
}

/** The first two keys of a JSON object text, "…" when it has more. */
export function header_keys(text: string): string {
  const o = parse_json(text);
  if (!o || typeof o !== 'object' || Array.isArray(o)) return '';
  const keys = Object.keys(o);
  return keys.slice(0, 2).join(', ') + (keys.length > 2 ? ' …' : '');
}

function webhook_layout(node: CanvasNode, responder: boolean): CardLayout {
  const p = node.data.props;
  const lines: CardLine[] = responder
    ? [{ text: `:${s(p.port) || '9111'}${s(p.path) || '/status'}` }, { text: s(p.methods) || 'HEAD,GET' }]
    : [
      { text: `:${s(p.port) || '9110'}${s(p.path) || '/webhook'}` },
      { text: s(p.hmacSecret) ? 'HMAC verified' : 'no signature' },
      { text: `buffer max ${s(p.maxBuffer) || '1000'}` },
    ];
  if (responder) {
    const keys = header_keys(s(p.headerTemplate));
    if (keys) lines.push({ text: keys });
  }
  return {
    icon: '', defaultName: s(node.data.label) || (responder ? 'Webhook Responder' : 'Webhook Receiver'), tag: responder ? 'RESP' : 'RECV',
    ins: responder ? [{ id: 'input', top: 50, color: GREY }] : [], outs: [{ id: 'output', top: 50 }],
    lines: [...lines, ...status_line(node)], minHeight: 70,
  };
}

/** Card types whose lines show the node's run status and its message. */
export const RUN_STATE_CARDS: ReadonlySet<string> = new Set(['webhookReceiverNode', 'webhookResponderNode', 'watchdogNode']);

const WATCHDOG_ICONS: Record<string, string> = { running: '⟳', ok: '✓', done: '✓', error: '✕' };

function watchdog_layout(node: CanvasNode): CardLayout {
  const p = node.data.props;
  const url = s(p.url);
  return {
    icon: WATCHDOG_ICONS[node.data.status] ?? '👁', defaultName: s(node.data.label) || 'Watchdog', tag: 'WD',
    ins: [{ id: 'input', top: 50, color: GREY }], outs: [{ id: 'output', top: 50 }],
    lines: [
      url ? { text: short_url(url) } : { text: 'URL not configured', faint: true },
      { text: `${s(p.headerName) || 'X-Data-Ready'}: ${s(p.headerValue) || 'true'}` },
      { text: `every ${s(p.intervalSec) || '30'}s` },
      ...status_line(node, '#22c55e'),
    ],
    minHeight: 70,
  };
}

export interface BridgeTab { side: 'OUT' | 'IN'; color: string; channel: string; marks: string[]; fields: number }

/** The tab card of a stored Bridge Out or Bridge In component. */
export function bridge_tab(node: CanvasNode, nodes: CanvasNode[]): BridgeTab {
  const p = node.data.props;
  const out = node.data.type === 'bridge_out';
  const unlinked = !out && 'channelId' in p && s(p.channelId).trim() === '';
  const marks = out
    ? [p.syncMode === 'wait_for_ack' ? '⇄' : '→', ...(p.outputMode === 'passthrough' ? ['↻'] : p.outputMode === 'signal' ? ['⚡'] : [])]
    : [p.delivery === 'all' ? '⬛' : '←', `⏱ ${s(p.waitTimeoutSec) || '0'}s`];
  return {
    side: out ? 'OUT' : 'IN', color: s(p.channelColor) || '#a78bfa',
    channel: unlinked ? 'not linked' : channel_display_name(node, nodes),
    marks, fields: (json_list(p[out ? 'incomingSchema' : 'outputSchema']) ?? []).length,
  };
}

/** The special layout of a node, or null for the generic card. `cardType` is the stored component type. */
export function card_layout(node: CanvasNode, ports: NodePorts, cardType: string): CardLayout | null {
  if (cardType === 'webhookReceiverNode') return webhook_layout(node, false);
  if (cardType === 'webhookResponderNode') return webhook_layout(node, true);
  if (cardType === 'watchdogNode') return watchdog_layout(node);
  switch (node.data.type) {
    case 'json_parser': return parser_layout(node, ports, false);
    case 'xml_parser': return parser_layout(node, ports, true);
    case 'filter': return filter_layout(node, ports);
    case 'json_serializer': return serializer_layout(node, ports, false);
    case 'xml_serializer': return serializer_layout(node, ports, true);
    case 'join': return join_layout(node, ports);
    case 'union': return union_layout(node, ports);
    case 'tmap': return tmap_layout(node, ports);
    default: return null;
  }
}

/** Throughput while running and data-quality rules, shown after the row counts of the laid-out cards. */
export function extended_stats(stats: NodeStats, status: string): { text: string; title: string }[] {
  const out: { text: string; title: string }[] = [];
  const rps = stats.throughputRps ?? 0;
  if (status === 'running' && rps >= 1) {
    const r = rps >= 10_000 ? Math.round(rps / 1000) + 'k' : rps >= 10 ? String(Math.round(rps)) : rps.toFixed(1);
    out.push({ text: `${r}/s`, title: 'rows/second' });
  }
  const rules = list(stats.rules);
  if (rules.length > 0) {
    const hit = rules.filter((r) => Number(r.violations ?? 0) > 0).length;
    out.push(hit > 0 ? { text: `⚑ ${hit}/${rules.length} rules`, title: 'rules' } : { text: `✓ ${rules.length} rules`, title: 'rules' });
  }
  return out;
}

/** The Error Handler card's line: "always active · <n> rule(s)" from the JSON list in `rules`. */
export function error_handler_line(props: Record<string, unknown>): string {
  const n = (json_list(props.rules) ?? []).length;
  return `always active · ${n} ${n === 1 ? 'rule' : 'rules'}`;
}
