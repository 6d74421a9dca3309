// The "server" of the guides that take an artifact to kestrel-runner: a folder with a HOME of its
// own and a jobs folder where the operator types the guide's commands, run by bash as written,
// with the runner of this build on PATH.
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { STUDIO_PROGRAM } from './studio_process';

export interface GuideServer {
  home: string;
  jobs: string;
  /** A block of the guide run as its operator would: bash in the jobs folder, the server's HOME. */
  shell: (block: string, extra?: Record<string, string>) => { status: number | null; out: string; err: string };
  /** The artifact and the data folder of a guide's project copied into jobs/orders. */
  deliver: (project: string) => void;
  remove: () => void;
}

export function guide_server(): GuideServer {
  const root = mkdtempSync(join(tmpdir(), 'kestrel-server-'));
  const home = join(root, 'home');
  const jobs = join(root, 'jobs');
  mkdirSync(home, { recursive: true });
  mkdirSync(jobs, { recursive: true });
  return {
    home, jobs,
    shell(block, extra = {}) {
      const r = spawnSync('bash', ['-eo', 'pipefail', '-c', block], {
        cwd: jobs, encoding: 'utf8', timeout: 60_000,
        env: { PATH: `${dirname(STUDIO_PROGRAM)}:${process.env.PATH}`, HOME: home, LANG: 'C.UTF-8', ...extra },
      });
      return { status: r.status, out: r.stdout, err: r.stderr };
    },
    deliver(project) {
      rmSync(join(jobs, 'orders'), { recursive: true, force: true });
      mkdirSync(join(jobs, 'orders'));
      cpSync(join(project, 'order-export.kvart'), join(jobs, 'orders', 'order-export.kvart'));
      cpSync(join(project, 'data'), join(jobs, 'orders', 'data'), { recursive: true });
    },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}
