// The class test of node settings: for every kind of the node catalogue, a project made as a user
// makes it is compiled as the page compiles it and handed to the engine's settings probe
// (build/test/settings_probe, beside kestrel-studio; one process answers the whole file), which
// runs each node alone up to the end of its settings reading. Every declared key a view writes reaches the run (the engine reads it, or
// the compiler turns it into config the engine reads, or refuses the value); with a key absent the
// engine applies the declared default, or the compiler writes it; no choice brings a refusal
// naming it; and Validation shows an error on the node exactly when the compiler or the node's
// start refuses it, naming the same cause. Known faults are listed apart, each with its reason.
import type { ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { NODE_KINDS } from '../src/catalogue/palette';
import { KNOWN_SETTING_FAULTS } from '../src/catalogue/node_settings_known';
import { NOT_RUN_KINDS, class_env, class_faults, type ProbeNode } from '../src/catalogue/settings_class';
import { plan_json, type Plan } from '../src/compiler/plan';
import { end_child_group, start_group } from './process_groups';
import { STUDIO_PROGRAM } from './studio_process';

const PROBE = join(dirname(STUDIO_PROGRAM), 'settings_probe');
const KINDS = Object.keys(NODE_KINDS).filter((k) => !NOT_RUN_KINDS.includes(k));
const PROBE_CHECKS = new Set(['unread', 'display', 'default', 'option', 'refusal', 'boundary']);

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

describe('node settings class', () => {
  it.each(KINDS)('%s: what its views write is what the run reads', async (kind) => {
    const faults = await class_faults(kind, class_env(probed_nodes));
    const known = KNOWN_SETTING_FAULTS.filter((f) => f.kind === kind && PROBE_CHECKS.has(f.check)).map((f) => `${f.check}:${f.key}`).sort();
    const found = [...faults.keys()].sort();
    expect(found, JSON.stringify(Object.fromEntries(faults), null, 1)).toEqual(known);
  }, 300_000);
});
