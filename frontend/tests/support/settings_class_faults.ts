// The test of the class test of node settings: faults put back into copies of the declarations, of
// the palette's quick fields and of the compiler, and an engine reading under a renamed key (a
// changed probe answer). The class test must call each a fault. The settings probe's answers for
// them are recorded (tests/fixtures/settings_class_answers.json), so that the class test's verdicts
// run on them in a unit test, without the engine.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plan } from '../../src/compiler/plan';
import { COMPILE_REFUSED } from '../../src/validation/compile_checks';
import { validate_project } from '../../src/validation/driver';
import type { QuickField } from '../../src/catalogue/node_kinds';
import type { SettingDecl } from '../../src/catalogue/node_settings';
import {
  changed_nodes, changed_props, json_text, plan_entry, type ClassEnv, type ClassProject, type Compiled, type ProbeNode, type PropsChange,
} from '../../tests/support/settings_class';

type Obj = Record<string, unknown>;

export interface PutBack {
  name: string;
  kind: string;
  /** What the class test must find ("check:key"), at least. */
  faults: string[];
  /** What it must not find: a read it must still see. */
  not?: string[];
  env(base: ClassEnv): ClassEnv;
}

const with_settings = (kind: string, change: (decls: SettingDecl[]) => SettingDecl[]) => (base: ClassEnv): ClassEnv =>
  ({ ...base, settings: (k) => (k === kind ? change(base.settings(k)) : base.settings(k)) });

const with_quick_fields = (kind: string, change: (fields: QuickField[]) => QuickField[]) => (base: ClassEnv): ClassEnv =>
  ({ ...base, quick_fields: (k) => (k === kind ? change(base.quick_fields(k)) : base.quick_fields(k)) });

/** Validation with the compiler's refusal of the node taken from another compiler. */
function validation_compiled_by(compile: ClassEnv['compile']): ClassEnv['validation_errors'] {
  return (p, change) => {
    const s = p.api.getState();
    const errors = validate_project(changed_nodes(p, change), s.edges, s.pool).issues
      .filter((i) => i.nodeId === p.nodeId && i.severity === 'error' && i.code !== COMPILE_REFUSED).map((i) => i.message);
    const refusal = compile(p, change).error;
    return refusal === undefined ? errors : [...errors, refusal];
  };
}

/** A compiler that changes what the page's compiler gives for the kind's node: `change` edits the
 *  node's plan props, from the node's own props. */
const with_compiler = (kind: string, change: (props: Obj, own: Obj) => void, decide?: (own: Obj) => PropsChange) => (base: ClassEnv): ClassEnv => {
  const compile = (p: ClassProject, c: PropsChange): Compiled => {
    const node = p.api.getState().nodes.find((n) => n.id === p.nodeId)!;
    if (node.data.type !== kind) return base.compile(p, c);
    const own = changed_props(node.data.props, c);
    // The compiler decides as if some props were others; the props it sends are the node's.
    const decided = decide ? decide(own) : {};
    const compiled = base.compile(p, { ...c, ...decided });
    const sent = compiled.plan ? ((plan_entry(compiled.plan, p.nodeId)!.spec as Obj).props as Obj) : undefined;
    if (sent) {
      for (const k of Object.keys(decided)) { if (k in own) sent[k] = own[k]; else delete sent[k]; }
      change(sent, own);
    }
    return compiled;
  };
  return { ...base, compile, validation_errors: validation_compiled_by(compile) };
};

/** A probe whose answers for the kind's nodes name a read key otherwise. */
const with_engine_reading = (kind: string, key: string, renamed: string) => (base: ClassEnv): ClassEnv => ({
  ...base,
  probe: async (ids, plan) => (await base.probe(ids, plan)).map((n) => {
    if (n.node_type !== kind || !n.props || !(key in n.props)) return n;
    const { [key]: defaults, ...props } = n.props;
    return { ...n, props: { ...props, [renamed]: defaults } };
  }),
});

const join_key = (base: ClassEnv) => with_quick_fields('join', (fields) => fields.map((f) => (f.key === 'leftKey' ? { ...f, key: 'key', mirrors: undefined } : f)))(
  with_settings('join', (decls) => [{ key: 'key', default: '' }, ...decls])(base));
const without_rules = (decls: SettingDecl[]) => decls.map(({ required: _r, ...d }) => d);

export const PUT_BACK: PutBack[] = [
  {
    name: "the Join's Key field writes `key`, which no run reads",
    kind: 'join',
    faults: ['unread:key'],
    env: join_key,
  },
  {
    // Its custom and Materialize choices are then refused for another cause, with the key and without.
    name: "the Join's Key field writes `key`, and the Join's required settings are not declared",
    kind: 'join',
    faults: ['unread:key'],
    env: (base) => with_settings('join', without_rules)(join_key(base)),
  },
  {
    // Partitioned by size it is refused without a size it reads: what it read up to the refusal counts.
    name: "the File Output's maximum size is declared without its rule and sample",
    kind: 'sink_file',
    faults: [],
    not: ['unread:partitionMaxMb'],
    env: with_settings('sink_file', (decls) => decls.map((d) => (d.key === 'partitionMaxMb' ? { key: d.key, default: d.default } : d))),
  },
  {
    name: "the compiler drops the Join's join_type",
    kind: 'join',
    faults: ['unread:join_type'],
    env: with_compiler('join', (props) => { delete props.join_type; }),
  },
  {
    name: 'the Pivot compiler decides by `mode` instead of `pivotMode`',
    kind: 'pivot',
    faults: ['refusal:unpivotColumns'],
    env: with_compiler('pivot', () => {}, (own) => ({ pivotMode: own.mode === undefined ? undefined : String(own.mode) })),
  },
  {
    name: "the Mail Sink's subject is declared and written as `mailSubject`, read as `subject`",
    kind: 'mail_sink',
    faults: ['unread:mailSubject'],
    env: with_settings('mail_sink', (decls) => decls.map((d) => (d.key === 'subject' ? { ...d, key: 'mailSubject' } : d))),
  },
  {
    name: "the Unpivot's Null values default is no longer written",
    kind: 'pivot',
    faults: ['default:unpivotNullMode'],
    env: with_compiler('pivot', (props, own) => { if (!('unpivotNullMode' in own)) delete props.unpivotNullMode; }),
  },
  {
    name: "a shown default changed in the declarations (File Output's writeHeader)",
    kind: 'sink_file',
    faults: ['default:writeHeader'],
    env: with_settings('sink_file', (decls) => decls.map((d) => (d.key === 'writeHeader' ? { ...d, default: 'false' } : d))),
  },
  {
    name: 'the engine reads the Join type under another key',
    kind: 'join',
    faults: ['unread:join_type'],
    env: with_engine_reading('join', 'join_type', 'joinType'),
  },
];

/** The kinds the put-back faults are tried on. */
export const PUT_BACK_KINDS = [...new Set(PUT_BACK.map((f) => f.kind))];

// Recorded answers. What a node's settings reading takes depends only on the settings it reads: an
// answer holds for every plan entry of the node with the same context (type, config, resource, plan
// config, ports) whose props agree on the keys the answer says were read, up to the end of the
// reading or up to its refusal.

/** One answer of the probe, the node's own id written as {node}. */
export interface RecordedAnswer {
  boundary: boolean;
  refusal: string | null;
  props: Record<string, string[]>;
  config: Record<string, string[]>;
  resource: Record<string, string[]>;
}

export interface RecordedReading {
  /** Index into `contexts`. */
  context: number;
  /** Index into `answers`. */
  answer: number;
  /** The value the plan held under each props key the answer read, in its order; null: absent. */
  values: unknown[];
}

export interface RecordedAnswers {
  contexts: string[];
  answers: RecordedAnswer[];
  readings: RecordedReading[];
}

/** Where the answers are recorded. */
export const ANSWERS_PATH = join(import.meta.dirname, '..', 'fixtures', 'settings_class_answers.json');
export const read_recorded_answers = (): RecordedAnswers => JSON.parse(readFileSync(ANSWERS_PATH, 'utf8')) as RecordedAnswers;

/** What a node's reading depends on besides its props, as text: the node's and its resource's ids
 *  written as {node} and {resource}. */
function context_of(plan: Plan, id: string): { text: string; props: Obj } | undefined {
  const node = plan_entry(plan, id);
  if (!node) return undefined;
  const lane = plan.lanes.find((l) => ((l.nodes as Obj[]) ?? []).includes(node))!;
  const edges = (lane.edges as Obj[]) ?? [];
  const spec = (node.spec ?? {}) as Obj;
  const text = json_text({
    type: node.node_type, config: spec.config ?? null, resource: spec.resource ?? null, planConfig: node.config ?? null,
    inputs: edges.filter((e) => e.target_node === id).map((e) => e.target_handle).sort(),
    outputs: edges.filter((e) => e.source_node === id).map((e) => e.source_handle).sort(),
  }).split(String(spec.resourceId || '\u0000')).join('{resource}').split(id).join('{node}');
  return { text, props: (spec.props ?? {}) as Obj };
}

const read_values = (answer: RecordedAnswer, props: Obj) => Object.keys(answer.props).map((k) => props[k] ?? null);
const agrees = (recorded: RecordedAnswers, r: RecordedReading, props: Obj) =>
  json_text(read_values(recorded.answers[r.answer], props)) === json_text(r.values);

/** The recorded answer for a node of a plan, for the id asked. */
export function recorded_answer(recorded: RecordedAnswers, plan: Plan, id: string): ProbeNode | undefined {
  const context = context_of(plan, id);
  if (!context) return undefined;
  const at = recorded.contexts.indexOf(context.text);
  const reading = recorded.readings.find((r) => r.context === at && agrees(recorded, r, context.props));
  if (!reading) return undefined;
  const a = recorded.answers[reading.answer];
  const node = plan_entry(plan, id)!;
  return { node_id: id, node_type: String(node.node_type), ...a, refusal: a.refusal === null ? null : a.refusal.split('{node}').join(id) };
}

/** A probe answering from recorded answers; a plan entry none holds is an error naming what to do. */
export function replay_probe(recorded: RecordedAnswers): ClassEnv['probe'] {
  return async (ids, plan) => ids.map((id) => {
    const answer = recorded_answer(recorded, plan, id);
    if (!answer) throw new Error(`no recorded settings probe answer for ${id} (${String(plan_entry(plan, id)?.node_type)}): record them again with KX_RECORD_CLASS_ANSWERS=1 and the class test (e2e/settings_class.e2e.test.ts)`);
    return answer;
  });
}

/** Records what a probe answers. */
export function answer_recorder(): { probe(inner: ClassEnv['probe']): ClassEnv['probe']; recorded(): RecordedAnswers } {
  const out: RecordedAnswers = { contexts: [], answers: [], readings: [] };
  const answers = new Map<string, number>();
  const index = (list: string[], text: string) => {
    const at = list.indexOf(text);
    return at >= 0 ? at : list.push(text) - 1;
  };
  const keep = (plan: Plan, n: ProbeNode) => {
    const context = context_of(plan, n.node_id)!;
    const answer: RecordedAnswer = {
      boundary: n.boundary, refusal: n.refusal === null ? null : n.refusal.split(n.node_id).join('{node}'),
      props: n.props ?? {}, config: n.config ?? {}, resource: n.resource ?? {},
    };
    const text = json_text(answer);
    if (!answers.has(text)) answers.set(text, out.answers.push(answer) - 1);
    const reading: RecordedReading = { context: index(out.contexts, context.text), answer: answers.get(text)!, values: read_values(answer, context.props) };
    if (!out.readings.some((r) => r.context === reading.context && agrees(out, r, context.props))) out.readings.push(reading);
  };
  return {
    probe: (inner) => async (ids, plan) => {
      const nodes = await inner(ids, plan);
      for (const n of nodes) keep(plan, n);
      return nodes;
    },
    recorded: () => out,
  };
}

/** The record as text: one context, answer or reading a line, so that a change reads line by line. */
export function recorded_text(recorded: RecordedAnswers): string {
  const list = (items: unknown[]) => `[\n${items.map((x) => json_text(x)).join(',\n')}\n]`;
  return `{"contexts": ${list(recorded.contexts)},\n"answers": ${list(recorded.answers)},\n"readings": ${list(recorded.readings)}}\n`;
}

/** The recorded answers that differ from what a probe answers now: the answer of each node asked,
 *  compared where the record holds one. A node the record lacks is named too. */
export function stale_answers(recorded: RecordedAnswers, plan: Plan, nodes: ProbeNode[]): string[] {
  const text = (n: ProbeNode) => json_text({ boundary: n.boundary, refusal: n.refusal, props: n.props ?? {}, config: n.config ?? {}, resource: n.resource ?? {} });
  return nodes.flatMap((n) => {
    const was = recorded_answer(recorded, plan, n.node_id);
    if (!was) return [`${n.node_id} (${n.node_type}): no recorded answer`];
    return text(was) === text(n) ? [] : [`${n.node_id} (${n.node_type}): recorded ${text(was)}, now ${text(n)}`];
  });
}
