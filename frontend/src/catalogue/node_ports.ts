// Canvas handles of a node: static ports under their conditions, replaced or extended from the
// node's configuration (TMap inputs and outputs, filter conditions or "output", parser flows, union and
// serializer inputs, placeholder handles), plus the catch port of the error policy.
import type { CanvasNode } from '../model/model';
import { has_catch_port, static_ports, type PortDecl } from './node_kinds';

export interface NodePorts {
  inputs: PortDecl[];
  outputs: PortDecl[];
}

const data = (id: string, label?: string): PortDecl => ({ id, label: label ?? id, role: 'data' });
const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? (v as Record<string, unknown>[]) : []);

export function node_ports(node: CanvasNode): NodePorts {
  const type = node.data?.type ?? '';
  const props = node.data?.props ?? {};
  const config = node.data?.config ?? {};
  let { inputs, outputs } = static_ports(type, props);
  const tmap = config.tmap as { inputs?: unknown; outputs?: unknown } | undefined;
  if (type === 'tmap' && tmap) {
    inputs = list(tmap.inputs).map((i) => data(String(i.id), String(i.label ?? i.id)));
    outputs = list(tmap.outputs).map((o) => ({
      id: String(o.id),
      label: String(o.label ?? o.id),
      role: o.id === 'rejected' ? 'reject' : 'data',
    }));
  } else if (type === 'filter') {
    // Without conditions the node still has its "output" (the first condition takes it over) and "reject".
    const conds = list((config.filter as { conditions?: unknown } | undefined)?.conditions);
    inputs = [data('input')];
    outputs = [...(conds.length > 0 ? conds.map((c) => data(String(c.id), String(c.label ?? c.id))) : [data('output')]), { id: 'reject', label: 'reject', role: 'reject' }];
  } else if (type === 'json_serializer' || type === 'xml_serializer') {
    const si = list(config.serializerInputs);
    if (si.length > 0) inputs = si.map((i) => data(String(i.id), String(i.label ?? i.id)));
  } else if (type === 'incompatible') {
    const inc = (node.data.incompatible ?? {}) as { inputs?: unknown; outputs?: unknown };
    inputs = (Array.isArray(inc.inputs) ? inc.inputs : []).map((id) => data(String(id)));
    outputs = (Array.isArray(inc.outputs) ? inc.outputs : []).map((id) => data(String(id)));
  } else if (type === 'union') {
    inputs = [data('input_main', 'flow_1'), ...list(config.unionInputs).map((i) => data(String(i.id), String(i.label ?? i.id)))];
  } else if (type === 'json_parser' || type === 'xml_parser') {
    const block = (type === 'json_parser' ? config.jsonParser : config.xmlParser) as { flows?: unknown } | undefined;
    const flows = list(block?.flows);
    if (flows.length > 0) {
      inputs = [data('input')];
      outputs = [...flows.map((f) => data(String(f.id), String(f.name ?? f.id))), { id: 'reject', label: 'reject', role: 'reject' }];
    }
  }
  if (has_catch_port(config.advanced?.onError)) outputs = [...outputs, { id: 'catch', label: '⚡ catch', role: 'catch' }];
  return { inputs, outputs };
}

export function node_port_ids(node: CanvasNode): { inputs: string[]; outputs: string[] } {
  const p = node_ports(node);
  return { inputs: p.inputs.map((x) => x.id), outputs: p.outputs.map((x) => x.id) };
}
