// Connection rules of the lane canvas: which edges may be drawn, the handle an accepted edge lands
// on, its label, and the configuration update the target needs (union, serializer or TMap inputs).
// Pure functions over the store's nodes and edges; the canvas applies the verdict.
import { node_capability } from '../catalogue/node_kinds';
import { node_ports } from '../catalogue/node_ports';
import { flow_fields } from '../catalogue/node_kinds';
import { random_part } from '../model/ids';
import type { CanvasEdge, CanvasNode, TMapConfig, TMapField, TMapInput } from '../model/model';
import { json_list } from '../model/fields';

export interface Connection {
  source: string | null;
  sourceHandle?: string | null;
  target: string | null;
  targetHandle?: string | null;
}

export interface FlowInput {
  id: string;
  label: string;
  color: string;
}

export interface ConnectionVerdict {
  valid: boolean;
  rejectionReason?: string;
  resolvedTargetHandle: string;
  edgeLabel?: string;
  unionUpdate?: { targetNodeId: string; newInputId: string; newInputs: FlowInput[] };
  serializerUpdate?: { targetNodeId: string; newInputId: string; newInputs: FlowInput[] };
  tmapUpdate?: { targetNodeId: string; newInput?: TMapInput; updateInput?: { inputId: string; fields: TMapField[] } };
}

export const UNION_COLORS = ['#a78bfa', '#4a9eff', '#3ddc84', '#ffb347', '#22d3ee', '#f97316', '#ff5f57', '#84cc16'];
export const SERIALIZER_COLORS = ['#4ec9b0', '#569cd6', '#c586c0', '#dcdcaa', '#ce9178', '#9cdcfe'];

const refuse = (reason: string, handle = ''): ConnectionVerdict => ({ valid: false, rejectionReason: reason, resolvedTargetHandle: handle });
const accept = (handle: string, label?: string): ConnectionVerdict => {
  const v: ConnectionVerdict = { valid: true, resolvedTargetHandle: handle };
  if (label !== undefined) v.edgeLabel = label;
  return v;
};
const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? (v as Record<string, unknown>[]) : []);
const str = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));
const flow_inputs = (v: unknown): FlowInput[] =>
  list(v).map((i) => ({ id: str(i.id), label: str(i.label), color: str(i.color) }));

function connectable_inputs(node: CanvasNode) {
  return node_ports(node).inputs.filter((p) => p.connectable !== false);
}

/** Checks that apply to every target; the first refusal wins. Undefined when the connection may go on. */
function common_refusal(c: Connection, nodes: CanvasNode[], edges: CanvasEdge[]): ConnectionVerdict | { source: CanvasNode; target: CanvasNode } {
  const source = nodes.find((n) => n.id === c.source);
  const target = nodes.find((n) => n.id === c.target);
  if (!source || !target) return refuse('Node not found');
  if (source.data.laneId !== target.data.laneId) return refuse('Cross-lane connections are not allowed');
  if (source.id === target.id) return refuse('A node cannot connect to itself');
  const st = source.data.type;
  const tt = target.data.type;
  if (node_ports(source).outputs.length === 0 && !node_capability(st).producesMultipleOutputs) return refuse(`${st} has no data outputs`);
  if (connectable_inputs(target).length === 0 && !node_capability(tt).acceptsDynamicInputs) {
    return refuse(`${tt} does not accept incoming connections`);
  }
  if (st === 'filter' && c.sourceHandle && edges.some((e) => e.source === source.id && e.sourceHandle === c.sourceHandle)) {
    const conds = list((source.data.config.filter as { conditions?: unknown } | undefined)?.conditions);
    const name = c.sourceHandle === 'reject' ? 'reject' : str(conds.find((x) => x.id === c.sourceHandle)?.label) || c.sourceHandle;
    return refuse(`Handle '${name}' already connected — each Filter output takes a single flow. Remove the existing connection first.`);
  }
  return { source, target };
}

const edges_into = (edges: CanvasEdge[], target: string, handle: string) =>
  edges.filter((e) => e.target === target && (e.targetHandle ?? handle) === handle);

function join_rule(c: Connection, target: CanvasNode, edges: CanvasEdge[]): ConnectionVerdict {
  const h = c.targetHandle ?? '';
  if (!connectable_inputs(target).some((p) => p.id === h)) return refuse('Connect to the blue (main) or cyan (lookup) handle');
  if (edges.some((e) => e.target === target.id && e.targetHandle === h)) {
    return refuse(h === 'input_left' ? 'Handle main already connected' : h === 'input_right' ? 'Handle lookup already connected' : `Handle ${h} already connected`, h);
  }
  return accept(h, h === 'input_left' ? 'main' : h === 'input_right' ? 'lookup' : undefined);
}

function union_rule(c: Connection, target: CanvasNode, edges: CanvasEdge[]): ConnectionVerdict {
  const h = c.targetHandle ?? '';
  const inputs = flow_inputs(target.data.config.unionInputs);
  const taken = (id: string) => edges.some((e) => e.target === target.id && e.targetHandle === id);
  if (h === 'input_new' || h === '') {
    if (!taken('input_main')) {
      return { ...accept('input_main', 'flow 1'), unionUpdate: { targetNodeId: target.id, newInputId: 'input_main', newInputs: inputs } };
    }
    const n = inputs.length + 2;
    const id = `union_input_${Date.now()}_${random_part(3)}`;
    const input = { id, label: 'flow_' + n, color: UNION_COLORS[(n - 2) % UNION_COLORS.length] };
    return { ...accept(id, 'flow ' + n), unionUpdate: { targetNodeId: target.id, newInputId: id, newInputs: [...inputs, input] } };
  }
  if (h === 'input_main') return taken(h) ? refuse('Handle input_main already connected', h) : accept(h, 'flow 1');
  if (h.startsWith('union_input_')) {
    if (taken(h)) return refuse(`Handle ${h} already connected`, h);
    return accept(h, inputs.find((i) => i.id === h)?.label ?? h);
  }
  return refuse('Unrecognized Union handle');
}

function serializer_rule(c: Connection, target: CanvasNode, edges: CanvasEdge[]): ConnectionVerdict {
  if (edges.some((e) => e.source === c.source && e.target === target.id)) return refuse('This flow is already connected to the serializer');
  const inputs = flow_inputs(target.data.config.serializerInputs);
  let s = 1;
  const idOf = (k: number) => (k === 1 ? 'input' : 'input_' + k);
  while (inputs.some((i) => i.id === idOf(s))) s++;
  const id = idOf(s);
  const input = { id, label: 'flow ' + s, color: SERIALIZER_COLORS[(s - 1) % SERIALIZER_COLORS.length] };
  return {
    ...accept(id, s === 1 ? undefined : 'flow ' + s),
    serializerUpdate: { targetNodeId: target.id, newInputId: id, newInputs: [...inputs, input] },
  };
}

/** Fields arriving from `source` through `handle`, and whether they came from a declared schema. */
function incoming_tmap_fields(source: CanvasNode, handle: string, nodes: CanvasNode[], edges: CanvasEdge[]): { fields: TMapField[]; explicit: boolean } {
  const st = source.data.type;
  const asField = (f: Record<string, unknown>): TMapField => ({
    id: str(f.id) || str(f.name), name: str(f.name), type: str(f.type) || 'string', physicalName: str(f.physicalName) || str(f.name),
  });
  if (st === 'json_parser' || st === 'xml_parser') {
    const block = (st === 'json_parser' ? source.data.config.jsonParser : source.data.config.xmlParser) as { flows?: unknown } | undefined;
    const flow = list(block?.flows).find((f) => f.id === handle);
    if (flow) {
      const fields = st === 'xml_parser' ? list(flow.fields).map(asField) : flow_fields(flow).map(asField);
      return { fields, explicit: true };
    }
  }
  const declared = json_list(source.data.props.outputSchema);
  if (declared && declared.length > 0) return { fields: declared.filter((f) => f && f.name).map(asField), explicit: true };
  return { fields: guess_output_schema(source, nodes, edges).map(asField), explicit: false };
}

function tmap_rule(c: Connection, source: CanvasNode, target: CanvasNode, nodes: CanvasNode[], edges: CanvasEdge[]): ConnectionVerdict {
  const sh = c.sourceHandle || 'output';
  const { fields, explicit } = incoming_tmap_fields(source, sh, nodes, edges);
  if (edges.some((e) => e.source === source.id && e.target === target.id && (e.sourceHandle || 'output') === sh)) {
    return refuse('This flow is already connected to the TMap');
  }
  const tmap = (target.data.config.tmap ?? { inputs: [], outputs: [] }) as TMapConfig;
  const existing = tmap.inputs.find((i) => i.id === c.targetHandle);
  if (existing) {
    if (edges.some((e) => e.target === target.id && e.targetHandle === existing.id && e.source !== source.id)) {
      return refuse(`Input '${existing.label}' already connected`, existing.id);
    }
    const have = new Set(existing.fields.map((f) => f.name));
    return {
      ...accept(existing.id, existing.label),
      tmapUpdate: { targetNodeId: target.id, updateInput: { inputId: existing.id, fields: [...existing.fields, ...fields.filter((f) => !have.has(f.name))] } },
    };
  }
  // An empty main input takes the flow unless a flow already enters it (one without fields).
  const mainFree = (id: string) => !edges.some((e) => e.target === target.id && e.targetHandle === id);
  if (tmap.inputs.length === 1 && tmap.inputs[0].isMain && tmap.inputs[0].fields.length === 0 && mainFree(tmap.inputs[0].id)) {
    const main = tmap.inputs[0];
    return { ...accept(main.id, main.label), tmapUpdate: { targetNodeId: target.id, updateInput: { inputId: main.id, fields } } };
  }
  const keepFields = explicit || ['json_parser', 'xml_parser', 'sink_file', 'sink_ftp'].includes(source.data.type);
  const input: TMapInput = {
    id: `input_${Date.now()}_${random_part(4)}`,
    label: str(source.data.config.shortLabel).trim() || source.data.label || 'input',
    isMain: false, joinType: 'left', joinKey: '', sourceJoinKey: '',
    fields: keepFields ? fields : [],
  };
  return { ...accept(input.id, input.label), tmapUpdate: { targetNodeId: target.id, newInput: input } };
}

export function check_connection(c: Connection, nodes: CanvasNode[], edges: CanvasEdge[]): ConnectionVerdict {
  const common = common_refusal(c, nodes, edges);
  if ('valid' in common) return common;
  const { source, target } = common;
  switch (target.data.type) {
    case 'join': return join_rule(c, target, edges);
    case 'union': return union_rule(c, target, edges);
    case 'json_serializer':
    case 'xml_serializer': return serializer_rule(c, target, edges);
    case 'tmap': return tmap_rule(c, source, target, nodes, edges);
  }
  const port = connectable_inputs(target)[0];
  if (!port) return refuse(`${target.data.type} does not accept incoming connections`);
  const max = port.maxEdges ?? 1;
  if (Number.isFinite(max) && edges_into(edges, target.id, port.id).length >= max) return refuse('Node already connected', port.id);
  return accept(port.id);
}

/** Cheap check while a connection is dragged: which handles accept it. */
export function can_connect(c: Connection, nodes: CanvasNode[], edges: CanvasEdge[]): boolean {
  const common = common_refusal(c, nodes, edges);
  if ('valid' in common) return false;
  const { target } = common;
  const h = c.targetHandle ?? '';
  const into = edges.filter((e) => e.target === target.id);
  switch (target.data.type) {
    case 'tmap': {
      const sh = c.sourceHandle || 'output';
      return !into.some((e) => e.source === c.source && (e.sourceHandle || 'output') === sh);
    }
    case 'join':
      return connectable_inputs(target).some((p) => p.id === h) && !into.some((e) => e.targetHandle === h);
    case 'union':
      if (h === '' || h === 'input_new') return true;
      if (h === 'input_main' || h.startsWith('union_input_')) return !into.some((e) => e.targetHandle === h);
      return false;
    case 'json_serializer':
    case 'xml_serializer':
      return !into.some((e) => e.source === c.source);
  }
  return into.length === 0;
}

export function make_edge(c: Connection, resolvedHandle: string, laneColor: string, label?: string): CanvasEdge {
  const sourceHandle = c.sourceHandle || 'output';
  const edge: CanvasEdge = {
    id: `e_${c.source}_${sourceHandle}_${c.target}_${resolvedHandle}_${Date.now()}`,
    source: String(c.source), target: String(c.target), sourceHandle, targetHandle: resolvedHandle,
    markerEnd: { type: 'arrowclosed', color: laneColor }, style: { stroke: laneColor },
  };
  if (label !== undefined) edge.label = label;
  return edge;
}

const FIXED_FILE_SCHEMAS: Record<string, [string, string][]> = {
  text: [['line', 'string'], ['line_number', 'integer']],
};
const SIGNAL = (names: [string, string][]) => names.map(([name, type]) => ({ name, type }));

/** The fields a node is expected to emit, used when a flow is connected to a TMap. */
export function guess_output_schema(node: CanvasNode, nodes: CanvasNode[], edges: CanvasEdge[], seen = new Set<string>()): { name: string; type: string }[] {
  if (seen.has(node.id)) return [];
  seen.add(node.id);
  const p = node.data.props;
  const declared = () => (json_list(p.outputSchema) ?? []).filter((f) => f && f.name).map((f) => ({ name: str(f.name), type: str(f.type) || 'string' }));
  const upstream = () => {
    const e = edges.find((x) => x.target === node.id);
    const src = e && nodes.find((n) => n.id === e.source);
    return src ? guess_output_schema(src, nodes, edges, seen) : [];
  };
  switch (node.data.type) {
    case 'source_db': {
      const q = str(p.query).trim();
      if (q && !q.toUpperCase().startsWith('SELECT *')) return [];
      const table = str(p.table);
      if (!table) return [];
      return [{ name: 'id', type: 'integer' }, { name: `${table}_data`, type: 'string' }, { name: 'created_at', type: 'date' }, { name: 'updated_at', type: 'date' }];
    }
    case 'source_file': {
      const d = declared();
      if (json_list(p.outputSchema)) return d;
      return SIGNAL(FIXED_FILE_SCHEMAS[str(p.format) || 'csv'] ?? []);
    }
    case 'sink_file':
      return str(p.outputMode) === 'replay' ? upstream()
        : SIGNAL([['status', 'string'], ['rows_written', 'integer'], ['bytes_written', 'integer'], ['file_path', 'string'], ['completed_at', 'date'], ['error_message', 'string'], ['duration_ms', 'integer']]);
    case 'sink_ftp':
      return str(p.outputMode) === 'passthrough' ? upstream()
        : SIGNAL([['status', 'string'], ['rows_written', 'integer'], ['bytes_written', 'integer'], ['file_path', 'string'], ['file_name', 'string'], ['completed_at', 'date'], ['error_message', 'string'], ['duration_ms', 'integer']]);
    case 'source_http':
      return json_list(p.outputSchema) ? declared()
        : SIGNAL([['status_code', 'integer'], ['content_type', 'string'], ['latency_ms', 'integer'], ['headers', 'object'], ['body', 'string']]);
    case 'json_parser':
      return json_list(p.outputSchema) ? declared() : [];
    case 'script':
      return declared();
    case 'filter': case 'map': case 'aggregate': case 'join': case 'tmap':
      return upstream();
  }
  return [];
}
