// The class test of node settings: for every kind of the node catalogue, a project made as a user
// makes it is compiled as the page compiles it and handed to the engine's settings probe
// (build/test/settings_probe, beside kestrel-studio; one process answers the whole file), which
// runs each node alone up to the end of its settings reading. Every declared key a view writes reaches the run (the engine reads it, or
// the compiler turns it into config the engine reads, or refuses the value); with a key absent the
// engine applies the declared default, or the compiler writes it; no choice brings a refusal
// naming it; and Validation shows an error on the node exactly when the compiler or the node's
// start refuses it, naming the same cause. Known faults are listed apart, each with its reason.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { NODE_KINDS } from '../src/catalogue/palette';
import { decl_default, is_required, node_settings, type SettingDecl } from '../src/catalogue/node_settings';
import { KNOWN_SETTING_FAULTS } from '../src/catalogue/node_settings_known';
import {
  NOT_RUN_KINDS, class_project, compile_with, json_text, key_use, merged_plan, modes_of, other_value, refusal_verdict, renamed_plan,
  rule_mode, same_setting_text, spec_changes, spec_of, validation_errors,
  type ClassProject, type Compiled, type KeyUse, type ProbeNode, type PropsChange,
} from '../src/catalogue/settings_class';
import { expect_probe_built, probed_nodes, stop_probe } from './settings_probe_process';

const KINDS = Object.keys(NODE_KINDS).filter((k) => !NOT_RUN_KINDS.includes(k));
const PROBE_CHECKS = new Set(['unread', 'display', 'default', 'option', 'refusal', 'boundary']);

interface Variant {
  change: PropsChange;
  compiled: Compiled;
  probe?: ProbeNode;
}

/** Compiles each change of the project and probes all that compile in one answer of the probe
 *  (none with `probe` false). */
async function run_variants(p: ClassProject, changes: PropsChange[], probe = true): Promise<Variant[]> {
  const variants = changes.map((change) => ({ change, compiled: compile_with(p, change) }) as Variant);
  const plans = variants.flatMap((v, i) => (v.compiled.plan ? [renamed_plan(v.compiled.plan, `v${i}`)] : []));
  if (plans.length === 0 || !probe) return variants;
  // Only the node under test is probed, not the File Inputs and Logs around it.
  const ids = variants.flatMap((v, i) => (v.compiled.plan ? [`${p.nodeId}__v${i}`] : []));
  const nodes = new Map((await probed_nodes<ProbeNode>(ids, merged_plan(plans))).map((n) => [n.node_id, n]));
  variants.forEach((v, i) => { v.probe = nodes.get(`${p.nodeId}__v${i}`); });
  return variants;
}

const is_json_setting = (d: SettingDecl) => d.syntax === 'json' || /^\s*[[{]/.test(d.default || d.sample || '');
const BAD_TEXT: Record<string, string> = { json: '{"unreadable', kxel: 'upper(name, 1, 2)', script: 'let = (' };

/** Everything the class test finds wrong with one kind, as "check:key" with a detail. */
async function class_faults(kind: string): Promise<Map<string, string>> {
  const faults = new Map<string, string>();
  const fault = (check: string, key: string, detail: string) => { if (!faults.has(`${check}:${key}`)) faults.set(`${check}:${key}`, detail); };
  const p = class_project(kind);
  const start = { ...p.api.getState().nodes.find((n) => n.id === p.nodeId)!.data.props };
  const decls = node_settings(kind);
  // The settings a run needs and the palette leaves empty.
  const fill: PropsChange = {};
  for (const d of decls) {
    if (is_required(d, { ...start, ...fill }) && String(start[d.key] ?? '').trim() === '') fill[d.key] = other_value(d);
  }
  const value_for = (d: SettingDecl) => {
    const v = other_value(d);
    return v === String(fill[d.key] ?? start[d.key] ?? '') ? (d.options?.find((o) => o !== v && o !== d.default) ?? `${v}_2`) : v;
  };
  const cases: { name: string; change: PropsChange }[] = [{ name: 'base', change: fill }];
  for (const d of decls) {
    cases.push({ name: `a:${d.key}`, change: { ...fill, [d.key]: value_for(d) } });
    if (!d.displayOnly) {
      cases.push({ name: `b:${d.key}`, change: { ...fill, [d.key]: undefined } });
      cases.push({ name: `bd:${d.key}`, change: { ...fill, [d.key]: decl_default(d, { ...start, ...fill }) } });
    }
    for (const o of d.options ?? []) cases.push({ name: `c:${d.key}:${o}`, change: { ...fill, [d.key]: o } });
    if (d.required) cases.push({ name: `d:${d.key}`, change: { ...fill, ...rule_mode(d, { ...start, ...fill }), [d.key]: '' } });
    const syntax = d.syntax ?? (is_json_setting(d) ? 'json' : undefined);
    if (syntax) cases.push({ name: `d:${d.key}`, change: { ...fill, [d.key]: BAD_TEXT[syntax] } });
  }
  cases.push({ name: 'd:*', change: {} });
  // A body that does not reach its boundary may open what its settings name: it is compiled only.
  const base = (await run_variants(p, [fill]))[0];
  const converted = !!base.probe?.boundary;
  const ran = [base, ...(await run_variants(p, cases.slice(1).map((c) => c.change), converted))];
  const at = new Map<string, Variant[]>();
  cases.forEach((c, i) => { if (!at.has(c.name)) at.set(c.name, []); at.get(c.name)!.push(ran[i]); });
  const one = (name: string) => at.get(name)![0];

  if (!base.compiled.plan) fault('boundary', '*', `the node with its required settings filled does not compile: ${base.compiled.error}`);
  else if (!converted) fault('boundary', '*', base.probe?.refusal ? `the node refuses before its settings boundary: ${base.probe.refusal}` : 'the body does not reach its settings boundary');
  const spec = (v: Variant) => (v.compiled.plan ? spec_of(v.compiled.plan, p.nodeId) : undefined);
  const use_of = (key: string, b: Variant, a: Variant): KeyUse => {
    const sb = spec(b);
    const sa = spec(a);
    return key_use(key, sb && sa ? spec_changes(sb, sa) : undefined, a.compiled.error, a.probe);
  };

  // a. keys: each written key reaches the run, under the node's choices where the base leaves it unread.
  const uses = new Map<string, { use: KeyUse; mode: PropsChange }>();
  const pending: { decl: SettingDecl; use: KeyUse }[] = [];
  if (converted) {
    for (const d of decls) {
      const use = use_of(d.key, base, one(`a:${d.key}`));
      if (d.displayOnly) { if (use === 'read') fault('display', d.key, 'declared display-only, but the run reads it'); continue; }
      if (use === 'read' || use === 'compiled' || use === 'refused') uses.set(d.key, { use, mode: {} });
      else pending.push({ decl: d, use });
    }
  }
  if (pending.length > 0) {
    const modes = modes_of(kind);
    const decl_of = (key: string) => decls.find((d) => d.key === key)!;
    const found = new Map<string, { use: KeyUse; mode: PropsChange }>();
    const last = new Map(pending.map((x) => [x.decl.key, x.use]));
    // Every still unread key at once under each choice: what the engine reads there.
    const together = await run_variants(p, modes.flatMap((m) => [{ ...fill, ...m }, { ...fill, ...m, ...Object.fromEntries(pending.filter((x) => !(x.decl.key in m)).map((x) => [x.decl.key, value_for(x.decl)])) }]));
    modes.forEach((m, i) => {
      for (const { decl: d } of pending) {
        if (!found.has(d.key) && !(d.key in m) && together[2 * i + 1].probe?.props && d.key in together[2 * i + 1].probe!.props!) found.set(d.key, { use: 'read', mode: m });
      }
    });
    // One key at a time for the rest (what it compiles into, or a refusal), up to a bound.
    const rest = pending.filter((x) => !found.has(x.decl.key));
    const pairs = rest.flatMap((x) => modes.filter((m) => !(x.decl.key in m)).map((m) => ({ key: x.decl.key, mode: m }))).slice(0, 120);
    const alone = await run_variants(p, pairs.flatMap((r) => [{ ...fill, ...r.mode }, { ...fill, ...r.mode, [r.key]: value_for(decl_of(r.key)) }]));
    pairs.forEach((r, i) => {
      if (found.has(r.key)) return;
      const use = use_of(r.key, alone[2 * i], alone[2 * i + 1]);
      if (use !== 'not compiled') last.set(r.key, use);
      if (use === 'read' || use === 'compiled' || use === 'refused') found.set(r.key, { use, mode: r.mode });
    });
    // The key absent under the choice where it is read, for its default.
    const keys = [...found.keys()];
    const absent = await run_variants(p, keys.map((k) => ({ ...fill, ...found.get(k)!.mode, [k]: undefined })));
    keys.forEach((k, i) => { uses.set(k, found.get(k)!); at.set(`b:${k}`, [absent[i]]); });
    for (const { decl: d } of rest.filter((x) => !found.has(x.decl.key))) {
      fault('unread', d.key, last.get(d.key) === 'not compiled' ? 'written but never compiled' : 'the engine does not read it (nor what the compiler makes of it) under any choice of the node');
    }
  }

  // b. defaults: with the key absent the engine applies the declared default, or the compiler writes it.
  for (const [key, { use, mode }] of uses) {
    const d = decls.find((x) => x.key === key)!;
    const declared = decl_default(d, { ...start, ...fill, ...mode });
    const absent = one(`b:${key}`);
    if (use === 'read') {
      // The compiler writes the shown default into the plan while the key is absent.
      const written = spec(absent)?.props?.[key];
      if (written !== undefined && same_setting_text(written, declared)) continue;
      const applied = absent.probe?.props?.[key];
      if (!applied) continue;
      if (applied.length === 0) fault('default', key, 'read without a recorded default');
      else if (!applied.some((x) => same_setting_text(x, declared))) fault('default', key, `the engine applies ${JSON.stringify(applied)}, the declaration says ${JSON.stringify(declared)}`);
    } else if (use === 'compiled' && Object.keys(mode).length === 0) {
      const sa = spec(absent);
      const sd = spec(one(`bd:${key}`));
      if (sa && sd && (json_text(sa.config) !== json_text(sd.config) || json_text(sa.planConfig) !== json_text(sd.planConfig))) fault('default', key, `the compiler compiles the absent key otherwise than ${JSON.stringify(declared)}`);
    }
  }

  // c. options: no choice brings a refusal naming it.
  for (const d of decls) {
    for (const o of d.options ?? []) {
      const v = one(`c:${d.key}:${o}`);
      const refusal = v.compiled.error ?? (converted ? v.probe?.refusal ?? '' : '');
      if (refusal && (refusal.includes(`'${o}'`) || refusal.includes(`"${o}"`))) fault('option', d.key, `${o}: ${refusal}`);
    }
  }

  // d. refusals: Validation errs exactly when the compiler or the node's start refuses, with the same cause.
  for (const [name, variants] of at) {
    if (!name.startsWith('d:')) continue;
    const key = name.slice(2);
    for (const v of variants) {
      // A body that does not reach its boundary may refuse for what it opens: only the compiler speaks for it.
      if (!converted && v.compiled.error === undefined) continue;
      const i = ran.indexOf(v);
      const verdict = refusal_verdict(validation_errors(p, cases[i].change), v.compiled.error, converted ? v.probe?.refusal : null);
      if (!verdict.agree) {
        fault('refusal', key, verdict.refused ? `the run refuses (${verdict.cause.split('\n')[0]}), Validation ${verdict.validated ? 'names another cause' : 'says nothing'}` : 'Validation errs, the run does not refuse');
      }
    }
  }
  return faults;
}

afterAll(stop_probe);

beforeAll(expect_probe_built);

describe('node settings class', () => {
  it.each(KINDS)('%s: what its views write is what the run reads', async (kind) => {
    const faults = await class_faults(kind);
    const known = KNOWN_SETTING_FAULTS.filter((f) => f.kind === kind && PROBE_CHECKS.has(f.check)).map((f) => `${f.check}:${f.key}`).sort();
    const found = [...faults.keys()].sort();
    expect(found, JSON.stringify(Object.fromEntries(faults), null, 1)).toEqual(known);
  }, 300_000);
});
