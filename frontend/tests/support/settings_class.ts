// Test support for the class test of node settings: a project made as a user makes it (a node
// dropped from the palette, fed by a File Input on each data input, a Log on each output), the
// node's spec compiled with some settings changed, what changed between two compilations, and the
// comparisons of what the engine read (the settings probe's answer) with the declarations.
import { compile_plan, PlanCompileError, type Plan } from '../../src/compiler/plan';
import { write_json } from '../../src/compiler/kxel';
import { create_project_store, type ProjectStoreApi } from '../../src/project/store';
import type { CanvasEdge, CanvasNode } from '../../src/model/model';
import { validate_project } from '../../src/validation/driver';
import { static_ports } from '../../src/catalogue/node_kinds';
import { holds, node_settings, type SettingDecl } from '../../src/catalogue/node_settings';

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
}

const last_id = (api: ProjectStoreApi) => api.getState().nodes[api.getState().nodes.length - 1].id;

/** A project holding a node of the kind as the palette drops it, connected as a user connects it. */
export function class_project(kind: string): ClassProject {
  const api = create_project_store();
  const s = () => api.getState();
  const lane = s().pool.lanes[0].id;
  const existing = s().nodes.find((n) => n.data.type === kind);
  if (!existing) s().addNode(kind, lane, 300, 0);
  const nodeId = existing?.id ?? last_id(api);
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
  return { api, nodeId };
}

export type PropsChange = Record<string, string | undefined>;

/** The project's nodes with the node's props changed (undefined takes a key out). */
export function changed_nodes(p: ClassProject, change: PropsChange): CanvasNode[] {
  return p.api.getState().nodes.map((n) => {
    if (n.id !== p.nodeId) return n;
    const props: Record<string, unknown> = { ...n.data.props };
    for (const [k, v] of Object.entries(change)) {
      if (v === undefined) delete props[k];
      else props[k] = v;
    }
    return { ...n, data: { ...n.data, props } };
  });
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

/** The node's spec in a compiled plan, with its plan config. */
export function spec_of(plan: Plan, nodeId: string): NodeSpecView | undefined {
  for (const lane of plan.lanes) {
    for (const n of (lane.nodes as Record<string, unknown>[]) ?? []) {
      if (n.node_id === nodeId) return { ...(n.spec as NodeSpecView), planConfig: (n.config ?? {}) as Record<string, unknown> };
    }
  }
  return undefined;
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
export function modes_of(kind: string): PropsChange[] {
  const decls = node_settings(kind).filter((d) => !d.displayOnly);
  return [
    ...decls.filter((d) => d.options).flatMap((d) => d.options!.filter((o) => o !== d.default).map((o) => ({ [d.key]: o }))),
    ...decls.filter((d) => d.sample !== undefined).map((d) => ({ [d.key]: d.sample })),
  ];
}

/** The settings under which a required rule applies: its condition's value when the node's holds another. */
export function rule_mode(decl: SettingDecl, props: Record<string, unknown>): PropsChange {
  const r = decl.required;
  // A filled setting that takes the required one's place is emptied.
  const mode: PropsChange = r?.unlessSet && String(props[r.unlessSet] ?? '').trim() !== '' ? { [r.unlessSet]: undefined } : {};
  const w = r?.when;
  if (!w || holds(w, props)) return mode;
  if (w.equals?.length) return { ...mode, [w.prop]: w.equals[0] };
  return { ...mode, [w.prop]: undefined };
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

/** One node of the settings probe's answer. */
export interface ProbeNode {
  node_id: string;
  node_type: string;
  boundary: boolean;
  refusal: string | null;
  props?: Record<string, string[]>;
  config?: Record<string, string[]>;
  resource?: Record<string, string[]>;
}

/** How a written key reached the run. */
export type KeyUse = 'read' | 'compiled' | 'refused' | 'not compiled' | 'unread';

/** Whether the engine read what changing a key changed in the plan. */
export function key_use(key: string, changes: SpecChanges | undefined, compileError: string | undefined, probe: ProbeNode | undefined): KeyUse {
  if (compileError !== undefined) return 'refused';
  if (!changes) return 'not compiled';
  // The start refused the changed value: the engine read it.
  if (probe && !probe.boundary && probe.refusal) return 'refused';
  const others = changes.config.filter((c) => c !== 'advanced');
  if (!changes.props.includes(key) && others.length === 0 && changes.resource.length === 0) return 'not compiled';
  if (changes.props.includes(key) && probe?.props && key in probe.props) return 'read';
  if (others.some((c) => probe?.config && c in probe.config)) return 'compiled';
  return 'unread';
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
  const first = cause.split('\n')[0].replace(/^[^:]*"[^"]*":\s*/, '').trim();
  const names = refused && errors.some((e) => e.includes(first) || first.includes(refusal_cause(e)));
  return { refused, validated, agree: refused === validated && (!refused || names), cause };
}
