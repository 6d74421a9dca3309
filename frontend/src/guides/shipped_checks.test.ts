// The checks of the shipped guides: each names a node of the start project by an id it has, reads
// as a sentence, and none is met by the start project as it opens. (shipped_steps.test.ts walks
// every step with its wrong ways.)
import { describe, expect, it } from 'vitest';
import { empty_environments } from '../model/model';
import { read_project } from '../project/file';
import { type Check, type CheckContext, check_met, describe_check, refs_of } from './checks';
import { refs_within } from './node_refs';
import { no_outcomes } from './outcomes';
import { guide_registry, start_node_ids } from './registry';

const REG = guide_registry();

interface Line { guide: string; step: string; check: Check; text: string }
const LINES: Line[] = REG.flatMap((e) => e.guide.steps.flatMap((s) => s.checks.map((c, i) => ({
  guide: e.guide.id, step: s.title, check: c, text: s.checkText[i] ?? describe_check(c),
}))));
const entry_of = (id: string) => REG.find((e) => e.guide.id === id)!;

/** The open project of a guide's start, as a check sees it when a step opens: no run, log or save since. */
function start_context(id: string): CheckContext {
  const entry = entry_of(id);
  const file = JSON.parse(entry.files[entry.guide.start]);
  const read = read_project(file);
  return {
    pool: read.plan.pool, nodes: read.plan.nodes, edges: read.plan.edges, logs: [], lastRun: null,
    environments: { ...empty_environments(), ...(file.environments ?? {}) },
    stepStartedAt: 1, saved: false, examples: null, savedFile: entry.files[entry.guide.start],
    startIds: start_node_ids(entry), folder: '/docs/guide', nodeStats: {}, outcomes: no_outcomes(),
  };
}

const all_refs = (c: Check) => refs_of(c).flatMap(refs_within);

describe('the checks of the shipped guides', () => {
  it('name the start project\'s nodes by ids it has', () => {
    const unknown = LINES.flatMap((l) => all_refs(l.check).filter((r) => r.k === 'id' && !start_node_ids(entry_of(l.guide)).has(r.id))
      .map((r) => `${l.guide} / ${l.step}: ${r.k === 'id' ? r.id : ''}`));
    expect(unknown).toEqual([]);
  });

  it('read as sentences, without the settings keys, node ids, type ids or stored JSON', () => {
    const internal = LINES.filter((l) => {
      const words = all_refs(l.check).flatMap((r) => (r.k === 'id' ? [r.id] : [r.type]));
      if (l.check.k === 'setting') words.push(...l.check.path);
      if (l.check.k === 'resfield' || l.check.k === 'path') words.push(l.check.key);
      if (l.check.k === 'edge') words.push(...[l.check.fromHandle, l.check.toHandle].filter((h): h is string => !!h));
      // A key, id or handle of plain lower-case letters reads as a word; the others are the designer's own.
      const own = words.filter((w) => /[_A-Z]/.test(w));
      return /":"|(?<!\$)\{|@/.test(l.text) || own.some((w) => l.text.includes(w));
    }).map((l) => `${l.guide} / ${l.step}: ${l.text}`);
    expect(internal).toEqual([]);
  });

  // Met by the start project, each of these is unmet again by an earlier step of its guide.
  const UNDONE_BY_AN_EARLIER_STEP = new Set(['transactions / Repair the data, in a transaction: Lines file reading data/order_lines.csv again']);
  it('are not met by the start project', () => {
    const met = LINES.filter((l) => check_met(l.check, start_context(l.guide))).map((l) => `${l.guide} / ${l.step}: ${l.text}`)
      .filter((t) => !UNDONE_BY_AN_EARLIER_STEP.has(t));
    expect(met).toEqual([]);
  });
});
