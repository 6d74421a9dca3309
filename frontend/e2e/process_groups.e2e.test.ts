// The tests' programs end with their tests: stopping the studio ends the program under its session
// bus, a start that fails ends what it started, and the run's sweep ends a group a test left behind.
import { describe, expect, it } from 'vitest';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { end_child_group, group_alive, start_group, sweep_groups } from './process_groups';
import { start_studio, stop_studio } from './studio_process';

/** Running and not a zombie. */
function running(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

/** The processes below `root` (children, grandchildren...), by their parent links in /proc. */
function descendants(root: number): { pid: number; name: string }[] {
  const links = readdirSync('/proc')
    .filter((e) => /^\d+$/.test(e))
    .flatMap((e) => {
      try {
        const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        return [{ pid: Number(e), ppid, name }];
      } catch {
        return [];
      }
    });
  const out: { pid: number; name: string }[] = [];
  const todo = [root];
  while (todo.length > 0) {
    const parent = todo.pop()!;
    for (const l of links.filter((x) => x.ppid === parent)) {
      out.push({ pid: l.pid, name: l.name });
      todo.push(l.pid);
    }
  }
  return out;
}

async function until<T>(probe: () => T | undefined, ms = 20_000): Promise<T> {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('programs started by the tests', () => {
  it('stop_studio ends the program running under its session bus', async () => {
    const studio = await start_studio(undefined, { keyring: true });
    const program = await until(() => descendants(studio.process.pid!).find((p) => p.name.startsWith('kestrel-studio')));
    await stop_studio(studio);
    expect(running(program.pid)).toBe(false);
    expect(existsSync(studio.home)).toBe(false);
  });

  it('a start that fails ends what it had started', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'kestrel-e2e-silent-'));
    try {
      // Never prints an address; leaves a helper that outlives the shell unless its group ends.
      const script = join(dir, 'silent-studio');
      writeFileSync(script, `#!/bin/sh\nsleep 60 &\necho $! > ${join(dir, 'helper.pid')}\nexec sleep 60\n`);
      chmodSync(script, 0o755);
      await expect(start_studio(undefined, { program: script, address_ms: 1_000 })).rejects.toThrow(/no address printed/);
      const helper = Number(readFileSync(join(dir, 'helper.pid'), 'utf8'));
      expect(helper).toBeGreaterThan(0);
      expect(running(helper)).toBe(false);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("the run's sweep ends a group that a test left running", async () => {
    const dir = mkdtempSync(join(tmpdir(), 'kestrel-e2e-sweep-'));
    const before = process.env.KX_E2E_GROUPS;
    process.env.KX_E2E_GROUPS = dir;
    try {
      const left = start_group('sh', ['-c', 'trap "" TERM; sleep 60 & wait'], { stdio: 'ignore' });
      const group = left.pid!;
      expect(readdirSync(dir)).toEqual([String(group)]);
      expect(await sweep_groups(dir)).toEqual([group]);
      expect(group_alive(group)).toBe(false);
      expect(readdirSync(dir)).toEqual([]);
      await end_child_group(left);
    } finally {
      if (before === undefined) delete process.env.KX_E2E_GROUPS;
      else process.env.KX_E2E_GROUPS = before;
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
