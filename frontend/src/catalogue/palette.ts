// Palette records of the node kinds: label, icon, colour, category, palette group, description and
// the quick fields every new node of the kind receives. Static data.
import { AGGREGATE_FUNCTIONS_TEXT, NEW_AGGREGATE_ROWS } from './aggregate_text';
import type { Category, NodeKindEntry, QuickField } from './node_kinds';

export const DEFAULT_HTTP_URL = 'https://jsonplaceholder.typicode.com/posts';
const SCRIPT_DEFAULT_CODE =
  '// Fields are used by name; "let" for intermediate values.\n' +
  '// Instructions: let, assignment, if/else, skip, reject, log, error.\n';

type Q = [key: string, label: string, type: QuickField['type'], def: string, options?: string[], ignoredWhenSet?: string, mirrors?: string[]];
const q = (rows: Q[]): QuickField[] =>
  rows.map(([key, label, type, def, options, ignoredWhenSet, mirrors]) => {
    const f: QuickField = { key, label, type, default: def };
    if (options) f.options = options;
    if (ignoredWhenSet) f.ignoredWhenSet = ignoredWhenSet;
    if (mirrors) f.mirrors = mirrors;
    return f;
  });

/** The props a quick field writes: its key and its mirrors. */
export const quick_field_keys = (f: QuickField): string[] => [f.key, ...(f.mirrors ?? [])];

/** The props a new node receives from its kind's quick fields: each key with the field's default. */
export const quick_field_props = (fields: QuickField[]): Record<string, unknown> =>
  Object.fromEntries(fields.flatMap((f) => quick_field_keys(f).map((k) => [k, f.default])));

const FIELDS: Record<string, QuickField[]> = {
  source_db: q([
    ['querySchema', 'Schema', 'text', '', undefined, 'query'],
    ['table', 'Table', 'text', '', undefined, 'query'],
    ['limit', 'Row limit', 'number', '0', undefined, 'query'],
    ['orderBy', 'Order by', 'text', '', undefined, 'query'],
    ['query', 'SQL Query', 'code', 'SELECT * FROM '],
  ]),
  source_http: q([
    ['url', 'URL', 'text', DEFAULT_HTTP_URL],
    ['method', 'Method', 'select', 'GET', ['GET', 'POST', 'PUT', 'PATCH', 'DELETE']],
    ['responseType', 'Response type', 'select', 'json', ['json', 'text', 'xml', 'binary', 'pdf', 'csv']],
    ['authType', 'Auth', 'select', 'none', ['none', 'basic', 'bearer', 'api_key', 'digest', 'oauth2_cc', 'oauth2_ac']],
    ['customFields', 'JSON fields', 'text', '[]'],
  ]),
  join: q([
    ['join_type', 'Join type', 'select', 'inner', ['inner', 'left', 'right', 'full']],
    // One key field names the key of both sides.
    ['leftKey', 'Key field', 'text', 'user_id', undefined, undefined, ['rightKey']],
  ]),
  aggregate: q([
    ['group_by', 'Group by', 'text', 'region'],
    ['aggFunctions', 'Functions', 'code', NEW_AGGREGATE_ROWS],
  ]).map((f) => (f.key === 'aggFunctions' ? { ...f, text: AGGREGATE_FUNCTIONS_TEXT } : f)),
  script: q([
    ['sourceMode', 'Row source', 'select', 'flusso', ['flusso', 'genera']],
    ['code', 'Instructions', 'code', SCRIPT_DEFAULT_CODE],
  ]),
  tmap: q([['shortLabel', 'Label', 'text', '']]),
  sink_db: q([
    ['querySchema', 'Schema', 'text', ''],
    ['table', 'Table', 'text', ''],
    ['mode', 'Mode', 'select', 'insert', ['insert', 'upsert', 'update', 'truncate_insert', 'merge']],
    ['keyFields', 'Key fields', 'text', 'id'],
    ['batchSize', 'Batch size', 'number', '1000'],
    ['flushIntervalMs', 'Flush interval (ms)', 'number', '1000'],
  ]),
  sink_kafka: q([
    ['topic', 'Topic', 'text', 'pipeline-out'],
    ['key_field', 'Key field', 'text', 'id'],
    ['valueFormat', 'Format', 'select', 'json', ['json', 'avro', 'protobuf', 'string']],
  ]),
  sink_file: q([
    ['path', 'Path', 'text', '/data/output.csv'],
    ['format', 'Format', 'select', 'csv', ['csv', 'tsv', 'excel', 'json', 'jsonl', 'xml', 'html', 'text', 'excel_b64', 'binary']],
    ['mode', 'Mode', 'select', 'overwrite', ['overwrite', 'append', 'new', 'error']],
    ['partition', 'Partition', 'select', 'none', ['none', 'field', 'date', 'size']],
  ]),
  lane_start: q([['label', 'Label', 'text', 'Start']]),
  lane_end: q([['label', 'Label', 'text', 'End']]),
  bridge_out: q([
    ['channelName', 'Channel name', 'text', ''],
    ['channelColor', 'Color', 'text', '#a78bfa'],
    ['syncMode', 'Sync', 'text', 'fire_and_forget'],
    ['outputMode', 'Output mode', 'text', 'none'],
  ]),
  bridge_in: q([
    ['channelName', 'Channel name', 'text', ''],
    ['channelColor', 'Color', 'text', '#a78bfa'],
    ['delivery', 'Delivery', 'text', 'stream'],
    ['waitTimeoutSec', 'Wait timeout (sec)', 'number', '0'],
  ]),
  stop: q([
    ['trigger', 'Trigger', 'select', 'immediate', ['immediate', 'after_input']],
    ['message', 'Message', 'text', ''],
  ]),
};

type P = [type: string, label: string, icon: string, category: Category, group: string | null, color: string, description: string];
const ROWS: P[] = [
  ['json_serializer', 'JSON Serializer', '{ }', 'output', 'Output', '#f59e0b', 'Serializes flow rows into JSON strings with a configurable structure.'],
  ['log', 'Log', '📋', 'transform', 'Transform', '#94a3b8', 'Transparent node — logs the rows passing through for debugging. Does not modify the data.'],
  ['xml_serializer', 'XML Serializer', '</>', 'output', 'Output', '#fb923c', 'Serializes flow rows into XML strings with configurable structure and namespaces.'],
  ['data_quality', 'Data Quality', '✓', 'transform', 'Transform', '#10b981', 'Checks each row against rules, repairs where a rule says so and adds a quality field (_dq) — it does not filter.'],
  ['source_kafka', 'Kafka Source', '≋', 'input', null, '#64748b', 'Kafka consumer — reads messages from topics with offset and deserialization configuration.'],
  ['union', 'Union', '⊕', 'transform', 'Transform', '#8b5cf6', 'Merges N flows into one — concat, interleave or zip modes.'],
  ['source_ftp', 'FTP/SFTP Source', '⇄', 'input', 'Input', '#0ea5e9', 'Reads files from FTP, FTPS or SFTP servers.'],
  ['ldap_source', 'LDAP Source', '⧉', 'input', 'Input', '#6366f1', 'Queries an LDAP directory and produces one row per entry.'],
  ['github_source', 'GitHub Source', '⑃', 'input', 'Input', '#334155', 'Fetches data from GitHub (repos, issues/PRs, commits) via REST API.'],
  ['sink_ftp', 'FTP/SFTP Sink', '⇄', 'output', 'Output', '#0284c7', 'Writes files to FTP, FTPS or SFTP servers.'],
  ['pivot', 'Pivot / Unpivot', '⊞', 'transform', 'Transform', '#a855f7', 'Reshapes the table structure — rows into columns (Pivot) or columns into rows (Unpivot).'],
  ['source_db', 'DB Source', '⬡', 'input', 'Input', '#3b82f6', 'Reads rows from a database table.'],
  ['source_file', 'File Input', '▤', 'input', 'Input', '#22c55e', 'Reads records from a local file.'],
  ['explode', 'Explode', '⊕', 'transform', 'Transform', '#d946ef', 'Turns dense structures (a Materialize dataset, an array or object field) into a flow of rows.'],
  ['source_http', 'HTTP Source', '⇄', 'input', 'Input', '#06b6d4', 'Retrieves data from an HTTP endpoint.'],
  ['filter', 'Filter', '⊻', 'transform', 'Transform', '#eab308', 'Routes rows to N outputs based on conditions — first-match.'],
  ['ldap_auth', 'LDAP Auth', '⊞', 'transform', 'Transform', '#4f46e5', 'Authenticates the credentials of each row against LDAP (search-then-bind).'],
  ['join', 'Join', '⋈', 'transform', 'Transform', '#ec4899', 'Joins two flows on a key field.'],
  ['aggregate', 'Aggregate', 'Σ', 'transform', 'Transform', '#f97316', 'Groups rows and computes aggregate functions.'],
  ['script', 'Script', 'λ', 'transform', 'Transform', '#14b8a6', 'Transforms, filters or drops each row with instructions and expressions.'],
  ['tmap', 'TMap', '⇌', 'transform', 'Transform', '#3ddc84', 'Visual multi-input/output transformer with mapping, lookup joins and conditional routing.'],
  ['sink_db', 'DB Sink', '⬡', 'output', 'Output', '#2563eb', 'Writes rows into a database table.'],
  ['sink_kafka', 'Kafka', '≋', 'output', null, '#475569', 'Publishes rows to a Kafka topic.'],
  ['sink_file', 'File Output', '▤', 'output', 'Output', '#16a34a', 'Writes rows to a file.'],
  ['lane_start', 'Start', '▶', 'input', 'Flow', '#84cc16', 'Optional visual marker of where the lane begins. It has no effect on execution: all the nodes of a lane start together and only data connections order them.'],
  ['lane_end', 'End', '⏹', 'output', 'Flow', '#ef4444', 'Optional visual marker of where the lane ends. It has no effect on execution.'],
  ['bridge_out', 'Bridge Out', '→', 'output', 'Output', '#a78bfa', 'Exit port from the lane flow — publishes to the bridge channel.'],
  ['bridge_in', 'Bridge In', '←', 'input', 'Input', '#c084fc', 'Entry port from another lane — receives from the bridge channel.'],
  ['json_parser', 'JSON Parser', '{ }', 'transform', 'Transform', '#fbbf24', 'Extracts and transforms JSON data into structured flows.'],
  ['xml_parser', 'XML Parser', '</>', 'transform', 'Transform', '#fdba74', 'Extracts and transforms XML data into structured flows.'],
  ['dir_watcher', 'Dir Watcher', '📁', 'input', 'Input', '#65a30d', 'Watches a directory for new files (watch) or enumerates its contents (scan).'],
  ['window', 'Window', 'W', 'transform', 'Transform', '#7c3aed', 'Computes window functions (ROW_NUMBER, RANK, LAG, LEAD, CUMSUM, MOVING_AVG...).'],
  ['materialize', 'Materialize', '◈', 'transform', 'Transform', '#0d9488', 'Keeps a flow in memory; published in the lane, other nodes read it by name (Explode, Join, Window, Aggregate, Pivot, Data Quality).'],
  ['source_activemq', 'ActiveMQ', '⊛', 'input', 'Input', '#b91c1c', 'ActiveMQ consumer — receives messages from queues or topics over STOMP.'],
  ['sink_activemq', 'ActiveMQ Sink', '⊛', 'output', 'Output', '#991b1b', 'ActiveMQ producer — publishes messages to queues or topics.'],
  ['source_mqtt', 'MQTT', '⊙', 'input', 'Input', '#0891b2', 'MQTT subscriber — receives messages from MQTT/MQTTS brokers.'],
  ['sink_mqtt', 'MQTT Sink', '⊙', 'output', 'Output', '#0e7490', 'MQTT publisher — publishes messages to topics.'],
  ['report_generator', 'Report Generator', '📊', 'transform', 'Transform', '#be185d', 'Buffers the flow and generates a PDF/HTML/Excel report with tables and charts.'],
  ['mail_sink', 'Mail Sink', '✉', 'output', 'Output', '#db2777', 'Sends email via SMTP, SendGrid, Amazon SES or Mailgun.'],
  ['transform', 'Transform fields', '↦', 'transform', 'Transform', '#0f766e', 'Transforms, renames and converts the fields of each row with KXEL expressions.'],
  ['webhook_receiver', 'Webhook Receiver', '⤵', 'input', 'Input', '#9333ea', 'Receives webhooks — shared server with HMAC, buffering and dedup.'],
  ['webhook_responder', 'Webhook Responder', '⤴', 'output', 'Output', '#7e22ce', 'Responds to HEAD/GET with synthetic headers from the current row.'],
  ['watchdog', 'Watchdog', '👁', 'input', 'Input', '#ca8a04', 'Monitors services via HEAD — unblocks the flow on the expected header.'],
  ['shell_exec', 'Shell', '>_', 'transform', 'DevOps', '#525252', 'Runs local bash/shell commands — output into the flow.'],
  ['ssh_exec', 'SSH', '⌁', 'transform', 'DevOps', '#404040', 'Runs commands on a remote host via SSH.'],
  ['error_handler', 'Error Handler', '⚠', 'transform', null, '#dc2626', 'Central collector for lane errors — always active, cannot be deleted. Automatically receives every error not handled by catch/reject (and a copy of the handled ones, if "Centralized log" is active).'],
  ['stop', 'Stop', '⏹', 'transform', 'Flow', '#b45309', 'Flow control: deliberately stops the lane (rollback + closing connections) when the flow reaches this node. It is not a failure. Multi-instance — typically downstream of a reject or of a filter handle.'],
  ['incompatible', 'Incompatible node', '⚠', 'transform', null, '#ff5f57', 'Placeholder for a node this version of Kestrel Studio does not support (for example a type removed or renamed, or one from a newer version). It keeps the original node data unchanged and its connections, but the flow cannot run until it is replaced or removed.'],
];

export const NODE_KINDS: Record<string, NodeKindEntry> = Object.fromEntries(
  ROWS.map(([type, label, icon, category, group, color, description]) => [
    type,
    { type, label, icon, color, category, group, description, fields: FIELDS[type] ?? [] },
  ]),
);

export function node_kind(type: string): NodeKindEntry | undefined {
  return Object.prototype.hasOwnProperty.call(NODE_KINDS, type) ? NODE_KINDS[type] : undefined;
}

/** A type this designer knows: in the catalogue and not the placeholder kind. */
export function is_known_type(type: unknown): type is string {
  return typeof type === 'string' && type !== 'incompatible' && node_kind(type) !== undefined;
}

/** Suspended kinds and their product names. */
export const SUSPENDED_KINDS: Record<string, string> = { source_kafka: 'Kafka', sink_kafka: 'Kafka' };
