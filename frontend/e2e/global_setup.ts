// The run's folder of started process groups (process_groups.ts): made before the first test
// file, swept once every test file has ended, so that no program a test started outlives the run,
// whatever happened to the test that started it.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sweep_groups } from './process_groups';

export default function setup(): () => Promise<void> {
  const dir = mkdtempSync(join(tmpdir(), 'kestrel-e2e-groups-'));
  process.env.KX_E2E_GROUPS = dir;
  return async () => {
    const left = await sweep_groups(dir);
    if (left.length > 0) console.warn(`e2e: ended ${left.length} process group(s) a test left running: ${left.join(', ')}`);
    rmSync(dir, { recursive: true, force: true });
  };
}
