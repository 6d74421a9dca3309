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
  { kind: 'json_serializer', key: 'applyTypes', check: 'shown', reason: "the editor shows and stores \"Applied\" (true); the compiler sends apply_types only for a stored \"true\"" },
  { kind: 'source_kafka', key: 'groupId', check: 'shown', reason: "the panel's hint says kestrel-consumer-1; the run joins the group kestrel-consumer" },
  { kind: 'source_kafka', key: 'maxMessages', check: 'shown', reason: "the panel shows 1000; the run reads at most 100 messages" },
  { kind: 'source_ftp', key: 'remotePath', check: 'shown', reason: "the panel shows an empty path (hint /data/input/); the run lists /" },
  { kind: 'sink_ftp', key: 'connectTimeout', check: 'shown', reason: "the panel shows 30; the run takes the resource's connection timeout" },
  { kind: 'source_http', key: 'apiKeyName', check: 'shown', reason: "the panel shows X-Api-Key; the run sends the key as api_key" },
  { kind: 'source_http', key: 'inputBodyMode', check: 'shown', reason: "the panel shows JSON; the run sends JSON for a row with fields and no body for one without" },
  { kind: 'sink_db', key: 'querySchema', check: 'shown', reason: "the panel shows public; the run writes into the resource's own schema" },
  { kind: 'report_generator', key: 'filename', check: 'shown', reason: "the panel shows an empty name (hint report_{date}); the run names the file report" },
  { kind: 'report_generator', key: 'reportTitle', check: 'shown', reason: "the panel and the card show no title; the run titles the report Report" },
  // What the engine reads, applies and refuses (the class test).
  { kind: 'json_serializer', key: '_treeNodes', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'json_serializer', key: 'outputField', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'json_serializer', key: 'envelope', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'json_serializer', key: 'pretty', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'json_serializer', key: 'applyTypes', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'json_serializer', key: 'nullDefault', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'log', key: 'logPrefix', check: 'default', reason: "the engine prefixes \"[<display name>]\"; the panel shows an empty prefix" },
  { kind: 'log', key: 'sampleN', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'log', key: 'samplePct', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'log', key: 'maxChars', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'xml_serializer', key: '_treeNodes', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'xml_serializer', key: 'outputField', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'xml_serializer', key: 'rootElement', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'xml_serializer', key: 'rootNamespace', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'xml_serializer', key: 'rootNsPrefix', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'xml_serializer', key: 'namespaces', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'xml_serializer', key: 'pretty', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'xml_serializer', key: 'xmlDeclaration', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'xml_serializer', key: 'encoding', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'xml_serializer', key: 'onError', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'xml_serializer', key: 'validateOutput', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'source_kafka', key: 'topicPattern', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'clientId', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'startTimestamp', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'keyFormat', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'schemaRegistryUrl', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'fetchMode', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'autoCommit', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: 'autoCommitInterval', check: 'unread', reason: "a suspended kind: the engine does not read it" },
  { kind: 'source_kafka', key: '*', check: 'refusal', reason: "a suspended kind: Validation errs (not available in this version), the engine starts it" },
  { kind: 'source_ftp', key: 'pollInterval', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'source_ftp', key: 'maxFiles', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'source_ftp', key: 'connectTimeout', check: 'default', reason: "the engine records 0, which means the resource's timeout, as empty does" },
  { kind: 'github_source', key: 'owner', check: 'unread', reason: "read per input row, after the settings boundary" },
  { kind: 'github_source', key: 'repo', check: 'unread', reason: "read per input row, after the settings boundary" },
  { kind: 'github_source', key: 'ownerField', check: 'unread', reason: "read per input row, after the settings boundary" },
  { kind: 'github_source', key: 'repoField', check: 'unread', reason: "read per input row, after the settings boundary" },
  { kind: 'sink_ftp', key: 'writeMode2', check: 'default', reason: "the engine records an empty default, which means rows" },
  { kind: 'sink_ftp', key: 'fileFormat', check: 'default', reason: "the engine records an empty default, which means the format key, else csv" },
  { kind: 'sink_ftp', key: 'delimiter', check: 'default', reason: "the engine records an empty default, which means \",\" (a tab for tsv)" },
  { kind: 'sink_ftp', key: 'atomicWrite', check: 'default', reason: "the engine records an empty default, which means the atomic key, else true" },
  { kind: 'sink_ftp', key: 'connectTimeout', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'pivot', key: 'pivotColumns', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'pivot', key: 'unpivotColumns', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'pivot', key: 'materializeName', check: 'refusal', reason: "the engine refuses a missing dataset only when it opens it, after its settings boundary" },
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
  { kind: 'bridge_out', key: '*', check: 'boundary', reason: "looks up its bridge channel before its settings boundary (the probe runs it without one)" },
  { kind: 'bridge_in', key: '*', check: 'boundary', reason: "looks up its bridge channel before its settings boundary (the probe runs it without one)" },
  { kind: 'json_parser', key: '*', check: 'boundary', reason: "refuses before its settings boundary: its source field lives in the parser's config block, empty on a dropped node" },
  { kind: 'xml_parser', key: '*', check: 'boundary', reason: "refuses before its settings boundary: its source field lives in the parser's config block, empty on a dropped node" },
  { kind: 'window', key: 'materializeName', check: 'refusal', reason: "the engine refuses a missing dataset only when it opens it, after its settings boundary" },
  { kind: 'report_generator', key: '*', check: 'boundary', reason: "does not reach its settings boundary yet (not converted)" },
  { kind: 'webhook_receiver', key: 'port', check: 'unread', reason: "with a webhook resource the engine takes the port from the resource" },
  { kind: 'shell_exec', key: 'timeoutSec', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'shell_exec', key: 'env', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'ssh_exec', key: 'timeoutSec', check: 'default', reason: "the engine reads it raw and applies its default unrecorded" },
  { kind: 'error_handler', key: '*', check: 'boundary', reason: "does not reach its settings boundary yet (not converted)" },
  { kind: 'stop', key: '*', check: 'boundary', reason: "does not reach its settings boundary yet (not converted)" },
  { kind: 'aggregate', key: 'materializeName', check: 'refusal', reason: "the engine refuses a missing dataset only when it opens it, after its settings boundary" },
  { kind: 'script', key: 'code', check: 'unread', reason: "compiled into the node's config, which the engine reads without recording it" },
  { kind: 'github_source', key: '*', check: 'refusal', reason: "the engine refuses it only after its settings boundary (its kind is not converted yet)" },
  { kind: 'github_source', key: 'owner', check: 'refusal', reason: "the engine refuses it only after its settings boundary (its kind is not converted yet)" },
  { kind: 'sink_ftp', key: '*', check: 'refusal', reason: "the engine refuses it only after its settings boundary (its kind is not converted yet)" },
  { kind: 'sink_ftp', key: 'fileName', check: 'refusal', reason: "the engine refuses it only after its settings boundary (its kind is not converted yet)" },
  { kind: 'watchdog', key: '*', check: 'refusal', reason: "the engine refuses it only after its settings boundary (its kind is not converted yet)" },
  { kind: 'watchdog', key: 'url', check: 'refusal', reason: "the engine refuses it only after its settings boundary (its kind is not converted yet)" },
  { kind: 'shell_exec', key: '*', check: 'refusal', reason: "the engine refuses it only after its settings boundary (its kind is not converted yet)" },
  { kind: 'shell_exec', key: 'command', check: 'refusal', reason: "the engine refuses it only after its settings boundary (its kind is not converted yet)" },
  { kind: 'ssh_exec', key: '*', check: 'refusal', reason: "the engine refuses it only after its settings boundary (its kind is not converted yet)" },
  { kind: 'ssh_exec', key: 'command', check: 'refusal', reason: "the engine refuses it only after its settings boundary (its kind is not converted yet)" },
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
