// The checks of the shipped guides: each names the node it means and reads as a sentence, none is
// met by the start project before its step is done, and a step done against the wrong node stays
// open.
import { describe, expect, it } from 'vitest';
import { empty_environments, type CanvasEdge, type CanvasNode, type TMapConfig } from '../model/model';
import { read_project } from '../project/file';
import { type Check, type CheckContext, check_met, describe_check } from './checks';
import { guide_registry } from './registry';

const REG = guide_registry();

interface Line { guide: string; step: string; check: Check; text: string }
const LINES: Line[] = REG.flatMap((e) => e.guide.steps.flatMap((s) => s.checks.map((c, i) => ({
  guide: e.guide.id, step: s.title, check: c, text: s.checkText[i] ?? describe_check(c),
}))));

/** The open project of a guide's start, as a check sees it when a step opens: no run, log or save since. */
function start_context(id: string, change: (nodes: CanvasNode[], edges: CanvasEdge[]) => void = () => undefined): CheckContext {
  const entry = REG.find((e) => e.guide.id === id)!;
  const file = JSON.parse(entry.files[entry.guide.start]);
  const read = read_project(file);
  const nodes = structuredClone(read.plan.nodes);
  const edges = structuredClone(read.plan.edges);
  change(nodes, edges);
  return {
    pool: read.plan.pool, nodes, edges, logs: [], lastRun: null,
    environments: { ...empty_environments(), ...(file.environments ?? {}) },
    stepStartedAt: 1, saved: false, examples: null, savedFile: entry.files[entry.guide.start],
  };
}

const refs = (c: Check) => c.k === 'edge' || c.k === 'noedge' ? [c.from, c.to] : c.k === 'setting' || c.k === 'output' ? [c.node] : [];
const step_checks = (id: string, step: string) => LINES.filter((l) => l.guide === id && l.step === step).map((l) => l.check);
const by_label = (nodes: CanvasNode[], label: string) => nodes.find((n) => n.data.label === label)!;
const wire = (from: CanvasNode, to: CanvasNode, targetHandle = 'input', sourceHandle = 'output'): CanvasEdge =>
  ({ id: `e_${from.id}_${to.id}_${targetHandle}`, source: from.id, target: to.id, sourceHandle, targetHandle });

describe('the checks of the shipped guides', () => {
  it('name the node they mean by its label', () => {
    const unnamed = LINES.filter((l) => refs(l.check).some((r) => r.label === undefined)).map((l) => `${l.guide} / ${l.step}: ${l.text}`);
    expect(unnamed).toEqual([]);
  });

  it('read as sentences, without the settings keys, node type ids or stored JSON', () => {
    const internal = LINES.filter((l) => {
      const words = [...refs(l.check).map((r) => r.type), ...(l.check.k === 'setting' || l.check.k === 'resfield' ? [l.check.key] : [])];
      if (l.check.k === 'edge') words.push(...[l.check.fromHandle, l.check.toHandle].filter((h): h is string => !!h));
      // A key, id or handle of plain lower-case letters reads as a word; the others are the designer's own.
      const own = words.filter((w) => /[_A-Z]/.test(w));
      return /":"|(?<!\$)\{/.test(l.text) || own.some((w) => l.text.includes(w));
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

  it.each<[string, string, string, (n: CanvasNode[], e: CanvasEdge[]) => void, boolean[]]>([
    ['join: the Join wired the right way', 'join', 'Add a Join and connect it', (n, e) => {
      n.push({ ...by_label(n, 'Orders'), id: 'join_1', data: { ...by_label(n, 'Orders').data, type: 'join', label: 'Join', props: {}, config: {} } });
      e.push(wire(by_label(n, 'Orders'), by_label(n, 'Join'), 'input_left'), wire(by_label(n, 'Customers'), by_label(n, 'Join'), 'input_right'));
    }, [true, true, true]],
    ['join: the Join wired the wrong way round', 'join', 'Add a Join and connect it', (n, e) => {
      n.push({ ...by_label(n, 'Orders'), id: 'join_1', data: { ...by_label(n, 'Orders').data, type: 'join', label: 'Join', props: {}, config: {} } });
      e.push(wire(by_label(n, 'Customers'), by_label(n, 'Join'), 'input_left'), wire(by_label(n, 'Orders'), by_label(n, 'Join'), 'input_right'));
    }, [true, false, false]],
    ['star-schema: the project as it starts', 'star-schema', 'The category dimension', () => undefined, [false, false, false, false]],
    ['star-schema: the new Transform wired to dim_region', 'star-schema', 'The category dimension', (n, e) => {
      const keys = by_label(n, 'Region keys');
      const transformFields = JSON.stringify([{ output: 'category_key', expression: 'next("category_key")', presetId: 'expr' }]);
      n.push({ ...keys, id: 'transform_new', data: { ...keys.data, label: 'Transform fields', props: { ...keys.data.props, transformFields } } });
      e.push(wire(by_label(n, 'Transform fields'), by_label(n, 'dim_region')));
    }, [false, false, true, false]],
    ['tmap: amount dragged onto main_out, rejected left empty', 'tmap', 'Three outputs', (n) => {
      const t = by_label(n, 'Enrich orders');
      const tmap = structuredClone(t.data.config.tmap) as TMapConfig;
      tmap.outputs[0].fields.push({ id: 'f1', name: 'amount', type: 'decimal', expression: 'main.amount' }, { id: 'f2', name: 'gross', type: 'decimal', expression: 'gross' });
      tmap.outputs.push({ id: 'output_big', label: 'big', filter: 'gross > 1000', fields: [] });
      t.data.config = { ...t.data.config, tmap };
    }, [true, true, false]],
  ])('%s', (_name, id, step, change, met) => {
    const ctx = start_context(id, change);
    expect(step_checks(id, step).map((c) => check_met(c, ctx))).toEqual(met);
  });
});
