// A plan of the directory and mail nodes run by kestrel-studio --no-window against the test
// slapd (scripts/services/net) and SMTP sink (scripts/services/mail): one lane reads the people
// of the directory in pages, one checks three logins into authenticated and rejected rows, and
// one mails two rows. The counts are checked on the cards, the rows in the files the lanes write
// and the mails in the sink's folder.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { card_stats, jsonl_rows, log_text, open_project, plan_edge as edge, plan_lane as lane, plan_node as node } from './plan_builders';
import { close_designer, open_designer, type Designer } from './studio_process';
import { env, missing_test_servers } from './test_servers';
import { SHOTS, fresh_work_folder } from './shots';

const WORK = join(tmpdir(), `kestrel-directory-e2e-${process.pid}`);
const PROJECT = join(WORK, 'directory.kvplan');
const TOKEN = `kx-e2e-${process.pid}-${Date.now()}`;
const NEEDED = ['KX_TEST_LDAP_PORT', 'KX_TEST_LDAP_BASE', 'KX_TEST_LDAP_BIND_DN', 'KX_TEST_LDAP_BIND_PASSWORD',
  'KX_TEST_SMTP_PORT', 'KX_TEST_SMTP_MAILDIR'];
const missing = missing_test_servers(NEEDED, 'scripts/test starts net and mail', 'directory e2e skipped: start scripts/services/net and mail');

let designer: Designer | undefined;

beforeAll(async () => {
  if (missing.length) return;
  fresh_work_folder(WORK);
  writeFileSync(join(WORK, 'logins.csv'), 'username,password\nalice,alice_pw\nbob,not_bobs\nmallory,x\n');
  writeFileSync(join(WORK, 'people.csv'), 'email,name\nann@example.com,Ann\nbo@example.com,Bo\n');
  const directory = {
    host: '127.0.0.1', port: env('KX_TEST_LDAP_PORT'), tlsMode: 'none',
    bindDN: env('KX_TEST_LDAP_BIND_DN'), password: env('KX_TEST_LDAP_BIND_PASSWORD'),
  };
  const base = env('KX_TEST_LDAP_BASE');
  writeFileSync(PROJECT, JSON.stringify({
    formatVersion: 2,
    plan: {
      pool: { id: 'pool_d', label: 'Directory', userFunctions: [], variables: [], lanes: [
        lane('lane_people', 'People', 0), lane('lane_logins', 'Logins', 1), lane('lane_mail', 'Mail', 2),
      ] },
      nodes: [
        node('people', 'ldap_source', 'lane_people', 0, { ...directory, baseDN: `ou=people,${base}`,
          filter: '(objectClass=inetOrgPerson)', attributes: 'uid, mail', multiValue: 'first', pageSize: 2 }),
        node('people_rows', 'sink_file', 'lane_people', 260, { path: join(WORK, 'people.jsonl'), format: 'jsonl' }),
        node('logins', 'source_file', 'lane_logins', 0, { path: join(WORK, 'logins.csv'), format: 'csv' }),
        node('auth', 'ldap_auth', 'lane_logins', 260, { ...directory, baseDN: base, returnAttributes: 'mail' }),
        node('ok_rows', 'sink_file', 'lane_logins', 520, { path: join(WORK, 'ok.jsonl'), format: 'jsonl' }),
        node('rejected_rows', 'sink_file', 'lane_logins', 520, { path: join(WORK, 'rejected.jsonl'), format: 'jsonl' }),
        node('recipients', 'source_file', 'lane_mail', 0, { path: join(WORK, 'people.csv'), format: 'csv' }),
        node('mail', 'mail_sink', 'lane_mail', 260, { smtpHost: '127.0.0.1', smtpPort: env('KX_TEST_SMTP_PORT'),
          smtpSecurity: 'none', fromEmail: 'kestrel@example.com', toMode: 'field', subject: `${TOKEN} {name}`,
          bodySource: 'plain', bodyText: 'Hello {name}', retryCount: 0 }),
        node('mail_summary', 'sink_file', 'lane_mail', 520, { path: join(WORK, 'mail_summary.jsonl'), format: 'jsonl' }),
      ],
      edges: [edge('people', 'people_rows'), edge('logins', 'auth'), edge('auth', 'ok_rows'),
        edge('auth', 'rejected_rows', 'reject'), edge('recipients', 'mail'), edge('mail', 'mail_summary')],
    },
    environments: { active: '', profiles: {} }, history: [],
  }));
  designer = await open_designer([PROJECT]);
  await open_project(designer.page, 'mail');
});

afterAll(async () => {
  await close_designer(designer);
  if (!missing.length) rmSync(WORK, { recursive: true, force: true });
});

const page = () => designer!.page;
const logText = () => log_text(page());
const stats = (id: string) => card_stats(page(), id);
const jsonl = (name: string) => jsonl_rows(join(WORK, name));
const sentMails = () => {
  const dir = join(env('KX_TEST_SMTP_MAILDIR'), 'plain');
  return readdirSync(dir).filter((f) => f.endsWith('.eml')).map((f) => readFileSync(join(dir, f), 'utf8'))
    .filter((m) => m.includes(TOKEN));
};

describe.skipIf(missing.length > 0)('directory and mail nodes', () => {
  it('reads the directory, checks logins and sends mails', async () => {
    await page().getByTestId('toolbar').getByRole('button', { name: 'Run', exact: true }).click();
    await expect.poll(logText, { timeout: 40_000 }).toContain('✓ Run completed');
    for (const id of ['people', 'auth', 'mail']) {
      expect(await page().getByTestId(`status-${id}`).getAttribute('data-status')).toBe('done');
    }
    await expect.poll(() => stats('people')).toContain('↑ 5');
    expect(await stats('auth')).toMatch(/↓ 3\s+↑ 1/);
    expect(await stats('mail')).toMatch(/↓ 2\s+↑ 1/);
    await page().screenshot({ path: join(SHOTS, 'directory-mail-run.png') });

    const people = jsonl('people.jsonl');
    expect(people.map((r) => [r.uid, r.mail])).toEqual([
      ['alice', 'alice@kestrel.test'], ['bob', 'bob@kestrel.test'], ['carol', 'carol@kestrel.test'],
      ['dave', 'dave@kestrel.test'], ['eve', 'eve@kestrel.test']]);
    expect(jsonl('ok.jsonl')).toEqual([{ username: 'alice', password: null, authenticated: true, mail: ['alice@kestrel.test'] }]);
    expect(jsonl('rejected.jsonl').map((r) => [r.username, r.password, r.auth_error])).toEqual([
      ['bob', null, 'invalid password'], ['mallory', null, 'user not found']]);
    expect(jsonl('mail_summary.jsonl').map((r) => [r._mail_sent, r._mail_errors])).toEqual([[2, 0]]);
    const mails = sentMails();
    expect(mails.length).toBe(2);
    expect(mails.some((m) => m.includes(`Subject: ${TOKEN} Ann`) && m.includes('Hello Ann'))).toBe(true);
  });
});
