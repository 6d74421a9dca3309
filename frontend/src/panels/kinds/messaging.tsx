// Messaging panels: Kafka sink, ActiveMQ source and sink (STOMP), MQTT source and sink. The
// ActiveMQ source writes its fixed per-message schema on open.
import { useLaneResource } from '../lane_resource';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { ACTIVEMQ_FIELDS, ACTIVEMQ_FIELD_HINTS } from '../../schema/kind_outputs';
import { useDerivedSchema, useProps } from '../../panel_kit/store_context';
import { Field, FieldTable, Note, PropSelect, PropText, ResourcePicker, Row, SearchSelect, Section, Unused, opts } from '../../panel_kit/widgets';

// The engine's Kafka sink reads `restProxyUrl`, `topic`, `keyType` (field, uuid; anything else: no
// key), `key_field` and `valueFormat` (json; anything else: the row's JSON as bytes) only.
function KafkaSinkConfig({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  if (!node) return null;
  // Empty text reads as the default here, like an unset key.
  const v = (k: string, d: string) => get(k) || d;
  const keyType = v('keyType', 'field');
  const fmt = v('valueFormat', 'json');
  const part = v('partitionStrategy', 'default');
  const T = (k: string, d: string, extra: Record<string, unknown> = {}) => (
    <input className="kp-input" data-testid={`prop-${k}`} value={v(k, d)} onChange={(e) => set(k, e.target.value)} {...extra} />
  );
  const S = (k: string, d: string, o: [string, string][]) => <SearchSelect testId={`prop-${k}`} value={v(k, d)} options={opts(o)} onChange={(e) => set(k, e.target.value)} />;
  return (
    <div>
      <Section title="Connection"><Field label={<Unused label="Kafka resource" />}><ResourcePicker nodeId={nodeId} kind="kafka" emptyText="No Kafka resource in this lane. Add one from the resource strip." /></Field></Section>
      <Section title="Topic">
        <Field label="Topic name" hint="Use ${variable} for dynamic topics">{T('topic', '', { placeholder: 'pipeline-output' })}</Field>
        <Field label={<Unused label="Dynamic topic" />} hint="Expression to compute the topic from a row field">{T('topicExpression', '', { placeholder: "row.tenant_id + '-events' (optional)" })}</Field>
      </Section>
      <Section title="Message key">
        <Field label="Key type">{S('keyType', 'field', [['none', 'No key (null)'], ['field', 'Row field'], ['expression', 'Custom expression (not used by the engine: no key)'], ['uuid', 'Random UUID']])}</Field>
        {keyType === 'field' ? <Field label="Key field">{T('key_field', 'id', { placeholder: 'id' })}</Field> : null}
        {keyType === 'expression' ? <Field label={<Unused label="Key expression" />}>{T('keyExpression', '', { placeholder: "row.tenant + ':' + row.id" })}</Field> : null}
      </Section>
      <Section title="Message format">
        <Row>
          <Field label="Value format">{S('valueFormat', 'json', [['json', 'JSON'], ['avro', 'Avro (sent as bytes)'], ['protobuf', 'Protobuf (sent as bytes)'], ['string', 'Plain string (sent as bytes)'], ['bytes', 'Raw bytes']])}</Field>
          <Field label={<Unused label="Key format" />}>{S('keyFormat', 'string', [['string', 'String'], ['json', 'JSON'], ['long', 'Long'], ['bytes', 'Bytes']])}</Field>
        </Row>
      </Section>
      {fmt === 'avro' || fmt === 'protobuf' ? (
        <Section title="Schema Registry">
          <Field label={<Unused label="Schema Registry URL" />}>{T('schemaRegistryUrl', 'http://localhost:8081')}</Field>
          <Row>
            <Field label={<Unused label="Schema subject" />}>{T('schemaSubject', '', { placeholder: 'pipeline-output-value' })}</Field>
            <Field label={<Unused label="Schema version" />}>{S('schemaVersion', 'latest', [['latest', 'Latest'], ['1', '1'], ['2', '2'], ['3', '3']])}</Field>
          </Row>
        </Section>
      ) : null}
      <Section title="Headers Kafka"><Field label={<Unused label="Static headers (JSON)" />} hint='E.g. {"source": "kestrel", "version": "1.0"}'>{T('headers', '{}')}</Field></Section>
      <Section title="Partitions">
        <Field label={<Unused label="Partition strategy" />}>{S('partitionStrategy', 'default', [['default', 'Default (key hash)'], ['round_robin', 'Round Robin'], ['field', 'Specific field'], ['manual', 'Manual (fixed number)']])}</Field>
        {part === 'field' ? <Field label={<Unused label="Partition field" />}>{T('partitionField', '', { placeholder: 'region' })}</Field> : null}
        {part === 'manual' ? <Field label={<Unused label="Partition number" />}>{T('partition', '0', { type: 'number', min: 0 })}</Field> : null}
      </Section>
      <Section title="Producer configuration">
        <Row>
          <Field label={<Unused label="Acks" />}>{S('acks', 'all', [['0', '0 — Fire and forget'], ['1', '1 — Leader acknowledgment'], ['all', 'all — Full ISR acknowledgment']])}</Field>
          <Field label={<Unused label="Compression" />}>{S('compression', 'none', [['none', 'None'], ['gzip', 'GZIP'], ['snappy', 'Snappy'], ['lz4', 'LZ4'], ['zstd', 'ZSTD']])}</Field>
        </Row>
        <Row>
          <Field label={<Unused label="Batch size (bytes)" />}>{T('batchSize', '16384', { type: 'number', min: 1 })}</Field>
          <Field label={<Unused label="Linger ms" />} hint="Max wait before sending a batch">{T('lingerMs', '5', { type: 'number', min: 0 })}</Field>
          <Field label={<Unused label="Send retries" />}>{T('retries', '3', { type: 'number', min: 0 })}</Field>
          <Field label={<Unused label="Timeout (ms)" />}>{T('deliveryTimeoutMs', '30000', { type: 'number', min: 0 })}</Field>
        </Row>
      </Section>
    </div>
  );
}


function ActiveMqConfig({ nodeId, source }: PanelProps & { source: boolean }) {
  const { node, get } = useProps(nodeId);
  useDerivedSchema(nodeId, ACTIVEMQ_FIELDS, true, source);
  if (!node) return null;
  const protocol = get('protocol');
  const T = (k: string, extra: Record<string, unknown> = {}) => <PropText nodeId={nodeId} k={k} {...extra} />;
  const S = (k: string, o: [string, string][], fallback?: string) => <PropSelect nodeId={nodeId} k={k} fallback={fallback} options={opts(o)} />;
  return (
    <div>
      <Note>{source ? 'Consumer — Receives messages from the queue/topic' : 'Producer — Publishes messages to the queue/topic'}</Note>
      <Section title="Connection">
        <Field label="Connection protocol" hint="The engine speaks STOMP (ActiveMQ Classic and Artemis both accept it)">
          <PropSelect nodeId={nodeId} k="protocol" testId="prop-protocol" options={opts([['stomp', 'STOMP (port 61613)'], ...(protocol !== 'stomp' ? [[protocol, `${protocol} (not supported)`] as [string, string]] : [])])} />
        </Field>
        <Row>
          <Field label="Host">{T('host')}</Field>
          <Field label="Port"><PropText nodeId={nodeId} k="port" type="number" /></Field>
          <Field label="Virtual host">{T('vhost')}</Field>
        </Row>
        <Row>
          <Field label="Username">{T('username')}</Field>
          <Field label="Password">{T('password', { type: 'password' })}</Field>
          <Field label="TLS/SSL">{S('tls', [['false', 'Disabled'], ['true', 'Enabled']])}</Field>
        </Row>
      </Section>
      <Section title="Destination">
        <Row>
          <Field label="Type">{S('destType', [['queue', 'Queue — guaranteed delivery'], ['topic', 'Topic — publish/subscribe']])}</Field>
          <Field label="Name">{T('destination')}</Field>
        </Row>
      </Section>
      {source ? (
        <Section title="Consumer">
          <Row>
            <Field label="Acknowledge mode">{S('ackMode', [['auto', 'Auto — after reception'], ['client', 'Client — manual ack']])}</Field>
            <Field label="Prefetch" hint="Messages the broker may send ahead — empty = broker default">{T('prefetch', { type: 'number', min: 1, placeholder: 'broker default' })}</Field>
          </Row>
          <Row>
            <Field label="Receive timeout (ms)" hint="0 = infinite wait">{T('receiveTimeout', { type: 'number', min: 0 })}</Field>
            <Field label="Max messages" hint="0 = unlimited">{T('maxMessages', { type: 'number', min: 0 })}</Field>
          </Row>
          <Field label="JMS selector" hint="SQL-like message filter — e.g. type='order'">{T('selector')}</Field>
          <Field label="Durable subscription (topic only)" hint="The broker keeps the messages that arrive while the flow is not running">{S('durable', [['false', 'No'], ['true', 'Yes — keep messages offline']])}</Field>
          <Section title="Output schema for each received message">
            <FieldTable fields={ACTIVEMQ_FIELDS} extra={{ head: '', cell: (i) => ACTIVEMQ_FIELD_HINTS[i] }} />
          </Section>
          <Note>Client mode acknowledges the messages only once every sink behind the node has committed them: the messages of a run that fails or is killed go to the next consumer. Auto mode is at most once: the broker counts a message as delivered when it sends it, so a run that fails loses what it took.</Note>
          <Note>To retry a failed connection, set Retry in the Advanced tab.</Note>
        </Section>
      ) : (
        <Section title="Producer">
          <Row>
            <Field label="Serialization">{S('serialization', [['json', 'JSON'], ['text', 'Text (toString)'], ['bytes', 'Bytes (base64)']])}</Field>
            <Field label="Persistent">{S('persistent', [['true', 'Yes — PERSISTENT'], ['false', 'No — NON_PERSISTENT']])}</Field>
          </Row>
          <Row>
            <Field label="Priority (0-9)">{T('priority', { type: 'number', min: 0, max: 9 })}</Field>
            <Field label="TTL (ms)" hint="0 = no expiry">{T('ttl', { type: 'number', min: 0 })}</Field>
          </Row>
          <Field label="Correlation ID from field" hint="Row field to use as JMSCorrelationID">{T('correlationIdField', { placeholder: 'request_id' })}</Field>
        </Section>
      )}
    </div>
  );
}

const MQTT_OUT: [string, string, string][] = [
  ['topic', 'string', 'Message topic'], ['payload', 'object', 'JSON or string payload'], ['qos', 'integer', 'QoS level'], ['retain', 'boolean', 'Retain flag'], ['received_at', 'date', 'Reception timestamp'],
];

const t = (v: unknown) => (v == null ? '' : String(v).trim());

/** What an MQTT node's run takes for its port and QoS while the node leaves them empty: the
 *  port by TLS (the resource's `useTls`, else the scheme of the resource or the node) and the
 *  resource's QoS, else 1. */
export function mqtt_run_defaults(props: Record<string, unknown>, resource: Record<string, unknown>): { port: string; qos: string } {
  const useTls = t(resource.useTls);
  const scheme = t(resource.scheme) || t(props.scheme) || 'mqtt';
  const tls = useTls === 'true' || useTls === 'false' ? useTls === 'true' : scheme === 'mqtts' || scheme === 'wss';
  return { port: tls ? '8883' : '1883', qos: /^\d+$/.test(t(resource.qos)) ? t(resource.qos) : '1' };
}

function MqttConfig({ nodeId, source }: PanelProps & { source: boolean }) {
  const { node } = useProps(nodeId);
  const { cfg } = useLaneResource(nodeId, 'mqtt');
  if (!node) return null;
  const run = mqtt_run_defaults(node.data.props, cfg);
  const T = (k: string, extra: Record<string, unknown> = {}) => <PropText nodeId={nodeId} k={k} {...extra} />;
  const S = (k: string, o: [string, string][], fallback?: string) => <PropSelect nodeId={nodeId} k={k} fallback={fallback} options={opts(o)} />;
  return (
    <div>
      <Note>{source ? 'Subscriber — Receives messages from the topic' : 'Publisher — Publishes messages to the topic'}</Note>
      <Section title="Connection"><Field label="MQTT resource"><ResourcePicker nodeId={nodeId} kind="mqtt" emptyText="No MQTT resource in this lane. Add one from the resource strip." /></Field></Section>
      {node.data.config.resourceId ? <Note>Broker, port, client ID, credentials and TLS come from the lane resource: the fields below are used only where the resource leaves them empty.</Note> : null}
      <Section title="Broker">
        <Row>
          <Field label="Host">{T('host')}</Field>
          <Field label="Port">{T('port', { type: 'number', fallback: run.port })}</Field>
          <Field label="Protocol">{S('scheme', [['mqtt', 'mqtt:// — TCP (port 1883)'], ['mqtts', 'mqtts:// — TLS (port 8883)']])}</Field>
        </Row>
        <Row>
          <Field label="Client ID" hint="Empty = auto-generated">{T('clientId', { placeholder: 'kestrel-1' })}</Field>
          <Field label="Username">{T('username')}</Field>
          <Field label="Password">{T('password', { type: 'password' })}</Field>
        </Row>
        <Field label="Protocol version" hint="MQTT 5 brokers accept 3.1.1 clients"><span>MQTT 3.1.1</span></Field>
      </Section>
      <Section title="Topic">
        <Field label={source ? 'Topic / Pattern' : 'Publish topic'} hint={source ? 'Supports wildcards: + (single level), # (all levels)' : 'Can be overridden by a row field (see below)'}>
          <PropText nodeId={nodeId} k="topic" />
        </Field>
        {!source ? <Field label="Topic from row field" hint="If set, uses this field as the dynamic topic (overrides the static topic)">{T('topicField', { placeholder: 'device_id' })}</Field> : null}
        <Field label="QoS level">{S('qos', [['0', 'QoS 0 — At most once (fire and forget)'], ['1', 'QoS 1 — At least once (with ack)'], ['2', 'QoS 2 — Exactly once (with handshake)']], run.qos)}</Field>
        {source ? <Note>At QoS 1 or 2 what the node takes is kept in the intake journal of the runs folder until every sink behind it has committed it, so with a durable session and a fixed client ID the messages of a run that fails or is killed are written by the next run. QoS 0 is at most once: a run that fails loses what it took.</Note> : null}
      </Section>
      <Section title="Options">
        {source ? (
          <>
            <Row>
              <Field label="Clean session">{S('cleanSession', [['true', 'Yes — no persistence'], ['false', 'No — durable session']])}</Field>
              <Field label="Max queued messages" hint="0 = unlimited">{T('maxQueue', { type: 'number', min: 0 })}</Field>
            </Row>
            <Row>
              <Field label="Collection timeout (ms)" hint="How long to wait for messages before proceeding">{T('subscribeTimeout', { type: 'number', min: 100 })}</Field>
              <Field label="Payload schema">{S('payloadFormat', [['json', 'JSON — automatic parse'], ['text', 'Text — payload field as string'], ['bytes', 'Bytes — payload field as base64']])}</Field>
            </Row>
          </>
        ) : (
          <Row>
            <Field label="Retain">{S('retain', [['false', 'No'], ['true', 'Yes — the broker keeps the last message']])}</Field>
            <Field label="Payload serialization">{S('serialization', [['json', 'JSON'], ['text', 'Text (toString)'], ['bytes', 'Bytes (base64)']])}</Field>
          </Row>
        )}
        <Row>
          <Field label="Keep alive (s)">{T('keepAlive', { type: 'number', min: 0 })}</Field>
          <Field label="Connection timeout (s)" hint="Maximum wait for the broker's answer">{T('connectTimeout', { type: 'number', min: 1 })}</Field>
        </Row>
      </Section>
      {source ? (
        <Section title="Output schema for each received message">
          <FieldTable fields={MQTT_OUT.map(([name, type]) => ({ name, type }))} extra={{ head: '', cell: (i) => MQTT_OUT[i][2] }} />
        </Section>
      ) : null}
    </div>
  );
}

register_panel('sink_kafka', 'connection', KafkaSinkConfig);
register_panel('source_activemq', 'connection', (p) => <ActiveMqConfig {...p} source />);
register_panel('sink_activemq', 'connection', (p) => <ActiveMqConfig {...p} source={false} />);
register_panel('source_mqtt', 'connection', (p) => <MqttConfig {...p} source />);
register_panel('sink_mqtt', 'connection', (p) => <MqttConfig {...p} source={false} />);
