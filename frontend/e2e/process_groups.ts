// Programs the end-to-end tests start, each as the leader of a process group of its own, so that
// ending the group ends whatever the program started as well (a session bus and the studio under
// it, a keyring daemon's helpers). Every group is recorded until it has been ended: in this
// process, which kills what is left when it exits, and as a file in the run's folder (named by
// KX_E2E_GROUPS, made by the global setup), which the run's teardown sweeps once more.
import { spawn, type ChildProcess, type SpawnOptions } from 'node:child_process';
import { readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const recorded = new Set<number>();
let exit_hook = false;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** True while some process of the group is left. */
export function group_alive(group: number): boolean {
  try {
    process.kill(-group, 0);
    return true;
  } catch {
    return false;
  }
}

function signal(group: number, sig: NodeJS.Signals): void {
  try {
    process.kill(-group, sig);
  } catch {
    // The group has ended meanwhile.
  }
}

function record(group: number, what: string): void {
  recorded.add(group);
  const dir = process.env.KX_E2E_GROUPS;
  if (dir) writeFileSync(join(dir, String(group)), what);
  if (!exit_hook) {
    exit_hook = true;
    process.on('exit', () => {
      for (const g of recorded) signal(g, 'SIGKILL');
    });
  }
}

function forget(group: number): void {
  recorded.delete(group);
  const dir = process.env.KX_E2E_GROUPS;
  if (dir) rmSync(join(dir, String(group)), { force: true });
}

/** Starts `command` as the leader of a new process group and records the group. */
export function start_group(command: string, args: string[], options: SpawnOptions = {}): ChildProcess {
  const child = spawn(command, args, { ...options, detached: true });
  if (child.pid !== undefined) record(child.pid, [command, ...args].join(' '));
  return child;
}

/** Ends the group: SIGTERM, then SIGKILL to whatever is left after `grace_ms`; waits until none is left. */
export async function end_group(group: number, grace_ms = 10_000): Promise<void> {
  signal(group, 'SIGTERM');
  const deadline = Date.now() + grace_ms;
  while (group_alive(group) && Date.now() < deadline) await sleep(50);
  if (group_alive(group)) signal(group, 'SIGKILL');
  for (let i = 0; i < 100 && group_alive(group); i++) await sleep(50);
  forget(group);
}

/** Ends the group a child leads, when it was started. */
export async function end_child_group(child: ChildProcess | undefined, grace_ms?: number): Promise<void> {
  if (child?.pid !== undefined) await end_group(child.pid, grace_ms);
}

/** Ends every group still recorded in `dir` (the run's folder), as the run's last step. */
export async function sweep_groups(dir: string): Promise<number[]> {
  const left = readdirSync(dir)
    .map(Number)
    .filter((g) => Number.isInteger(g) && g > 0);
  await Promise.all(left.map((g) => end_group(g, 2_000)));
  for (const g of left) rmSync(join(dir, String(g)), { force: true });
  return left;
}
