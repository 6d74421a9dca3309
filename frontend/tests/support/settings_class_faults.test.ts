// The test of the class test of node settings: with a fault put back into a copy of the
// declarations, the palette or the compiler, or with the engine reading a key under another name,
// the class test's verdicts, run on the settings probe's recorded answers, call it a fault; on the
// designer as it is they find none.
import { describe, expect, it } from 'vitest';
import { known_probe_faults } from '../../tests/support/node_settings_known';
import { class_env, class_faults } from '../../tests/support/settings_class';
import { PUT_BACK, PUT_BACK_KINDS, read_recorded_answers, replay_probe } from './settings_class_faults';

const env = class_env(replay_probe(read_recorded_answers()));

describe('the class test of node settings', () => {
  it.each(PUT_BACK_KINDS)('finds no fault in %s as it is', async (kind) => {
    expect([...(await class_faults(kind, env)).keys()].sort()).toEqual(known_probe_faults(kind));
  });

  it.each(PUT_BACK.map((f) => [f.name, f] as const))('%s', async (_name, f) => {
    const found = await class_faults(f.kind, f.env(env));
    expect([...found.keys()], JSON.stringify(Object.fromEntries(found), null, 1)).toEqual(expect.arrayContaining(f.faults));
    for (const key of f.not ?? []) expect([...found.keys()]).not.toContain(key);
  });
});
