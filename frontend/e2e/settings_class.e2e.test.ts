// The class test of node settings: for every kind of the node catalogue, a project made as a user
// makes it is compiled as the page compiles it and handed to the engine's settings probe
// (build/test/settings_probe, beside kestrel-studio; one process answers the whole file), which
// runs each node alone up to the end of its settings reading. Every declared key a view writes reaches the run (the engine reads it, or
// the compiler turns it into config the engine reads, or refuses the value); with a key absent the
// engine applies the declared default, or the compiler writes it; no choice brings a refusal
// naming it; and Validation shows an error on the node exactly when the compiler or the node's
// start refuses it, naming the same cause. Known faults are listed apart, each with its reason.
//
// The test of the class test (src/catalogue/settings_class_faults.test.ts) runs its verdicts on
// answers of the probe recorded for the kinds it puts faults back into. This file holds the record
// to the probe's answers as they are now, and KX_RECORD_CLASS_ANSWERS=1 records them again.
import type { ChildProcess } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { NODE_KINDS } from '../src/catalogue/palette';
import { KNOWN_SETTING_FAULTS } from '../src/catalogue/node_settings_known';
import { NOT_RUN_KINDS, class_env, class_faults, type ClassEnv, type ProbeNode } from '../src/catalogue/settings_class';
import { PUT_BACK, PUT_BACK_KINDS, answer_recorder, recorded_text, stale_answers, type RecordedAnswers } from '../src/catalogue/settings_class_faults';
import { plan_json, type Plan } from '../src/compiler/plan';
import { end_child_group, start_group } from './process_groups';
import { STUDIO_PROGRAM } from './studio_process';

const PROBE = join(dirname(STUDIO_PROGRAM), 'settings_probe');
const KINDS = Object.keys(NODE_KINDS).filter((k) => !NOT_RUN_KINDS.includes(k));
const PROBE_CHECKS = new Set(['unread', 'display', 'default', 'option', 'refusal', 'boundary']);
const ANSWERS = join(__dirname, '..', 'tests', 'fixtures', 'settings_class_answers.json');
const RECORD = process.env.KX_RECORD_CLASS_ANSWERS === '1';

interface ProbeProcess {
  child: ChildProcess;
  answers: AsyncIterator<string>;
  /** The end of what it wrote on standard error, for a failure's message. */
  stderr: { tail: string };
  /** A plan was sent and its answer not read yet (a test that timed out leaves it so). */
  waiting: boolean;
}

let probe_process: ProbeProcess | undefined;

function start_probe(): ProbeProcess {
  const child = start_group(PROBE, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  const stderr = { tail: '' };
  child.stderr!.setEncoding('utf8').on('data', (d: string) => { stderr.tail = (stderr.tail + d).slice(-8000); });
  return { child, answers: createInterface({ input: child.stdout! })[Symbol.asyncIterator](), stderr, waiting: false };
}

async function stop_probe(): Promise<void> {
  const p = probe_process;
  probe_process = undefined;
  p?.child.stdin!.end();
  await end_child_group(p?.child, 2_000);
}

/** The probe's answer for the plan's nodes named (one probe process answers one plan after another). */
async function probed_nodes(ids: string[], plan: Plan): Promise<ProbeNode[]> {
  // An answer left unread would be taken for this plan's: that probe ends.
  if (probe_process?.waiting) await stop_probe();
  probe_process ??= start_probe();
  const probe = probe_process;
  const { child, answers, stderr } = probe;
  const text = plan_json(plan);
  if (text.includes('\n')) throw new Error('a plan text holds a line break');
  probe.waiting = true;
  child.stdin!.write(`${ids.join(' ')}\n${text}\n`);
  const line = await answers.next();
  probe.waiting = false;
  if (line.done) {
    const status = child.exitCode ?? (await new Promise((r) => child.once('exit', r)));
    await stop_probe();
    throw new Error(`settings_probe ended with ${status}: ${stderr.tail}`);
  }
  const answer = JSON.parse(line.value) as { nodes: ProbeNode[]; ends?: boolean };
  // A node outlived its time limit: that probe ends, the next plan goes to a new one.
  if (answer.ends) await stop_probe();
  return answer.nodes;
}

afterAll(stop_probe);

beforeAll(() => {
  if (!existsSync(PROBE)) throw new Error(`${PROBE} is missing: build it (cmake --build build/test --target settings_probe)`);
});

/** The probe, each answer for a kind of the put-back faults held against the recorded ones. */
function checked_probe(recorded: RecordedAnswers, stale: string[]): ClassEnv['probe'] {
  return async (ids, plan) => {
    const nodes = await probed_nodes(ids, plan);
    stale.push(...stale_answers(recorded, plan, nodes.filter((n) => PUT_BACK_KINDS.includes(n.node_type))));
    return nodes;
  };
}

describe('node settings class', () => {
  const recorded = RECORD ? undefined : JSON.parse(readFileSync(ANSWERS, 'utf8')) as RecordedAnswers;
  it.each(KINDS)('%s: what its views write is what the run reads', async (kind) => {
    const stale: string[] = [];
    const faults = await class_faults(kind, class_env(recorded ? checked_probe(recorded, stale) : probed_nodes));
    const known = KNOWN_SETTING_FAULTS.filter((f) => f.kind === kind && PROBE_CHECKS.has(f.check)).map((f) => `${f.check}:${f.key}`).sort();
    const found = [...faults.keys()].sort();
    expect(found, JSON.stringify(Object.fromEntries(faults), null, 1)).toEqual(known);
    expect(stale.slice(0, 5), 'the recorded answers of the put-back faults: record them again with KX_RECORD_CLASS_ANSWERS=1').toEqual([]);
  }, 300_000);

  // Only when asked: the record is made on purpose, never by a plain run.
  if (RECORD) it('records the answers the test of the class test runs on', async () => {
    const recorder = answer_recorder();
    const env = class_env(recorder.probe(probed_nodes));
    for (const kind of PUT_BACK_KINDS) await class_faults(kind, env);
    for (const f of PUT_BACK) await class_faults(f.kind, f.env(env));
    writeFileSync(ANSWERS, recorded_text(recorder.recorded()));
  }, 300_000);
});
