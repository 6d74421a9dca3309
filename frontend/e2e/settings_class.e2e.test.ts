// The class test of node settings: for every kind of the node catalogue, a project made as a user
// makes it is compiled as the page compiles it and handed to the engine's settings probe
// (build/test/settings_probe, beside kestrel-studio; one process answers the whole file), which
// runs each node alone up to the end of its settings reading. Every declared key a view writes reaches the run (the engine reads it, or
// the compiler turns it into config the engine reads, or refuses the value); with a key absent the
// engine applies the declared default, or the compiler writes it; no choice brings a refusal
// naming it; and Validation shows an error on the node exactly when the compiler or the node's
// start refuses it, naming the same cause. Known faults are listed apart, each with its reason.
//
// The test of the class test (tests/support/settings_class_faults.test.ts) runs its verdicts on
// answers of the probe recorded for the kinds it puts faults back into. This file holds the record
// to the probe's answers as they are now, and KX_RECORD_CLASS_ANSWERS=1 records them again.
import { writeFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { NODE_KINDS } from '../src/catalogue/palette';
import { known_probe_faults } from '../tests/support/node_settings_known';
import { NOT_RUN_KINDS, class_env, class_faults, type ClassEnv, type ProbeNode } from '../tests/support/settings_class';
import {
  ANSWERS_PATH, PUT_BACK, PUT_BACK_KINDS, answer_recorder, read_recorded_answers, recorded_text, stale_answers, type RecordedAnswers,
} from '../tests/support/settings_class_faults';
import { expect_probe_built, probed_nodes, stop_probe } from './settings_probe_process';

const KINDS = Object.keys(NODE_KINDS).filter((k) => !NOT_RUN_KINDS.includes(k));
const RECORD = process.env.KX_RECORD_CLASS_ANSWERS === '1';

afterAll(stop_probe);

beforeAll(expect_probe_built);

/** The probe, each answer for a kind of the put-back faults held against the recorded ones. */
function checked_probe(recorded: RecordedAnswers, stale: string[]): ClassEnv['probe'] {
  return async (ids, plan) => {
    const nodes = await probed_nodes<ProbeNode>(ids, plan);
    stale.push(...stale_answers(recorded, plan, nodes.filter((n) => PUT_BACK_KINDS.includes(n.node_type))));
    return nodes;
  };
}

describe('node settings class', () => {
  const recorded = RECORD ? undefined : read_recorded_answers();
  it.each(KINDS)('%s: what its views write is what the run reads', async (kind) => {
    const stale: string[] = [];
    const faults = await class_faults(kind, class_env(recorded ? checked_probe(recorded, stale) : probed_nodes));
    const found = [...faults.keys()].sort();
    expect(found, JSON.stringify(Object.fromEntries(faults), null, 1)).toEqual(known_probe_faults(kind));
    expect(stale.slice(0, 5), 'the recorded answers of the put-back faults: record them again with KX_RECORD_CLASS_ANSWERS=1').toEqual([]);
  }, 300_000);

  // Only when asked: the record is made on purpose, never by a plain run.
  if (RECORD) it('records the answers the test of the class test runs on', async () => {
    const recorder = answer_recorder();
    const env = class_env(recorder.probe(probed_nodes));
    for (const kind of PUT_BACK_KINDS) await class_faults(kind, env);
    for (const f of PUT_BACK) await class_faults(f.kind, f.env(env));
    writeFileSync(ANSWERS_PATH, recorded_text(recorder.recorded()));
  }, 300_000);
});
