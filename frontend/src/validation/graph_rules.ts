// Rule groups that look at the shape of the validation graph: cycles, isolated nodes, ports,
// bridges, lane cycles, joins fed across lanes, destinations, disabled nodes, auto-joins,
// structural per-node checks and unresolved handles.
import { node_capability } from '../catalogue/node_kinds';
import { setting_value } from '../catalogue/node_settings';
import { canvas_id, is_boundary, issue, label_of, type GraphView } from './graph';
import type { IRNode } from '../analysis/ir';
import type { ValidationIssue } from './issue';

export function cycle_rule(g: GraphView, hasOrder: boolean): ValidationIssue[] {
  if (hasOrder) return [];
  const out: ValidationIssue[] = [
    issue(null, 'CYCLE_DETECTED', 'error', 'The DAG contains a cycle — the pipeline cannot run', 'Remove one of the connections that create the cycle'),
  ];
  for (const n of g.ir.nodes) if (g.downstream(n.id).has(n.id)) out.push(issue(n, 'NODE_IN_CYCLE', 'error', 'This node is part of a cycle'));
  return out;
}

export function isolated_rule(g: GraphView): ValidationIssue[] {
  return g.ir.nodes
    .filter((n) => g.incoming(n.id).length === 0 && g.outgoing(n.id).length === 0 && !is_boundary(n) && n._uiRef.type !== 'error_handler')
    .map((n) => issue(n, 'ISOLATED_NODE', 'warning', `Node "${label_of(n)}" is not connected to any other node`, 'Connect the node to the pipeline or remove it'));
}

export function undeclared_ports_rule(g: GraphView): ValidationIssue[] {
  const out: ValidationIssue[] = [];
  for (const e of g.ir.edges) {
    const s = g.byId.get(e.source);
    const t = g.byId.get(e.target);
    if (s && !s.outputs.some((p) => p.id === e.sourcePort)) {
      const target = t ? label_of(t) : canvas_id({ id: e.target } as IRNode);
      if (s.outputs.length === 0) {
        out.push(issue(s, 'EDGE_FROM_UNDECLARED_PORT', 'error', `"${label_of(s)}" has no output ports, but an edge connects it to "${target}"`,
          `${s._uiRef.type || 'The node'} consumes the flow and emits nothing to the lane: at runtime "${target}" receives no rows. Disconnect the edge.`));
      } else {
        out.push(issue(s, 'EDGE_FROM_UNDECLARED_PORT', 'error', `"${label_of(s)}": the edge to "${target}" starts from port "${e.sourcePort}", which the node does not declare`,
          `Declared ports: ${s.outputs.map((p) => p.id).join(', ')}. The edge stayed attached to a port that no longer exists.`));
      }
    }
    if (t) {
      const ins = t.inputs.filter((p) => p.connectable !== false);
      if (!ins.some((p) => p.id === e.targetPort)) {
        const source = s ? label_of(s) : e.source;
        out.push(issue(t, 'EDGE_TO_UNDECLARED_PORT', 'error', `"${label_of(t)}": the edge from "${source}" arrives at port "${e.targetPort}", which the node does not declare`,
          `Declared ports: ${ins.map((p) => p.id).join(', ')}. The edge stayed attached to a port that no longer exists.`));
      }
    }
  }
  return out;
}

const key_of = (n: IRNode) => String(n._uiRef.config?.channelKey ?? '');
const channel_of = (n: IRNode) => String(n._uiRef.props?.channelName ?? '') || key_of(n);

// The Bridge In nodes a Bridge Out hands its rows to: its channel's, in another lane.
function bridge_partners(g: GraphView, out: IRNode): IRNode[] {
  const k = key_of(out);
  if (!k) return [];
  return g.ir.nodes.filter((n) => n._uiRef.type === 'bridge_in' && key_of(n) === k && n._uiRef.laneId !== out._uiRef.laneId);
}

export function bridge_rule(g: GraphView): ValidationIssue[] {
  const outs = g.ir.nodes.filter((n) => n._uiRef.type === 'bridge_out');
  const ins = g.ir.nodes.filter((n) => n._uiRef.type === 'bridge_in');
  const res: ValidationIssue[] = [];
  for (const n of outs) {
    const k = key_of(n);
    if (!k) res.push(issue(n, 'BRIDGE_NO_CHANNEL', 'error', 'BridgeOut without a channel', 'Delete it and add it again: a new Bridge Out always creates its channel'));
    else if (!ins.some((i) => key_of(i) === k && i._uiRef.laneId !== n._uiRef.laneId)) {
      res.push(issue(n, 'BRIDGE_MISSING_IN', 'error', `BridgeOut "${channel_of(n)}" is not linked to any BridgeIn in another lane`, 'Open the panel and choose the Bridge In to link from the list'));
    }
  }
  for (const n of ins) {
    const k = key_of(n);
    if (!k) res.push(issue(n, 'BRIDGE_NO_CHANNEL', 'error', `BridgeIn "${n._uiRef.label ?? ''}" is not linked to any BridgeOut`, 'Open the panel and choose the Bridge Out to link from the list (bridges and their lanes are listed there)'));
    else if (!outs.some((o) => key_of(o) === k && o._uiRef.laneId !== n._uiRef.laneId)) {
      res.push(issue(n, 'BRIDGE_MISSING_OUT', 'error', `BridgeIn "${channel_of(n)}" is linked to a BridgeOut that no longer exists in another lane`, 'Open the panel and choose the Bridge Out to link from the list'));
    }
  }
  const groups = (list: IRNode[]) => {
    const m = new Map<string, IRNode[]>();
    for (const n of list) { const k = key_of(n); if (k) (m.get(k) ?? m.set(k, []).get(k)!).push(n); }
    return [...m.values()].filter((l) => l.length >= 2);
  };
  for (const l of groups(outs)) {
    for (const n of l) res.push(issue(n, 'BRIDGE_AMBIGUOUS_OUT', 'error', `Channel "${channel_of(l[0])}" has ${l.length} BridgeOut: the producer is ambiguous`, 'Each channel must have a single BridgeOut — delete the copies and add new Bridge Out nodes'));
  }
  for (const l of groups(ins)) {
    for (const n of l) res.push(issue(n, 'BRIDGE_DUPLICATE_IN', 'error', `Channel "${channel_of(l[0])}" has ${l.length} BridgeIn: the engine supports only one`, 'A channel feeds a single BridgeIn. For multiple destinations you need distinct channels, one per OUT/IN pair'));
  }
  return res;
}

export function lane_cycle_rule(g: GraphView): ValidationIssue[] {
  interface Link { from: string; to: string; out: IRNode; channel: string }
  const links: Link[] = [];
  for (const o of g.ir.nodes.filter((n) => n._uiRef.type === 'bridge_out' && n._uiRef.laneId)) {
    for (const i of bridge_partners(g, o)) links.push({ from: o._uiRef.laneId, to: i._uiRef.laneId, out: o, channel: channel_of(o) });
  }
  const lanes: string[] = [];
  for (const l of links) for (const x of [l.from, l.to]) if (!lanes.includes(x)) lanes.push(x);
  const flagged = new Set<string>();
  const res: ValidationIssue[] = [];
  const state = new Map<string, number>(); // 1 on stack, 2 done
  const path: Link[] = [];
  const visit = (lane: string) => {
    state.set(lane, 1);
    for (const l of links.filter((x) => x.from === lane)) {
      const st = state.get(l.to);
      if (st === 1) {
        const start = path.findIndex((p) => p.from === l.to);
        const cycle = [...(start >= 0 ? path.slice(start) : []), l];
        const text = cycle.map((c) => `"${c.channel}"`).join(' → ');
        for (const c of cycle) {
          if (flagged.has(c.out.id)) continue;
          flagged.add(c.out.id);
          res.push(issue(c.out, 'BRIDGE_LANE_CYCLE', 'error', `Cycle between lanes through channels ${text}`, 'Lanes connected by bridges cannot form a ring: from a side lane you cannot return to the starting one'));
        }
      } else if (st === undefined) {
        path.push(l);
        visit(l.to);
        path.pop();
      }
    }
    state.set(lane, 2);
  };
  for (const lane of lanes) if (!state.has(lane)) visit(lane);
  return res;
}

const SOURCE_KINDS = new Set(['source_db', 'source_http', 'source_file', 'source_ftp', 'source_kafka', 'source_mqtt', 'source_activemq', 'dir_watcher']);
const BUFFER_KINDS = new Set(['materialize', 'aggregate', 'window']);

export function bridge_join_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const j of g.ir.nodes.filter((n) => (n._uiRef.type === 'tmap' || n._uiRef.type === 'join') && g.incoming(n.id).length >= 2)) {
    const channels: string[] = [];
    const sources: IRNode[] = [];
    for (const e of g.incoming(j.id)) {
      const ups = [e.source, ...g.upstream(e.source)].map((id) => g.byId.get(id)).filter((n): n is IRNode => !!n);
      if (ups.some((n) => n._uiRef.type === 'bridge_in')) {
        for (const n of ups) if (n._uiRef.type === 'bridge_in') {
          const name = String(n._uiRef.props?.channelName ?? '') || '?';
          if (!channels.includes(name)) channels.push(name);
        }
      } else {
        for (const n of ups) if (SOURCE_KINDS.has(n._uiRef.type) && !sources.includes(n)) sources.push(n);
      }
    }
    if (channels.length === 0 || sources.length === 0) continue;
    const buffered = sources.some((s) => [...g.downstream(s.id)].some((m) =>
      m !== j.id && BUFFER_KINDS.has(g.byId.get(m)?._uiRef.type ?? '') && g.downstream(m).has(j.id)));
    if (buffered) continue;
    res.push(issue(j, 'BRIDGE_JOIN_NO_BUFFER', 'warning',
      `"${label_of(j)}" receives secondary flow from BridgeIn(${channels.join(', ')}) but the main flow is not buffered. The source connection stays open while waiting for BridgeIn.`,
      'Insert a Materialize on the main path before the join, followed by an Explode after. The Materialize buffers the main flow and releases the connection before BridgeIn completes.'));
  }
  return res;
}

export function destinations_rule(g: GraphView): ValidationIssue[] {
  const sinks = g.ir.nodes.filter((n) => n.operation === 'sink');
  if (sinks.length === 0) return [issue(null, 'NO_SINK', 'warning', 'The pipeline has no destination (sink) nodes', 'Add a DB Sink or a File Output node')];
  const sinkIds = new Set(sinks.map((n) => n.id));
  // A Bridge Out leads on from its partner Bridge In, in the other lane.
  const reaches_sink = (start: string): boolean => {
    const seen = new Set<string>([start]);
    const todo = [start];
    while (todo.length > 0) {
      for (const d of g.downstream(todo.pop()!)) {
        if (sinkIds.has(d)) return true;
        const n = g.byId.get(d);
        if (n?._uiRef.type !== 'bridge_out') continue;
        for (const i of bridge_partners(g, n)) if (!seen.has(i.id)) { seen.add(i.id); todo.push(i.id); }
      }
    }
    return false;
  };
  return g.ir.nodes
    .filter((n) => n.inputs.length === 0 && n.operation === 'scan' && !reaches_sink(n.id))
    .map((n) => issue(n, 'SOURCE_NO_SINK', 'warning', `Source node "${label_of(n)}" does not reach any sink`, 'Connect this node to a destination node'));
}

export function disabled_rule(g: GraphView): ValidationIssue[] {
  return g.ir.nodes
    .filter((n) => String(n._uiRef.config?.enabled ?? 'true') === 'false' && g.incoming(n.id).length > 1)
    .map((n) => issue(n, 'NODO_DISABILITATO_NON_ESCLUDIBILE', 'warning',
      `"${label_of(n)}" is marked as disabled but has ${g.incoming(n.id).length} inputs: it stays ACTIVE and processes anyway.`,
      'A node is excluded by stitching upstream to downstream: with multiple inputs the choice would be arbitrary. Disconnect the extra inputs, or delete the node.'));
}

export function auto_join_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const j of g.ir.nodes.filter((n) => n._uiRef.type === 'join')) {
    const inc = g.incoming(j.id);
    const l = inc.find((e) => e.targetPort === 'input_left');
    const r = inc.find((e) => e.targetPort === 'input_right');
    if (!l || !r || l.source !== r.source) continue;
    const src = g.byId.get(l.source);
    res.push(issue(j, 'AUTO_JOIN', 'warning',
      `"${label_of(j)}": "${src ? label_of(src) : l.source}" feeds BOTH inputs (auto-join). If unintended, one of the two connections is superfluous.`,
      'Joining a flow with itself is legitimate (e.g. relating rows of the same set), but if it is a connection mistake no one notices: the join succeeds anyway, and a key found on several rows multiplies them. Remember that the right side is kept ENTIRELY in memory, and that the left rows wait on disk while it loads.'));
  }
  return res;
}

const NEEDS_INPUT = new Set(['transform', 'filter', 'data_quality', 'script', 'sink_file', 'sink_db']);
const DATASET_KINDS = new Set(['window', 'aggregate', 'pivot', 'materialize', 'report_generator']);

export function missing_input_check(g: GraphView, n: IRNode): ValidationIssue[] {
  const type = n._uiRef.type;
  const props = n._uiRef.props ?? {};
  const res: ValidationIssue[] = [];
  const none = g.incoming(n.id).length === 0;
  if (NEEDS_INPUT.has(type) && none && !(type === 'script' && props.sourceMode === 'genera')) {
    res.push(issue(n, 'NODE_INPUT_NOT_CONNECTED', 'error', `"${label_of(n)}" (${type}) has nothing incoming`,
      'The engine stops on this node: without a connected flow it has no rows to work on. Connect an input or remove the node.'));
  }
  // A Materialize source without its dataset is a required setting, named by its declaration.
  if (DATASET_KINDS.has(type) && props.dataSource !== 'materialize' && none) {
    res.push(issue(n, 'DATASET_OP_NO_INPUT', 'error', `Node "${label_of(n)}" (${type}) requires input data`,
      type === 'window' || type === 'aggregate' || type === 'pivot' ? 'Connect a flow, or set the source to "Materialize" in the panel' : 'Connect an incoming flow'));
  }
  return res;
}

// Whether a node hands its rows on as they arrive: a Bridge In delivering "All at once" holds them all first.
function streams(n: IRNode | undefined): boolean {
  if (n?.executionSemantics !== 'stream') return false;
  return n._uiRef.type !== 'bridge_in' || setting_value('bridge_in', 'delivery', n._uiRef.props) !== 'all';
}

export function join_and_stream_checks(g: GraphView, n: IRNode): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  if (n.operation === 'join' && g.incoming(n.id).length < 2) {
    res.push(issue(n, 'JOIN_MISSING_INPUT', 'error', 'The join requires at least 2 inputs — connect the second source', 'Connect a second source to the lookup handle'));
  }
  if (n.executionSemantics === 'dataset' && g.incoming(n.id).some((e) => streams(g.byId.get(e.source)))) {
    res.push(issue(n, 'DATASET_AFTER_STREAM', 'warning', `A batch operation (${n.operation}) after a streaming input requires materialization`, 'The planner will automatically insert a materialization point'));
  }
  return res;
}

export function unresolved_handles_rule(g: GraphView): ValidationIssue[] {
  const res: ValidationIssue[] = [];
  for (const e of g.ir.edges) {
    const s = g.byId.get(e.source);
    const t = g.byId.get(e.target);
    if (!s || !t || is_boundary(s) || is_boundary(t)) continue;
    if (node_capability(s._uiRef.type).staticOutputPorts.length > 0 && !s.outputs.some((p) => p.id === e.sourcePort) && e.sourcePort !== 'output') {
      res.push({ ...issue(s, 'UNRESOLVED_SOURCE_HANDLE', 'warning', `Output handle "${e.sourcePort}" not found on "${label_of(s)}"`, 'The handle may have been removed — reconnect the node'), edgeId: e.id });
    }
    if (!node_capability(t._uiRef.type).acceptsMultipleInputs && !t.inputs.some((p) => p.id === e.targetPort) && e.targetPort !== 'input') {
      res.push({ ...issue(t, 'UNRESOLVED_TARGET_HANDLE', 'warning', `Input handle "${e.targetPort}" not found on "${label_of(t)}"`), edgeId: e.id });
    }
  }
  return res;
}
