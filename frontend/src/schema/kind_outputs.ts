// The fixed fields node kinds add to the rows they emit, as the run writes them (names, order,
// types): command results, HTTP responses, status and summary rows of the sinks, the report record,
// the error row. Static data and pure lookups.
import type { SchemaField } from '../model/fields';

const field = (prefix: string) => (name: string, type: string): SchemaField => ({ id: prefix + name, name, type, physicalName: name });
const fields = (prefix: string, rows: [string, string][]): SchemaField[] => rows.map(([name, type]) => field(prefix)(name, type));

/** Fields a command node (shell or SSH) adds per output mode; undefined where they are the JSON
 *  members its command prints, known only at run time. */
export function shell_output_fields(mode: string): SchemaField[] | undefined {
  if (mode === 'json' || mode === 'jsonl') return undefined;
  if (mode === 'summary') {
    return fields('sh_', [['command', 'string'], ['exit_code', 'integer'], ['stdout', 'string'], ['stderr', 'string'],
      ['stdout_lines', 'integer'], ['stderr_lines', 'integer'], ['duration_ms', 'integer'], ['ok', 'boolean']]);
  }
  return fields('sh_', [['line', 'string'], ['line_number', 'integer'], ['stream', 'string'], ['exit_code', 'integer'], ['duration_ms', 'integer']]);
}

/** Fields every SSH result row carries, after the input row's. */
export const SSH_RESULT_FIELDS = fields('ssh_', [
  ['ssh_host', 'string'], ['ssh_user', 'string'], ['ssh_command', 'string'], ['ssh_exit_code', 'integer'], ['ssh_duration_ms', 'integer'],
]);

/** Fields the SSH node adds after its result fields per output mode; undefined for JSON members. */
export function ssh_output_fields(mode: string): SchemaField[] | undefined {
  if (mode === 'json' || mode === 'jsonl') return undefined;
  if (mode === 'summary') {
    return fields('ssh_', [['stdout', 'string'], ['stderr', 'string'], ['stdout_lines', 'integer'], ['stderr_lines', 'integer'], ['ok', 'boolean']]);
  }
  return fields('ssh_', [['line', 'string'], ['line_number', 'integer'], ['stream', 'string']]);
}

const F = (name: string, type: string, hint: string) => ({ id: 'f_' + name, name, type, physicalName: name, hint });
/** The response fields first in every HTTP source row. */
export const HTTP_FIXED = [F('status_code', 'integer', 'HTTP response code'), F('content_type', 'string', 'Content-Type header'), F('latency_ms', 'integer', 'Response time in ms'), F('headers', 'object', 'Response headers')];
const BY_TYPE: Record<string, ReturnType<typeof F>[]> = {
  json: [],
  json_raw: [F('body', 'string', 'Raw JSON body as string'), F('body_parsed', 'object', 'JSON body already parsed as object')],
  text: [F('body', 'string', 'Raw text body')], xml: [F('body', 'string', 'Raw XML body')], csv: [F('body', 'string', 'Raw CSV body')],
  binary: [F('content', 'string', 'Body in base64'), F('content_length', 'integer', 'Size in bytes')],
  pdf: [F('content', 'string', 'PDF in base64'), F('content_length', 'integer', 'Size in bytes')],
};

/** Fixed fields of a response type. */
export const http_fixed_fields = (responseType: string) => [...HTTP_FIXED, ...(BY_TYPE[responseType] ?? [])];

/** The one record a report generator emits. */
export const REPORT_FIELDS = fields('rep_', [
  ['content', 'string'], ['content_type', 'string'], ['filename', 'string'], ['row_count', 'integer'], ['generated_at', 'date'],
  ['template', 'string'], ['format', 'string'],
]);

/** The summary row of the MQTT sink. */
export const MQTT_SINK_FIELDS = fields('mqs_', [['_mqtt_published', 'integer'], ['_mqtt_errors', 'integer'], ['topic', 'string'], ['completed_at', 'date']]);
/** The summary row of the ActiveMQ sink. */
export const ACTIVEMQ_SINK_FIELDS = fields('amqs_', [['_amq_published', 'integer'], ['_amq_errors', 'integer'], ['destination', 'string'], ['completed_at', 'date']]);
/** The summary row of the Kafka sink. */
export const KAFKA_SINK_FIELDS = fields('kfs_', [['_kafka_published', 'integer'], ['topic', 'string'], ['completed_at', 'date']]);

/** The summary row of the mail sink; a cloud provider, which sends nothing, counts the rows it skipped. */
export function mail_sink_fields(provider: string): SchemaField[] {
  const base = fields('ms_', [['_mail_sent', 'integer'], ['_mail_errors', 'integer'], ['provider', 'string'], ['completed_at', 'date']]);
  return provider === 'smtp' ? base : [...base, field('ms_')('_mail_skipped', 'integer')];
}

const WH: [string, string, string, boolean?][] = [
  ['event_id', 'string', 'Unique ID (X-Webhook-Delivery or payload hash)'], ['event_type', 'string', 'Event type (X-Webhook-Event)'],
  ['source_ip', 'string', 'Caller IP'], ['webhook_path', 'string', 'Path the event arrived on'], ['payload', 'object', 'Full JSON body'],
  ['headers', 'object', 'All received HTTP headers'], ['received_at', 'date', 'Reception timestamp'], ['signature_valid', 'boolean', 'null if HMAC not configured', true],
];

/** The webhook receiver's output fields. */
export const WEBHOOK_FIELDS: SchemaField[] = WH.map(([name, type, , nullable]) => ({ id: 'wh_' + name, name, type, physicalName: name, ...(nullable ? { nullable: true } : {}) }));
/** What the panel says of each receiver field. */
export const WEBHOOK_FIELD_HINTS = WH.map((w) => w[2]);

const AMQ: [string, string, string][] = [
  ['destination', 'string', 'Queue/topic name'], ['payload', 'object', 'JSON or string payload'], ['headers', 'object', 'Message JMS headers'],
  ['message_id', 'string', 'JMSMessageID'], ['received_at', 'date', 'Reception timestamp'],
];
/** The ActiveMQ source's output fields. */
export const ACTIVEMQ_FIELDS: SchemaField[] = AMQ.map(([name, type]) => ({ id: 'amq_' + name, name, type, physicalName: name }));
/** What the panel says of each ActiveMQ field. */
export const ACTIVEMQ_FIELD_HINTS = AMQ.map((a) => a[2]);

/** The watchdog's result fields, in the run's order; the edge mode adds its transition. */
export function watchdog_fields(mode: string): SchemaField[] {
  const list = fields('wd_', [['watchdog_matched', 'boolean'], ['watchdog_attempts', 'integer'], ['watchdog_url', 'string'], ['watchdog_header', 'string'],
    ['watchdog_value_found', 'string'], ['watchdog_elapsed_ms', 'integer'], ['matched_at', 'date']]);
  return mode === 'edge' ? [...list, ...fields('wd_', [['watchdog_edge', 'string'], ['watchdog_prev', 'boolean']])] : list;
}
/** What each watchdog result field holds, as the panel says it. */
export const WATCHDOG_FIELD_HINTS: Record<string, string> = {
  watchdog_matched: 'true if condition met', watchdog_attempts: 'Counter of checks performed', watchdog_url: 'URL checked',
  watchdog_header: 'Header checked', watchdog_value_found: 'Actual header value', watchdog_elapsed_ms: 'Last request duration',
  matched_at: 'Detection timestamp', watchdog_edge: 'rising or falling', watchdog_prev: 'State before the transition',
};

const ftp = (id: string, name: string, type: string): SchemaField => ({ id, name, type, physicalName: name });
/** The file fields after each FTP source row. */
export const FTP_FILE_FIELDS: SchemaField[] = [
  ftp('ftp_filename', '_filename', 'string'), ftp('ftp_filepath', '_filepath', 'string'),
  ftp('ftp_filesize', '_filesize', 'integer'), ftp('ftp_modified_at', '_modified_at', 'date'),
];
const LIST_FIELDS: SchemaField[] = [
  ftp('ftp_name', 'name', 'string'), ftp('ftp_path', 'path', 'string'), ftp('ftp_is_dir', 'is_dir', 'boolean'),
  ftp('ftp_size', 'size', 'integer'), ftp('ftp_modified_at', 'modified_at', 'date'),
];
const BY_FORMAT: Record<string, SchemaField[]> = {
  raw: [ftp('ftp_content', 'content', 'string')],
  text: [ftp('ftp_line', 'line', 'string'), ftp('ftp_line_number', 'line_number', 'integer')],
  json: [ftp('ftp_content', 'content', 'object'), ftp('ftp_raw', 'raw', 'string')],
  jsonl: [ftp('ftp_content', 'content', 'object'), ftp('ftp_raw', 'raw', 'string')],
  xml: [ftp('ftp_content', 'content', 'string')],
  binary: [ftp('ftp_data', 'data', 'string'), ftp('ftp_size', 'size', 'integer'), ftp('ftp_mime', 'mime_type', 'string')],
};

/** The FTP source's fixed output fields for an output mode and format, or undefined where the user chooses columns. */
export function ftp_fixed_fields(outputMode: string, format: string): SchemaField[] | undefined {
  if (outputMode === 'list_files') return LIST_FIELDS;
  const own = BY_FORMAT[format];
  return own ? [...own, ...FTP_FILE_FIELDS] : undefined;
}

const named = (name: string, type = 'string'): SchemaField => ({ id: name, name, type, physicalName: name });
const names_of = (text: string) => text.split(',').map((s) => s.trim()).filter((s) => s !== '');

/** Output of the LDAP source: dn, then each trimmed, non-empty attribute. */
export const ldap_schema = (attributes: string) => [named('dn'), ...names_of(attributes).map((a) => named(a))];

const typed = (list: string, type: string) => list.split(' ').map((n) => named(n, type));
const GITHUB: Record<string, SchemaField[]> = {
  repos: [...typed('full_name name owner_login description', 'string'), ...typed('private fork', 'boolean'), named('language'),
    ...typed('stargazers_count forks_count open_issues_count', 'integer'), named('default_branch'), named('topics', 'array'), ...typed('html_url created_at updated_at pushed_at', 'string')],
  issues: [named('number', 'integer'), ...typed('title state user_login', 'string'), ...typed('labels assignees', 'array'), named('comments', 'integer'),
    named('is_pull_request', 'boolean'), ...typed('html_url created_at updated_at closed_at body', 'string')],
  commits: typed('sha message author_name author_email author_date committer_name committer_date html_url', 'string'),
};

/** Output of the GitHub source: the entity's fields (repos for any other value), plus _repo per row. */
export const github_schema = (entity: string, mode: string) => [...(GITHUB[entity] ?? GITHUB.repos), ...(mode === 'per_row' ? [named('_repo')] : [])];
