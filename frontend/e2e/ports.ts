// A port for a server the studio opens later in a test. A port taken with listen(0) and let go
// comes from the ephemeral range, where an outgoing connection can take it before the studio binds
// it; the test servers' helper hands out ports below that range and keeps them from being handed
// out twice.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

const COMMON = join(import.meta.dirname, '../../scripts/services/common.sh');

/** A free TCP port below the ephemeral range. */
export function unused_port(): number {
  const out = execFileSync('bash', ['-c', 'source "$1" && free_port', 'bash', COMMON], { encoding: 'utf8' }).trim();
  const port = Number(out);
  if (!Number.isInteger(port) || port <= 0) throw new Error(`no free port from ${COMMON}: "${out}"`);
  return port;
}
