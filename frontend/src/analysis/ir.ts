// The validation graph built from the canvas: one validation node per canvas node (ports from the
// incoming edges and the catalogue, expressions as raw texts, a link back to the canvas node) and
// one validation edge per canvas edge. Built fresh for every check.
import { channel_key, is_bridge } from '../catalogue/bridges';
import { catch_fields, flow_fields, has_catch_port, node_capability, static_ports, type PortDecl } from '../catalogue/node_kinds';
import type { SchemaField } from '../model/fields';
import type { CanvasEdge, CanvasNode, NodeConfig, Pool, TMapConfig } from '../model/model';

export interface IRPort {
  id: string;
  label: string;
  role: string;
  schema?: SchemaField[];
  [key: string]: unknown;
}

export interface IRNode {
  id: string;
  operation: string;
  inputs: IRPort[];
  outputs: IRPort[];
  schema: { input: SchemaField[]; output: SchemaField[] };
  executionSemantics: string;
  expressions: { kind: 'raw_string'; value: string; type: string }[];
  _uiRef: { type: string; label: string; laneId: string; config: NodeConfig & { channelName?: unknown; channelKey?: string }; props: Record<string, unknown> };
}

export interface IREdge {
  id: string;
  source: string;
  target: string;
  sourcePort: string;
  targetPort: string;
  schema: SchemaField[];
  lineage: unknown[];
}

export interface ValidationIR {
  id: string;
  name: string;
  version: string;
  nodes: IRNode[];
  edges: IREdge[];
  metadata: { createdAt: string; description: string; tags: string[] };
  pool: Pool;
}

const BOUNDARIES = new Set(['lane_start', 'lane_end', 'bridge_out', 'bridge_in']);
const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? (v as Record<string, unknown>[]) : []);
const copyPort = (p: PortDecl): IRPort => ({ ...p });

function input_ports(node: CanvasNode, edges: CanvasEdge[]): IRPort[] {
  const incoming = edges.filter((e) => e.target === node.id);
  if (incoming.length === 0) return [];
  const cap = node_capability(node.data.type);
  if (!cap.acceptsMultipleInputs) return [{ id: incoming[0].targetHandle || 'input', label: 'input', role: 'data' }];
  const tm = node.data.config?.tmap as TMapConfig | undefined;
  if (tm && tm.inputs.length > 0) return tm.inputs.map((i) => ({ id: i.id, label: i.label, role: 'data' }));
  return incoming.map((e, i) => ({ id: e.targetHandle || 'input_' + i, label: 'input_' + i, role: 'data' }));
}

function output_ports(node: CanvasNode): IRPort[] {
  const type = node.data.type;
  const props = node.data.props ?? {};
  const config = node.data.config ?? {};
  let outs: IRPort[];
  if (type === 'tmap') {
    const tm = config.tmap as TMapConfig | undefined;
    outs = tm
      ? tm.outputs.map((o) => ({ id: o.id, label: o.label, role: o.id === 'output_rejected' || o.label === 'rejected' ? 'reject' : 'data' }))
      : [{ id: 'output_main', label: 'main_out', role: 'data' }, { id: 'output_rejected', label: 'rejected', role: 'reject' }];
  } else if (type === 'filter') {
    const conds = list((config.filter as { conditions?: unknown } | undefined)?.conditions);
    outs = conds.length > 0
      ? [...conds.map((c) => ({ id: String(c.id), label: String(c.label ?? c.id), role: 'data' })), { id: 'reject', label: 'reject', role: 'reject' }]
      : [{ id: 'output', label: 'output', role: 'data' }, { id: 'reject', label: 'reject', role: 'reject' }];
  } else if (type === 'json_parser' || type === 'xml_parser') {
    const block = (type === 'json_parser' ? config.jsonParser : config.xmlParser) as { flows?: unknown; hasReject?: unknown } | undefined;
    const flows = list(block?.flows);
    if (flows.length > 0) {
      outs = flows.map((f) => ({
        id: String(f.id),
        label: String(f.label ?? f.name ?? f.id),
        role: 'data',
        schema: (type === 'json_parser' ? flow_fields(f) : list(f.fields).filter((x) => x.name).map((x) => ({ id: String(x.id ?? x.name), name: String(x.name), type: String(x.type ?? 'string') })))
          .map((x) => ({ ...x, physicalName: x.name })),
      }));
      if (block?.hasReject === true) outs.push({ id: 'reject', label: 'reject', role: 'reject' });
    } else outs = [{ id: 'output', label: 'output', role: 'data' }];
  } else if (type === 'script' || type === 'lane_start' || type === 'lane_end') {
    outs = static_ports(type, props).outputs.map(copyPort);
  } else {
    outs = node_capability(type).staticOutputPorts.map(copyPort);
  }
  if (has_catch_port(config.advanced?.onError)) outs.push({ id: 'catch', label: 'catch', role: 'catch', schema: catch_fields() });
  return outs;
}

function expressions(node: CanvasNode): IRNode['expressions'] {
  const type = node.data.type;
  const config = node.data.config ?? {};
  if (type === 'tmap') {
    return ((config.tmap as TMapConfig | undefined)?.transforms ?? []).map((t) => ({ kind: 'raw_string', value: t.expression ?? '', type: t.outputType || 'string' }));
  }
  if (type === 'script') {
    const code = node.data.props?.code;
    return typeof code === 'string' && code !== '' ? [{ kind: 'raw_string', value: code, type: 'any' }] : [];
  }
  if (type === 'filter') {
    return list((config.filter as { conditions?: unknown } | undefined)?.conditions).map((c) => ({
      kind: 'raw_string', value: (c.code as string) || 'true', type: 'boolean',
    }));
  }
  return [];
}

export function build_ir(nodes: CanvasNode[], edges: CanvasEdge[], planId: string, planName: string, pool: Pool): ValidationIR {
  const irNodes = nodes.map((n): IRNode => {
    const type = n.data?.type ?? '';
    const cap = node_capability(type);
    const props = n.data?.props ?? {};
    const config: IRNode['_uiRef']['config'] = { ...(n.data?.config ?? {}) };
    if ('channelName' in props) config.channelName = props.channelName;
    if (is_bridge(type)) config.channelKey = channel_key(n);
    return {
      id: 'ln_' + n.id,
      operation: BOUNDARIES.has(type) ? 'lane_boundary' : cap.operations[0],
      inputs: input_ports(n, edges),
      outputs: output_ports(n),
      schema: { input: [], output: [] },
      executionSemantics: type === 'lane_start' || type === 'lane_end' ? 'row' : cap.executionSemantics,
      expressions: expressions(n),
      _uiRef: { type, label: (n.data?.config?.displayName as string) || n.data?.label, laneId: n.data?.laneId, config, props },
    };
  });
  const irEdges = edges.map((e): IREdge => ({
    id: 'le_' + e.id,
    source: 'ln_' + e.source,
    target: 'ln_' + e.target,
    sourcePort: e.sourceHandle || 'output',
    targetPort: e.targetHandle || 'input',
    schema: [],
    lineage: [],
  }));
  return {
    id: planId, name: planName, version: '1.0.0', nodes: irNodes, edges: irEdges,
    metadata: { createdAt: new Date().toISOString(), description: '', tags: [] }, pool,
  };
}

/** Kahn's order over all edges; null on a cycle. */
export function topological_order(ir: ValidationIR): IRNode[] | null {
  const indeg = new Map(ir.nodes.map((n) => [n.id, 0]));
  for (const e of ir.edges) if (indeg.has(e.target) && indeg.has(e.source)) indeg.set(e.target, indeg.get(e.target)! + 1);
  const queue = ir.nodes.filter((n) => indeg.get(n.id) === 0);
  const byId = new Map(ir.nodes.map((n) => [n.id, n]));
  const out: IRNode[] = [];
  while (queue.length > 0) {
    const n = queue.shift()!;
    out.push(n);
    for (const e of ir.edges) {
      if (e.source !== n.id || !indeg.has(e.target)) continue;
      const d = indeg.get(e.target)! - 1;
      indeg.set(e.target, d);
      if (d === 0) queue.push(byId.get(e.target)!);
    }
  }
  return out.length < ir.nodes.length ? null : out;
}

export const order_ir_nodes = topological_order;

export const node_id_of = (irId: string) => irId.replace(/^ln_/, '');
