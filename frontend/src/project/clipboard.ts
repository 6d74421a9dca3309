// Copy and paste of canvas nodes. A clipboard text is a project file: the copied nodes, the
// connections between them, and the lanes, resources, transactions and variables they name (names
// and kinds only: no resource settings, no variable values). Pasting reads it with the project
// file's reading rules, so a text from another studio is checked and upgraded as an opened file
// is; the pasted nodes get new ids and land in one lane, and the answer lists what they name that
// the target lacks. Pure functions over plain project records.
import { channel_key, is_bridge } from '../catalogue/bridges';
import { new_channel_id, new_node_id } from '../model/ids';
import { empty_environments, node_label, type CanvasEdge, type CanvasNode, type Environments, type Lane, type PlanGraph, type Pool, type ProjectVariable } from '../model/model';
import { lane_variable_names } from '../compiler/expression_scope';
import { CREDENTIAL_KEYS, in_clear } from '../validation/settings_rules';
import { FORMAT_VERSION, ProjectFormatError, read_project, type CompatibilityEntry } from './file';

/** How far a paste without a point, and a duplicate, lands from the copied nodes. */
export const PASTE_OFFSET = 40;

/** Node kinds that belong to their lane and are never copied. */
const LANE_OWN = new Set(['error_handler', 'lane_start', 'lane_end']);

export interface ProjectParts {
  pool: Pool;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  environments: Environments;
}

export interface ClipboardCopy {
  /** The project file of the copy, every setting kept. */
  file: ClipboardFile;
  /** Its text for the system clipboard: credentials written in clear are left out. */
  text: string;
  /** The text with every setting, for pastes in the page that copied. */
  full: string;
  nodes: number;
  edges: number;
  /** The settings left out of `text`, as "<node label> (<keys>)". */
  withheld: string[];
}

export interface ClipboardFile {
  formatVersion: number;
  plan: PlanGraph;
  environments: Environments;
}

/** Something a pasted node names that the target lacks. */
export interface Missing {
  kind: 'resource' | 'transaction' | 'variable' | 'secret' | 'bridge';
  /** The resource's or transaction's label, the variable's or secret's name, the bridge's channel. */
  name: string;
  /** What to do about it, in a few words. */
  text: string;
  /** Labels of the pasted nodes that name it. */
  nodes: string[];
}

export type ReadClipboard =
  | { ok: true; plan: PlanGraph; report: CompatibilityEntry[] }
  | { ok: false; error: string };

export interface Pasted {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  missing: Missing[];
  /** The secrets the pasted nodes name that the target declares: their values must be in the
   *  keychain of the machine that runs them. */
  secrets: string[];
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** "3 nodes and 2 connections", "1 node". */
export const counted = (nodes: number, edges: number) =>
  edges > 0 ? `${plural(nodes, 'node', 'nodes')} and ${plural(edges, 'connection', 'connections')}` : plural(nodes, 'node', 'nodes');

type Obj = Record<string, unknown>;
const is_obj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const text_of = (v: unknown) => (typeof v === 'string' ? v : '');

/** Every text inside a value, depth first. */
function texts_in(value: unknown, out: string[] = []): string[] {
  if (typeof value === 'string') out.push(value);
  else if (Array.isArray(value)) for (const v of value) texts_in(v, out);
  else if (is_obj(value)) for (const v of Object.values(value)) texts_in(v, out);
  return out;
}

/** The names a node's settings read as variables: `${NAME}`, var("NAME"), next("NAME"), lane.NAME. */
function names_read(node: CanvasNode): Set<string> {
  const out = new Set<string>();
  for (const t of texts_in([node.data.props, node.data.config])) {
    for (const m of t.matchAll(/\$\{([^}]*)\}/g)) out.add(m[1].trim());
    for (const m of t.matchAll(/\b(?:var|next)\(\s*(["'])(.*?)\1\s*\)/g)) out.add(m[2].trim());
    for (const m of t.matchAll(/\blane\.([A-Za-z_]\w*)/g)) out.add(m[1]);
  }
  return out;
}

/** The secrets a node's credential settings name as `${NAME}`. */
function credential_refs(node: CanvasNode): string[] {
  const out: string[] = [];
  for (const k of CREDENTIAL_KEYS) for (const m of text_of(node.data.props?.[k]).matchAll(/\$\{([^}]*)\}/g)) out.push(m[1].trim());
  return out;
}

/** The variables of the node's lane and of the pool that it reads (lane ones first, as they win). */
function variables_read(node: CanvasNode, lane: Lane | undefined, pool: Pool, environments: Environments): ProjectVariable[] {
  const read = names_read(node);
  const out = new Map<string, ProjectVariable>();
  for (const v of [...(lane?.variables ?? []), ...(pool.variables ?? [])]) {
    if (v.type !== 'materialize' && read.has(v.name) && !out.has(v.name)) out.set(v.name, v);
  }
  for (const values of Object.values(environments.profiles ?? {})) {
    for (const name of Object.keys(values ?? {})) {
      if (read.has(name) && !out.has(name)) out.set(name, { id: `var_${name}`, name, type: 'string', value: '', scope: 'pool' });
    }
  }
  return [...out.values()];
}

/** A node as a copy keeps it: no view keys, no run state, no validation result. */
function copied_node(n: CanvasNode): CanvasNode {
  const { selected: _s, dragging: _d, measured: _m, resizing: _r, ...rest } = n;
  const { statusMessage: _sm, uiState: _u, ...data } = n.data;
  return { ...rest, data: { ...data, status: 'idle' } };
}

function copied_edge(e: CanvasEdge): CanvasEdge {
  const { selected: _s, animated: _a, ...rest } = e;
  return rest;
}

/** Names the variable without its value (a copy says what must exist, not what it holds). */
const named_variable = (v: ProjectVariable): ProjectVariable => ({ id: v.id, name: v.name, type: v.type, value: '', scope: v.scope });

/** The copy of the nodes `ids` (a lane's own nodes left out) with the connections between them;
 *  null when nothing of them can be copied. */
export function copy_nodes(project: ProjectParts, ids: readonly string[]): ClipboardCopy | null {
  const wanted = new Set(ids);
  const chosen = project.nodes.filter((n) => wanted.has(n.id) && !LANE_OWN.has(n.data.type));
  if (chosen.length === 0) return null;
  const inside = new Set(chosen.map((n) => n.id));
  const nodes = chosen.map(copied_node);
  const edges = project.edges.filter((e) => inside.has(e.source) && inside.has(e.target)).map(copied_edge);
  const shared = new Map<string, ProjectVariable>();
  const lanes = new Map<string, Lane>();
  for (const n of chosen) {
    const lane = project.pool.lanes.find((l) => l.id === n.data.laneId);
    const own = lanes.get(n.data.laneId) ?? {
      id: n.data.laneId, label: lane?.label ?? n.data.laneId, color: lane?.color ?? '#185FA5', order: lanes.size,
      collapsed: false, height: lane?.height ?? 200, variables: [], resources: [], transactions: [],
    };
    lanes.set(n.data.laneId, own);
    for (const v of variables_read(n, lane, project.pool, project.environments)) {
      const list = lane?.variables.some((x) => x.id === v.id) ? own.variables : undefined;
      if (list) { if (!list.some((x) => x.name === v.name)) list.push(named_variable(v)); }
      else if (!shared.has(v.name)) shared.set(v.name, named_variable({ ...v, scope: 'pool' }));
    }
    const rid = text_of(n.data.config?.resourceId);
    const res = lane?.resources.find((r) => r.id === rid);
    if (res && !own.resources.some((r) => r.id === rid)) own.resources.push({ id: res.id, kind: res.kind, label: res.label, config: {}, actions: [], status: 'untested' });
    const tid = text_of(n.data.props?.transactionId);
    const tx = lane?.transactions.find((t) => t.id === tid);
    if (tx && !own.transactions.some((t) => t.id === tid)) own.transactions.push({ id: tx.id, name: tx.name, mode: tx.mode });
  }
  const pool: Pool = { id: project.pool.id, label: project.pool.label, variables: [...shared.values()], userFunctions: [], lanes: [...lanes.values()] };
  const file: ClipboardFile = { formatVersion: FORMAT_VERSION, plan: { pool, nodes, edges }, environments: empty_environments() };
  const withheld: string[] = [];
  const open = nodes.map((n) => {
    const keys = CREDENTIAL_KEYS.filter((k) => in_clear(n.data.props?.[k]));
    if (keys.length === 0) return n;
    withheld.push(`${node_label(n)} (${keys.join(', ')})`);
    return { ...n, data: { ...n.data, props: { ...n.data.props, ...Object.fromEntries(keys.map((k) => [k, ''])) } } };
  });
  const full = JSON.stringify(file, null, 2);
  const text = withheld.length === 0 ? full : JSON.stringify({ ...file, plan: { ...file.plan, nodes: open } }, null, 2);
  return { file, text, full, nodes: nodes.length, edges: edges.length, withheld };
}

/** Node and edge records a paste can give new ids: objects with a text id, edges with both ends. */
function records_problem(plan: Obj): string | null {
  const nodes = plan.nodes as unknown[];
  const bad = nodes.findIndex((n) => !is_obj(n) || typeof n.id !== 'string' || n.id === '' || !is_obj(n.data));
  if (bad >= 0) return `node ${bad + 1} is not a node record (an object with an id and its data).`;
  const edges = plan.edges as unknown[];
  const badEdge = edges.findIndex((e) => !is_obj(e) || typeof e.source !== 'string' || typeof e.target !== 'string');
  if (badEdge >= 0) return `connection ${badEdge + 1} is not a connection record (an object with a source and a target).`;
  return null;
}

/** Reads a clipboard text as a project file; a text that is no project file is refused with the
 *  reason, as Open would refuse the file. */
export function read_clipboard(text: string): ReadClipboard {
  let file: unknown;
  try {
    file = JSON.parse(text);
  } catch {
    return { ok: false, error: 'the clipboard text is not a Kestrel project text (it is not JSON).' };
  }
  const f = is_obj(file) ? file : {};
  const raw = is_obj(f.plan) ? f.plan : f;
  if (Array.isArray(raw.nodes) && Array.isArray(raw.edges)) {
    const problem = records_problem(raw);
    if (problem) return { ok: false, error: problem };
  }
  try {
    const read = read_project(file);
    return { ok: true, plan: read.plan, report: read.report };
  } catch (e) {
    if (e instanceof ProjectFormatError) return { ok: false, error: e.message };
    return { ok: false, error: `the clipboard text is not a readable project text (${e instanceof Error ? e.message : String(e)}).` };
  }
}

/** The nodes of `plan` that a paste puts on a lane. */
export function pastable_nodes(plan: PlanGraph): CanvasNode[] {
  return plan.nodes.filter((n) => !LANE_OWN.has(n.data.type));
}

/** Edge id as the canvas makes it, kept apart from every id in `taken`. */
function edge_id(e: CanvasEdge, ms: number, taken: Set<string>): string {
  const base = `e_${e.source}_${e.sourceHandle ?? 'output'}_${e.target}_${e.targetHandle ?? 'input'}_${ms}`;
  let id = base;
  for (let n = 2; taken.has(id); n++) id = `${base}_${n}`;
  taken.add(id);
  return id;
}

function missing_list(): { add(kind: Missing['kind'], name: string, text: string, node: string): void; list: Missing[] } {
  const list: Missing[] = [];
  return {
    list,
    add(kind, name, text, node) {
      const m = list.find((x) => x.kind === kind && x.name === name);
      if (!m) list.push({ kind, name, text, nodes: [node] });
      else if (!m.nodes.includes(node)) m.nodes.push(node);
    },
  };
}

/** The nodes of a read clipboard `plan` as lane `laneId` of `project` takes them: new ids, the
 *  connections between them with new ids, the copy's top-left corner at `at` (else the copy moved
 *  by PASTE_OFFSET), resources and transactions bound to the lane's own of the same id or label,
 *  bridges linked only where the channel stays whole; and what they name that the target lacks. */
export function paste_nodes(project: ProjectParts, plan: PlanGraph, laneId: string, at: { x: number; y: number } | null, now = Date.now()): Pasted {
  const lane = project.pool.lanes.find((l) => l.id === laneId);
  const source = pastable_nodes(plan);
  const ids = new Map(source.map((n) => [n.id, new_node_id()]));
  const xs = source.map((n) => Number(n.position?.x) || 0);
  const ys = source.map((n) => Number(n.position?.y) || 0);
  const dx = at ? at.x - Math.min(...xs) : PASTE_OFFSET;
  const dy = at ? at.y - Math.min(...ys) : PASTE_OFFSET;
  const missing = missing_list();
  const declared = new Set<string>();
  const known = new Set(lane_variable_names(project.pool, laneId, project.nodes, project.environments));
  const secrets = new Set([...project.pool.variables, ...(lane?.variables ?? [])].filter((v) => v.type === 'secret').map((v) => v.name));
  const channelsOut = new Set(project.nodes.filter((n) => n.data.type === 'bridge_out').map(channel_key).filter(Boolean));
  const channelsIn = new Set(project.nodes.filter((n) => n.data.type === 'bridge_in').map(channel_key).filter(Boolean));
  const outsElsewhere = new Set(project.nodes.filter((n) => n.data.type === 'bridge_out' && n.data.laneId !== laneId).map(channel_key).filter(Boolean));

  const nodes = source.map((n, i) => {
    const name = node_label(n);
    const from = plan.pool.lanes?.find((l) => l.id === n.data.laneId);
    const props: Record<string, unknown> = { ...(is_obj(n.data.props) ? n.data.props : {}) };
    const config = { ...(is_obj(n.data.config) ? n.data.config : {}) };

    const rid = text_of(config.resourceId);
    if (rid && !lane?.resources.some((r) => r.id === rid)) {
      const res = from?.resources?.find((r) => r.id === rid);
      const same = res && lane?.resources.find((r) => r.kind === res.kind && r.label === res.label);
      if (same) config.resourceId = same.id;
      else missing.add('resource', res ? `${res.label} (${res.kind})` : rid, 'a resource of the lane: add it and choose it in the node', name);
    }
    const tid = text_of(props.transactionId);
    if (tid && !lane?.transactions.some((t) => t.id === tid)) {
      const tx = from?.transactions?.find((t) => t.id === tid);
      const same = tx && lane?.transactions.find((t) => t.name === tx.name);
      if (same) props.transactionId = same.id;
      else missing.add('transaction', text_of(tx?.name) || tid, 'a transaction of the lane: add it and choose it in the node', name);
    }

    const vars = variables_read(n, from, plan.pool, empty_environments());
    const wanted = new Set([...credential_refs(n), ...vars.filter((v) => v.type === 'secret').map((v) => v.name)]);
    for (const s of wanted) {
      if (secrets.has(s)) declared.add(s);
      else missing.add('secret', s, 'declare it in Environments (+ secret) and keep its value in the keychain', name);
    }
    for (const v of vars) if (!wanted.has(v.name) && !known.has(v.name)) missing.add('variable', v.name, `a ${v.type || 'string'} variable of the lane or the pool`, name);

    if (is_bridge(n.data.type)) {
      const key = channel_key(n);
      const channel = text_of(props.channelName) || key || name;
      if (n.data.type === 'bridge_out') {
        if (!key || channelsOut.has(key)) {
          props.channelId = new_channel_id();
          missing.add('bridge', channel, 'this Bridge Out has a channel of its own: link a Bridge In of another lane to it', name);
        } else channelsOut.add(key);
      } else if (!key || channelsIn.has(key) || !outsElsewhere.has(key)) {
        props.channelId = '';
        missing.add('bridge', channel, 'this Bridge In is not linked: choose its Bridge Out in its panel', name);
      } else channelsIn.add(key);
    }

    const kept = copied_node(n);
    const node: CanvasNode = { ...kept, id: ids.get(n.id)!, position: { x: xs[i] + dx, y: ys[i] + dy }, data: { ...kept.data, props, config, laneId } };
    if (n.parentId !== undefined) {
      if (ids.has(n.parentId)) node.parentId = ids.get(n.parentId);
      else { delete node.parentId; delete node.extent; }
    }
    return node;
  });

  const taken = new Set(project.edges.map((e) => e.id));
  const edges = plan.edges.filter((e) => ids.has(e.source) && ids.has(e.target)).map((e) => {
    const moved: CanvasEdge = { ...copied_edge(e), source: ids.get(e.source)!, target: ids.get(e.target)! };
    return { ...moved, id: edge_id(moved, now, taken) };
  });
  return { nodes, edges, missing: missing.list, secrets: [...declared] };
}
