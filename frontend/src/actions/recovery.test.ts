// Unsaved changes kept when the studio stops: in the project file's history, or in a file of the
// recovery folder for an untitled project; offered again at Open and at the next start.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const files = new Map<string, string>();
const answers: unknown[] = [];
const asked: string[] = [];
vi.mock('../bridge', () => ({
  is_desktop: () => true,
  readFile: async (p: string) => { if (!files.has(p)) throw `Read error ${p}`; return files.get(p)!; },
  writeFile: async (p: string, c: string) => { if (p.startsWith('/readonly/')) throw `Write error ${p}: Permission denied`; files.set(p, c); },
  shell_call: async () => '0.9.0',
  invoke_command: async () => null,
  ask_choice: async (message: string) => { asked.push(message); return answers.shift() ?? null; },
  list_folder: async (folder: string) => [...files.keys()].filter((p) => p.startsWith(folder + '/')).map((p) => ({ name: p.slice(folder.length + 1), path: p, is_dir: false, size: 0 })),
}));

const { create_project_store } = await import('../project/store');
const { create_dirty_tracker } = await import('../project/dirty');
const { keep_unsaved_changes, offer_kept_changes, offer_recovery_file, RECOVERY_LABEL } = await import('./recovery');

function context(path: string | null = null) {
  const api = create_project_store();
  const dirty = create_dirty_tracker(api);
  api.setState({ currentPath: path });
  return { api, dirty };
}
const saved = (p: string) => JSON.parse(files.get(p)!);
const project_file = (label: string, history: unknown[] = [], savedAt = '2026-01-01T10:00:00.000Z') => {
  const api = create_project_store();
  return { formatVersion: 2, version: { id: 'v1', savedAt, label: 'mine' }, plan: { pool: { ...api.getState().pool, label }, nodes: [], edges: [] }, environments: { active: '', profiles: {}, profileRefs: {} }, history };
};

beforeEach(() => { files.clear(); answers.length = 0; asked.length = 0; });

describe('keeping unsaved changes', () => {
  it('a project without changes keeps nothing', async () => {
    expect(await keep_unsaved_changes(context('/p/a.kvplan'), '/home/u/.kestrel/recovery')).toEqual({ project: '/p/a.kvplan', kept: null });
    expect(files.size).toBe(0);
  });

  it('a saved project keeps them first in its history; its saved version stays', async () => {
    files.set('/p/a.kvplan', JSON.stringify(project_file('Saved', [{ version: { id: 'v0' }, plan: {} }])));
    const ctx = context('/p/a.kvplan');
    ctx.api.getState().updatePool({ label: 'Unsaved' });
    expect(await keep_unsaved_changes(ctx, '/r')).toEqual({ project: '/p/a.kvplan', kept: '/p/a.kvplan' });
    const f = saved('/p/a.kvplan');
    expect([f.version.label, f.plan.pool.label, f.history.length]).toEqual(['mine', 'Saved', 2]);
    expect(f.history[0]).toMatchObject({ version: { label: RECOVERY_LABEL, recovery: true }, plan: { pool: { label: 'Unsaved' } }, environments: { active: '' } });
  });

  it('two pages of one file stopping together both keep their changes in its history', async () => {
    files.set('/p/a.kvplan', JSON.stringify(project_file('Saved')));
    const pages = ['First', 'Second'].map((label) => {
      const ctx = context('/p/a.kvplan');
      ctx.api.getState().updatePool({ label });
      return ctx;
    });
    const kept = await Promise.all(pages.map((ctx) => keep_unsaved_changes(ctx, '/r')));
    expect(kept.map((k) => k.kept)).toEqual(['/p/a.kvplan', '/p/a.kvplan']);
    const f = saved('/p/a.kvplan');
    expect(f.history.map((h: { plan: { pool: { label: string } } }) => h.plan.pool.label).sort()).toEqual(['First', 'Second']);
    expect(f.plan.pool.label).toBe('Saved');
  });

  it.each([
    ['an untitled project', null, undefined],
    ['a project whose file cannot be written', '/readonly/a.kvplan', '/readonly/a.kvplan'],
    ['a project read from a newer studio\'s file', '/p/newer.kvplan', '/p/newer.kvplan'],
  ])('%s keeps them in a file of the recovery folder', async (_what, path, recoveryOf) => {
    if (path) files.set(path, JSON.stringify(project_file('Saved')));
    const before = path ? files.get(path) : undefined;
    const ctx = context(path);
    if (path === '/p/newer.kvplan') ctx.api.setState({ newerProject: { formatVersion: 3, originalPath: path } });
    ctx.api.getState().updatePool({ label: 'Unsaved' });
    const kept = await keep_unsaved_changes(ctx, '/home/u/.kestrel/recovery');
    expect(kept.kept).toMatch(/^\/home\/u\/\.kestrel\/recovery\/unsaved-\d{8}-\d{6}-\d{3}\.kvplan$/);
    const f = saved(kept.kept!);
    expect([f.version.recovery, f.plan.pool.label, f.recoveryOf]).toEqual([true, 'Unsaved', recoveryOf]);
    if (path) expect(files.get(path)).toBe(before);
  });
});

describe('offering kept changes', () => {
  const kept = (label: string, savedAt: string) => ({ version: { id: 'v2', savedAt, label: RECOVERY_LABEL, recovery: true }, plan: project_file(label).plan });

  it('at Open, when the newest history entry holds changes newer than the saved version: Recover puts them in place', async () => {
    const ctx = context('/p/a.kvplan');
    await offer_kept_changes(ctx.api, project_file('Saved', [kept('Old ones', '2025-12-31T10:00:00.000Z')]));
    expect(asked).toEqual([]);
    const file = project_file('Saved', [kept('Kept', '2026-01-02T10:00:00.000Z')]);
    answers.push('keep');
    await offer_kept_changes(ctx.api, file);
    expect(asked[0]).toMatch(/^Recover unsaved changes from /);
    expect(ctx.api.getState().pool.label).toBe('Main Pool');
    answers.push('recover');
    await offer_kept_changes(ctx.api, file);
    expect([ctx.api.getState().pool.label, ctx.dirty.is_modified(), ctx.api.getState().currentPath]).toEqual(['Kept', true, '/p/a.kvplan']);
  });

  it('as the studio starts, the newest kept file not yet recovered; once recovered it is offered no more', async () => {
    const older = { ...project_file('Older'), version: { id: 'v1', savedAt: '2026-01-01T10:00:00.000Z', label: RECOVERY_LABEL, recovery: true } };
    files.set('/r/unsaved-20260101-100000-000.kvplan', JSON.stringify(older));
    files.set('/r/unsaved-20260102-100000-000.kvplan', JSON.stringify({ ...older, plan: project_file('Newer').plan }));
    files.set('/r/notes.kvplan', JSON.stringify(older));
    const ctx = context();
    answers.push('recover');
    await offer_recovery_file(ctx, '/r');
    expect(asked).toHaveLength(1);
    expect(asked[0]).toContain('kept in /r/unsaved-20260102-100000-000.kvplan');
    expect([ctx.api.getState().pool.label, ctx.api.getState().currentPath, ctx.dirty.is_modified()]).toEqual(['Newer', null, true]);
    expect(saved('/r/unsaved-20260102-100000-000.kvplan').version.recovery).toBe(false);
    const next = context();
    answers.push(null);
    await offer_recovery_file(next, '/r');
    expect(asked[1]).toContain('kept in /r/unsaved-20260101-100000-000.kvplan');
    expect(next.api.getState().pool.label).toBe('Main Pool');
  });
});
