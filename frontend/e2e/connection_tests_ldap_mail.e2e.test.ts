// Connection tests of the directory and mail commands in the designer, run by kestrel-studio
// --no-window against the test slapd (scripts/services/net) and SMTP sinks (scripts/services/mail).
// "Test connection" on LDAP resources binds, is refused for a wrong password, and refuses an
// ldaps server whose certificate the program does not trust. Lanes have no mail resource, so the
// page sends mail_send through its own bridge: a mail with HTML, text, an attachment and a
// non-ASCII subject is read back from the sink's folder; STARTTLS on a server without it and a
// line break in the subject are refused and nothing is sent.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bridge_bundle } from './bridge_bundle';
import { log_text, open_project, plan_lane as lane, plan_node as node } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { env, missing_test_servers } from './test_servers';
import { SHOTS, fresh_work_folder } from './shots';

type BridgeApi = typeof import('../src/bridge');
declare global {
  interface Window {
    kxBridge: BridgeApi;
  }
}

const WORK = join(tmpdir(), `kestrel-ldap-mail-e2e-${process.pid}`);
const PROJECT = join(WORK, 'connections.kvplan');
const TOKEN = `kx-e2e-conn-${process.pid}-${Date.now()}`;
const NEEDED = ['KX_TEST_LDAP_PORT', 'KX_TEST_LDAPS_PORT', 'KX_TEST_LDAP_BIND_DN', 'KX_TEST_LDAP_BIND_PASSWORD',
  'KX_TEST_SMTP_PORT', 'KX_TEST_SMTP_MAILDIR'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts net and mail', 'connection tests e2e skipped: start scripts/services/net and mail');

let designer: Designer | undefined;

const ldap = (id: string, label: string, config: Record<string, string>) => ({
  id, kind: 'ldap', label, status: 'untested', actions: [],
  config: { host: '127.0.0.1', port: env('KX_TEST_LDAP_PORT'), tlsMode: 'plain', verifyCert: 'true',
    bindDN: env('KX_TEST_LDAP_BIND_DN'), password: env('KX_TEST_LDAP_BIND_PASSWORD'), baseDN: 'dc=kestrel,dc=test',
    connectTimeout: '5', pageSize: '500', ...config },
});

beforeAll(async () => {
  if (missing.length) return;
  fresh_work_folder(WORK);
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_c', label: 'Connections', userFunctions: [], variables: [], lanes: [
        lane('lane_dir', 'Directory', 0, [
          ldap('res_ok', 'Directory', {}),
          ldap('res_wrong', 'Wrong password', { password: 'not-the-password' }),
          ldap('res_untrusted', 'Untrusted ldaps', { tlsMode: 'ldaps', port: env('KX_TEST_LDAPS_PORT') }),
        ]),
      ] },
      nodes: [node('people', 'ldap_source', 'lane_dir', 0, { filter: '(uid=*)' }, { resourceId: 'res_ok' })],
      edges: [],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  designer = await open_designer([PROJECT]);
  await open_project(designer.page, 'people');
  await designer.page.evaluate(await bridge_bundle());
});

afterAll(async () => {
  await close_designer(designer);
  if (!missing.length) rmSync(WORK, { recursive: true, force: true });
});

const page = () => designer!.page;
const logText = () => log_text(page());

async function invoke(cmd: string, args: Record<string, unknown>) {
  return page().evaluate(
    ([c, a]) => window.kxBridge.invoke_command(c, a).then((value) => ({ value }), (error: unknown) => ({ error })),
    [cmd, args] as const,
  );
}

/** The raw messages of the plain sink that hold `token`. */
const sentMails = (token: string) => {
  const dir = join(env('KX_TEST_SMTP_MAILDIR'), 'plain');
  return readdirSync(dir).filter((f) => f.endsWith('.eml')).map((f) => readFileSync(join(dir, f), 'utf8'))
    .filter((m) => m.includes(token));
};

/** A header's value with its RFC 2047 base64 words decoded and folding removed. */
const header = (raw: string, name: string) => {
  const m = new RegExp(`^${name}: (.*(?:\\r\\n[ \\t].*)*)`, 'm').exec(raw);
  return m ? m[1].replace(/\r\n[ \t]/g, ' ').replace(/=\?UTF-8\?B\?([^?]*)\?=\s?/g, (_w, b64: string) => Buffer.from(b64, 'base64').toString('utf8')) : null;
};

describe.skipIf(missing.length > 0)('LDAP and mail connection tests', () => {
  it('tests LDAP resources: a bind, a wrong password and an untrusted ldaps server', async () => {
    const port = env('KX_TEST_LDAP_PORT');
    for (const [label, badge, line] of [
      ['Directory', 'connected', `"Directory" — connection + service bind to 127.0.0.1:${port} succeeded (`],
      ['Wrong password', 'error', '"Wrong password" — LDAP: bind refused by the server — Invalid credentials (49)'],
      ['Untrusted ldaps', 'error', `"Untrusted ldaps" — LDAP: connection to ldaps://127.0.0.1:${env('KX_TEST_LDAPS_PORT')} failed — `],
    ]) {
      await page().getByTitle(`Configure ${label}`).first().click();
      const editor = page().getByTestId('resource-editor');
      await editor.getByRole('button', { name: 'Test connection' }).click();
      await expect.poll(logText, { timeout: 15_000 }).toContain(line);
      await expect.poll(() => editor.locator('.badge').innerText()).toBe(badge);
    }
    expect(await logText()).not.toContain('not-the-password');
    await page().screenshot({ path: join(SHOTS, 'ldap-resource-test.png') });
  });

  it('sends a mail through the page\'s bridge, and refuses STARTTLS without TLS and a line break in the subject', async () => {
    const smtp = { host: '127.0.0.1', port: Number(env('KX_TEST_SMTP_PORT')), username: '', password: '', security: 'none' };
    const request = {
      smtp, from: 'Kestrel <kestrel@example.com>', to: ['ann@example.com'], cc: [], bcc: ['audit@example.com'],
      subject: `Grüße ${TOKEN}`, html: `<p>${TOKEN}</p>`, text: `Hello ${TOKEN}`, priority: 'high',
      attachments: [{ filename: 'rows.csv', content_b64: Buffer.from('id,city\n1,Roma\n').toString('base64'), content_type: 'text/csv' }],
    };
    expect(await invoke('mail_send', { request })).toEqual({ value: null });
    await expect.poll(() => sentMails(TOKEN).length, { timeout: 5_000 }).toBe(1);
    const [mail] = sentMails(TOKEN);
    expect(header(mail, 'Subject')).toBe(`Grüße ${TOKEN}`);
    expect(header(mail, 'X-Priority')).toBe('1 (Highest)');
    expect(header(mail, 'Bcc')).toBeNull();
    expect(mail).toContain('multipart/mixed');
    expect(mail).toContain('multipart/alternative');
    expect(mail).toMatch(/filename="rows\.csv"/);

    const refused = `${TOKEN}-refused`;
    const starttls = await invoke('mail_send', { request: { ...request, subject: refused, smtp: { ...smtp, security: 'starttls' } } });
    expect(String((starttls as { error?: unknown }).error)).toMatch(/^SMTP send failed: /);
    const broken = await invoke('mail_send', { request: { ...request, subject: `${refused}\r\nBcc: eve@example.com` } });
    expect(broken).toEqual({ error: 'Invalid subject: line break in subject' });
    await new Promise((r) => setTimeout(r, 500));
    expect(sentMails(refused)).toEqual([]);
  });
});
