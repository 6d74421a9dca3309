import { describe, expect, it } from 'vitest';
import type { ProjectVariable } from '../model/model';
import { build_artifact_meta, engine_version_range, manifest_preview_lines, manifest_variables, plan_name, plan_version, trust_entry_text } from './manifest';

const v = (name: string, type: string, value: string, configurable?: unknown): ProjectVariable => ({ id: `var_${name}`, name, type, value, scope: 'pool', configurable });

describe('engine version range', () => {
  it.each([
    ['0.9.0', false, '>=0.9.0'],
    ['1.4.7-beta', true, '>=1.4.0'],
    [null, true, '>=0.2.0'],
    [null, false, '*'],
    ['1.2', false, '*'],
    ['1.2', true, '>=0.2.0'],
  ])('%s configurable=%s', (ver, conf, expected) => {
    expect(engine_version_range(ver, conf)).toBe(expected);
  });
});

describe('manifest variables', () => {
  it('keeps configurable variables of manifest types with their trimmed constraints and the value in force', () => {
    const shared = [
      v('N', 'number', '5', { min: 1, allowed: [' a ', '', 'b '] }),
      v('O', 'object', '{}', {}),
      v('S', 'string', 'x', { pattern: '  [a-z]+ ', min: 3 }),
      v('P', 'secret', '', {}),
      v('M', 'materialize', 'node_1', {}),
      v('F', 'string', 'frozen'),
    ];
    expect(manifest_variables(shared, { N: '7', S: '' })).toEqual({
      N: { type: 'number', default: '7', allowed: ['a', 'b'], min: 1 },
      O: { type: 'json', default: '{}' },
      S: { type: 'string', default: 'x', pattern: '[a-z]+' },
    });
  });
});

describe('artifact meta', () => {
  const base = {
    projectPath: '/home/u/Orders.KVPLAN', fileText: '{"version":{"id":"v3","savedAt":"2026-01-01T00:00:00Z","label":"ok"}}', modified: false,
    studio: { id: 'id1', label: 'host' }, studioVersion: '0.9.0', environments: { active: '', profiles: {}, profileRefs: {} },
    shared: [v('PW', 'secret', ''), v('T', 'number', '100', {})], platform: 'linux', logLevel: 'normale', monitor: '  ', now: new Date('2026-02-03T04:05:06Z'),
  };
  it('fills every key in order', () => {
    const meta = build_artifact_meta(base);
    expect(Object.keys(meta)).toEqual(['planName', 'planVersion', 'studio', 'studioVersion', 'profile', 'platform', 'logLevel', 'monitor', 'requiredSecrets', 'engineVersionRange', 'createdAt', 'variables']);
    expect(meta).toMatchObject({ planName: 'Orders', planVersion: { id: 'v3', label: 'ok' }, profile: '(default)', monitor: null, requiredSecrets: ['PW'], engineVersionRange: '>=0.9.0', createdAt: '2026-02-03T04:05:06.000Z', variables: { T: { type: 'number', default: '100' } } });
  });
  it.each([
    ['unsaved changes', { modified: true }],
    ['no file', { fileText: null }],
    ['unreadable file', { fileText: '{' }],
    ['file without version', { fileText: '{"savedAt":"x"}' }],
  ])('planVersion is null with %s', (_n, change) => {
    expect(build_artifact_meta({ ...base, ...change }).planVersion).toBeNull();
  });
  it('names no plan before the first save and leaves out variables when none is configurable', () => {
    const meta = build_artifact_meta({ ...base, projectPath: null, shared: [], studioVersion: null });
    expect([meta.planName, meta.engineVersionRange, 'variables' in meta]).toEqual([null, '*', false]);
    expect(plan_name('C:\\p\\a.b.kvplan')).toBe('a.b');
    expect(plan_version('{"version":{"id":"v1"}}', false)).toEqual({ id: 'v1', savedAt: '', label: '' });
  });
});

describe('manifest preview', () => {
  it.each([
    [
      { active: '', studioLabel: '', keyId: '', platform: 'linux', logLevel: 'normale', monitor: '', shared: [] },
      ['frozen profile: (default)', 'compiled by: —', 'signed with: —', 'platform: linux', 'log detail: normal', 'monitor: — none —', 'required secrets:', 'none', 'configurable at run time:', 'none (all values frozen)'],
    ],
    [
      { active: 'prod', studioLabel: 'build-01', keyId: 'abcdefghijklmnopqrstuvwxyz', platform: 'windows', logLevel: 'diagnostico', monitor: ' ${MONITOR_URL} ', shared: [v('PW', 'secret', ''), v('T', 'number', '1', {}), v('Q', 'secret', '', {})] },
      ['frozen profile: prod', 'compiled by: build-01', 'signed with: abcdefghijklmnopqrstuv…', 'platform: windows', 'log detail: diagnostic', 'monitor: ${MONITOR_URL}', 'required secrets:', '🔒 PW', '🔒 Q', 'configurable at run time:', '⚙ T',
        'These values can be changed on the target machine with a configuration file (runner --config), only within the constraints signed into the artifact. Requires runner 0.2.0 or later.',
        'Secret values are NOT in the artifact: they must be provided on the target machine (keychain or environment variables).'],
    ],
  ])('%#', (input, lines) => {
    expect(manifest_preview_lines(input)).toEqual(lines);
  });
  it('prints the trust-store entry in key order with status active', () => {
    expect(trust_entry_text('k1', 'pk', 'host')).toBe('{\n  "keyId": "k1",\n  "publicKey": "pk",\n  "owner": "host",\n  "status": "active"\n}');
    expect(JSON.parse(trust_entry_text('', '', ''))).toEqual({ keyId: null, publicKey: null, owner: '', status: 'active' });
  });
});
