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
  { kind: 'json_serializer', key: 'applyTypes', check: 'shown', reason: "the editor shows and stores \"Applied\" (true); the compiler sends apply_types only for a stored \"true\"" },
  { kind: 'source_kafka', key: 'groupId', check: 'shown', reason: "the panel's hint says kestrel-consumer-1; the run joins the group kestrel-consumer" },
  { kind: 'source_kafka', key: 'maxMessages', check: 'shown', reason: "the panel shows 1000; the run reads at most 100 messages" },
  { kind: 'source_ftp', key: 'remotePath', check: 'shown', reason: "the panel shows an empty path (hint /data/input/); the run lists /" },
  { kind: 'ldap_source', key: 'attributes', check: 'shown', reason: "the panel shows cn,mail; the run asks for every attribute" },
  { kind: 'sink_ftp', key: 'connectTimeout', check: 'shown', reason: "the panel shows 30; the run takes the resource's connection timeout" },
  { kind: 'pivot', key: 'nullValue', check: 'shown', reason: "the panel shows 0; the run leaves an empty cell null" },
  { kind: 'pivot', key: 'unpivotNullMode', check: 'shown', reason: "the panel shows Exclude; the run includes null values" },
  { kind: 'source_file', key: 'format', check: 'shown', reason: "the card says \"no file\" while the format is absent, \"format: csv\" once it is set; the run reads csv either way" },
  { kind: 'source_file', key: 'format', check: 'offered', reason: "the side panel offers parquet, which the run refuses" },
  { kind: 'source_http', key: 'apiKeyName', check: 'shown', reason: "the panel shows X-Api-Key; the run sends the key as api_key" },
  { kind: 'source_http', key: 'inputBodyMode', check: 'shown', reason: "the panel shows JSON; the run sends JSON for a row with fields and no body for one without" },
  { kind: 'aggregate', key: 'aggFunctions', check: 'shown', reason: "the Mapping tab lists no function while the key is absent; the Configuration tab shows and stores count(*)" },
  { kind: 'sink_db', key: 'querySchema', check: 'shown', reason: "the panel shows public; the run writes into the resource's own schema" },
  { kind: 'dir_watcher', key: 'pattern', check: 'shown', reason: "the side panel's hint says *.csv; the run matches every file (*)" },
  { kind: 'dir_watcher', key: 'stabilityMs', check: 'shown', reason: "the panel shows and stores 500 ms; the run waits 0 ms for a node whose panel was never opened" },
  { kind: 'sink_activemq', key: 'destination', check: 'shown', reason: "the panel shows pipeline.input; the run publishes to pipeline.output" },
  { kind: 'source_mqtt', key: 'port', check: 'shown', reason: "the panel shows 1883 under mqtts; the run connects to 8883" },
  { kind: 'source_mqtt', key: 'topic', check: 'shown', reason: "the card says \"subscriber\" while the topic is absent; the run subscribes to sensor/+/data" },
  { kind: 'sink_mqtt', key: 'port', check: 'shown', reason: "the panel shows 1883 under mqtts; the run connects to 8883" },
  { kind: 'sink_mqtt', key: 'topic', check: 'shown', reason: "the card says \"publisher\" while the topic is absent; the run publishes to pipeline/output" },
  { kind: 'report_generator', key: 'filename', check: 'shown', reason: "the panel shows an empty name (hint report_{date}); the run names the file report" },
  { kind: 'report_generator', key: 'reportTitle', check: 'shown', reason: "the panel and the card show no title; the run titles the report Report" },
  { kind: 'mail_sink', key: 'attachmentName', check: 'shown', reason: "the panel shows an empty name (hint report_{date}.pdf); the run names the attachment allegato.pdf" },
  { kind: 'mail_sink', key: 'bodyField', check: 'shown', reason: "the field picker shows no field; the run takes the body from the field content" },
  { kind: 'mail_sink', key: 'fromName', check: 'shown', reason: "the panel's hint says Kestrel Reports; the run sends as Kestrel" },
  { kind: 'mail_sink', key: 'smtpHost', check: 'shown', reason: "the panel shows smtp.gmail.com; the run connects to localhost" },
  { kind: 'mail_sink', key: 'subject', check: 'shown', reason: "the panel shows Report {date} and the card no subject; the run sends Notifica (Report in batch mode)" },
  { kind: 'mail_sink', key: 'toField', check: 'shown', reason: "the field picker and the card show no field; the run sends to the row's field email" },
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
