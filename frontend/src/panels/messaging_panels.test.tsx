// Messaging panels: empty Kafka settings read as defaults, the Schema Registry section by format,
// the ActiveMQ source's schema on open and its unsupported protocols, MQTT topic defaults.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, screen } from '@testing-library/react';
import { open_node_window } from '../../tests/support/test_window';
import { mqtt_run_defaults } from './kinds/messaging';
import { github_schema, ldap_schema } from './kinds/directory_sources';

afterEach(cleanup);

const open = open_node_window;
const value = (testId: string) => (screen.getByTestId(testId) as HTMLInputElement).value;

/** Opens a node of `type` on a new lane resource of `kind` with `config`. */
async function open_on_resource(type: string, kind: string, config: Record<string, string>, props: Record<string, string> = {}) {
  const n = await open(type, props);
  act(() => {
    const lane = n.api.getState().pool.lanes[0].id;
    n.api.getState().addResource(lane, { kind, label: 'Broker', config, actions: [] });
    n.api.getState().updateNodeConfig(n.id, { resourceId: n.api.getState().pool.lanes[0].resources[0].id });
  });
  return n;
}

describe('messaging panels', () => {
  it('a Kafka sink reads empty key type as "Row field" with key field id; uuid shows no key input', async () => {
    await open('sink_kafka', { keyType: '' });
    expect(screen.getByTestId('prop-keyType').textContent).toBe('Row field');
    expect((screen.getByTestId('prop-key_field') as HTMLInputElement).value).toBe('id');
    cleanup();
    await open('sink_kafka', { keyType: 'uuid' });
    expect(screen.queryByTestId('prop-key_field')).toBeNull();
    expect(screen.queryByTestId('prop-keyExpression')).toBeNull();
  });

  it.each([['avro', true], ['protobuf', true], ['json', false], ['', false]])('value format "%s" shows the Schema Registry: %s', async (fmt, shown) => {
    await open('sink_kafka', { valueFormat: fmt });
    expect(screen.queryByText('Schema Registry') !== null).toBe(shown);
    if (shown) expect((screen.getByTestId('prop-schemaRegistryUrl') as HTMLInputElement).value).toBe('http://localhost:8081');
  });

  it('the ActiveMQ source stores its five fields on open; the sink stores nothing', async () => {
    const src = await open('source_activemq');
    expect(JSON.parse(String(src.props().outputSchema)).map((f: { id: string }) => f.id)).toEqual(['amq_destination', 'amq_payload', 'amq_headers', 'amq_message_id', 'amq_received_at']);
    cleanup();
    const sink = await open('sink_activemq');
    expect(sink.props().outputSchema).toBeUndefined();
  });

  it('keeps a stored unsupported protocol as an option marked " (not supported)"', async () => {
    await open('sink_activemq', { protocol: 'openwire' });
    expect(screen.getByTestId('prop-protocol').textContent).toBe('openwire (not supported)');
  });

  it.each([['openwire', '61616'], ['amqp', '5672'], ['stomp', '61613']])('an ActiveMQ node on protocol %s shows port %s', async (protocol, port) => {
    await open('sink_activemq', { protocol });
    expect(value('prop-port')).toBe(port);
  });

  it.each([['sink_activemq', 'pipeline.output'], ['source_activemq', 'pipeline.input']])('%s shows the destination %s the run uses', async (type, destination) => {
    await open(type);
    expect(value('prop-destination')).toBe(destination);
  });

  it.each([
    [{}, {}, { port: '1883', qos: '1' }],
    [{ scheme: 'mqtts' }, {}, { port: '8883', qos: '1' }],
    [{ scheme: 'mqtts' }, { useTls: 'false', qos: '0' }, { port: '1883', qos: '0' }],
    [{}, { useTls: 'true', qos: '2' }, { port: '8883', qos: '2' }],
    [{}, { scheme: 'wss' }, { port: '8883', qos: '1' }],
  ])('an MQTT node with props %o on a resource %o runs with %o', (props, resource, run) => {
    expect(mqtt_run_defaults(props, resource)).toEqual(run);
  });

  it("an MQTT node shows its resource picker, and the port and QoS its run takes from the resource", async () => {
    const n = await open_on_resource('source_mqtt', 'mqtt', { broker: '127.0.0.1', useTls: 'true', qos: '0' });
    expect(screen.getByTestId('resource-picker').textContent).toContain('Broker');
    expect(value('prop-port')).toBe('8883');
    expect(screen.getByTestId('prop-qos').textContent).toBe('QoS 0 — At most once (fire and forget)');
    expect(n.props().port).toBeUndefined();
    expect(n.props().qos).toBeUndefined();
  });

  it.each([['sink_mqtt', 'pipeline/output'], ['source_mqtt', 'sensor/+/data']])('%s shows topic %s without storing it', async (type, topic) => {
    const n = await open(type);
    expect((screen.getByTestId('prop-topic') as HTMLInputElement).value).toBe(topic);
    expect(n.props().topic).toBeUndefined();
  });
});

// The settings the engine's Kafka nodes read (its settings probe test lists the same); every
// other field of their panels, in every mode, is marked as not used by the engine.
const KAFKA_READS: Record<string, string[]> = {
  source_kafka: ['groupId', 'includeMetadata', 'maxMessages', 'offsetMode', 'pollTimeout', 'restProxyUrl', 'topics', 'valueFormat'],
  sink_kafka: ['keyType', 'key_field', 'restProxyUrl', 'topic', 'valueFormat'],
};

describe('Kafka panels', () => {
  it.each<[string, Record<string, string>[]]>([
    ['source_kafka', [{ valueFormat: 'avro', offsetMode: 'timestamp', autoCommit: 'true' }]],
    ['sink_kafka', [{ valueFormat: 'avro', keyType: 'expression', partitionStrategy: 'field' }, { keyType: 'field', partitionStrategy: 'manual' }]],
  ])('%s marks every field the engine does not read', async (type, modes) => {
    const marked = new Map<string, boolean>();
    for (const props of modes) {
      await open(type, props);
      for (const input of document.querySelectorAll('[data-testid^="prop-"]')) {
        const label = input.closest('.kp-field')?.querySelector('.kp-field__label');
        marked.set(input.getAttribute('data-testid')!.slice('prop-'.length), label?.querySelector('.kp-unused') != null);
      }
      cleanup();
    }
    const reads = KAFKA_READS[type];
    expect([...marked].filter(([k, m]) => m === reads.includes(k)).map(([k]) => k)).toEqual([]);
    expect(marked.size).toBeGreaterThan(reads.length);
  });
});

describe('directory and repository sources', () => {
  it('an LDAP source without attributes shows none (the run reads every attribute) and the page size of its resource', async () => {
    const n = await open_on_resource('ldap_source', 'ldap', { host: 'dir', pageSize: '200' });
    expect(value('prop-attributes')).toBe('');
    expect(value('prop-pageSize')).toBe('200');
    expect(n.props().pageSize).toBeUndefined();
  });

  it.each([
    [' cn , ,mail ', ['dn', 'cn', 'mail']],
    ['', ['dn']],
  ])('LDAP attributes "%s" give %j', (attrs, out) => expect(ldap_schema(attrs).map((f) => f.name)).toEqual(out));
  it.each([
    ['repos', 'config', 16, 'pushed_at'],
    ['repos', 'per_row', 17, '_repo'],
    ['commits', 'per_row', 9, '_repo'],
    ['issues', 'config', 13, 'body'],
    ['gists', 'config', 16, 'pushed_at'],
  ])('GitHub %s in %s mode: %i fields ending with %s', (entity, mode, n, last) => {
    const s = github_schema(entity, mode);
    expect([s.length, s[s.length - 1].name]).toEqual([n, last]);
  });
  it('the GitHub source writes its schema on open; the Kafka source shows auto commit on with its interval', async () => {
    const gh = await open('github_source', { mode: 'per_row' });
    expect(JSON.parse(String(gh.props().outputSchema)).at(-1)).toMatchObject({ name: '_repo', type: 'string' });
    cleanup();
    await open('source_kafka');
    expect(screen.getByTestId('prop-autoCommit').textContent).toBe('Yes — automatic commit every interval');
    expect((screen.getByTestId('prop-autoCommitInterval') as HTMLInputElement).value).toBe('5000');
  });
});

describe('mail sink', () => {
  it('shows the values the run uses while nothing is set, and stores none', async () => {
    const n = await open('mail_sink');
    expect(['prop-smtpHost', 'prop-subject', 'prop-fromName', 'prop-attachmentName'].map(value)).toEqual(['localhost', 'Notification', 'Kestrel', 'attachment.pdf']);
    expect(n.props()).toEqual({});
    cleanup();
    await open('mail_sink', { sendMode: 'batch' });
    expect(value('prop-subject')).toBe('Report');
    cleanup();
    await open('mail_sink', { smtpHost: '', subject: '', fromName: '' });
    expect(['prop-smtpHost', 'prop-subject', 'prop-fromName'].map((id) => screen.getByTestId(id).getAttribute('placeholder'))).toEqual(['localhost', 'Notification', null]);
  });

  it('the field choices show the fields the run reads while none is chosen', async () => {
    await open('mail_sink', { toMode: 'field' }, [{ name: 'email', type: 'string' }, { name: 'content', type: 'string' }]);
    expect(['prop-toField', 'prop-bodyField', 'prop-attachmentField'].map((id) => screen.getByTestId(id).textContent))
      .toEqual(['email (string)', 'content (string)', '— select field —']);
  });

  it('"both" shows the TO list and the recipient field; SendGrid shows only its API key', async () => {
    await open('mail_sink', { toMode: 'both' });
    expect(screen.getByTestId('prop-toEmails')).toBeTruthy();
    expect(screen.getByTestId('prop-toField')).toBeTruthy();
    cleanup();
    await open('mail_sink', { provider: 'sendgrid' });
    expect(screen.getByText('sendgrid configuration')).toBeTruthy();
    expect(screen.getByTestId('prop-apiKey')).toBeTruthy();
    expect(screen.queryByText('AWS region')).toBeNull();
    expect(screen.queryByText('SMTP configuration')).toBeNull();
  });
});
