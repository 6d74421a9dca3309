import { describe, expect, it } from 'vitest';
import { read_project } from '../project/file';
import { build_registry, guide_folder_name, guide_groups, guide_registry } from './registry';

describe('shipped guides', () => {
  const reg = guide_registry();
  it('all sixteen parse, in order, each in its own NN-id folder with its start project', () => {
    expect(reg.map((e) => e.guide.order)).toEqual(Array.from({ length: 16 }, (_, i) => i + 1));
    for (const e of reg) {
      expect(e.folder).toBe(guide_folder_name(e.guide));
      expect(Object.keys(e.files)).toContain(e.guide.start);
    }
    expect(reg.map((e) => [e.guide.id, e.guide.steps.length])).toEqual([
      ['first-flow', 8], ['transactions', 9], ['filters', 7], ['kxel', 7], ['join', 7], ['kpi-report', 7], ['star-schema', 7], ['environments', 6],
      ['lanes-bridge', 7], ['artifact-runner', 8], ['service-mode', 6], ['monitor', 7], ['script', 6], ['tmap', 7], ['rest-service', 6], ['watchdog', 5],
    ]);
  });
  it('every start project loads as format 2 with an error handler in each lane and nothing to report', () => {
    for (const e of reg) {
      const file = JSON.parse(e.files[e.guide.start]);
      const r = read_project(file);
      expect([e.guide.id, r.formatVersion, r.report]).toEqual([e.guide.id, 2, []]);
      for (const l of r.plan.pool.lanes) expect(r.plan.nodes.some((n) => n.id === `error_handler_${l.id}`)).toBe(true);
      expect(file.version.label).toBe('Guide start');
    }
  });
  it('groups are placed where their first guide falls', () => {
    expect(guide_groups(reg).map((g) => [g.group, g.entries.map((e) => e.guide.order)])).toEqual([
      ['First steps', [1, 2, 3, 4, 5, 13, 14]], ['Business intelligence', [6, 7]], ['To production', [8, 9, 10, 11, 12, 15, 16]],
    ]);
  });
  it('a guide that fails to parse is left out and logged', () => {
    const warned: string[] = [];
    const r = build_registry({ 'g/01-a/guide.md': '---\nid: a\n## x', 'g/02-b/guide.md': '---\nid: b\ntitle: B\nminutes: 1\nsummary: s\nstart: b.kvplan\n---\n## One\n' }, { 'g/02-b/start/b.kvplan': '{}', 'g/02-b/start/data/x.csv': 'a' }, (m) => warned.push(m));
    expect(r.map((e) => [e.guide.id, e.files])).toEqual([['b', { 'b.kvplan': '{}', 'data/x.csv': 'a' }]]);
    expect(warned).toEqual(['[guides] g/01-a/guide.md: the guide must start with a --- header ---']);
  });
});
