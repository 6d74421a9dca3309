// The test of the class test of node settings: with a fault put back into a copy of the
// declarations, the palette or the compiler, or with the engine reading a key under another name,
// the class test's verdicts, run on the settings probe's recorded answers, call it a fault; on the
// designer as it is they find none.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { known_faults, type SettingsCheck } from '../../tests/support/node_settings_known';
import { class_env, class_faults } from '../../tests/support/settings_class';
import { PUT_BACK, PUT_BACK_KINDS, replay_probe, type RecordedAnswers } from './settings_class_faults';

const recorded = JSON.parse(readFileSync(resolve('tests/fixtures/settings_class_answers.json'), 'utf8')) as RecordedAnswers;
const env = class_env(replay_probe(recorded));
const PROBE_CHECKS: SettingsCheck[] = ['unread', 'display', 'default', 'option', 'refusal', 'boundary'];

describe('the class test of node settings', () => {
  it.each(PUT_BACK_KINDS)('finds no fault in %s as it is', async (kind) => {
    const known = PROBE_CHECKS.flatMap((c) => known_faults(kind, c).map((k) => `${c}:${k}`)).sort();
    expect([...(await class_faults(kind, env)).keys()].sort()).toEqual(known);
  });

  it.each(PUT_BACK.map((f) => [f.name, f] as const))('%s', async (_name, f) => {
    const found = await class_faults(f.kind, f.env(env));
    expect([...found.keys()], JSON.stringify(Object.fromEntries(found), null, 1)).toEqual(expect.arrayContaining(f.faults));
    for (const key of f.not ?? []) expect([...found.keys()]).not.toContain(key);
  });
});
