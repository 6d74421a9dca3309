// Settings of the messaging node kinds: mail sink, ActiveMQ (STOMP) and MQTT sources and sinks.
// An MQTT node's broker is its lane resource; the props fill what the resource leaves empty.
import { choice, needs, shown_only, text, unless, when, BOOL, type KindRules, type SettingDecl } from './node_settings_types';

const CLOUD_ONLY = shown_only("a cloud provider's setting: the engine sends through SMTP only, and with another provider sends nothing");

const activemq = (source: boolean): SettingDecl[] => [
  choice('protocol', 'stomp', ['stomp']),
  text('host', 'localhost'),
  text('port', '61613', { defaultIf: [{ when: when('protocol', ['amqp']), value: '5672' }, { when: unless('protocol', ['stomp', 'amqp'], 'stomp'), value: '61616' }] }),
  text('vhost', '/'),
  text('username', 'admin'),
  text('password', ''),
  choice('tls', 'false', BOOL),
  choice('destType', 'queue', ['queue', 'topic']),
  text('destination', source ? 'pipeline.input' : 'pipeline.output'),
];

const mqtt = (): SettingDecl[] => [
  text('host', 'localhost'),
  text('port', '1883', { defaultIf: [{ when: when('scheme', ['mqtts', 'wss']), value: '8883' }] }),
  choice('scheme', 'mqtt', ['mqtt', 'mqtts']),
  text('clientId', ''),
  text('username', ''),
  text('password', ''),
  choice('qos', '1', ['0', '1', '2']),
  text('keepAlive', '60'),
  text('connectTimeout', '10'),
];

const MQTT_BROKER: KindRules = { resource: { message: 'no MQTT resource configured (select a broker in the node panel)' } };
export const MESSAGING_RULES: Record<string, KindRules> = { source_mqtt: MQTT_BROKER, sink_mqtt: MQTT_BROKER };

export const MESSAGING_SETTINGS: Record<string, SettingDecl[]> = {
  mail_sink: [
    choice('provider', 'smtp', ['smtp', 'sendgrid', 'ses', 'mailgun']),
    text('smtpHost', 'localhost'),
    text('smtpPort', '587'),
    choice('smtpSecurity', 'starttls', ['none', 'starttls', 'ssl']),
    text('smtpUser', ''),
    text('smtpPass', ''),
    // The cloud providers' settings: the engine sends through SMTP only, as the panel says.
    text('apiKey', '', CLOUD_ONLY),
    text('awsRegion', 'eu-west-1', CLOUD_ONLY),
    text('awsAccessKey', '', CLOUD_ONLY),
    text('fromEmail', '', { ...needs('sender email not configured', when('provider', ['smtp'], 'smtp')), sample: 'sender@example.com' }),
    text('fromName', 'Kestrel'),
    choice('toMode', 'static', ['static', 'field', 'both']),
    text('toEmails', '', { sample: 'a@example.com' }),
    text('toField', 'email'),
    text('ccEmails', ''),
    text('bccEmails', ''),
    text('subject', 'Notification', { defaultIf: [{ when: when('sendMode', ['batch']), value: 'Report' }] }),
    choice('bodySource', 'field', ['field', 'template', 'plain']),
    text('bodyField', 'content'),
    text('bodyTemplate', ''),
    text('bodyText', ''),
    text('attachmentField', ''),
    text('attachmentName', 'attachment.pdf'),
    choice('attachmentMime', 'application/pdf', ['application/pdf', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'text/csv', 'text/html', 'application/octet-stream']),
    choice('priority', 'normal', ['low', 'normal', 'high']),
    text('retryCount', '2'),
    choice('sendMode', 'per_row', ['per_row', 'batch']),
  ],
  source_activemq: [
    ...activemq(true),
    choice('ackMode', 'auto', ['auto', 'client']),
    text('prefetch', ''),
    text('receiveTimeout', '5000'),
    text('maxMessages', '1000'),
    text('selector', ''),
    choice('durable', 'false', BOOL),
  ],
  sink_activemq: [
    ...activemq(false),
    choice('serialization', 'json', ['json', 'text', 'bytes']),
    choice('persistent', 'true', ['true', 'false']),
    text('priority', '4'),
    text('ttl', '0'),
    text('correlationIdField', ''),
  ],
  source_mqtt: [
    ...mqtt(),
    text('topic', 'sensor/+/data'),
    choice('cleanSession', 'true', ['true', 'false']),
    text('maxQueue', '1000'),
    text('subscribeTimeout', '5000'),
    choice('payloadFormat', 'json', ['json', 'text', 'bytes']),
  ],
  sink_mqtt: [
    ...mqtt(),
    text('topic', 'pipeline/output'),
    text('topicField', ''),
    choice('retain', 'false', BOOL),
    choice('serialization', 'json', ['json', 'text', 'bytes']),
  ],
};
