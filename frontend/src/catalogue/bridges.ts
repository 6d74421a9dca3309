// Bridge channels: a bridge_out and a bridge_in in different lanes pair when their channel keys match.
// Pure functions over node lists.
import type { CanvasNode } from '../model/model';
import { new_channel_id } from '../model/ids';

export const is_bridge = (type: unknown) => type === 'bridge_out' || type === 'bridge_in';

/** `channelId` trimmed when the key is present (even empty); else `channelName` trimmed. */
export function channel_key(node: CanvasNode): string {
  const props = node.data?.props ?? {};
  if (Object.prototype.hasOwnProperty.call(props, 'channelId')) return String(props.channelId ?? '').trim();
  return String(props.channelName ?? '').trim();
}

const opposite = (type: string) => (type === 'bridge_out' ? 'bridge_in' : 'bridge_out');

/** First node of the other direction, in another lane, with the same non-empty key. */
export function find_bridge_partner(node: CanvasNode, nodes: CanvasNode[]): CanvasNode | undefined {
  const key = channel_key(node);
  if (!key || !is_bridge(node.data.type)) return undefined;
  const want = opposite(node.data.type);
  return nodes.find((n) => n.data.type === want && n.data.laneId !== node.data.laneId && channel_key(n) === key);
}

export function channel_display_name(node: CanvasNode, nodes: CanvasNode[]): string {
  if (node.data.type === 'bridge_in') {
    const partner = find_bridge_partner(node, nodes);
    if (partner) return String(partner.data.props.channelName ?? '');
  }
  return String(node.data.props.channelName ?? '');
}

/** Gives bridges with an empty `channelId` and a channel name `channelId` = that name. */
export function migrate_channel_ids(nodes: CanvasNode[]): CanvasNode[] {
  return nodes.map((n) => {
    if (!is_bridge(n.data?.type)) return n;
    const p = n.data.props ?? {};
    const id = String(p.channelId ?? '');
    const name = String(p.channelName ?? '');
    if (id !== '' || name === '') return n;
    return { ...n, data: { ...n.data, props: { ...p, channelId: name } } };
  });
}

export interface NewBridge {
  props: Record<string, unknown>;
  link?: { partnerId: string; partnerProps: Record<string, unknown> };
}

/** Props of a bridge node added to a lane, with the link to the only free candidate when there is one. */
export function new_bridge_props(type: string, laneId: string, nodes: CanvasNode[], props: Record<string, unknown>): NewBridge {
  const out = { ...props };
  const want = opposite(type);
  const free = nodes.filter((n) => n.data.type === want && n.data.laneId !== laneId && !find_bridge_partner(n, nodes));
  let link: NewBridge['link'];
  if (free.length === 1) {
    const cand = free[0];
    const code = channel_key(cand) || new_channel_id();
    const candName = String(cand.data.props.channelName ?? '');
    out.channelId = code;
    out.channelName = type === 'bridge_out' ? candName || 'channel' : candName;
    const partnerProps: Record<string, unknown> = { ...cand.data.props, channelId: code };
    if (type === 'bridge_out') partnerProps.channelName = out.channelName;
    link = { partnerId: cand.id, partnerProps };
  } else if (type === 'bridge_out') {
    out.channelId = new_channel_id();
  } else {
    out.channelId = '';
  }
  if (type === 'bridge_out' && !out.channelName) {
    out.channelName = 'channel_' + (nodes.filter((n) => n.data.type === 'bridge_out').length + 1);
  }
  return { props: out, link };
}

/**
 * Pairs two bridges (or unlinks when `otherId` is null): returns the new node list.
 * Bridge Ins that were linked to either node lose their code.
 */
export function link_bridge(nodes: CanvasNode[], nodeId: string, otherId: string | null): CanvasNode[] {
  const node = nodes.find((n) => n.id === nodeId);
  if (!node) return nodes;
  const setProps = (list: CanvasNode[], id: string, patch: Record<string, unknown>) =>
    list.map((n) => (n.id === id ? { ...n, data: { ...n.data, props: { ...n.data.props, ...patch } } } : n));
  if (otherId === null) {
    const bin = node.data.type === 'bridge_in' ? node : find_bridge_partner(node, nodes);
    return bin ? setProps(nodes, bin.id, { channelId: '' }) : nodes;
  }
  const other = nodes.find((n) => n.id === otherId);
  if (!other) return nodes;
  const producer = node.data.type === 'bridge_out' ? node : other;
  const consumer = node.data.type === 'bridge_out' ? other : node;
  const toFree = new Set<string>();
  for (const n of [node, other]) {
    const partner = find_bridge_partner(n, nodes);
    if (partner && partner.data.type === 'bridge_in') toFree.add(partner.id);
    if (n.data.type === 'bridge_in' && partner && partner.data.type === 'bridge_out') toFree.add(n.id);
  }
  const code = String(producer.data.props.channelId ?? '') || channel_key(producer) || new_channel_id();
  let next = setProps(nodes, producer.id, { channelId: code });
  next = setProps(next, consumer.id, {
    channelId: code,
    channelName: producer.data.props.channelName,
    channelColor: producer.data.props.channelColor ?? consumer.data.props.channelColor ?? '',
  });
  for (const id of toFree) if (id !== consumer.id) next = setProps(next, id, { channelId: '' });
  return next;
}
