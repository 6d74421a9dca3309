import { describe, expect, it } from 'vitest';
import type { LaneResource } from '../model/model';
import { create_project_store } from '../project/store';
import { resource_sections, resource_test_call, test_resource } from './resources';

const resource = (kind: string, config: Record<string, string>) => ({ id: 'r', kind, label: 'R', config, actions: [], status: 'untested' }) as LaneResource;

describe('HTTP and SSH resource connection tests', () => {
  it.each([
    ['http with a basic login, headers and a time-out', 'http', { baseUrl: 'https://api.example.com/v1', method: 'POST', authType: 'basic', username: 'ann', password: '${API_PW}', headers: '{"X-Tenant": "7"}', timeoutSec: '0' },
      { cmd: 'http_test', args: { request: { method: 'GET', url: 'https://api.example.com/v1', headers: { Accept: 'application/json, text/plain, */*', 'X-Tenant': '7' }, basicAuth: { username: 'ann', password: '${API_PW}' }, timeoutSec: 0 } } }],
    ['http with a bearer token and defaults', 'http', { url: 'http://h/x', authType: 'bearer', bearerToken: '${TOKEN}' },
      { cmd: 'http_test', args: { request: { method: 'GET', url: 'http://h/x', headers: { Accept: 'application/json, text/plain, */*', Authorization: 'Bearer ${TOKEN}' }, timeoutSec: 30 } } }],
    ['ssh by password', 'ssh', { host: 'h', port: '2222', user: 'u', authType: 'password', password: '${SSH_PW}' },
      { cmd: 'ssh_test', args: { connection: { host: 'h', port: 2222, user: 'u', auth_type: 'password', known_hosts_check: true, connect_timeout_sec: 10, password: '${SSH_PW}' } } }],
    ['ssh by key with passphrase (the older key too)', 'ssh', { host: 'h', user: 'u', authType: 'key_passphrase', keyPath: '/k', passphrase: '${KP}', connectTimeout: '3' },
      { cmd: 'ssh_test', args: { connection: { host: 'h', port: 22, user: 'u', auth_type: 'key_passphrase', known_hosts_check: true, connect_timeout_sec: 3, key_path: '/k', key_passphrase: '${KP}' } } }],
  ])('%s', (_name, kind, config, call) => {
    expect(resource_test_call(resource(kind, config))).toEqual(call);
  });

  it('offers the login types an HTTP run applies, and keeps another stored one shown', () => {
    const types = (config: Record<string, string>) => resource_sections(resource('http', config)).flatMap(([, f]) => f).find((x) => x.key === 'authType')!.options;
    expect(types({})).toEqual(['none', 'basic', 'bearer']);
    expect(types({ authType: 'oauth2' })).toEqual(['none', 'basic', 'bearer', 'oauth2']);
  });

  it('keeps the passphrase under the key the SSH executor reads', () => {
    const fields = resource_sections(resource('ssh', { authType: 'key_passphrase' })).flatMap(([, f]) => f.map((x) => x.key));
    expect(fields).toEqual(['host', 'port', 'user', 'authType', 'keyPath', 'keyPassphrase']);
  });

  it('logs the SSH answer\'s message and an HTTP status', async () => {
    const cases: [string, unknown, string, string][] = [
      ['ssh', { ok: false, message: 'SSH: host 10.0.0.1:22 is not in known_hosts', elapsed_ms: 4 }, 'error', '"R" — SSH: host 10.0.0.1:22 is not in known_hosts'],
      ['http', { status: 204, ok: true, contentType: '', body: '', truncated: false, latencyMs: 3 }, 'ok', '"R" — HTTP 204'],
    ];
    for (const [kind, answer, status, line] of cases) {
      const api = create_project_store();
      const lane = api.getState().pool.lanes[0].id;
      api.getState().addResource(lane, { kind, label: 'R', config: { host: '10.0.0.1' }, actions: [] });
      await test_resource(api, lane, api.getState().pool.lanes[0].resources[0] as LaneResource, async () => answer);
      expect(api.getState().pool.lanes[0].resources[0].status).toBe(status);
      expect(api.getState().logs.at(-1)?.message).toBe(line);
    }
  });
});
