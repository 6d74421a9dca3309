// Test support for the class test of node settings: a project made as a user makes it (a node
// dropped from the palette, fed by a File Input on each data input, a Log on each output), the
// node's spec compiled with some settings changed, what changed between two compilations, the
// comparisons of what the engine read (the settings probe's answer) with the declarations, and the
// class test itself over an environment of declarations, palette, compiler, Validation and probe.
import { compile_plan, PlanCompileError, type Plan } from '../../src/compiler/plan';
import { write_json } from '../../src/compiler/kxel';
import { create_project_store, type ProjectStoreApi } from '../../src/project/store';
import type { CanvasEdge, CanvasNode } from '../../src/model/model';
import { validate_project } from '../../src/validation/driver';
import { static_ports, type QuickField } from '../../src/catalogue/node_kinds';
import { decl_default, holds, missing_settings, node_settings, type ChosenResource, type SettingDecl, type SettingWhen } from '../../src/catalogue/node_settings';
import { node_kind, quick_field_props } from '../../src/catalogue/palette';

export const CLASS_FIELDS = [
  { name: 'id', type: 'integer' }, { name: 'name', type: 'string' }, { name: 'amount', type: 'decimal' }, { name: 'user_id', type: 'integer' },
];

/** The lane resource a kind works through, as the resource strip makes it. */
const RESOURCES: Record<string, { kind: string; config: Record<string, string> }> = {
  source_db: { kind: 'db', config: { dialect: 'postgresql', host: '127.0.0.1', port: '9', database: 'probe', user: 'probe' } },
  sink_db: { kind: 'db', config: { dialect: 'postgresql', host: '127.0.0.1', port: '9', database: 'probe', user: 'probe' } },
  source_ftp: { kind: 'ftp', config: { protocol: 'sftp', host: '127.0.0.1', port: '9', user: 'probe', authType: 'password' } },
  sink_ftp: { kind: 'ftp', config: { protocol: 'sftp', host: '127.0.0.1', port: '9', user: 'probe', authType: 'password' } },
  ldap_source: { kind: 'ldap', config: { host: '127.0.0.1', port: '9', tlsMode: 'none', baseDN: 'dc=probe', connectTimeout: '1' } },
  ldap_auth: { kind: 'ldap', config: { host: '127.0.0.1', port: '9', tlsMode: 'none', baseDN: 'dc=probe', connectTimeout: '1' } },
  source_mqtt: { kind: 'mqtt', config: { broker: '127.0.0.1', port: '9' } },
  sink_mqtt: { kind: 'mqtt', config: { broker: '127.0.0.1', port: '9' } },
  github_source: { kind: 'github', config: { baseUrl: 'http://127.0.0.1:9', perPage: '100' } },
  webhook_receiver: { kind: 'webhook', config: { port: '9110' } },
};

/** The config block a kind's editor writes before the node can start, as it writes it. */
const CONFIG_BLOCKS: Record<string, Record<string, unknown>> = {
  json_parser: { jsonParser: { sourceField: 'name', hasReject: false, flows: [{ id: 'flow_1', label: 'Rows', jsonPath: '$', isArray: false, mergeParent: false, parentFields: [], fields: [] }] } },
  xml_parser: { xmlParser: { sourceField: 'name', hasReject: false, flows: [{ id: 'flow_1', label: 'Rows', xpath: '/root', isRepeating: true, fields: [] }], ignoreNamespaces: true, trimText: true, applyTypes: true, inputMode: 'xml' } },
};

/** Kinds the class test does not make: the lane markers are not run, the placeholder kind is no kind. */
export const NOT_RUN_KINDS = ['lane_start', 'lane_end', 'incompatible'];

export interface ClassProject {
  api: ProjectStoreApi;
  nodeId: string;
  /** The lane resource the node works through. */
  resource: ChosenResource | null;
}

const last_id = (api: ProjectStoreApi) => api.getState().nodes[api.getState().nodes.length - 1].id;

/** A project holding a node of the kind as the palette drops it (with `fields` as its quick
 *  fields, when given), connected as a user connects it. */
export function class_project(kind: string, fields?: QuickField[]): ClassProject {
  const api = create_project_store();
  const s = () => api.getState();
  const lane = s().pool.lanes[0].id;
  const existing = s().nodes.find((n) => n.data.type === kind);
  if (!existing) s().addNode(kind, lane, 300, 0);
  const nodeId = existing?.id ?? last_id(api);
  if (fields && !existing) {
    api.setState({ nodes: s().nodes.map((n) => (n.id === nodeId ? { ...n, data: { ...n.data, props: quick_field_props(fields) } } : n)) });
  }
  const resource = RESOURCES[kind];
  if (resource) {
    s().addResource(lane, { kind: resource.kind, label: resource.kind, config: { ...resource.config }, actions: [] });
    const r = s().pool.lanes[0].resources.at(-1)!;
    s().updateNodeConfig(nodeId, { resourceId: r.id });
  }
  if (CONFIG_BLOCKS[kind]) s().updateNodeConfig(nodeId, CONFIG_BLOCKS[kind]);
  if (kind === 'bridge_out' || kind === 'bridge_in') {
    s().addLane();
    const other = s().pool.lanes[1].id;
    s().addNode(kind === 'bridge_out' ? 'bridge_in' : 'bridge_out', other, 300, 0);
  }
  const edges: CanvasEdge[] = [];
  const node = s().nodes.find((n) => n.id === nodeId)!;
  const ports = static_ports(kind, node.data.props);
  const inputs = ports.inputs.filter((p) => p.role === 'data' && p.connectable !== false);
  inputs.forEach((p, i) => {
    s().addNode('source_file', lane, 0, i * 120);
    const src = last_id(api);
    s().updateNodeProp(src, 'path', `/probe/input_${i}.csv`);
    s().updateNodeProp(src, 'outputSchema', JSON.stringify(CLASS_FIELDS.map((f) => ({ id: f.name, ...f, physicalName: f.name }))));
    edges.push({ id: `e_in_${i}`, source: src, target: nodeId, sourceHandle: 'output', targetHandle: p.id });
  });
  ports.outputs.filter((p) => p.role === 'data' || p.role === 'reject').forEach((p, i) => {
    s().addNode('log', lane, 600, i * 120);
    edges.push({ id: `e_out_${i}`, source: nodeId, target: last_id(api), sourceHandle: p.id, targetHandle: 'input' });
  });
  s().setEdges(edges);
  return { api, nodeId, resource: resource ? { kind: resource.kind, config: { ...resource.config } } : null };
}

export type PropsChange = Record<string, string | undefined>;

/** The props with a change applied (undefined takes a key out). */
export function changed_props(props: Record<string, unknown>, change: PropsChange): Record<string, unknown> {
  const out: Record<string, unknown> = { ...props };
  for (const [k, v] of Object.entries(change)) {
    if (v === undefined) delete out[k];
    else out[k] = v;
  }
  return out;
}

/** The project's nodes with the node's props changed. */
export function changed_nodes(p: ClassProject, change: PropsChange): CanvasNode[] {
  return p.api.getState().nodes.map((n) => (n.id === p.nodeId ? { ...n, data: { ...n.data, props: changed_props(n.data.props, change) } } : n));
}

export interface Compiled {
  plan?: Plan;
  /** The compiler's refusal. */
  error?: string;
}

let runs = 0;

/** The project compiled as the page compiles it, with the node's props changed. */
export function compile_with(p: ClassProject, change: PropsChange = {}): Compiled {
  const s = p.api.getState();
  try {
    return { plan: compile_plan(changed_nodes(p, change), s.edges, s.pool, `run_class_${++runs}`, { environments: s.environments }) };
  } catch (e) {
    if (e instanceof PlanCompileError) return { error: e.message };
    throw e;
  }
}

export interface NodeSpecView {
  props: Record<string, unknown>;
  config: Record<string, unknown>;
  resource: Record<string, unknown> | null;
  /** The node's plan config beside the envelope (the bridges' settings). */
  planConfig?: Record<string, unknown>;
}

/** A node's entry in a compiled plan. */
export function plan_entry(plan: Plan, nodeId: string): Record<string, unknown> | undefined {
  for (const lane of plan.lanes) {
    const n = ((lane.nodes as Record<string, unknown>[]) ?? []).find((x) => x.node_id === nodeId);
    if (n) return n;
  }
  return undefined;
}

/** The node's spec in a compiled plan, with its plan config. */
export function spec_of(plan: Plan, nodeId: string): NodeSpecView | undefined {
  const n = plan_entry(plan, nodeId);
  return n ? { ...(n.spec as NodeSpecView), planConfig: (n.config ?? {}) as Record<string, unknown> } : undefined;
}

export interface SpecChanges {
  props: string[];
  config: string[];
  resource: string[];
}

/** A value's JSON text (trees keep big integers as such). */
export const json_text = (v: unknown) => write_json(v ?? null);
const text_of = json_text;
const changed_keys = (a: Record<string, unknown> | null | undefined, b: Record<string, unknown> | null | undefined) => {
  const keys = new Set([...Object.keys(a ?? {}), ...Object.keys(b ?? {})]);
  return [...keys].filter((k) => text_of(a?.[k]) !== text_of(b?.[k])).sort();
};

/** What differs between two specs of the node: props keys, top-level config keys (of the envelope
 *  and of the plan config), resource keys. */
export function spec_changes(a: NodeSpecView, b: NodeSpecView): SpecChanges {
  const config = [...new Set([...changed_keys(a.config, b.config), ...changed_keys(a.planConfig, b.planConfig)])].sort();
  return { props: changed_keys(a.props, b.props), config, resource: changed_keys(a.resource, b.resource) };
}

/** A valid value other than the default: the sample, another option, "7" for a number, else a text. */
export function other_value(decl: SettingDecl): string {
  if (decl.sample !== undefined) return decl.sample;
  const option = decl.options?.find((o) => o !== decl.default);
  if (option !== undefined) return option;
  if (/^\d+$/.test(decl.default)) return decl.default === '7' ? '8' : '7';
  return 'probe_value';
}

/** Whether a setting's text and an engine's default text say the same (30 and "30", false and "false"). */
export function same_setting_text(engine: unknown, declared: string): boolean {
  const e = typeof engine === 'string' ? engine : JSON.stringify(engine);
  if (e === declared) return true;
  const n = (t: string) => (/^-?\d+(\.\d+)?$/.test(t.trim()) ? String(Number(t)) : t.trim().toLowerCase());
  return n(e) === n(declared);
}

/** The settings under which other keys come into effect: each other value of each choice, and each sample. */
export function modes_of(decls: SettingDecl[]): PropsChange[] {
  const used = decls.filter((d) => !d.displayOnly);
  return [
    ...used.filter((d) => d.options).flatMap((d) => d.options!.filter((o) => o !== d.default).map((o) => ({ [d.key]: o }))),
    ...used.filter((d) => d.sample !== undefined).map((d) => ({ [d.key]: d.sample })),
  ];
}

/** The settings under which a required rule applies: for each of its conditions the node does not
 *  meet, a value that meets it (another setting's declaration gives one where it must be filled). */
export function rule_mode(decl: SettingDecl, props: Record<string, unknown>, decls: SettingDecl[] = []): PropsChange {
  const r = decl.required;
  // A filled setting that takes the required one's place is emptied.
  const mode: PropsChange = r?.unlessSet && String(props[r.unlessSet] ?? '').trim() !== '' ? { [r.unlessSet]: undefined } : {};
  const conditions: SettingWhen[] = r?.when ? (Array.isArray(r.when) ? r.when : [r.when]) : [];
  for (const w of conditions) {
    if (holds(w, changed_props(props, mode))) continue;
    if (w.equals?.length) mode[w.prop] = w.equals[0];
    else {
      const other = decls.find((d) => d.key === w.prop);
      mode[w.prop] = other && !w.notEquals?.includes(other_value(other)) ? other_value(other) : undefined;
    }
  }
  return mode;
}

/** The change with every setting filled that the node's run requires and leaves empty under it,
 *  from the declarations `decls`; the keys the change names stay as it sets them. */
export function filled(kind: string, decls: SettingDecl[], p: ClassProject, props: Record<string, unknown>, change: PropsChange): PropsChange {
  const out: PropsChange = { ...change };
  const config = p.api.getState().nodes.find((n) => n.id === p.nodeId)!.data.config as Record<string, unknown>;
  // A filled setting can bring another into effect (a repository once its owner is set).
  for (let round = 0; round < decls.length; round++) {
    const missing = missing_settings(kind, changed_props(props, out), config, p.resource, decls)
      .map((m) => decls.find((d) => d.key === m.setting)).find((d) => d && !(d.key in out));
    if (!missing) break;
    out[missing.key] = other_value(missing);
  }
  return out;
}

/** Several compiled plans as one: the lanes and bridges of each (their ids are all distinct). */
export function merged_plan(plans: Plan[]): Plan {
  return { run_id: 'run_class', lanes: plans.flatMap((p) => p.lanes), bridges: plans.flatMap((p) => p.bridges) };
}

/** The plan with every lane, node, edge and bridge id given a suffix, so that many variants of one
 *  project fit in one plan. */
export function renamed_plan(plan: Plan, suffix: string): Plan {
  const ids = new Set<string>();
  for (const lane of plan.lanes) {
    ids.add(String(lane.lane_id));
    for (const n of (lane.nodes as Record<string, unknown>[]) ?? []) ids.add(String(n.node_id));
    for (const e of (lane.edges as Record<string, unknown>[]) ?? []) ids.add(String(e.edge_id));
  }
  for (const b of plan.bridges) ids.add(String(b.bridge_id));
  const rename = (v: unknown): unknown => {
    if (typeof v === 'string') return ids.has(v) ? `${v}__${suffix}` : v;
    if (Array.isArray(v)) return v.map(rename);
    if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [ids.has(k) ? `${k}__${suffix}` : k, rename(x)]));
    return v;
  };
  return rename(plan) as Plan;
}

/** A text of the run without the suffix a variant's ids carry. */
export const without_variant = (text: string) => text.replace(/__v\d+\b/g, '');

/** One node of the settings probe's answer. */
export interface ProbeNode {
  node_id: string;
  node_type: string;
  boundary: boolean;
  refusal: string | null;
  /** What the reading took: up to its end, or up to a refusal before it. */
  props?: Record<string, string[]>;
  config?: Record<string, string[]>;
  resource?: Record<string, string[]>;
}

/** One variant of the node: compiled, and probed when it compiled. */
export interface Tried {
  compiled: Compiled;
  spec?: NodeSpecView;
  probe?: ProbeNode;
}

/** How a written key reached the run: read by the engine, compiled into config the engine reads,
 *  refused (the change brings a refusal of its own), not compiled (the plan does not change), not
 *  read, or silent (the node is refused for another cause with and without the change, and the
 *  reading up to that refusal does not tell). */
export type KeyUse = 'read' | 'compiled' | 'refused' | 'not compiled' | 'unread' | 'silent';

/** Why a variant does not run: the compiler's refusal, else its start's; empty when it runs. */
export function refusal_of(t: Tried): string {
  const text = t.compiled.error ?? (t.probe && !t.probe.boundary ? t.probe.refusal ?? '' : '');
  return without_variant(text);
}

/** Whether the engine read what changing a key changed in the plan: `before` is the node under
 *  some settings, `after` the same with the key changed. A refusal counts only when the change
 *  brings it: when both are refused for the same cause, what the reading took up to the refusal
 *  says whether the key was read, else the pair tells nothing. */
export function key_use(key: string, before: Tried, after: Tried): KeyUse {
  const cause = refusal_of(after);
  const same_cause = cause !== '' && cause === refusal_of(before);
  if (after.compiled.error !== undefined) return same_cause ? 'silent' : 'refused';
  const changes = before.spec && after.spec ? spec_changes(before.spec, after.spec) : undefined;
  const others = changes ? changes.config.filter((c) => c !== 'advanced') : [];
  const read = (otherwise: KeyUse): KeyUse => {
    if (after.probe?.props && key in after.probe.props) return 'read';
    if (others.some((c) => after.probe?.config && c in after.probe.config)) return 'compiled';
    return otherwise;
  };
  // The compiler refused the node without the change, and takes it with the change.
  if (!changes) return read('silent');
  if (!changes.props.includes(key) && others.length === 0 && changes.resource.length === 0) return 'not compiled';
  if (cause !== '') return same_cause ? read('silent') : 'refused';
  return read('unread');
}

/** The cause of a refusal without the "kind id: " the engine puts before it. */
export function refusal_cause(text: string): string {
  return text.replace(/^[a-z_]+ [^\s:]+: /, '').trim();
}

/** Validation's errors on the node, for the project with the node's props changed. */
export function validation_errors(p: ClassProject, change: PropsChange = {}): string[] {
  const s = p.api.getState();
  return validate_project(changed_nodes(p, change), s.edges, s.pool).issues
    .filter((i) => i.nodeId === p.nodeId && i.severity === 'error').map((i) => i.message);
}

export interface RefusalVerdict {
  refused: boolean;
  validated: boolean;
  /** Validation errs exactly when the run refuses, and then names the same cause. */
  agree: boolean;
  cause: string;
}

/** Compares Validation's errors with the compiler's and the node start's refusal. */
export function refusal_verdict(errors: string[], compileError: string | undefined, refusal: string | null | undefined): RefusalVerdict {
  const cause = compileError !== undefined ? compileError : refusal ? refusal_cause(refusal) : '';
  const refused = cause !== '';
  const validated = errors.length > 0;
  // The causes without the node's label the compiler and Validation put before them.
  const bare = (t: string) => refusal_cause(t.split('\n')[0].replace(/^[^:]*"[^"]*":\s*/, '')).trim();
  const first = bare(cause);
  const names = refused && errors.some((e) => e.includes(first) || first.includes(bare(e)));
  return { refused, validated, agree: refused === validated && (!refused || names), cause };
}

/** What the class test holds against each other: the declarations, the palette's quick fields, the
 *  compiler, Validation and the settings probe. The test of the class test hands it copies of them
 *  with faults put back. */
export interface ClassEnv {
  settings(kind: string): SettingDecl[];
  quick_fields(kind: string): QuickField[];
  compile(p: ClassProject, change: PropsChange): Compiled;
  validation_errors(p: ClassProject, change: PropsChange): string[];
  /** The settings probe's answer for the named nodes of a plan. */
  probe(ids: string[], plan: Plan): Promise<ProbeNode[]>;
}

/** The environment of the designer as it is, with a probe. */
export function class_env(probe: ClassEnv['probe']): ClassEnv {
  return { settings: node_settings, quick_fields: (kind) => node_kind(kind)?.fields ?? [], compile: compile_with, validation_errors, probe };
}

interface Variant extends Tried {
  change: PropsChange;
}

/** Compiles each change of the project and probes all that compile in one answer of the probe
 *  (none with `probe` false). */
async function run_variants(env: ClassEnv, p: ClassProject, changes: PropsChange[], probe = true): Promise<Variant[]> {
  const variants: Variant[] = changes.map((change) => {
    const compiled = env.compile(p, change);
    return { change, compiled, spec: compiled.plan ? spec_of(compiled.plan, p.nodeId) : undefined };
  });
  const plans = variants.flatMap((v, i) => (v.compiled.plan ? [renamed_plan(v.compiled.plan, `v${i}`)] : []));
  if (plans.length === 0 || !probe) return variants;
  // Only the node under test is probed, not the File Inputs and Logs around it.
  const ids = variants.flatMap((v, i) => (v.compiled.plan ? [`${p.nodeId}__v${i}`] : []));
  const nodes = new Map((await env.probe(ids, merged_plan(plans))).map((n) => [n.node_id, n]));
  variants.forEach((v, i) => { v.probe = nodes.get(`${p.nodeId}__v${i}`); });
  return variants;
}

const is_json_setting = (d: SettingDecl) => d.syntax === 'json' || /^\s*[[{]/.test(d.default || d.sample || '');
const BAD_TEXT: Record<string, string> = { json: '{"unreadable', kxel: 'upper(name, 1, 2)', script: 'let = (' };
const UNREAD_DETAIL: Partial<Record<KeyUse, string>> = {
  'unread': 'the engine does not read it (nor what the compiler makes of it) under any choice of the node',
  'silent': 'under every choice that could read it the node is refused for another cause, and its reading up to there does not take it',
  'not compiled': 'written but never compiled',
};

/** Everything the class test finds wrong with one kind, as "check:key" with a detail. */
export async function class_faults(kind: string, env: ClassEnv): Promise<Map<string, string>> {
  const faults = new Map<string, string>();
  const fault = (check: string, key: string, detail: string) => { if (!faults.has(`${check}:${key}`)) faults.set(`${check}:${key}`, detail); };
  const p = class_project(kind, env.quick_fields(kind));
  const start = { ...p.api.getState().nodes.find((n) => n.id === p.nodeId)!.data.props };
  const decls = env.settings(kind);
  const fill_for = (change: PropsChange) => filled(kind, decls, p, start, change);
  const props_of = (change: PropsChange) => changed_props(start, change);
  // The settings a run needs and the palette leaves empty.
  const fill = fill_for({});
  // A value other than the one the key holds under a change.
  const value_for = (d: SettingDecl, under: PropsChange = fill) => {
    const v = other_value(d);
    return v === String(props_of(under)[d.key] ?? '') ? (d.options?.find((o) => o !== v && o !== d.default) ?? `${v}_2`) : v;
  };
  const cases: { name: string; change: PropsChange }[] = [{ name: 'base', change: fill }];
  for (const d of decls) {
    cases.push({ name: `a:${d.key}`, change: { ...fill, [d.key]: value_for(d) } });
    if (!d.displayOnly) {
      cases.push({ name: `b:${d.key}`, change: { ...fill, [d.key]: undefined } });
      cases.push({ name: `bd:${d.key}`, change: { ...fill, [d.key]: decl_default(d, props_of(fill)) } });
    }
    for (const o of d.options ?? []) cases.push({ name: `c:${d.key}:${o}`, change: fill_for({ ...fill, [d.key]: o }) });
    if (d.required) cases.push({ name: `d:${d.key}`, change: fill_for({ ...fill, ...rule_mode(d, props_of(fill), decls), [d.key]: '' }) });
    const syntax = d.syntax ?? (is_json_setting(d) ? 'json' : undefined);
    if (syntax) cases.push({ name: `d:${d.key}`, change: { ...fill, [d.key]: BAD_TEXT[syntax] } });
  }
  cases.push({ name: 'd:*', change: {} });
  // A body that does not reach its boundary may open what its settings name: it is compiled only.
  const base = (await run_variants(env, p, [fill]))[0];
  const converted = !!base.probe?.boundary;
  const ran = [base, ...(await run_variants(env, p, cases.slice(1).map((c) => c.change), converted))];
  const at = new Map<string, Variant[]>();
  cases.forEach((c, i) => { if (!at.has(c.name)) at.set(c.name, []); at.get(c.name)!.push(ran[i]); });
  const one = (name: string) => at.get(name)![0];

  if (!base.compiled.plan) fault('boundary', '*', `the node with its required settings filled does not compile: ${base.compiled.error}`);
  else if (!converted) fault('boundary', '*', base.probe?.refusal ? `the node refuses before its settings boundary: ${base.probe.refusal}` : 'the body does not reach its settings boundary');

  // a. keys: each written key reaches the run, under the node's choices where the base leaves it unread.
  const uses = new Map<string, { use: KeyUse; mode: PropsChange }>();
  const pending: { decl: SettingDecl; use: KeyUse }[] = [];
  if (converted) {
    for (const d of decls) {
      const use = key_use(d.key, base, one(`a:${d.key}`));
      if (d.displayOnly) { if (use === 'read') fault('display', d.key, 'declared display-only, but the run reads it'); continue; }
      if (use === 'read' || use === 'compiled' || use === 'refused') uses.set(d.key, { use, mode: {} });
      else pending.push({ decl: d, use });
    }
  }
  if (pending.length > 0) {
    // Each choice with what it requires filled.
    const modes = modes_of(decls).map((m) => ({ m, base: fill_for({ ...fill, ...m }) }));
    const decl_of = (key: string) => decls.find((d) => d.key === key)!;
    const found = new Map<string, { use: KeyUse; mode: PropsChange }>();
    const seen = new Map(pending.map((x) => [x.decl.key, new Set<KeyUse>([x.use])]));
    // Every still unread key at once under each choice: what reaches the plan there and the engine
    // reads (up to a refusal too).
    const together = await run_variants(env, p, modes.flatMap(({ m, base: mb }) => [mb, { ...mb, ...Object.fromEntries(pending.filter((x) => !(x.decl.key in m)).map((x) => [x.decl.key, value_for(x.decl, mb)])) }]));
    modes.forEach(({ m, base: mb }, i) => {
      const [before, after] = [together[2 * i], together[2 * i + 1]];
      const sent = before.spec && after.spec ? spec_changes(before.spec, after.spec).props : [];
      for (const { decl: d } of pending) {
        const read = after.probe?.props;
        if (!found.has(d.key) && !(d.key in m) && sent.includes(d.key) && read && d.key in read) found.set(d.key, { use: 'read', mode: mb });
      }
    });
    // One key at a time for the rest (what it compiles into, or a refusal it brings), up to a bound.
    const rest = pending.filter((x) => !found.has(x.decl.key));
    const pairs = rest.flatMap((x) => modes.filter(({ m }) => !(x.decl.key in m)).map(({ base: mb }) => ({ key: x.decl.key, mode: mb }))).slice(0, 120);
    const alone = await run_variants(env, p, pairs.flatMap((r) => [r.mode, { ...r.mode, [r.key]: value_for(decl_of(r.key), r.mode) }]));
    pairs.forEach((r, i) => {
      if (found.has(r.key)) return;
      const use = key_use(r.key, alone[2 * i], alone[2 * i + 1]);
      seen.get(r.key)!.add(use);
      if (use === 'read' || use === 'compiled' || use === 'refused') found.set(r.key, { use, mode: r.mode });
    });
    // The key absent under the choice where it is read, and set to its declared default there.
    const keys = [...found.keys()];
    const absent = await run_variants(env, p, keys.flatMap((k) => {
      const mode = found.get(k)!.mode;
      return [{ ...mode, [k]: undefined }, { ...mode, [k]: decl_default(decl_of(k), props_of(mode)) }];
    }));
    keys.forEach((k, i) => { uses.set(k, found.get(k)!); at.set(`b:${k}`, [absent[2 * i]]); at.set(`bd:${k}`, [absent[2 * i + 1]]); });
    for (const { decl: d } of rest.filter((x) => !found.has(x.decl.key))) {
      const use = (['unread', 'silent', 'not compiled'] as KeyUse[]).find((u) => seen.get(d.key)!.has(u)) ?? 'unread';
      fault('unread', d.key, UNREAD_DETAIL[use]!);
    }
  }

  // b. defaults: with the key absent the engine applies the declared default, or the compiler writes it.
  for (const [key, { use, mode }] of uses) {
    const d = decls.find((x) => x.key === key)!;
    const declared = decl_default(d, props_of({ ...fill, ...mode }));
    const absent = one(`b:${key}`);
    // Without the key the node is refused: no default applies.
    if (refusal_of(absent) !== '') continue;
    if (use === 'read') {
      // The compiler writes the shown default into the plan while the key is absent.
      const written = absent.spec?.props?.[key];
      if (written !== undefined && same_setting_text(written, declared)) continue;
      const applied = absent.probe?.props?.[key];
      if (!applied) continue;
      if (applied.length === 0) fault('default', key, 'read without a recorded default');
      else if (!applied.some((x) => same_setting_text(x, declared))) fault('default', key, `the engine applies ${JSON.stringify(applied)}, the declaration says ${JSON.stringify(declared)}`);
    } else if (use === 'compiled') {
      const sa = absent.spec;
      const sd = one(`bd:${key}`).spec;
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
      const verdict = refusal_verdict(env.validation_errors(p, v.change), v.compiled.error, converted ? v.probe?.refusal : null);
      if (!verdict.agree) {
        fault('refusal', key, verdict.refused ? `the run refuses (${verdict.cause.split('\n')[0]}), Validation ${verdict.validated ? 'names another cause' : 'says nothing'}` : 'Validation errs, the run does not refuse');
      }
    }
  }
  return faults;
}
