import { beforeEach, describe, expect, it, vi } from 'vitest';

const files = new Map<string, string>();
const calls: { name: string; args: unknown }[] = [];
let seal: () => unknown;
let savePath: string | null;
vi.mock('../bridge', () => ({
  is_desktop: () => true,
  readFile: async (p: string) => { if (!files.has(p)) throw `Read error ${p}`; return files.get(p)!; },
  writeFile: async (p: string, c: string) => { files.set(p, c); },
  shell_call: async () => '0.9.0',
  save_file_dialog: async (o: unknown) => { calls.push({ name: 'save_dialog', args: o }); return savePath; },
  invoke_command: async (name: string, args: unknown) => {
    calls.push({ name, args });
    if (name === 'studio_identity') return { id: 'id-1', label: 'build-01' };
    if (name === 'artifact_seal') return seal();
    return null;
  },
}));

const { create_project_store } = await import('../project/store');
const { create_dirty_tracker } = await import('../project/dirty');
const { generate_artifact } = await import('./generate');

function context() {
  const api = create_project_store();
  return { api, dirty: create_dirty_tracker(api) };
}
const messages = (ctx: ReturnType<typeof context>) => ctx.api.getState().logs.map((l) => `${l.level}: ${l.message}`);

beforeEach(() => {
  files.clear();
  calls.length = 0;
  seal = () => ({ manifest: { m: 1 }, sig: 'SIG', publicKey: 'PK' });
  savePath = '/out/a.kvart';
});

describe('generate artifact', () => {
  it('seals the compiled plan with the manifest and writes the artifact file in key order', async () => {
    const ctx = context();
    ctx.api.setState({ pool: { ...ctx.api.getState().pool, variables: [{ id: 'v', name: 'DB_PW', type: 'secret', value: '', scope: 'pool' }] } });
    expect(await generate_artifact(ctx, ' https://mon ', 'windows', 'diagnostico')).toBe(true);
    const sealed = calls.find((c) => c.name === 'artifact_seal')!.args as { plan: { run_id: string }; meta: Record<string, unknown> };
    expect(sealed.meta).toMatchObject({ planName: null, planVersion: null, studio: { id: 'id-1', label: 'build-01' }, studioVersion: '0.9.0', profile: '(default)',
      platform: 'windows', logLevel: 'diagnostico', monitor: 'https://mon', requiredSecrets: ['DB_PW'], engineVersionRange: '>=0.9.0' });
    expect(calls.find((c) => c.name === 'save_dialog')!.args).toEqual({ title: 'Generate artifact', defaultPath: 'artifact-windows.kvart', filters: [{ name: 'Artifact Kestrel', extensions: ['kvart', 'json'] }] });
    const file = JSON.parse(files.get('/out/a.kvart')!);
    expect(Object.keys(file)).toEqual(['formatVersion', 'kind', 'manifest', 'sig', 'publicKey', 'plan']);
    expect(file).toMatchObject({ formatVersion: 2, kind: 'harrier-artifact', manifest: { m: 1 }, sig: 'SIG', publicKey: 'PK' });
    expect(file.plan).toEqual(sealed.plan);
    expect(messages(ctx).at(-1)).toBe('ok: Artifact generated: /out/a.kvart (profile: (default), windows) — requires the secrets: DB_PW');
  });

  it.each([
    ['a sealing failure shows the back end\'s text', () => { seal = () => { throw 'no signing key is unlocked'; }; }, 'error: Signing failed: no signing key is unlocked'],
    ['a cancelled save dialog writes nothing', () => { savePath = null; }, undefined],
  ])('%s', async (_t, arrange, last) => {
    arrange();
    const ctx = context();
    expect(await generate_artifact(ctx, '', 'linux')).toBe(false);
    expect(files.size).toBe(0);
    expect(messages(ctx).at(-1)).toBe(last);
  });
});
