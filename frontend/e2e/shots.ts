// Where the browser tests write their screenshots: KX_E2E_SHOTS, or a folder of the user's own in the
// temporary folder (a folder there that another user's run made is not writable by this one).
import { tmpdir, userInfo } from 'node:os';
import { join } from 'node:path';

export const SHOTS = process.env.KX_E2E_SHOTS ?? join(tmpdir(), `kestrel-e2e-shots-${userInfo().username}`);
