import { describe, expect, it } from 'vitest';
import type { Environments, ProjectVariable } from '../model/model';
import { add_profile, delete_profile, rename_profile, set_active_profile, set_profile_value } from '../model/environments';
import {
  constraint_problem, imported_profile_name, parse_allowed, parse_bound, parse_profile_file,
  profile_export_text, unique_variable_name,
} from './profiles';

const v = (name: string, type = 'string', value = ''): ProjectVariable => ({ id: `var_${name}`, name, type, value, scope: 'pool' });
const env = (active = '', profiles: Environments['profiles'] = {}, profileRefs: Record<string, string> = {}): Environments => ({ active, profiles, profileRefs });

describe('new variable names', () => {
  it.each([
    [[], 'new_var'],
    [['new_var'], 'new_var_2'],
    [['new_var', 'new_var_2', 'new_var_3'], 'new_var_4'],
    [['new_var_2'], 'new_var'],
  ])('taken %j gives %s', (taken, expected) => {
    expect(unique_variable_name('new_var', taken.map((n) => v(n)))).toBe(expected);
  });
});

describe('renames and deletes keep the active profile right', () => {
  const start = env('test', { test: { A: '1' }, prod: { A: '2' } }, { test: '/p/test.env.json' });
  it.each([
    ['rename active', (e: Environments) => rename_profile(e, 'test', ' qa '), 'qa', ['qa', 'prod'], { qa: '/p/test.env.json' }],
    ['rename other', (e: Environments) => rename_profile(e, 'prod', 'live'), 'test', ['test', 'live'], { test: '/p/test.env.json' }],
    ['rename onto existing', (e: Environments) => rename_profile(e, 'test', 'prod'), 'test', ['test', 'prod'], { test: '/p/test.env.json' }],
    ['rename to blank', (e: Environments) => rename_profile(e, 'test', '  '), 'test', ['test', 'prod'], { test: '/p/test.env.json' }],
    ['delete active', (e: Environments) => delete_profile(e, 'test'), '', ['prod'], {}],
    ['delete other', (e: Environments) => delete_profile(e, 'prod'), 'test', ['test'], { test: '/p/test.env.json' }],
    ['add existing', (e: Environments) => add_profile(e, 'prod'), 'test', ['test', 'prod'], { test: '/p/test.env.json' }],
  ])('%s', (_name, op, active, names, refs) => {
    const after = op(start);
    expect(after.active).toBe(active);
    expect(Object.keys(after.profiles)).toEqual(names);
    expect(after.profileRefs).toEqual(refs);
    if (names.includes('qa')) expect(after.profiles.qa).toEqual({ A: '1' });
  });
  it('sets a value in a profile that has no map yet, and the active profile', () => {
    const e = set_active_profile(set_profile_value(env(), 'dev', 'HOST', 'h1'), 'dev');
    expect(e).toEqual(env('dev', { dev: { HOST: 'h1' } }));
  });
});

describe('profile files', () => {
  it.each([
    ['{"profile": "prod", "values": {"HOST": "db1", "PORT": 5432}}', { name: 'prod', values: { HOST: 'db1', PORT: '5432' } }],
    ['{"A": true}', { name: undefined, values: { A: 'true' } }],
    ['{"name": "x", "values": {"J": {"a": 1}}}', { name: 'x', values: { J: '{"a":1}' } }],
    ['[1, 2]', undefined],
    ['"text"', undefined],
    ['not json', undefined],
  ])('%s', (text, expected) => {
    expect(parse_profile_file(text)).toEqual(expected);
  });
  it.each([
    [{ name: 'prod', values: {} }, '/x/y.json', 'prod'],
    [{ name: undefined, values: {} }, '/x/prod.env.json', 'prod.env'],
    [{ name: undefined, values: {} }, 'C:\\p\\dev.json', 'dev'],
    [{ name: '  ', values: {} }, '/x/a.json', 'imported'],
  ])('name of %j from %s is %s', (file, path, expected) => {
    expect(imported_profile_name(file, path)).toBe(expected);
  });
  it('export writes values in force, defaults where unset or empty, never secrets', () => {
    const shared = [v('HOST', 'string', 'localhost'), v('PORT', 'number', '5432'), v('PW', 'secret'), v('mat', 'materialize', 'node_1'), v('EMPTY')];
    const text = profile_export_text('prod', env('', { prod: { HOST: 'db1', PORT: '' } }), shared);
    expect(text).toBe('{\n  "profile": "prod",\n  "values": {\n    "HOST": "db1",\n    "PORT": "5432",\n    "EMPTY": ""\n  }\n}');
  });
});

describe('run-time constraints', () => {
  it.each([
    ['number', { min: 1 }, 'abc', 'the current value is not a number'],
    ['number', { min: 1 }, ' ', 'the current value is not a number'],
    ['number', { min: 1 }, '0', 'the current value is below the minimum'],
    ['number', { max: 10 }, '11', 'the current value is above the maximum'],
    ['number', { min: 1, max: 10 }, '10', undefined],
    ['string', { allowed: ['a', 'b'] }, 'c', 'the current value is not among the allowed values'],
    ['string', { pattern: '[a-z0-9.-]+\\.internal' }, 'db.internal', undefined],
    ['string', { pattern: '[a-z0-9.-]+\\.internal' }, 'db.internal.com', 'the current value does not match the pattern'],
    ['string', { pattern: '(' }, 'x', 'the pattern is not a valid regular expression'],
    ['boolean', { allowed: ['true'] }, 'false', 'the current value is not among the allowed values'],
    ['json', {}, 'not json', undefined],
  ])('%s %j with %s', (type, c, value, expected) => {
    expect(constraint_problem(type, c, value)).toBe(expected);
  });
  it('reads allowed values and bounds as typed', () => {
    expect(parse_allowed(' a, ,b ,')).toEqual(['a', 'b']);
    expect(parse_allowed(' , ')).toBeUndefined();
    expect([parse_bound(' 3.5 '), parse_bound(''), parse_bound('x'), parse_bound('Infinity')]).toEqual([3.5, undefined, undefined, undefined]);
  });
});
