// Support of the class test of the fields a node sends downstream: a project made as a user makes
// it (the node dropped from the palette, File Inputs on its data inputs, a Log on each data or
// reject output, every edge drawn through the canvas's connect, the settings of a mode typed in),
// the fields the Log on each port is offered, and the comparison with the fields of the rows the
// engine emits there when the node runs alone on rows of the incoming fields.
import { vi } from 'vitest';
import { connect } from '../src/canvas/connect';
import { node_ports } from '../src/catalogue/node_ports';
import { CLASS_FIELDS, class_project, type ClassProject, type PropsChange } from '../src/catalogue/settings_class';
import type { CanvasNode } from '../src/project/model';
import { incoming_state, type PortFields } from '../src/schema/port_fields';

/** Rows of the class fields, as the probe reads them (an exact decimal as a marker). */
export const CLASS_ROWS = [
  { id: 1, name: 'Ada', amount: { $kx_decimal: '12.50' }, user_id: 7 },
  { id: 2, name: 'Bob', amount: { $kx_decimal: '3.25' }, user_id: 8 },
];

export interface FieldsProject extends ClassProject {
  /** The Log on each data or reject output port of the node. */
  logs: Map<string, string>;
}

/** What a kind needs beside its palette settings to emit rows (a setting, a config block, the
 *  fields and rows of its inputs). */
export interface KindRun {
  /** Settings typed in before a mode's (a mode may change them; undefined in a mode leaves one out). */
  base?: PropsChange;
  /** Settings that hold in every mode: its sandboxed paths, its server. */
  props?: PropsChange;
  /** Modes beside the choices and samples of its settings. */
  modes?: PropsChange[];
  /** The config of the lane resource the node works through. */
  resource?: Record<string, string>;
  config?: Record<string, unknown>;
  fields?: { name: string; type: string }[];
  rows?: Record<string, Record<string, unknown>[] | string>;
}

/** The project: the node as the palette drops it with the kind's run settings, connected through
 *  the canvas, then the mode's settings typed in one by one. The propagations the store and the
 *  canvas run after each step (on later ticks) run to their end on a fake clock. */
export function fields_project(kind: string, run: KindRun, mode: PropsChange): FieldsProject {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  try {
    return build(kind, run, mode);
  } finally {
    vi.runAllTimers();
    vi.useRealTimers();
  }
}

const settled = () => vi.runAllTimers();

function build(kind: string, run: KindRun, mode: PropsChange): FieldsProject {
  const p = class_project(kind);
  const s = () => p.api.getState();
  const edges = s().edges;
  s().setEdges([]);
  // Its own Logs follow, on every output port.
  for (const e of edges.filter((x) => x.source === p.nodeId)) s().deleteNode(e.target);
  const node = () => s().nodes.find((n) => n.id === p.nodeId) as CanvasNode;
  if (run.config) s().updateNodeConfig(p.nodeId, run.config);
  if (run.resource) {
    const lane = s().pool.lanes[0];
    const id = String(node().data.config.resourceId ?? '');
    s().updateResource(lane.id, id, { config: { ...run.resource } });
  }
  const fields = run.fields ?? CLASS_FIELDS;
  for (const e of edges.filter((x) => x.target === p.nodeId)) {
    s().updateNodeProp(e.source, 'outputSchema', JSON.stringify(fields.map((f) => ({ id: f.name, ...f, physicalName: f.name }))));
  }
  settled();
  // The flow first, as a user draws it from its source: the inputs, a Log on every output; then
  // the settings typed in (those a mode leaves out stay as the palette dropped them).
  for (const e of edges.filter((x) => x.target === p.nodeId)) connect(p.api, { source: e.source, sourceHandle: e.sourceHandle, target: e.target, targetHandle: e.targetHandle });
  settled();
  const logs = new Map<string, string>();
  const attach_logs = () => {
    const lane = s().pool.lanes[0].id;
    for (const port of node_ports(node()).outputs.filter((x) => (x.role === 'data' || x.role === 'reject') && !logs.has(x.id))) {
      s().addNode('log', lane, 600, logs.size * 120);
      const log = s().nodes[s().nodes.length - 1].id;
      logs.set(port.id, log);
      connect(p.api, { source: p.nodeId, sourceHandle: port.id, target: log, targetHandle: 'input' });
    }
    settled();
  };
  attach_logs();
  const typed: PropsChange = { ...run.base, ...mode, ...run.props };
  for (const [k, v] of Object.entries(typed)) if (v !== undefined) s().updateNodeProp(p.nodeId, k, v);
  settled();
  // Ports its settings opened (a reject port switched on).
  attach_logs();
  return { ...p, logs };
}

/** The fields the Log on a port is offered: what the designer sends down that port. */
export function offered(p: FieldsProject, port: string): PortFields {
  const s = p.api.getState();
  return incoming_state({ nodes: s.nodes, edges: s.edges, pool: s.pool }, p.logs.get(port)!);
}

/** One port of the probe's run answer. */
export interface EmittedPort {
  rows: number;
  fields: { name: string; kinds: string[] }[];
}

export interface RunNode {
  node_id: string;
  refusal: string | null;
  ports?: Record<string, EmittedPort>;
}

/** The engine's value kinds a designer field type takes (a null fits any). */
const KINDS_OF: Record<string, string[]> = {
  string: ['String'],
  integer: ['Int'],
  decimal: ['Decimal', 'Float', 'Int'],
  number: ['Decimal', 'Float', 'Int'],
  boolean: ['Bool'],
  // Dates and times travel as texts in the form their producer wrote.
  date: ['Date', 'DateTime', 'String'],
  datetime: ['DateTime', 'Date', 'String'],
  object: ['Json'],
  array: ['Json'],
};

/** How the offered fields differ from those the run wrote on the port; none when they agree. */
export function fields_difference(shown: PortFields, emitted: EmittedPort): string | undefined {
  const names = shown.fields.map((f) => f.name);
  const written = emitted.fields.map((f) => f.name);
  if (shown.runtime) return names.length === 0 ? undefined : `known at run time, yet offers ${names.join(',')}`;
  if (names.join(',') !== written.join(',')) return `offers [${names.join(',')}], the run writes [${written.join(',')}]`;
  const types = shown.fields.flatMap((f, i) => {
    const kinds = emitted.fields[i].kinds.filter((k) => k !== 'Null');
    const fits = KINDS_OF[f.type];
    return fits && kinds.some((k) => !fits.includes(k)) ? [`${f.name}: ${f.type} shown, ${kinds.join('/')} written`] : [];
  });
  return types.length ? types.join('; ') : undefined;
}
