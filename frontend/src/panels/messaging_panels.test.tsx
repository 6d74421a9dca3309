// Messaging panels: empty Kafka settings read as defaults, the Schema Registry section by format,
// the ActiveMQ source's schema on open and its unsupported protocols, MQTT topic defaults.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, screen } from '@testing-library/react';
import { open_node_window } from './test_window';
import { activemq_port } from './kinds/messaging';
import { github_schema, ldap_schema } from './kinds/directory_sources';

afterEach(cleanup);

const open = open_node_window;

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
    expect([activemq_port('openwire'), activemq_port('amqp'), activemq_port('stomp')]).toEqual(['61616', '5672', '61613']);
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
