// The engine's settings probe (build/test/settings_probe, beside kestrel-studio) as the class
// tests use it: one process answers one plan after another, for the whole test file. A node that
// outlives its time limit ends that process; the next plan goes to a new one.
import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { plan_json, type Plan } from '../src/compiler/plan';
import { end_child_group, start_group } from './process_groups';
import { STUDIO_PROGRAM } from './studio_process';

export const PROBE = join(dirname(STUDIO_PROGRAM), 'settings_probe');

interface ProbeProcess {
  child: ChildProcess;
  /** Its working folder: the relative paths a node writes stay in it. */
  folder: string;
  answers: AsyncIterator<string>;
  /** The end of what it wrote on standard error, for a failure's message. */
  stderr: { tail: string };
  /** A plan was sent and its answer not read yet (a test that timed out leaves it so). */
  waiting: boolean;
}

let probe_process: ProbeProcess | undefined;

/** Throws when the probe has not been built. */
export function expect_probe_built(): void {
  if (!existsSync(PROBE)) throw new Error(`${PROBE} is missing: build it (cmake --build build/test --target settings_probe)`);
}

function start_probe(): ProbeProcess {
  const folder = mkdtempSync(join(tmpdir(), 'kestrel-probe-'));
  const child = start_group(PROBE, [], { stdio: ['pipe', 'pipe', 'pipe'], cwd: folder });
  const stderr = { tail: '' };
  child.stderr!.setEncoding('utf8').on('data', (d: string) => { stderr.tail = (stderr.tail + d).slice(-8000); });
  return { child, folder, answers: createInterface({ input: child.stdout! })[Symbol.asyncIterator](), stderr, waiting: false };
}

export async function stop_probe(): Promise<void> {
  const p = probe_process;
  probe_process = undefined;
  p?.child.stdin!.end();
  await end_child_group(p?.child, 2_000);
  if (p) rmSync(p.folder, { recursive: true, force: true });
}

/** Sends one request (its lines) and reads its answer's nodes. */
async function ask<T>(lines: string[]): Promise<T[]> {
  // An answer left unread would be taken for this request's: that probe ends.
  if (probe_process?.waiting) await stop_probe();
  probe_process ??= start_probe();
  const probe = probe_process;
  const { child, answers, stderr } = probe;
  if (lines.some((l) => l.includes('\n'))) throw new Error('a request line holds a line break');
  probe.waiting = true;
  child.stdin!.write(lines.map((l) => `${l}\n`).join(''));
  const line = await answers.next();
  probe.waiting = false;
  if (line.done) {
    const status = child.exitCode ?? (await new Promise((r) => child.once('exit', r)));
    await stop_probe();
    throw new Error(`settings_probe ended with ${status}: ${stderr.tail}`);
  }
  const answer = JSON.parse(line.value) as { nodes: T[]; ends?: boolean };
  // A node outlived its time limit: that probe ends, the next request goes to a new one.
  if (answer.ends) await stop_probe();
  return answer.nodes;
}

/** The probe's settings reading of the plan's nodes named. */
export function probed_nodes<T>(ids: string[], plan: Plan): Promise<T[]> {
  return ask<T>([ids.join(' '), plan_json(plan)]);
}

/** Input rows of a run request: per node id, per input port, rows as JSON objects
 *  (an exact decimal as {"$kx_decimal": "text"}). */
export type RunRows = Record<string, Record<string, Record<string, unknown>[]>>;

/** Each named node of the plan run alone to its end on the rows given: its outcome and what it
 *  emitted on each output port. */
export function run_nodes<T>(ids: string[], plan: Plan, rows: RunRows): Promise<T[]> {
  return ask<T>([`run ${ids.join(' ')}`, plan_json(plan), JSON.stringify(rows)]);
}
