// Which test servers a browser test file needs are missing. As in the C++ tests, a CI run
// (CI=true) fails on a missing one; elsewhere its tests are skipped with a warning, as those
// a developer's own account cannot start (the password logins of scripts/services/net). Also a
// small HTTP server of the test's own that keeps the requests it receives.
import { execFileSync } from 'node:child_process';
import { createServer, type IncomingHttpHeaders } from 'node:http';
import type { AddressInfo } from 'node:net';

export const in_ci = () => process.env.CI === 'true';

/** The names of `needed` that are not set. Throws `${names} not set: ${starter}` in a CI run. */
export function missing_test_servers(needed: string[], starter: string, skipped: string): string[] {
  const missing = needed.filter((n) => !process.env[n]);
  if (missing.length && in_ci()) throw new Error(`${missing.join(', ')} not set: ${starter}`);
  // Started by a user other than root, scripts/services/net runs sshd without password logins and
  // no vsftpd: the net servers are up, only what needs root is missing.
  const no_password_login = missing.length > 0 && !!process.env.KX_TEST_SSH_PORT && missing.every((n) => n === 'KX_TEST_SSH_PASSWORD' || n.startsWith('KX_TEST_FTP_'));
  if (no_password_login) console.warn(`${skipped.replace(/: start the servers with .*$/, '')}: the test servers were not started as root, so sshd takes no password login and no vsftpd runs (${missing.join(', ')})`);
  else if (missing.length) console.warn(`${skipped} (${missing.join(', ')})`);
  return missing;
}

/** A test server's setting from the environment, '' when it is not set. */
export const env = (name: string) => process.env[name] ?? '';

/** Runs SQL on the test PostgreSQL with psql (on its test database, or `database`), stopping at the first error. */
export const psql = (sql: string, options: string[] = [], database = env('KX_TEST_PG_DATABASE')) => execFileSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', ...options, '-h', '127.0.0.1',
  '-p', env('KX_TEST_PG_PORT'), '-U', env('KX_TEST_PG_USER'), '-d', database, '-c', sql],
{ env: { ...process.env, PGPASSWORD: env('KX_TEST_PG_PASSWORD') }, timeout: 20_000 });

/** The rows of a query on the test PostgreSQL, one line each, columns joined by "|". */
export const psql_rows = (sql: string, database?: string) => String(psql(sql, ['-A', '-t'], database)).trim();

/** A request the test's own HTTP server received, with its whole body. */
export interface ReceivedRequest { method: string; url: string; headers: IncomingHttpHeaders; body: string }
export interface Answer { status: number; body: string; headers?: Record<string, string> }
export interface RecordingServer {
  /** http://127.0.0.1:PORT */
  base: string;
  /** Every request so far, in the order received. */
  received: ReceivedRequest[];
  close: () => Promise<void>;
}

/** Starts an HTTP server on a loopback port that keeps each request and answers it with `answer`
 * (a text/plain body where the answer names no headers). */
export async function start_recording_server(answer: (request: ReceivedRequest) => Answer): Promise<RecordingServer> {
  const received: ReceivedRequest[] = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const request = { method: req.method ?? '', url: req.url ?? '', headers: req.headers, body };
      received.push(request);
      const a = answer(request);
      res.writeHead(a.status, a.headers ?? { 'content-type': 'text/plain' });
      res.end(a.body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    received,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
