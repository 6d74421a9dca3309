// Live validation states the start refusals of the mail, broker and directory nodes with the
// engine's cause, exactly when the node's start gives it.
import { describe, expect, it } from 'vitest';
import type { CanvasNode, LaneResource, Pool } from '../model/model';
import { validate_project } from './driver';
import { ed, mk, pool_of, schema } from '../../tests/support/canvas_graphs';

// A value the start refuses, or a required setting left empty.
const START_CODES = ['NODE_START_REFUSED', 'SETTING_REQUIRED'];

const resource = (id: string, kind: string, config: Record<string, string>) => ({ id, kind, label: id, config, status: 'idle', actions: [] }) as unknown as LaneResource;
const lane_with = (...resources: LaneResource[]): Pool => {
  const pool = pool_of(['L1']);
  pool.lanes[0].resources = resources;
  return pool;
};
const broker = resource('mq', 'mqtt', { broker: '127.0.0.1' });
const directory = (config: Record<string, string>) => resource('dir', 'ldap', { host: 'dir', baseDN: 'dc=x', ...config });

const refusals = (node: CanvasNode, pool: Pool = pool_of(['L1'])) => {
  const src = mk('src', 'source_file', { path: '/tmp/in.csv', outputSchema: schema('email') });
  const out = mk('out', 'sink_file', { path: '/tmp/out.csv' });
  const issues = validate_project([src, node, out], [ed('src', 'n'), ed('n', 'out')], pool).issues;
  return issues.filter((i) => i.nodeId === 'n' && START_CODES.includes(i.code)).map((i) => i.message);
};

describe('start refusals of the mail, broker and directory nodes', () => {
  it.each([
    ['mail_sink', {}, {}, undefined, 'sender email not configured'],
    ['mail_sink', { fromEmail: '  ' }, {}, undefined, 'sender email not configured'],
    ['mail_sink', { provider: 'sendgrid' }, {}, undefined, null],
    ['mail_sink', { fromEmail: 'a@b.c' }, {}, undefined, null],
    ['source_mqtt', {}, {}, undefined, 'no MQTT resource configured (select a broker in the node panel)'],
    ['sink_mqtt', { host: 'broker' }, { resourceId: 'gone' }, lane_with(broker), 'no MQTT resource configured (select a broker in the node panel)'],
    ['sink_mqtt', {}, { resourceId: 'mq' }, lane_with(broker), null],
    // Without a resource the node's own props are the connection: neither holds a host or a base DN.
    ['ldap_source', {}, {}, undefined, ['host not configured (connect an LDAP resource)', 'base DN not configured']],
    ['ldap_auth', { host: 'dir' }, { resourceId: 'dir' }, lane_with(directory({ host: '' })), 'host not configured (connect an LDAP resource)'],
    ['ldap_auth', {}, { resourceId: 'dir' }, lane_with(directory({ tlsMode: 'LDAPS' })), "unknown tlsMode 'LDAPS'"],
    ['ldap_source', {}, { resourceId: 'dir' }, lane_with(directory({ baseDN: '' })), 'base DN not configured'],
    ['ldap_source', { baseDN: 'ou=people' }, { resourceId: 'dir' }, lane_with(directory({ baseDN: '' })), null],
    ['ldap_auth', {}, { resourceId: 'dir' }, lane_with(directory({ baseDN: '' })), null],
    ['source_activemq', { protocol: 'amqp' }, {}, undefined, "ActiveMQ Consumer: protocol 'amqp' is not supported — use STOMP (port 61613)"],
    ['sink_activemq', { protocol: 'openwire' }, {}, undefined, "ActiveMQ Producer: protocol 'openwire' is not supported — use STOMP (port 61613)"],
    ['sink_activemq', {}, {}, undefined, null],
  ])('%s with %j and %j: %s', (type, props, config, pool, cause) => {
    const causes = cause === null ? [] : Array.isArray(cause) ? cause : [cause];
    expect(refusals(mk('n', type, props, config), pool)).toEqual(causes.map((c) => `"n": ${c}`));
  });

  it('a disabled node the run leaves out gives none', () => {
    expect(refusals(mk('n', 'mail_sink', {}, { enabled: 'false' }))).toEqual([]);
  });
});
