// The node kind catalogue: palette records and capabilities (ports with roles and conditions,
// operation, execution semantics) per node type id, plus pure lookups over them. Static data; no state.
import type { SchemaField } from '../model/fields';

export type PortRole = 'data' | 'reject' | 'signal' | 'catch';

export interface PortCondition {
  prop: string;
  equals?: string[];
  notEquals?: string[];
  fallback?: string;
}

export interface PortDecl {
  id: string;
  label: string;
  role: PortRole;
  maxEdges?: number;
  connectable?: boolean;
  when?: PortCondition;
}

export interface QuickField {
  key: string;
  label: string;
  type: 'text' | 'number' | 'select' | 'code';
  default: string;
  options?: string[];
  ignoredWhenSet?: string;
  /** Further property keys the field writes with the same value (one setting shown as one field). */
  mirrors?: string[];
  /** Set when the stored setting has another form than the text a user types. */
  text?: QuickFieldText;
}

/** The text a quick field shows for the stored value, and the value a typed text stores (or why
 *  it cannot be stored: the setting is then left as it was). */
export interface QuickFieldText {
  show: (stored: unknown) => string;
  read: (typed: string, stored: unknown) => { value: string } | { error: string };
}

export type Category = 'input' | 'transform' | 'output';

export interface NodeKindEntry {
  type: string;
  label: string;
  icon: string;
  color: string;
  category: Category;
  group: string | null;
  description: string;
  fields: QuickField[];
}

export type Semantics = 'row' | 'stream' | 'stateful' | 'dataset';

export interface NodeCapability {
  operations: string[];
  executionSemantics: Semantics;
  producesMultipleOutputs: boolean;
  acceptsMultipleInputs: boolean;
  acceptsDynamicInputs: boolean;
  staticInputPorts: PortDecl[];
  staticOutputPorts: PortDecl[];
}

const port = (id: string, role: PortRole = 'data', extra: Partial<PortDecl> = {}): PortDecl => ({
  id,
  label: extra.label ?? id,
  role,
  ...extra,
});
const in1 = () => port('input', 'data', { maxEdges: 1 });
const out = () => port('output');
const rej = (label = 'reject') => port('reject', 'reject', { label });

interface Row {
  op: string;
  sem: Semantics;
  multiOut?: boolean;
  multiIn?: boolean;
  dynIn?: boolean;
  ins: PortDecl[];
  outs: PortDecl[];
}

const CAPS: Record<string, Row> = {
  source_db: { op: 'scan', sem: 'row', ins: [in1()], outs: [out()] },
  source_file: { op: 'scan', sem: 'row', ins: [in1()], outs: [out()] },
  source_http: { op: 'scan', sem: 'row', ins: [in1()], outs: [out(), rej()] },
  source_ftp: { op: 'scan', sem: 'row', ins: [in1()], outs: [out()] },
  ldap_source: { op: 'scan', sem: 'row', ins: [in1()], outs: [out()] },
  github_source: { op: 'scan', sem: 'row', ins: [in1()], outs: [out()] },
  source_kafka: { op: 'scan', sem: 'stream', ins: [in1()], outs: [out()] },
  webhook_receiver: { op: 'scan', sem: 'stream', ins: [in1()], outs: [out()] },
  watchdog: { op: 'scan', sem: 'stream', ins: [in1()], outs: [out()] },
  filter: { op: 'branch', sem: 'row', multiOut: true, ins: [port('input')], outs: [] },
  ldap_auth: {
    op: 'transform', sem: 'row', multiOut: true, ins: [port('input')],
    outs: [port('output', 'data', { label: 'authenticated' }), rej()],
  },
  transform: { op: 'projection', sem: 'row', ins: [port('input')], outs: [out()] },
  join: {
    op: 'join', sem: 'stateful', multiIn: true,
    ins: [port('input_left', 'data', { maxEdges: 1 }), port('input_right', 'data', { maxEdges: 1 })],
    outs: [out(), rej('non-matched')],
  },
  aggregate: { op: 'aggregate', sem: 'dataset', ins: [port('input')], outs: [out()] },
  tmap: { op: 'projection', sem: 'row', multiOut: true, multiIn: true, dynIn: true, ins: [port('input_main')], outs: [] },
  script: {
    op: 'transform', sem: 'row',
    ins: [port('input', 'data', { when: { prop: 'sourceMode', notEquals: ['genera'], fallback: 'flusso' } })],
    outs: [
      port('output', 'data', { when: { prop: 'outputMode', notEquals: ['signal', 'none'], fallback: 'passthrough' } }),
      port('output', 'signal', { label: 'trigger', when: { prop: 'outputMode', equals: ['signal'], fallback: 'passthrough' } }),
      port('reject', 'reject', { when: { prop: 'hasReject', equals: ['true'], fallback: 'false' } }),
    ],
  },
  json_parser: { op: 'parse', sem: 'row', multiOut: true, ins: [port('input')], outs: [] },
  xml_parser: { op: 'parse', sem: 'row', multiOut: true, ins: [port('input')], outs: [] },
  union: {
    op: 'union', sem: 'stream', multiIn: true, dynIn: true,
    ins: [port('input_main', 'data', { label: 'flow 1', maxEdges: 1 })], outs: [out()],
  },
  pivot: { op: 'aggregate', sem: 'dataset', ins: [port('input')], outs: [out()] },
  json_serializer: { op: 'transform', sem: 'dataset', multiIn: true, dynIn: true, ins: [port('input')], outs: [out()] },
  xml_serializer: { op: 'transform', sem: 'dataset', multiIn: true, dynIn: true, ins: [port('input')], outs: [out()] },
  dir_watcher: { op: 'scan', sem: 'stream', ins: [in1()], outs: [out(), rej()] },
  log: { op: 'transform', sem: 'row', ins: [port('input')], outs: [out()] },
  window: { op: 'window', sem: 'dataset', ins: [port('input')], outs: [out()] },
  materialize: { op: 'aggregate', sem: 'dataset', ins: [port('input')], outs: [out(), rej()] },
  source_activemq: { op: 'scan', sem: 'stream', ins: [in1()], outs: [out(), rej()] },
  sink_activemq: { op: 'sink', sem: 'row', ins: [port('input')], outs: [out()] },
  source_mqtt: { op: 'scan', sem: 'stream', ins: [in1()], outs: [out()] },
  sink_mqtt: { op: 'sink', sem: 'row', ins: [port('input')], outs: [out()] },
  report_generator: {
    op: 'aggregate', sem: 'dataset', ins: [port('input')], outs: [port('output', 'data', { label: 'report' }), rej()],
  },
  explode: { op: 'scan', sem: 'dataset', ins: [port('input')], outs: [port('output', 'data', { label: 'rows' }), rej()] },
  data_quality: { op: 'transform', sem: 'row', ins: [port('input')], outs: [out()] },
  shell_exec: { op: 'transform', sem: 'row', ins: [port('input')], outs: [out()] },
  ssh_exec: { op: 'transform', sem: 'row', ins: [port('input')], outs: [out()] },
  mail_sink: { op: 'sink', sem: 'row', ins: [port('input')], outs: [out(), rej()] },
  bridge_out: {
    op: 'sink', sem: 'row', ins: [port('input')],
    outs: [
      port('output', 'data', { when: { prop: 'outputMode', equals: ['passthrough'], fallback: 'none' } }),
      port('output', 'signal', { label: 'signal', when: { prop: 'outputMode', equals: ['signal'], fallback: 'none' } }),
    ],
  },
  bridge_in: { op: 'scan', sem: 'stream', ins: [], outs: [out()] },
  sink_db: { op: 'sink', sem: 'row', ins: [port('input')], outs: [out(), rej()] },
  sink_file: { op: 'sink', sem: 'row', ins: [port('input')], outs: [out(), rej()] },
  sink_kafka: { op: 'sink', sem: 'row', ins: [port('input')], outs: [out(), rej()] },
  sink_ftp: { op: 'sink', sem: 'row', ins: [port('input')], outs: [out(), rej()] },
  webhook_responder: { op: 'sink', sem: 'row', ins: [port('input')], outs: [] },
  error_handler: {
    op: 'transform', sem: 'row', ins: [port('catch', 'catch', { connectable: false })],
    outs: [port('error_out', 'data', { label: 'error' })],
  },
  stop: { op: 'transform', sem: 'row', ins: [port('input')], outs: [] },
  lane_start: { op: 'scan', sem: 'row', ins: [], outs: [port('output', 'signal', { label: 'start' })] },
  lane_end: { op: 'sink', sem: 'row', ins: [port('input')], outs: [] },
};

const DEFAULT_CAPABILITY: Row = { op: 'transform', sem: 'row', ins: [port('input')], outs: [out()] };

function capability_of(row: Row): NodeCapability {
  return {
    operations: [row.op],
    executionSemantics: row.sem,
    producesMultipleOutputs: !!row.multiOut,
    acceptsMultipleInputs: !!row.multiIn,
    acceptsDynamicInputs: !!row.dynIn,
    staticInputPorts: row.ins.map((p) => ({ ...p })),
    staticOutputPorts: row.outs.map((p) => ({ ...p })),
  };
}

/** The capability of a type id; unknown ids get one data input and one data output. */
export function node_capability(type: string): NodeCapability {
  return capability_of(Object.prototype.hasOwnProperty.call(CAPS, type) ? CAPS[type] : DEFAULT_CAPABILITY);
}

export function has_capability_entry(type: string): boolean {
  return Object.prototype.hasOwnProperty.call(CAPS, type);
}

export type Props = Record<string, unknown>;

/** Whether a port's condition holds for the node's props (text comparison, fallback when absent). */
export function port_applies(decl: PortDecl, props: Props | undefined): boolean {
  const cond = decl.when;
  if (!cond) return true;
  const raw = props && Object.prototype.hasOwnProperty.call(props, cond.prop) && props[cond.prop] != null
    ? props[cond.prop]
    : cond.fallback ?? '';
  const value = String(raw);
  if (cond.equals && !cond.equals.includes(value)) return false;
  if (cond.notEquals && cond.notEquals.includes(value)) return false;
  return true;
}

export function static_ports(type: string, props: Props | undefined): { inputs: PortDecl[]; outputs: PortDecl[] } {
  const cap = node_capability(type);
  return {
    inputs: cap.staticInputPorts.filter((p) => port_applies(p, props)),
    outputs: cap.staticOutputPorts.filter((p) => port_applies(p, props)),
  };
}

export type OnErrorPolicy = 'handler' | 'catch' | 'retry_handler' | 'retry_catch';

export function normalise_on_error(stored: unknown): OnErrorPolicy {
  switch (stored) {
    case 'catch':
    case 'retry_handler':
    case 'retry_catch':
    case 'handler':
      return stored;
    case 'propagate':
    case 'skip':
      return 'catch';
    case 'retry':
      return 'retry_handler';
    default:
      return 'handler';
  }
}

export function has_catch_port(stored: unknown): boolean {
  const p = normalise_on_error(stored);
  return p === 'catch' || p === 'retry_catch';
}

export const ON_ERROR_LABELS: Record<OnErrorPolicy, string> = {
  handler: 'Error handler — the lane decides',
  catch: 'Catch on node — enables catch handle',
  retry_handler: 'Retry, then error handler',
  retry_catch: 'Retry, then catch on node',
};

export function normalise_rule_action(action: unknown): string {
  return action === 'log_only' || action === 'ignore' || action === 'stop' || action === 'emit' ? action : 'emit';
}

export function is_legacy_rule_action(action: unknown): boolean {
  return action === 'retry' || action === 'skip';
}

const field = (id: string, name: string, type: string, description?: string): SchemaField => {
  const f: SchemaField = { id, name, type, physicalName: name };
  if (description !== undefined) f.description = description;
  return f;
};

/** The row a node's catch port emits, in order: the error row the run makes of a node's failure. */
export const CATCH_ROW_FIELDS: SchemaField[] = [
  field('catch_error_message', '_error_message', 'string', 'Error message'),
  field('catch_error_node_id', '_error_node_id', 'string', 'ID of the node that failed'),
  field('catch_error_node_type', '_error_node_type', 'string', 'Node type'),
  field('catch_error_lane_id', '_error_lane_id', 'string', 'Lane of the node'),
  field('catch_error_at', '_error_at', 'string', 'When it failed (epoch milliseconds)'),
  field('catch_error_source', '_error_source', 'string', 'Always "node": the whole node failed'),
  field('catch_error_critical', '_error_critical', 'string', '"true" if the node is critical (the lane stops)'),
  field('catch_error_excluded', '_error_excluded', 'string', '"true" if excluded from the error log'),
];

/** Catch fields as plain schema fields (no descriptions). */
export function catch_fields(): SchemaField[] {
  return CATCH_ROW_FIELDS.map(({ id, name, type, physicalName }) => ({ id, name, type, physicalName }));
}

/** The rows the error handler emits on error_out, in order: the error rows of its lane as they come. */
export const ERROR_HANDLER_FIELDS: SchemaField[] = [
  field('catch_error_message', '_error_message', 'string'),
  field('catch_error_node_id', '_error_node_id', 'string'),
  field('catch_error_node_type', '_error_node_type', 'string'),
  field('error_lane_id', '_error_lane_id', 'string'),
  field('catch_error_at', '_error_at', 'string'),
  field('error_source', '_error_source', 'string'),
  field('error_critical', '_error_critical', 'string'),
  field('error_excluded', '_error_excluded', 'string'),
];

const sig = (prefix: string, rows: [string, string][]): SchemaField[] =>
  rows.map(([name, type]) => field(prefix + name, name, type));

export const BRIDGE_SIGNAL_FIELDS = sig('bridge_sig_', [
  ['channel', 'string'], ['rows_sent', 'integer'], ['status', 'string'], ['sent_at', 'date'],
]);
export const FILE_SINK_SIGNAL_FIELDS = sig('sf_', [
  ['status', 'string'], ['rows_written', 'integer'], ['bytes_written', 'integer'], ['file_path', 'string'],
  ['completed_at', 'date'], ['error_message', 'string'], ['duration_ms', 'integer'],
]);
export const FTP_SINK_SIGNAL_FIELDS = sig('sftp_', [
  ['status', 'string'], ['rows_written', 'integer'], ['bytes_written', 'integer'], ['file_path', 'string'],
  ['file_name', 'string'], ['completed_at', 'date'], ['error_message', 'string'], ['duration_ms', 'integer'],
]);
export const MATERIALIZE_SIGNAL_FIELDS = sig('mat_sig_', [
  ['name', 'string'], ['row_count', 'integer'], ['status', 'string'], ['completed_at', 'date'],
  ['elapsed_ms', 'integer'], ['truncated', 'boolean'],
]);

/** Directory watcher's fixed fields for its mode ("watch" adds the event columns); ids "dw_" + name. */
export function dir_watcher_fields(mode: string): SchemaField[] {
  const watch = mode === 'watch';
  const f = (name: string, type: string, nullable?: boolean): SchemaField => {
    const x = field('dw_' + name, name, type);
    if (nullable) x.nullable = true;
    return x;
  };
  const list = [
    f('path', 'string'), f('filename', 'string'), f('extension', 'string'), f('directory', 'string'),
    f('size', 'integer', watch), f('created_at', 'date', true), f('modified_at', 'date', true),
  ];
  if (watch) list.push(f('event', 'string'), f('old_path', 'string', true));
  return list;
}

/** Materialize flow mode: absent, "", "buffer" and "buffer_replay" read as "passthrough". */
export function materialize_mode(props: Props | undefined): string {
  const m = props?.matMode;
  if (m == null || m === '' || m === 'buffer' || m === 'buffer_replay') return 'passthrough';
  return String(m);
}

/** Fields of one JSON parser output flow, with the parent fields when the flow merges them. */
export function flow_fields(flow: Record<string, unknown>): { id: string; name: string; type: string }[] {
  const own = (Array.isArray(flow.fields) ? (flow.fields as Record<string, unknown>[]) : [])
    .filter((f) => f && typeof f.name === 'string' && f.name !== '')
    .map((f) => ({ id: String(f.id ?? f.name), name: String(f.name), type: typeof f.type === 'string' && f.type ? f.type : 'string' }));
  const parents = Array.isArray(flow.parentFields) ? (flow.parentFields as unknown[]) : [];
  if (flow.mergeParent && parents.length > 0) {
    const schema = Array.isArray(flow.parentSchema) ? (flow.parentSchema as Record<string, unknown>[]) : [];
    for (const p of parents) {
      const name = String(p);
      if (own.some((f) => f.name === name)) continue;
      const t = schema.find((s) => s && s.name === name)?.type;
      own.push({ id: String(flow.id) + '__parent_' + name, name, type: typeof t === 'string' && t ? t : 'any' });
    }
  }
  return own;
}
