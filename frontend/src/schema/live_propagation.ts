// Live schema propagation: keeps the field lists held in node props (and TMap inputs) in step with
// the nodes upstream while the user edits. Writes go through the store's operations; a write whose
// text equals the stored one is skipped and ends that branch, so pass-through cycles cannot loop.
import { channel_key } from '../catalogue/bridges';
import { flow_fields, materialize_mode } from '../catalogue/node_kinds';
import { node_port_ids } from '../catalogue/node_ports';
import type { CanvasEdge, CanvasNode, PropagationStore, TMapConfig, TMapField } from '../model/model';
import {
  add_dq_field, json_list, named_fields, parse_dq_config, parse_json, plain, type SchemaField,
} from '../model/fields';
import { output_fields } from './port_fields';

const find = (api: PropagationStore, id: string) => api.getState().nodes.find((n) => n.id === id);
const str = (v: unknown) => (v === undefined || v === null ? '' : String(v));

/** Writes a prop through the store when its text differs; false when nothing was written. */
function write_prop(api: PropagationStore, id: string, key: string, text: string): boolean {
  const node = find(api, id);
  if (!node || str(node.data.props[key]) === text) return false;
  api.getState().updateNodeProp(id, key, text);
  return true;
}

function sink_column_type(dbType: unknown): string {
  if (typeof dbType !== 'string' || dbType === '') return 'string';
  const t = dbType.toLowerCase();
  if (t.includes('int') || t.includes('serial') || t.includes('number(19)')) return 'integer';
  if (['numeric', 'decimal', 'float', 'double', 'real', 'number(18'].some((x) => t.includes(x))) return 'decimal';
  if (t.includes('bool')) return 'boolean';
  if (t === 'date') return 'date';
  if (t.includes('timestamp') || t.includes('datetime')) return 'datetime';
  if (t.includes('json') || t.includes('clob') || t.includes('object')) return 'object';
  return 'string';
}

/** The fields a node expects on one of its input ports. */
export function input_port_schema(node: CanvasNode, portId: string): SchemaField[] {
  const type = node.data.type;
  const props = node.data.props ?? {};
  const config = node.data.config ?? {};
  if (type === 'tmap') {
    const tm = config.tmap as TMapConfig | undefined;
    const entry = tm?.inputs.find((i) => i.id === portId);
    return named_fields(entry?.fields as unknown as Record<string, unknown>[], portId);
  }
  if (type === 'sink_db') {
    return (json_list(props.sinkColumns) ?? [])
      .filter((c) => c && typeof c.dbColumn === 'string' && c.dbColumn)
      .map((c) => ({ id: 'sinkdb__' + c.dbColumn, name: String(c.dbColumn), physicalName: String(c.dbColumn), type: sink_column_type(c.dbType) }));
  }
  return named_fields(json_list(props.incomingSchema), portId);
}

/** Merges propagated fields into a node's `incomingSchema`, keeping fields the user added. */
export function merge_incoming_schema(api: PropagationStore, nodeId: string, fields: SchemaField[]): boolean {
  const node = find(api, nodeId);
  if (!node) return false;
  const current = json_list(node.data.props.incomingSchema) ?? [];
  const propagated = new Set((json_list(node.data.props._propagatedIds) ?? []) as unknown as string[]);
  const merged = merge_by_id(current, fields, propagated);
  const wrote = write_prop(api, nodeId, 'incomingSchema', JSON.stringify(merged));
  write_prop(api, nodeId, '_propagatedIds', JSON.stringify(fields.map((f) => f.id)));
  return wrote;
}

function merge_by_id(current: Record<string, unknown>[], fields: SchemaField[], propagated: Set<string>): Record<string, unknown>[] {
  // Fields the user added (never propagated) stay first; the propagated ones follow in their new
  // order, each keeping what the node holds of it under its id. A row holds one field of a name.
  const names = new Set(fields.map((f) => f.name));
  const byId = new Map(current.filter((c) => c?.id !== undefined).map((c) => [c.id as string, c]));
  const own = current.filter((c) => {
    const id = c?.id as string | undefined;
    return (id === undefined || (!propagated.has(id) && !fields.some((f) => f.id === id))) && !names.has(c?.name as string);
  });
  const moved = fields.map((f) => {
    const c = byId.get(f.id);
    return c ? { ...c, name: f.name, type: f.type } : { id: f.id, name: f.name, type: f.type, physicalName: f.physicalName ?? f.name };
  });
  return [...own, ...moved];
}

export function merge_tmap_input_fields(api: PropagationStore, nodeId: string, inputId: string, fields: SchemaField[]): boolean {
  const node = find(api, nodeId);
  const input = (node?.data.config.tmap as TMapConfig | undefined)?.inputs.find((i) => i.id === inputId);
  if (!node || !input) return false;
  const key = '_propagatedIds_' + inputId;
  const propagated = new Set((json_list(node.data.props[key]) ?? []) as unknown as string[]);
  const merged = merge_by_id(input.fields as unknown as Record<string, unknown>[], fields, propagated) as unknown as TMapField[];
  let wrote = false;
  if (JSON.stringify(merged) !== JSON.stringify(input.fields)) {
    api.getState().updateTMapInput(nodeId, inputId, { fields: merged });
    wrote = true;
  }
  write_prop(api, nodeId, key, JSON.stringify(fields.map((f) => f.id)));
  return wrote;
}

/** Every TMap input that holds no fields takes those of the port its edge comes from, as drawing
 *  that edge gives them (a project opened with such an input, e.g. one written by hand). */
export function fill_empty_tmap_inputs(api: PropagationStore): void {
  for (const e of api.getState().edges) {
    const { nodes, edges, pool } = api.getState();
    const target = nodes.find((n) => n.id === e.target);
    if (target?.data.type !== 'tmap') continue;
    const input = (target.data.config.tmap as TMapConfig | undefined)?.inputs?.find((i) => i.id === (e.targetHandle || 'input'));
    const source = nodes.find((n) => n.id === e.source);
    if (!input || (input.fields ?? []).length > 0 || !source) continue;
    const fields = output_fields({ nodes, edges, pool }, source.id, e.sourceHandle || 'output').fields;
    if (fields.length > 0) merge_tmap_input_fields(api, target.id, input.id, fields);
  }
}

const out_edges = (edges: CanvasEdge[], id: string, port?: string) =>
  edges.filter((e) => e.source === id && (port === undefined || (e.sourceHandle || 'output') === port));

function is_pass_through_store(node: CanvasNode): boolean {
  const t = node.data.type;
  return t === 'filter' || t === 'log' || (t === 'materialize' && materialize_mode(node.data.props) === 'passthrough');
}

/** Store propagation from one output port: pushes the fields the port emits along its edges, and
 *  goes on from every node whose incoming fields it changed (their outputs derive from them). */
export function forward_port_schema(api: PropagationStore, nodeId: string, portId: string, visited = new Set<string>()): void {
  const key = nodeId + '\u0000' + portId;
  if (visited.has(key)) return;
  visited.add(key);
  const state = api.getState();
  if (!find(api, nodeId)) return;
  // Every port gives its own fields: none (or known at run time) takes the propagated ones away.
  const fields = output_fields({ nodes: state.nodes, edges: state.edges, pool: state.pool }, nodeId, portId).fields;
  for (const edge of out_edges(api.getState().edges, nodeId, portId)) {
    const target = find(api, edge.target);
    if (!target) continue;
    const handle = edge.targetHandle || 'input';
    const t = target.data.type;
    let changed: boolean;
    if (t === 'json_serializer' || t === 'xml_serializer' || target.data.props._schemaLocked === 'true') {
      // These own what they emit from their input: the push ends here.
      merge_incoming_schema(api, target.id, fields);
      changed = false;
    } else if (t === 'union') {
      changed = merge_incoming_schema(api, target.id, fields);
    } else if (t === 'join') {
      changed = handle === 'input_right' ? write_prop(api, target.id, 'rightSchema', JSON.stringify(fields)) : merge_incoming_schema(api, target.id, fields);
    } else if (t === 'tmap') {
      changed = merge_tmap_input_fields(api, target.id, handle, fields);
    } else {
      changed = merge_incoming_schema(api, target.id, fields);
      if (is_pass_through_store(target)) changed = write_prop(api, target.id, 'outputSchema', JSON.stringify(fields)) || changed;
    }
    if (changed) forward_node_outputs(api, target.id, visited);
  }
}

/** Forwards every output port of a node (after its settings or its incoming fields changed). */
export function forward_node_outputs(api: PropagationStore, nodeId: string, visited = new Set<string>()): void {
  const node = find(api, nodeId);
  if (!node) return;
  for (const port of node_port_ids(node).outputs) forward_port_schema(api, nodeId, port, visited);
}

export const propagate_from_port = forward_port_schema;

/** After a new edge: a union target refreshes its merged schema, anything else gets the port's fields. */
export function propagate_after_connect(api: PropagationStore, sourceId: string, handle: string | null | undefined, targetId: string): void {
  const target = find(api, targetId);
  if (target?.data.type === 'union') union_merge_schema(api, targetId);
  else forward_port_schema(api, sourceId, handle || 'output');
}

/** Sets a node's `incomingSchema` to fields pushed to it, recorded as propagated so that the next
 *  propagation replaces them rather than keeping them beside its own. */
export function receive_fields(api: PropagationStore, nodeId: string, fields: SchemaField[]): boolean {
  const wrote = write_prop(api, nodeId, 'incomingSchema', JSON.stringify(fields));
  write_prop(api, nodeId, '_propagatedIds', JSON.stringify(fields.map((f) => f.id)));
  return wrote;
}

/** Panel propagation: replaces `incomingSchema` downstream and goes on through pass-through kinds. */
export function push_schema_downstream(
  api: PropagationStore, nodeId: string, fields: SchemaField[], exclude: string[] = ['reject'], visited = new Set<string>(),
): void {
  if (visited.has(nodeId)) return;
  visited.add(nodeId);
  const node = find(api, nodeId);
  if (!node) return;
  const skip = [...(node.data.type === 'filter' ? exclude.filter((h) => h !== 'reject') : exclude), 'catch'];
  const text = JSON.stringify(fields);
  const receive = (id: string) => receive_fields(api, id, fields);
  for (const edge of api.getState().edges.filter((e) => e.source === nodeId && !skip.includes(e.sourceHandle ?? ''))) {
    const target = find(api, edge.target);
    if (!target) continue;
    const t = target.data.type;
    if (t === 'json_serializer' || t === 'xml_serializer' || target.data.props._schemaLocked === 'true') {
      receive(target.id);
    } else if (t === 'tmap') {
      sync_tmap_input(api, edge, fields);
    } else if (t === 'union') {
      union_merge_schema(api, target.id, visited);
    } else {
      receive(target.id);
      if (t === 'json_parser' || t === 'xml_parser') {
        const block = (t === 'json_parser' ? target.data.config.jsonParser : target.data.config.xmlParser) as { sourceField?: string } | undefined;
        if (block) {
          const sf = str(block.sourceField);
          write_prop(api, target.id, 'sourceFieldStale', sf !== '' && !fields.some((f) => f.name === sf) ? 'true' : 'false');
        }
      } else if (t === 'data_quality') {
        const out = add_dq_field(fields, parse_dq_config(target.data.props.dqConfig));
        if (write_prop(api, target.id, 'outputSchema', JSON.stringify(out))) push_schema_downstream(api, target.id, out, exclude, visited);
      } else if (is_pass_through_store(target)) {
        if (write_prop(api, target.id, 'outputSchema', text)) push_schema_downstream(api, target.id, fields, exclude, visited);
      }
    }
  }
}

export const propagate_downstream = push_schema_downstream;

/** Keeps the TMap input fed by an edge in step with what arrives: renames, removals, new fields. */
export function sync_tmap_input(api: PropagationStore, edge: CanvasEdge, fields: SchemaField[]): void {
  const node = find(api, edge.target);
  const tm = node?.data.config.tmap as TMapConfig | undefined;
  const inputId = edge.targetHandle ?? '';
  const input = tm?.inputs.find((i) => i.id === inputId);
  if (!node || !tm || !input) return;
  const byId = new Map(fields.map((f) => [f.id, f]));
  const names = new Set(fields.map((f) => f.name));
  const renames = input.fields
    .filter((f) => f.id && byId.has(f.id) && byId.get(f.id)!.name !== f.name)
    .map((f) => ({ inputId, oldName: f.name, newName: byId.get(f.id)!.name }));
  const removed = input.fields.filter((f) => f.id && !byId.has(f.id) && !names.has(f.name));
  const renamedOld = new Map(renames.map((r) => [r.oldName, r.newName]));
  const list: TMapField[] = [];
  for (const f of input.fields) {
    if (renamedOld.has(f.name)) list.push({ ...f, name: renamedOld.get(f.name)! });
    else if (names.has(f.name)) {
      const same = fields.find((x) => x.name === f.name && x.type === f.type) ?? fields.find((x) => x.name === f.name)!;
      list.push({ ...f, type: same.type });
    }
  }
  for (const f of fields) if (!list.some((x) => x.name === f.name)) list.push({ id: f.id, name: f.name, type: f.type, physicalName: f.physicalName ?? f.name });
  const seen = new Set<string>();
  const dedup = list.filter((f) => (seen.has(f.name) ? false : (seen.add(f.name), true)));
  const ops = api.getState();
  if (renames.length > 0 && tm.connections && tm.connections.length > 0) {
    ops.setTMapConnections(node.id, tm.connections.map((c) => {
      if (c.inputId !== inputId || !renamedOld.has(c.fieldName)) return c;
      const nn = renamedOld.get(c.fieldName)!;
      return { ...c, fieldName: nn, id: c.id.replace('__' + c.fieldName + '__', '__' + nn + '__') };
    }));
  }
  if (renames.length > 0) api.getState().applyTMapRenames(node.id, renames);
  for (const f of removed) api.getState().removeFieldFromTransforms(node.id, inputId, f.name);
  if (JSON.stringify(dedup) !== JSON.stringify(input.fields)) api.getState().updateTMapInput(node.id, inputId, { fields: dedup });
}

export const merge_tmap_input_with_renames = sync_tmap_input;

/** A union's merged schema: the columns its run writes from its flows (`union_columns`), stored as
 *  its output and incoming schema and pushed on. */
export function union_merge_schema(api: PropagationStore, unionId: string, visited = new Set<string>()): void {
  const state = api.getState();
  const out = output_fields({ nodes: state.nodes, edges: state.edges, pool: state.pool }, unionId, 'output').fields;
  if (out.length === 0) return;
  const text = JSON.stringify(out);
  const a = write_prop(api, unionId, 'outputSchema', text);
  const b = write_prop(api, unionId, 'incomingSchema', text);
  if (a || b) push_schema_downstream(api, unionId, out, ['reject'], visited);
}

export const refresh_union_schema = union_merge_schema;

/** Fields that a bridge_out transfers: its feeding port's fields, else its own incomingSchema. */
export function bridge_out_fields(node: CanvasNode, nodes: CanvasNode[], edges: CanvasEdge[]): SchemaField[] {
  let list: Record<string, unknown>[] = [];
  const edge = edges.find((e) => e.target === node.id);
  const src = edge && nodes.find((n) => n.id === edge.source);
  if (edge && src) list = output_fields({ nodes, edges }, src.id, edge.sourceHandle || 'output').fields as unknown as Record<string, unknown>[];
  if (list.length === 0) list = (json_list(node.data.props.incomingSchema) ?? []).filter((f) => f && f.name);
  return list.map((f, i) => ({
    id: typeof f.id === 'string' && f.id ? f.id : 'bf_' + i,
    name: String(f.name),
    physicalName: typeof f.physicalName === 'string' && f.physicalName ? f.physicalName : String(f.name),
    type: typeof f.type === 'string' && f.type ? f.type : 'string',
  }));
}

export function bridge_schema_signature(nodes: CanvasNode[], edges: CanvasEdge[]): string {
  const parts: string[] = [];
  for (const n of nodes) {
    if (n.data.type === 'bridge_out') {
      parts.push('O:' + channel_key(n) + ':' + bridge_out_fields(n, nodes, edges).map((f) => f.name + '/' + f.type).join(','));
    } else if (n.data.type === 'bridge_in') {
      parts.push('I:' + n.id + ':' + channel_key(n));
    }
  }
  return parts.sort().join('|');
}

/** Gives every bridge_in with exactly one bridge_out on its channel that producer's fields; returns how many changed. */
export function sync_bridge_schemas(api: PropagationStore): number {
  let count = 0;
  const { nodes, edges } = api.getState();
  for (const bin of nodes.filter((n) => n.data.type === 'bridge_in')) {
    const key = channel_key(bin);
    if (!key) continue;
    const outs = nodes.filter((n) => n.data.type === 'bridge_out' && channel_key(n) === key);
    if (outs.length !== 1) continue;
    const fields = bridge_out_fields(outs[0], nodes, edges);
    if (write_prop(api, bin.id, 'outputSchema', JSON.stringify(fields))) {
      count++;
      push_bridge_fields(api, bin.id, fields);
    }
  }
  return count;
}

/** Sends fields along every edge leaving a node: TMap inputs get the fields they lack (a retype also
 *  retypes the fields they have, matched by id or name), others `incomingSchema`. */
export function push_bridge_fields(api: PropagationStore, nodeId: string, fields: SchemaField[], handle?: string, mode: 'append' | 'retype' = 'append', key = 'incomingSchema'): void {
  for (const e of api.getState().edges.filter((x) => x.source === nodeId && (handle === undefined || (x.sourceHandle || 'output') === handle))) {
    const target = find(api, e.target);
    if (!target) continue;
    if (target.data.type === 'tmap') {
      const input = (target.data.config.tmap as TMapConfig | undefined)?.inputs.find((i) => i.id === e.targetHandle);
      if (!input) continue;
      let list = input.fields;
      // A retype finds a field by its id first (a flow field renamed since), then by its name.
      const same_id = (a: { id?: string }, b: { id?: string }) => mode === 'retype' && !!a.id && a.id === b.id;
      if (mode === 'retype') list = list.map((f) => { const m = fields.find((x) => same_id(x, f)) ?? fields.find((x) => x.name === f.name); return m ? { ...f, type: m.type } : f; });
      const extra = fields.filter((f) => !list.some((x) => same_id(x, f) || x.name === f.name)).map((f) => ({ ...plain(f) }));
      const next = [...list, ...extra];
      if (JSON.stringify(next) !== JSON.stringify(input.fields)) api.getState().updateTMapInput(target.id, input.id, { fields: next });
    } else {
      write_prop(api, target.id, key, JSON.stringify(fields));
    }
  }
}

/** Parser flows: each flow's fields go along the edges of its handle. */
export function push_parser_flows(api: PropagationStore, nodeId: string, cause: 'props' | 'config'): void {
  const node = find(api, nodeId);
  if (!node) return;
  const isJson = node.data.type === 'json_parser';
  const block = (isJson ? node.data.config.jsonParser : node.data.config.xmlParser) as { flows?: Record<string, unknown>[] } | undefined;
  for (const flow of block?.flows ?? []) {
    const list = isJson ? flow_fields(flow) : ((flow.fields as Record<string, unknown>[]) ?? []).filter((f) => f && f.name);
    if (list.length === 0) continue;
    const fields = list.map((f) => ({ id: String(f.id ?? f.name), name: String(f.name), type: String(f.type ?? 'string') || 'string', physicalName: String(f.name) }));
    if (cause === 'props') push_bridge_fields(api, nodeId, fields, String(flow.id));
    else push_bridge_fields(api, nodeId, fields, String(flow.id), 'retype', 'outputSchema');
  }
}

/** After a rename of a node: TMap inputs it feeds take the new label, and references follow. */
export function rename_tmap_input_labels(api: PropagationStore, nodeId: string, text: string): void {
  for (const e of api.getState().edges.filter((x) => x.source === nodeId)) {
    const target = find(api, e.target);
    const tm = target?.data.config.tmap as TMapConfig | undefined;
    const input = tm?.inputs.find((i) => i.id === e.targetHandle);
    if (!target || !tm || !input) continue;
    const old = input.label;
    if (old === text) continue;
    const next: TMapConfig = {
      ...tm,
      inputs: tm.inputs.map((i) => (i.id === input.id ? { ...i, label: text } : i)),
      transforms: tm.transforms?.map((t) => ({ ...t, expression: (t.expression ?? '').split('$' + old + '.').join('$' + text + '.') })),
      outputs: tm.outputs.map((o) => ({ ...o, fields: o.fields.map((f) => (f.expression ? { ...f, expression: f.expression.split(old + '.').join(text + '.') } : f)) })),
    };
    if (!tm.transforms) delete next.transforms;
    api.getState().setNodes(api.getState().nodes.map((n) => (n.id === target.id ? { ...n, data: { ...n.data, config: { ...n.data.config, tmap: next } } } : n)));
  }
}

/** Output fields of a panel with declared outputs and a reject port; returns the reject list. */
export function set_output_fields(api: PropagationStore, nodeId: string, fields: SchemaField[], previousReject: SchemaField[]): SchemaField[] {
  const reject = fields.map((f) => previousReject.find((r) => r.name === f.name) ?? { id: 'rf_' + f.id, name: f.name, type: f.type, physicalName: f.name });
  const ops = api.getState();
  ops.updateNodeProp(nodeId, 'outputFields', JSON.stringify(fields));
  ops.updateNodeProp(nodeId, 'rejectFields', JSON.stringify(reject));
  const schema = fields.map((f) => ({ ...plain(f), physicalName: f.name }));
  ops.updateNodeProp(nodeId, 'outputSchema', JSON.stringify(schema));
  push_schema_downstream(api, nodeId, schema);
  const rschema = reject.map((f) => ({ ...plain(f), physicalName: f.name }));
  ops.updateNodeProp(nodeId, 'rejectSchema', JSON.stringify(rschema));
  const node = find(api, nodeId);
  if (node) {
    for (const e of api.getState().edges.filter((x) => x.source === nodeId && x.sourceHandle === 'reject')) {
      const t = find(api, e.target);
      if (t) write_prop(api, t.id, 'incomingSchema', JSON.stringify(rschema));
    }
  }
  return reject;
}

export { parse_json };

export { handle_incoming_fields, incoming_fields, materialize_fields, tmap_output_fields } from './port_fields';
