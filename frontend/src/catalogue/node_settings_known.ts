// Known faults of node settings, each named with its reason: what a view shows or offers that the
// run does not do, and what the engine does not read yet. The settings census and the class test
// read this one list; an entry leaves it when its fault is mended (both tests fail on an entry
// that no longer holds, and on a fault that is not listed).

export type SettingsCheck =
  /** A view shows, while the key is absent, another value than the declared default (the run's). */
  | 'shown'
  /** A view offers a value that is not among the declared options (values the run accepts). */
  | 'offered'
  /** The key is written by a view and never read by the run nor compiled into another key. */
  | 'unread'
  /** The key is declared display-only, but the run reads it. */
  | 'display'
  /** With the key absent, the engine applies another default than the declared one. */
  | 'default'
  /** An option of the key brings a refusal naming it. */
  | 'option'
  /** Validation and the run disagree on refusing the node. */
  | 'refusal'
  /** The node's body does not reach the settings boundary yet (the whole kind). */
  | 'boundary';

export interface KnownFault {
  kind: string;
  /** The key, or "*" for the whole kind. */
  key: string;
  check: SettingsCheck;
  reason: string;
}

export const KNOWN_SETTING_FAULTS: KnownFault[] = [
  // What the views show or offer (the census).
  { kind: 'source_kafka', key: 'groupId', check: 'shown', reason: "the panel's hint says kestrel-consumer-1; the run joins the group kestrel-consumer" },
  { kind: 'source_kafka', key: 'maxMessages', check: 'shown', reason: "the panel shows 1000; the run reads at most 100 messages" },
  { kind: 'ldap_source', key: 'attributes', check: 'shown', reason: "the panel shows cn,mail; the run asks for every attribute" },
  { kind: 'source_file', key: 'format', check: 'shown', reason: "the card says \"no file\" while the format is absent, \"format: csv\" once it is set; the run reads csv either way" },
  { kind: 'source_file', key: 'format', check: 'offered', reason: "the side panel offers parquet, which the run refuses" },
  { kind: 'source_http', key: 'apiKeyName', check: 'shown', reason: "the panel shows X-Api-Key; the run sends the key as api_key" },
  { kind: 'source_http', key: 'inputBodyMode', check: 'shown', reason: "the panel shows JSON; the run sends JSON for a row with fields and no body for one without" },
  { kind: 'sink_db', key: 'querySchema', check: 'shown', reason: "the panel shows public; the run writes into the resource's own schema" },
  { kind: 'dir_watcher', key: 'pattern', check: 'shown', reason: "the side panel's hint says *.csv; the run matches every file (*)" },
  { kind: 'dir_watcher', key: 'stabilityMs', check: 'shown', reason: "the panel shows and stores 500 ms; the run waits 0 ms for a node whose panel was never opened" },
  { kind: 'sink_activemq', key: 'destination', check: 'shown', reason: "the panel shows pipeline.input; the run publishes to pipeline.output" },
  { kind: 'source_mqtt', key: 'port', check: 'shown', reason: "the panel shows 1883 under mqtts; the run connects to 8883" },
  { kind: 'source_mqtt', key: 'topic', check: 'shown', reason: "the card says \"subscriber\" while the topic is absent; the run subscribes to sensor/+/data" },
  { kind: 'sink_mqtt', key: 'port', check: 'shown', reason: "the panel shows 1883 under mqtts; the run connects to 8883" },
  { kind: 'sink_mqtt', key: 'topic', check: 'shown', reason: "the card says \"publisher\" while the topic is absent; the run publishes to pipeline/output" },
  { kind: 'mail_sink', key: 'attachmentName', check: 'shown', reason: "the panel shows an empty name (hint report_{date}.pdf); the run names the attachment allegato.pdf" },
  { kind: 'mail_sink', key: 'bodyField', check: 'shown', reason: "the field picker shows no field; the run takes the body from the field content" },
  { kind: 'mail_sink', key: 'fromName', check: 'shown', reason: "the panel's hint says Kestrel Reports; the run sends as Kestrel" },
  { kind: 'mail_sink', key: 'smtpHost', check: 'shown', reason: "the panel shows smtp.gmail.com; the run connects to localhost" },
  { kind: 'mail_sink', key: 'subject', check: 'shown', reason: "the panel shows Report {date} and the card no subject; the run sends Notifica (Report in batch mode)" },
  { kind: 'mail_sink', key: 'toField', check: 'shown', reason: "the field picker and the card show no field; the run sends to the row's field email" },
  // What the engine reads, applies and refuses (the class test).
  { kind: 'data_quality', key: 'dqConfig', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'data_quality', key: 'dqConfig', check: 'refusal', reason: "Validation does not show this refusal yet: Data Quality \"Data Quality\": unreadable configuration" },
  { kind: 'source_kafka', key: 'topicPattern', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'clientId', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'startTimestamp', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'keyFormat', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'schemaRegistryUrl', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'fetchMode', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'autoCommit', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'autoCommitInterval', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: '*', check: 'refusal', reason: "a suspended kind: Validation errs (not available in this version), the engine starts it" },
  { kind: 'union', key: 'unionMode', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'union', key: 'unionMapping', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'union', key: 'missingField', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'union', key: 'addSourceField', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'union', key: 'sourceFieldName', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'union', key: 'zipMismatch', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'union', key: 'unionMapping', check: 'refusal', reason: "Validation does not show this refusal yet: Union \"Union\": unreadable field mapping" },
  { kind: 'source_ftp', key: 'delimiter', check: 'default', reason: "the engine records an empty default, which means \",\" (a tab for tsv)" },
  { kind: 'github_source', key: 'owner', check: 'unread', reason: "read per input row, after the settings boundary" },
  { kind: 'github_source', key: 'repo', check: 'unread', reason: "read per input row, after the settings boundary" },
  { kind: 'github_source', key: 'ownerField', check: 'unread', reason: "read per input row, after the settings boundary" },
  { kind: 'github_source', key: 'repoField', check: 'unread', reason: "read per input row, after the settings boundary" },
  { kind: 'pivot', key: 'pivotColumns', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'pivot', key: 'unpivotColumns', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'pivot', key: 'materializeName', check: 'refusal', reason: "the engine refuses a missing dataset only when it opens it, after its settings boundary" },
  { kind: 'pivot', key: 'pivotField', check: 'refusal', reason: "Validation does not show this refusal yet: Pivot \"Pivot / Unpivot\": pivot field and value field are required." },
  { kind: 'pivot', key: 'valueField', check: 'refusal', reason: "Validation does not show this refusal yet: Pivot \"Pivot / Unpivot\": pivot field and value field are required." },
  { kind: 'pivot', key: '*', check: 'refusal', reason: "Validation does not show this refusal yet: Pivot \"Pivot / Unpivot\": pivot field and value field are required." },
  { kind: 'source_db', key: 'table', check: 'refusal', reason: "Validation does not show this refusal yet: specify a table or an SQL query" },
  { kind: 'source_db', key: '*', check: 'refusal', reason: "Validation does not show this refusal yet: specify a table or an SQL query" },
  { kind: 'source_file', key: 'delimiter', check: 'default', reason: "the engine records an empty default, which means \",\" (a tab for tsv)" },
  { kind: 'source_file', key: 'quoteChar', check: 'default', reason: "the engine records an empty default and reads a double quote by itself" },
  { kind: 'source_file', key: 'escapeChar', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'source_file', key: 'path', check: 'refusal', reason: "Validation does not show this refusal yet: no file path configured" },
  { kind: 'source_file', key: 'laneVarName', check: 'refusal', reason: "Validation does not show this refusal yet: path source is a lane variable, but no variable is selected" },
  { kind: 'source_file', key: '*', check: 'refusal', reason: "Validation does not show this refusal yet: no file path configured" },
  { kind: 'explode', key: 'limit', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'explode', key: 'explodeMapping', check: 'refusal', reason: "Validation does not show this refusal yet: invalid field mapping: invalid type: map, expected a sequence at line 1 column 0" },
  { kind: 'source_http', key: '*', check: 'boundary', reason: "requests its URL before its settings boundary (not converted yet)" },
  { kind: 'join', key: '*', check: 'boundary', reason: "does not reach its settings boundary yet (not converted)" },
  { kind: 'join', key: 'customCondition', check: 'refusal', reason: "Validation does not show this refusal yet: Join \"Join\": the custom join condition is empty" },
  { kind: 'sink_db', key: '*', check: 'boundary', reason: "connects to its database before its settings boundary" },
  { kind: 'sink_kafka', key: 'topicExpression', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'keyExpression', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'keyFormat', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'schemaRegistryUrl', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'schemaSubject', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'schemaVersion', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'headers', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'partitionStrategy', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'partitionField', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'partition', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'acks', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'compression', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'batchSize', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'lingerMs', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'retries', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'deliveryTimeoutMs', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'sink_kafka', key: 'headers', check: 'refusal', reason: "Validation errs on unreadable headers; the suspended kind's engine does not read them" },
  { kind: 'sink_kafka', key: '*', check: 'refusal', reason: "a suspended kind: Validation errs (not available in this version), the engine starts it" },
  { kind: 'sink_file', key: 'delimiter', check: 'default', reason: "the engine records an empty default, which means \",\" (a tab for tsv)" },
  { kind: 'sink_file', key: 'partitionField', check: 'refusal', reason: "Validation does not show this refusal yet: partition by field: choose the partition field" },
  { kind: 'sink_file', key: 'partitionMaxMb', check: 'refusal', reason: "Validation does not show this refusal yet: partition by size: set the maximum file size (MB)" },
  { kind: 'sink_file', key: 'fileColumns', check: 'refusal', reason: "Validation does not show this refusal yet: invalid field mapping: invalid type: map, expected a sequence at line 1 column 0" },
  { kind: 'dir_watcher', key: 'directory', check: 'refusal', reason: "Validation does not show this refusal yet: directory not configured" },
  { kind: 'dir_watcher', key: 'laneVarName', check: 'refusal', reason: "Validation does not show this refusal yet: the directory comes from a lane variable, but no variable is selected" },
  { kind: 'dir_watcher', key: '*', check: 'refusal', reason: "Validation does not show this refusal yet: directory not configured" },
  { kind: 'window', key: 'materializeName', check: 'refusal', reason: "the engine refuses a missing dataset only when it opens it, after its settings boundary" },
  { kind: 'window', key: 'windows', check: 'refusal', reason: "Validation does not show this refusal yet: Window \"Window\": unreadable functions configuration" },
  { kind: 'window', key: '*', check: 'refusal', reason: "Validation does not show this refusal yet: Window \"Window\": no function configured. Open the Mapping tab and add at least one." },
  { kind: 'materialize', key: 'maxRows', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'source_activemq', key: 'host', check: 'unread', reason: "read when the connection is made, after the settings boundary" },
  { kind: 'source_activemq', key: 'port', check: 'unread', reason: "read when the connection is made, after the settings boundary" },
  { kind: 'source_activemq', key: 'vhost', check: 'unread', reason: "read when the connection is made, after the settings boundary" },
  { kind: 'source_activemq', key: 'username', check: 'unread', reason: "read when the connection is made, after the settings boundary" },
  { kind: 'source_activemq', key: 'password', check: 'unread', reason: "read when the connection is made, after the settings boundary" },
  { kind: 'source_activemq', key: 'tls', check: 'unread', reason: "read when the connection is made, after the settings boundary" },
  { kind: 'sink_activemq', key: 'host', check: 'unread', reason: "read when the connection is made, after the settings boundary" },
  { kind: 'sink_activemq', key: 'port', check: 'unread', reason: "read when the connection is made, after the settings boundary" },
  { kind: 'sink_activemq', key: 'vhost', check: 'unread', reason: "read when the connection is made, after the settings boundary" },
  { kind: 'sink_activemq', key: 'username', check: 'unread', reason: "read when the connection is made, after the settings boundary" },
  { kind: 'sink_activemq', key: 'password', check: 'unread', reason: "read when the connection is made, after the settings boundary" },
  { kind: 'sink_activemq', key: 'tls', check: 'unread', reason: "read when the connection is made, after the settings boundary" },
  { kind: 'source_mqtt', key: 'host', check: 'unread', reason: "the broker comes from the resource; the props are read after the settings boundary" },
  { kind: 'source_mqtt', key: 'port', check: 'unread', reason: "the broker comes from the resource; the props are read after the settings boundary" },
  { kind: 'source_mqtt', key: 'keepAlive', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'source_mqtt', key: 'connectTimeout', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'sink_mqtt', key: 'host', check: 'unread', reason: "the broker comes from the resource; the props are read after the settings boundary" },
  { kind: 'sink_mqtt', key: 'port', check: 'unread', reason: "the broker comes from the resource; the props are read after the settings boundary" },
  { kind: 'sink_mqtt', key: 'keepAlive', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'sink_mqtt', key: 'connectTimeout', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'mail_sink', key: 'smtpHost', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'smtpPort', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'smtpSecurity', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'smtpUser', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'smtpPass', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'apiKey', check: 'unread', reason: "the cloud providers are not ported: the engine sends through SMTP only" },
  { kind: 'mail_sink', key: 'awsRegion', check: 'unread', reason: "the cloud providers are not ported: the engine sends through SMTP only" },
  { kind: 'mail_sink', key: 'awsAccessKey', check: 'unread', reason: "the cloud providers are not ported: the engine sends through SMTP only" },
  { kind: 'mail_sink', key: 'toMode', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'toEmails', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'toField', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'ccEmails', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'bccEmails', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'subject', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'bodySource', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'bodyField', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'bodyTemplate', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'bodyText', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'attachmentField', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'attachmentName', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'attachmentMime', check: 'unread', reason: "read per row, after the settings boundary" },
  { kind: 'mail_sink', key: 'retryCount', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'transform', key: 'transformFields', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'transform', key: 'unmappedFields', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'transform', key: 'transformFields', check: 'refusal', reason: "Validation does not show this refusal yet: Transform \"Transform fields\": unreadable fields configuration" },
  { kind: 'webhook_receiver', key: 'port', check: 'unread', reason: "with a webhook resource the engine takes the port from the resource" },
  { kind: 'aggregate', key: 'having', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'aggregate', key: 'limit', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'aggregate', key: 'materializeName', check: 'refusal', reason: "the engine refuses a missing dataset only when it opens it, after its settings boundary" },
  { kind: 'aggregate', key: 'aggFunctions', check: 'refusal', reason: "Validation does not show this refusal yet: Aggregate \"Aggregate\": unreadable functions configuration" },
  { kind: 'aggregate', key: 'having', check: 'refusal', reason: "Validation does not show this refusal yet: a KXEL error in the HAVING clause" },
  { kind: 'aggregate', key: '*', check: 'refusal', reason: "Validation does not show this refusal yet: Aggregate \"Aggregate\": no aggregation function" },
];

const BY_CHECK = new Map<string, KnownFault[]>();
for (const f of KNOWN_SETTING_FAULTS) {
  const k = `${f.kind}|${f.check}`;
  if (!BY_CHECK.has(k)) BY_CHECK.set(k, []);
  BY_CHECK.get(k)!.push(f);
}

/** The keys of a kind listed under one check, sorted. */
export function known_faults(kind: string, check: SettingsCheck): string[] {
  return (BY_CHECK.get(`${kind}|${check}`) ?? []).map((f) => f.key).sort();
}
