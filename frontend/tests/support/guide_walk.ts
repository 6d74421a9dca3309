// A shipped guide walked through its check engine: its start project loaded into a project store,
// each step done with the store's own operations (what the panels call), and what a run produced
// given as its events' statistics and the files, tables and answers it left. `step` opens a step,
// `met` reads its checklist as the panel would.
import { create_project_store, type ProjectStoreApi } from '../../src/project/store';
import { load_project } from '../../src/project/load';
import { read_project } from '../../src/project/file';
import { empty_environments, type CanvasEdge, type CanvasNode, type NodeStats } from '../../src/model/model';
import { check_met, type CheckContext } from '../../src/guides/checks';
import { no_outcomes, type Outcomes } from '../../src/guides/outcomes';
import { guide_registry, start_node_ids, type GuideEntry } from '../../src/guides/registry';
import type { GuideStep } from '../../src/guides/guide';

export const FOLDER = '/home/ann/Documents/Kestrel Guides/guide';

/** What one run produced: its end, each node's rows in (and out), the files it left by path,
 *  the rows of each DB Sink's table and the headers each Responder answered, by node id. */
export interface RunResult {
  ok: boolean;
  rows?: Record<string, number | Partial<NodeStats>>;
  files?: Record<string, string | null>;
  tables?: Record<string, number>;
  http?: Record<string, Record<string, string>>;
  logs?: string[];
}

interface Extras {
  logs: { message: string; at: number }[];
  lastRun: { ok: boolean; at: number } | null;
  nodeStats: Record<string, NodeStats>;
  outcomes: Outcomes;
  examples: CheckContext['examples'];
  saved: boolean;
  savedFile: string | null;
  stepStartedAt: number;
}

export interface Walk {
  api: ProjectStoreApi;
  entry: GuideEntry;
  lane: (label?: string) => string;
  /** A node by its label: the start project's, or the last one added with that label. */
  node: (label: string) => CanvasNode;
  /** Adds a node of a kind to a lane (the palette's drop) and answers it. */
  add: (type: string, lane?: string) => CanvasNode;
  connect: (from: CanvasNode | string, to: CanvasNode | string, sourceHandle?: string, targetHandle?: string) => void;
  disconnect: (from: CanvasNode | string, to: CanvasNode | string) => void;
  prop: (n: CanvasNode | string, key: string, value: unknown) => void;
  config: (n: CanvasNode | string, partial: Record<string, unknown>) => void;
  /** A run that ended with `r`; its files, tables and answers read afterwards. */
  run: (r: RunResult) => void;
  /** Readings taken while a run goes on (a service's answers, a file it appends to). */
  read: (r: Omit<RunResult, 'ok'>) => void;
  log: (message: string) => void;
  examples: (ok: boolean) => void;
  save: (file?: string) => void;
  step: (title: string) => GuideStep;
  /** The checklist of the open step: one flag per check. */
  met: () => boolean[];
  /** The state of the walk, to come back to. */
  snapshot: () => unknown;
  restore: (s: unknown) => void;
}

export function walk_guide(id: string): Walk {
  const entry = guide_registry().find((e) => e.guide.id === id);
  if (!entry) throw new Error(`no guide ${id}`);
  const api = create_project_store();
  const file = JSON.parse(entry.files[entry.guide.start]);
  load_project(api, `${FOLDER}/${entry.guide.start}`, file, read_project(file));
  let clock = 1000;
  const now = () => ++clock;
  let current: GuideStep | undefined;
  let x: Extras = { logs: [], lastRun: null, nodeStats: {}, outcomes: no_outcomes(), examples: null, saved: false, savedFile: null, stepStartedAt: 0 };
  // Any change to the project leaves it unsaved.
  api.subscribe((s, before) => { if (s.nodes !== before.nodes || s.edges !== before.edges || s.pool !== before.pool || s.environments !== before.environments) x.saved = false; });

  const byLabel = (label: string) => {
    const all = api.getState().nodes.filter((n) => n.data.label === label);
    if (all.length === 0) throw new Error(`no node "${label}" in ${id}`);
    return all[all.length - 1];
  };
  const idOf = (n: CanvasNode | string) => (typeof n === 'string' ? byLabel(n).id : n.id);
  const read = (r: Omit<RunResult, 'ok'>, at: number) => {
    const o = x.outcomes;
    const files = { ...o.files };
    for (const [p, t] of Object.entries(r.files ?? {})) files[p] = t === null ? { value: t, at } : { value: t, at, written: at };
    const tables = { ...o.tables };
    const http = { ...o.http };
    for (const c of current?.checks ?? []) {
      if (c.k === 'table' && c.node.k === 'id' && r.tables?.[c.node.id] !== undefined) tables[c.key] = { value: r.tables[c.node.id], at };
      if (c.k === 'http') for (const [nid, headers] of Object.entries(r.http ?? {})) if (api.getState().nodes.some((n) => n.id === nid && n.data.type === 'webhook_responder')) http[c.key] = { value: headers, at };
    }
    x.outcomes = { files, tables, http };
    for (const m of r.logs ?? []) x.logs.push({ message: m, at });
  };

  const w: Walk = {
    api, entry,
    lane: (label) => (label ? api.getState().pool.lanes.find((l) => l.label === label)! : api.getState().pool.lanes[0]).id,
    node: byLabel,
    add(type, lane) {
      api.getState().addNode(type, lane ?? w.lane(), 100, 100);
      const nodes = api.getState().nodes;
      return nodes[nodes.length - 1];
    },
    connect(from, to, sourceHandle = 'output', targetHandle = 'input') {
      const [s, t] = [idOf(from), idOf(to)];
      const edge: CanvasEdge = { id: `e_${s}_${sourceHandle}_${t}_${targetHandle}_${now()}`, source: s, target: t, sourceHandle, targetHandle };
      api.getState().setEdges([...api.getState().edges, edge]);
    },
    disconnect(from, to) {
      const [s, t] = [idOf(from), idOf(to)];
      api.getState().setEdges(api.getState().edges.filter((e) => !(e.source === s && e.target === t)));
    },
    prop: (n, key, value) => api.getState().updateNodeProp(idOf(n), key, value),
    config: (n, partial) => api.getState().updateNodeConfig(idOf(n), partial),
    run(r) {
      const at = now();
      const stats: Record<string, NodeStats> = {};
      for (const [label, v] of Object.entries(r.rows ?? {})) {
        const nid = api.getState().nodes.some((n) => n.id === label) ? label : byLabel(label).id;
        stats[nid] = { status: 'done', rowsIn: 0, rowsOut: 0, ...(typeof v === 'number' ? { rowsIn: v } : v) };
      }
      x.nodeStats = stats;
      for (const m of r.logs ?? []) x.logs.push({ message: m, at });
      x.lastRun = { ok: r.ok, at };
      read({ files: r.files, tables: r.tables, http: r.http }, now());
    },
    read: (r) => read(r, now()),
    log: (message) => { x.logs.push({ message, at: now() }); },
    examples: (ok) => { x.examples = { ok, at: now() }; },
    save(file) {
      x.saved = true;
      x.savedFile = file ?? JSON.stringify({ plan: { pool: api.getState().pool, nodes: api.getState().nodes } });
    },
    step(title) {
      const s = entry.guide.steps.find((t) => t.title === title);
      if (!s) throw new Error(`no step "${title}" in ${id}`);
      current = s;
      x.stepStartedAt = now();
      return s;
    },
    met() {
      const s = api.getState();
      const ctx: CheckContext = {
        pool: s.pool, nodes: s.nodes, edges: s.edges, environments: { ...empty_environments(), ...s.environments },
        startIds: start_node_ids(entry), folder: FOLDER, ...x,
      };
      return (current?.checks ?? []).map((c) => check_met(c, ctx));
    },
    snapshot: () => ({ state: structuredClone({ nodes: api.getState().nodes, edges: api.getState().edges, pool: api.getState().pool, environments: api.getState().environments }), x: structuredClone(x), clock }),
    restore(snap) {
      const s = snap as { state: { nodes: CanvasNode[]; edges: CanvasEdge[]; pool: unknown; environments: unknown }; x: Extras; clock: number };
      api.setState(structuredClone(s.state) as never);
      x = structuredClone(s.x);
    },
  };
  return w;
}
