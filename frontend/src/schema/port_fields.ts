// The fields a node emits on each of its output ports, derived from its settings and the fields
// arriving at it, as the run writes them: one derivation per node kind, which the field lists
// downstream (incoming fields, the pushes, lineage, the union's columns) all read. A port whose
// fields only the run knows (a command's JSON output, an exploded field without a mapping, a source
// whose columns were never detected) says so, and offers no fields rather than the input's.
import { BRIDGE_SIGNAL_FIELDS, ERROR_HANDLER_FIELDS, FILE_SINK_SIGNAL_FIELDS, FTP_SINK_SIGNAL_FIELDS, MATERIALIZE_SIGNAL_FIELDS, catch_fields, dir_watcher_fields, flow_fields, materialize_mode } from '../catalogue/node_kinds';
import { shown_default } from '../catalogue/node_settings';
import { stored_agg_rows } from '../catalogue/aggregate_text';
import { find_transformation } from '../expressions/transformations';
import { read_rows as read_transform_rows } from '../expressions/transform_field_rows';
import type { CanvasEdge, CanvasNode, TMapConfig, TMapField } from '../model/model';
import { DEFAULT_AGG_ROWS, aggregate_schema, dq_schema, explode_schema, join_schema, pivot_schema, window_schema, type ExplodeRow, type PivotSettings, type WindowFn } from './derived_schemas';
import { json_list, named_fields, parse_json, plain, read_schema, type SchemaField } from '../model/fields';
import { parse_script, script_output_fields, type KxelType } from '../kxel';
import {
  ACTIVEMQ_FIELDS, ACTIVEMQ_SINK_FIELDS, KAFKA_SINK_FIELDS, MQTT_SINK_FIELDS, REPORT_FIELDS, SSH_RESULT_FIELDS, WEBHOOK_FIELDS,
  ftp_fixed_fields, http_fixed_fields, mail_sink_fields, shell_output_fields, ssh_output_fields, watchdog_fields,
} from './kind_outputs';
import { union_columns, union_flow_list, union_overrides, type UnionFlow } from './union_columns';

/** A port's fields; `runtime`: only the run knows them (the list is then empty); `more`: the run
 *  adds fields of its own besides these (a webhook's JSON body members). */
export interface PortFields {
  fields: SchemaField[];
  runtime?: boolean;
  more?: boolean;
}

interface LaneVariables { id: string; variables: { name: string; type: string; value: string }[] }

/** What the derivation looks at: the canvas, and the pool for the lanes' Materialize datasets. */
export interface FieldGraph {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  pool?: { lanes: LaneVariables[] };
  /** Ports derived so far, kept by a caller that derives every port of a graph without cycles. */
  cache?: Map<string, PortFields>;
  /** The nodes by id and the edges by target, for a caller that derives many ports of one graph. */
  index?: GraphIndex;
}

export interface GraphIndex {
  nodes: Map<string, CanvasNode>;
  into: Map<string, CanvasEdge[]>;
}

export function graph_index(nodes: CanvasNode[], edges: CanvasEdge[]): GraphIndex {
  const into = new Map<string, CanvasEdge[]>();
  for (const e of edges) (into.get(e.target) ?? into.set(e.target, []).get(e.target)!).push(e);
  return { nodes: new Map(nodes.map((n) => [n.id, n])), into };
}

const node_of = (g: FieldGraph, id: string) => (g.index ? g.index.nodes.get(id) : g.nodes.find((n) => n.id === id));
const edges_into = (g: FieldGraph, id: string) => (g.index ? g.index.into.get(id) ?? [] : g.edges.filter((e) => e.target === id));

const RUNTIME: PortFields = { fields: [], runtime: true };
const known = (fields: SchemaField[]): PortFields => ({ fields });

/** `base` with `added` set as the run sets fields: a name already there is replaced in place (with
 *  the new type), any other is appended. */
export function with_fields(base: SchemaField[], added: SchemaField[]): SchemaField[] {
  const out = base.map(plain);
  for (const f of added) {
    const at = out.findIndex((x) => x.name === f.name);
    if (at >= 0) out[at] = { ...out[at], type: f.type };
    else out.push(plain(f));
  }
  return out;
}

/** `base` with the fields of `added` whose names it lacks appended (the run keeps existing ones). */
const with_absent = (base: SchemaField[], added: SchemaField[]): SchemaField[] =>
  [...base.map(plain), ...added.filter((f) => !base.some((b) => b.name === f.name)).map(plain)];

const f = (name: string, type: string, prefix = ''): SchemaField => ({ id: prefix + name, name, type, physicalName: name });

/** Output fields of a TMap output (the first output's when it has none). */
export function tmap_output_fields(node: CanvasNode, outputId: string): SchemaField[] {
  const tm = node.data.config.tmap as TMapConfig | undefined;
  if (!tm) return [];
  const conv = (fs: TMapField[]) => fs.filter((x) => x.name).map((x) => ({ id: x.id || x.name, name: x.name, type: x.type || 'string', physicalName: x.name }));
  const o = tm.outputs.find((x) => x.id === outputId);
  const own = o ? conv(o.fields) : [];
  return own.length > 0 ? own : tm.outputs[0] ? conv(tm.outputs[0].fields) : [];
}

/** Fields of a Materialize dataset published in a node's lane under a name. */
export function materialize_fields(nodes: CanvasNode[], pool: { lanes: LaneVariables[] } | undefined, nodeId: string, name: string): SchemaField[] {
  const node = nodes.find((n) => n.id === nodeId);
  const lane = pool?.lanes.find((l) => l.id === node?.data.laneId);
  const variable = lane?.variables.find((v) => v.type === 'materialize' && v.name === name);
  const mat = variable && nodes.find((n) => n.id === variable.value);
  if (!mat) return [];
  let text = mat.data.props.incomingSchema;
  if ((text === undefined || text === '') && materialize_mode(mat.data.props) !== 'buffer_signal') text = mat.data.props.outputSchema;
  const list = json_list(text);
  if (!list) return [];
  return list.map((x, i) => ({
    id: (x.id as string) || 'mf_' + i,
    name: (x.name as string) || 'field_' + i,
    type: (x.type as string) || 'string',
    physicalName: (x.physicalName as string) || (x.name as string) || 'field_' + i,
  }));
}

/** The fields arriving at a node's main input, and whether only the run knows them: the node's own
 *  `incomingSchema` when it is not empty, else the fields of the port feeding its first edge. */
export function incoming_state(g: FieldGraph, nodeId: string, seen = new Set<string>()): PortFields {
  const node = node_of(g, nodeId);
  const own = read_schema(node?.data.props.incomingSchema);
  if (own.length > 0) return known(own);
  return upstream_state(g, nodeId, seen);
}

/** The fields of the port feeding a node's first edge (none without one). */
export function upstream_state(g: FieldGraph, nodeId: string, seen = new Set<string>()): PortFields {
  const edge = edges_into(g, nodeId)[0];
  return edge ? output_fields(g, edge.source, edge.sourceHandle || 'output', seen) : known([]);
}

/** Fields arriving at one named input handle (join's input_left and input_right). */
export function handle_state(g: FieldGraph, nodeId: string, handle: string, seen = new Set<string>()): PortFields {
  const edge = edges_into(g, nodeId).find((e) => (e.targetHandle || 'input') === handle);
  return edge ? output_fields(g, edge.source, edge.sourceHandle || 'output', seen) : known([]);
}

export const incoming_fields = (nodes: CanvasNode[], edges: CanvasEdge[], nodeId: string): SchemaField[] => incoming_state({ nodes, edges }, nodeId).fields;
export const handle_incoming_fields = (nodes: CanvasNode[], edges: CanvasEdge[], nodeId: string, handle: string): SchemaField[] =>
  handle_state({ nodes, edges }, nodeId, handle).fields;

/** A union's flows, each with the fields of the port its edge comes from; `runtime` when the
 *  fields of one of them are known only at run time, `fed` when an edge reaches the union. */
export function union_flow_states(g: FieldGraph, unionId: string, seen = new Set<string>()): { flows: UnionFlow[]; runtime: boolean; fed: boolean } {
  const into = edges_into(g, unionId);
  const states = new Map(into.map((e) => [e.targetHandle || 'input_main', output_fields(g, e.source, e.sourceHandle || 'output', seen)]));
  const unionInputs = node_of(g, unionId)?.data.config.unionInputs;
  const flows = union_flow_list(unionInputs, [...states.keys()], (h) => states.get(h)?.fields ?? []);
  return { flows, runtime: [...states.values()].some((s) => s.runtime), fed: into.length > 0 };
}

/** The fields a node emits on one output port. */
export function output_fields(g: FieldGraph, nodeId: string, portId: string, seen = new Set<string>()): PortFields {
  const key = nodeId + '\u0000' + portId;
  const cached = g.cache?.get(key);
  if (cached) return cached;
  const node = node_of(g, nodeId);
  if (!node || seen.has(key)) return known([]);
  seen.add(key);
  try {
    const state = derive(g, node, portId, seen);
    g.cache?.set(key, state);
    return state;
  } finally {
    seen.delete(key);
  }
}

const list_of = (text: unknown): unknown[] => json_list(text) ?? [];

/** The stored declared output (a source's detected or imported columns), else known only at run time. */
function stored_or_runtime(node: CanvasNode): PortFields {
  const stored = read_schema(node.data.props.outputSchema);
  return stored.length > 0 ? known(stored.map(plain)) : RUNTIME;
}

function derive(g: FieldGraph, node: CanvasNode, port: string, seen: Set<string>): PortFields {
  const type = node.data.type;
  const props = node.data.props ?? {};
  const config = node.data.config ?? {};
  const p = (key: string): string => {
    const v = props[key];
    return v === undefined || v === null ? shown_default(type, key, props) : String(v);
  };
  const inc = () => incoming_state(g, node.id, seen);
  const on = (state: PortFields, fn: (fields: SchemaField[]) => SchemaField[]): PortFields =>
    state.runtime ? RUNTIME : state.more ? { fields: fn(state.fields), more: true } : known(fn(state.fields));
  const passed = () => on(inc(), (x) => x.map(plain));
  const reject = port === 'reject';
  if (port === 'catch') return known(catch_fields());

  switch (type) {
    case 'log':
    case 'filter':
      return passed();
    case 'materialize':
      if (reject || materialize_mode(props) !== 'buffer_signal') return passed();
      return known(MATERIALIZE_SIGNAL_FIELDS.map(plain));
    case 'sink_file':
      if (reject) return known([]);
      return p('outputMode') === 'replay' ? passed() : known(FILE_SINK_SIGNAL_FIELDS.map(plain));
    case 'sink_ftp':
      if (reject) return known([]);
      return p('outputMode') === 'passthrough' ? passed() : known(FTP_SINK_SIGNAL_FIELDS.map(plain));
    case 'sink_db': {
      if (reject || p('passthroughMasterDetail') !== 'true') return known([]);
      return on(inc(), (x) => with_fields(x, [f(generated_key_field(props.generatedKeyConfig), 'integer')]));
    }
    case 'sink_mqtt':
      return known(reject ? [] : MQTT_SINK_FIELDS);
    case 'sink_activemq':
      return known(reject ? [] : ACTIVEMQ_SINK_FIELDS);
    case 'sink_kafka':
      return known(reject ? [] : KAFKA_SINK_FIELDS);
    case 'mail_sink':
      return known(reject ? [] : mail_sink_fields(p('provider')));
    case 'report_generator':
      return known(reject ? [] : REPORT_FIELDS);
    case 'bridge_out':
      return p('outputMode') === 'signal' ? known(BRIDGE_SIGNAL_FIELDS.map(plain)) : passed();
    case 'bridge_in':
      return stored_or_runtime(node);
    case 'error_handler':
      return known(ERROR_HANDLER_FIELDS.map(plain));
    case 'dir_watcher':
      return known(reject ? [] : dir_watcher_fields(p('mode')));
    case 'data_quality':
      return on(inc(), (x) => dq_schema(x, props.dqConfig));
    case 'shell_exec': {
      const added = shell_output_fields(p('outputMode'));
      return added ? on(inc(), (x) => with_fields(x, added)) : RUNTIME;
    }
    case 'ssh_exec': {
      const added = ssh_output_fields(p('outputMode'));
      return added ? on(inc(), (x) => with_fields(with_fields(x, SSH_RESULT_FIELDS), added)) : RUNTIME;
    }
    case 'watchdog': {
      const added = watchdog_fields(p('watchMode'));
      return p('watchMode') === 'gate' ? on(inc(), (x) => with_fields(x, added)) : known(added);
    }
    case 'webhook_receiver':
      // Each member of a JSON body becomes a field of the row too.
      return { fields: WEBHOOK_FIELDS.map(plain), more: true };
    case 'source_activemq':
      return known(reject ? [] : ACTIVEMQ_FIELDS);
    case 'source_http': {
      if (reject) return known([]);
      const responseType = p('responseType');
      const custom = responseType === 'json' ? named_fields(list_of(props.customFields) as Record<string, unknown>[], 'cf') : [];
      // Without declared JSON fields a row carries every member of the response's data.
      if (responseType === 'json' && custom.length === 0) return RUNTIME;
      const own = [...http_fixed_fields(responseType).map(plain), ...custom.map(plain)];
      return p('passthroughInput') === 'true' ? on(inc(), (x) => with_absent(own, x)) : known(own);
    }
    case 'source_ftp': {
      const fixed = ftp_fixed_fields(p('outputMode'), p('fileFormat'));
      return fixed ? known(fixed) : stored_or_runtime(node);
    }
    case 'ldap_auth': {
      const attributes = p('returnAttributes').split(',').map((x) => x.trim()).filter((x) => x);
      return on(inc(), (x) => with_fields(x, reject
        ? [f('authenticated', 'boolean'), f('auth_error', 'string')]
        : [f('authenticated', 'boolean'), ...attributes.map((a) => f(a, 'object'))]));
    }
    case 'explode': {
      const source = p('explodeSource');
      if (reject) return source === 'materialize' ? known([]) : passed();
      const mapping = props.explodeMapping === undefined || props.explodeMapping === null ? undefined : list_of(props.explodeMapping) as ExplodeRow[];
      const selected = (mapping ?? []).some((r) => r && r.include && (r.sourceField || r.outputName));
      if (source !== 'materialize' && !selected) return RUNTIME;
      const incoming = inc();
      if (incoming.runtime && source !== 'materialize' && p('includeParent') === 'true') return RUNTIME;
      const dataset = source === 'materialize' ? materialize_fields(g.nodes, g.pool, node.id, p('materializeName')) : [];
      return known(explode_schema({ source, mapping, datasetFields: dataset, incoming: incoming.fields, includeParent: p('includeParent') === 'true', flowField: p('flowField') }) ?? []);
    }
    case 'join': {
      const left = handle_state(g, node.id, 'input_left', seen);
      if (reject) return left.runtime ? RUNTIME : known(left.fields.map(plain));
      const right = p('rightSource') === 'materialize'
        ? known(materialize_fields(g.nodes, g.pool, node.id, p('materializeName')))
        : handle_state(g, node.id, 'input_right', seen);
      if (left.runtime || right.runtime) return RUNTIME;
      const joined = join_schema(left.fields, right.fields, p('join_type'), props.rightPrefix);
      return left.more || right.more ? { fields: joined, more: true } : known(joined);
    }
    case 'aggregate':
    case 'window':
    case 'pivot': {
      const source = p('dataSource') === 'materialize'
        ? known(materialize_fields(g.nodes, g.pool, node.id, p('materializeName')))
        : inc();
      if (source.runtime) return RUNTIME;
      if (type === 'aggregate') {
        const groupBy = p('group_by').split(',').map((x) => x.trim()).filter((x) => x);
        return known(aggregate_schema(groupBy, stored_agg_rows(props.aggFunctions) ?? DEFAULT_AGG_ROWS, source.fields));
      }
      if (type === 'window') return known(window_schema(source.fields, list_of(props.windows) as WindowFn[]));
      const s: PivotSettings = {
        pivotMode: p('pivotMode'), pivotType: p('pivotType'), identityField: p('identityField'), pivotColumns: list_of(p('pivotColumns')) as PivotSettings['pivotColumns'],
        addRowTotal: p('addRowTotal'), unpivotColumns: list_of(p('unpivotColumns')) as string[], unpivotKeyField: p('unpivotKeyField'), unpivotValueField: p('unpivotValueField'),
      };
      return s.pivotMode !== 'unpivot' && s.pivotType === 'dynamic' ? RUNTIME : known(pivot_schema(s, source.fields));
    }
    case 'transform': {
      const incoming = inc();
      const stored = props.transformFields;
      if (stored === undefined || stored === null || stored === '') return on(incoming, (x) => x.map(plain));
      const computed = transform_rows_fields(read_transform_rows(stored, []).rows);
      if (p('unmappedFields') !== 'passthrough') return known(computed);
      return on(incoming, (x) => with_absent(x, computed));
    }
    case 'union': {
      const { flows, runtime, fed } = union_flow_states(g, node.id, seen);
      if (runtime) return RUNTIME;
      const columns = union_columns(flows, union_overrides(props.unionOverrides));
      const merged = columns.length > 0 || fed ? columns.map((c) => f(c.name, c.type, 'uf_')) : read_schema(props.outputSchema).map(plain);
      // Each row can say which flow it came from.
      return known(p('addSourceField') === 'true' ? with_fields(merged, [f(p('sourceFieldName') || '_union_source', 'string', 'uf_')]) : merged);
    }
    case 'tmap':
      return known(tmap_output_fields(node, port));
    case 'script': {
      const declared = read_schema(props.outputSchema);
      const out = declared.length > 0 ? known(declared.map(plain)) : script_fields(props, p('sourceMode') === 'genera' ? known([]) : inc());
      return reject ? on(out, (x) => with_fields(x, [f('_reject_reason', 'string')])) : out;
    }
    case 'json_parser':
    case 'xml_parser': {
      if (reject) return on(inc(), (x) => with_fields(x, [f('_reject_reason', 'string'), f('_reject_detail', 'string')]));
      const block = (type === 'json_parser' ? config.jsonParser : config.xmlParser) as { flows?: Record<string, unknown>[] } | undefined;
      const flow = (block?.flows ?? []).find((x) => x.id === port);
      if (!flow) return known([]);
      const fields = type === 'json_parser' ? flow_fields(flow) : ((flow.fields as Record<string, unknown>[]) ?? []);
      return known(named_fields(fields as Record<string, unknown>[], port));
    }
    case 'json_serializer':
      return known(reject ? [f('_json_error', 'string')] : [f(p('outputField') || 'content', 'string', port + '__')]);
    case 'xml_serializer': {
      const name = p('outputField') || 'xml_output';
      const tree = list_of(props._treeNodes).length > 0;
      const added = reject ? f('_xml_error', 'string') : f(name, 'string', port + '__');
      return tree ? known([added]) : on(inc(), (x) => with_fields(x, [added]));
    }
    default:
      // The sources (their detected, imported or fixed columns as their panels stored them).
      return stored_or_runtime(node);
  }
}

/** Without declared fields, a Script's rows carry their input's fields and those its lines set. */
function script_fields(props: Record<string, unknown>, input: PortFields): PortFields {
  if (input.runtime) return RUNTIME;
  const parsed = parse_script(String(props.code ?? ''));
  if (!parsed.ok) return { ...input, fields: input.fields.map(plain) };
  const types = new Map(input.fields.map((x) => [x.name, x.type as KxelType]));
  const set = script_output_fields(parsed.value, (n) => types.get(n)).map((x) => f(x.name, x.type, 'sf_'));
  return { ...input, fields: with_absent(input.fields, set) };
}

/** The field a master-detail DB sink writes the generated key into: the key settings' output
 *  field, else the engine's own name. */
export function generated_key_field(config: unknown): string {
  const v = parse_json(config);
  const name = v && typeof v === 'object' ? String((v as Record<string, unknown>).outputFieldName ?? '').trim() : '';
  return name || '__generated_id';
}

/** Fields the rows of a Transform fields node compute: enabled rows with a name, typed by the
 *  transformation when it declares one (a name computed twice counts once). */
export function transform_rows_fields(rows: { enabled: boolean; output: string; presetId: string; type: string; id: string }[]): SchemaField[] {
  const out: SchemaField[] = [];
  for (const r of rows) {
    const name = r.output.trim();
    if (!r.enabled || name === '' || out.some((x) => x.name === name)) continue;
    const t = r.presetId !== 'expr' && r.presetId !== 'passthrough' ? find_transformation(r.presetId)?.outputType : undefined;
    out.push({ id: r.id, name, type: t ?? r.type, physicalName: name });
  }
  return out;
}
