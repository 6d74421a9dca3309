// Support of the class test of the fields a node sends downstream: a project made as a user makes
// it (the node dropped from the palette, File Inputs on its data inputs, a Log on each data or
// reject output, every edge drawn through the canvas's connect, the settings of a mode typed in),
// the fields the Log on each port is offered, and the comparison with the fields of the rows the
// engine emits there when the node runs alone on rows of the incoming fields.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { vi } from 'vitest';
import { connect } from '../src/canvas/connect';
import { node_ports } from '../src/catalogue/node_ports';
import { CLASS_FIELDS, class_project, type ClassProject, type PropsChange } from '../tests/support/settings_class';
import type { CanvasNode } from '../src/model/model';
import { incoming_state, type PortFields } from '../src/schema/port_fields';
import { start_recording_server, type RecordingServer } from './test_servers';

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

/** The settings and rows each kind needs to emit rows on its ports: its files under `work`, its
 *  HTTP endpoint at `base`. */
export function class_kind_runs(work: string, base: string): Record<string, KindRun> {
  const db = join(work, 'probe.sqlite');
  return {
    sink_file: { props: { path: join(work, 'out', 'written.csv') } },
    source_file: { props: { path: join(work, 'in', 'orders.csv') } },
    dir_watcher: { props: { directory: join(work, 'in'), watchTimeoutSec: '1' } },
    shell_exec: { base: { command: 'echo hello; echo oops 1>&2' } },
    // The JSON fields a Test connection of this endpoint detects.
    source_http: {
      base: { customFields: JSON.stringify([{ id: 'cf_1', name: 'a', type: 'integer' }, { id: 'cf_2', name: 'b', type: 'string' }, { id: 'cf_3', name: 'nested', type: 'object' }]) },
      props: { url: `${base}/items` },
      modes: [{ customFields: undefined }, { customFields: undefined, passthroughInput: 'true' }],
    },
    watchdog: { props: { url: `${base}/items` } },
    join: {
      base: { leftKey: 'id', rightKey: 'id' },
      rows: { input_left: CLASS_ROWS, input_right: CLASS_ROWS.slice(0, 1) },
    },
    filter: { config: { filter: { conditions: [{ id: 'big', label: 'big', mode: 'code', code: 'amount > 10' }] } } },
    explode: {
      base: { explodeSource: 'flow_field', flowField: 'tags', explodeMapping: JSON.stringify([{ sourceField: 'k', outputName: 'k', type: 'string', include: true }, { sourceField: 'n', outputName: 'n', type: 'integer', include: true }]) },
      modes: [{ explodeMapping: undefined }, { explodeMapping: undefined, includeParent: 'true' }],
      fields: [{ name: 'id', type: 'integer' }, { name: 'tags', type: 'object' }],
      rows: { input: [{ id: 1, tags: [{ k: 'a', n: 1 }, { k: 'b', n: 2 }] }, { id: 2, tags: [] }] },
    },
    materialize: { base: { maxRows: '1', onOverflow: 'truncate' } },
    pivot: { base: { pivotField: 'name', valueField: 'amount', identityField: 'id' } },
    transform: {
      base: { transformFields: JSON.stringify([{ id: 'f1', source: '', output: 'initial', type: 'string', presetId: 'expr', expression: 'left(name, 1)', enabled: true }]) },
      modes: [{ transformFields: undefined }],
    },
    error_handler: { rows: { catch: 'node_errors' } },
    tmap: {
      config: {
        tmap: {
          inputs: [{ id: 'input_main', label: 'main', isMain: true, joinType: 'none', fields: [] }],
          outputs: [
            { id: 'output_main', label: 'main_out', color: '#3ddc84', filter: '', fields: [
              { id: 'o1', name: 'id', type: 'integer', expression: 'main.id' }, { id: 'o2', name: 'who', type: 'string', expression: 'upper(main.name)' }] },
            { id: 'output_rejected', label: 'rejected', color: '#ff5f57', filter: '', fields: [{ id: 'o3', name: 'id', type: 'integer', expression: 'main.id' }] },
          ],
          connections: [],
        },
      },
    },
    json_parser: {
      config: { jsonParser: { sourceField: 'payload', hasReject: true, flows: [{ id: 'flow_1', label: 'Items', jsonPath: '$.items[*]', isArray: true, mergeParent: false, parentFields: [],
        fields: [{ id: 'f1', name: 'sku', jsonPath: 'sku', type: 'string' }, { id: 'f2', name: 'qty', jsonPath: 'qty', type: 'integer' }] }] } },
      fields: [{ name: 'id', type: 'integer' }, { name: 'payload', type: 'string' }],
      rows: { input: [{ id: 1, payload: '{"items":[{"sku":"a","qty":2}]}' }, { id: 2, payload: 'not json' }] },
    },
    xml_parser: {
      config: { xmlParser: { sourceField: 'payload', hasReject: true, flows: [{ id: 'flow_1', label: 'Items', xpath: '/root/item', isRepeating: true,
        fields: [{ id: 'f1', name: 'sku', xpath: 'sku', type: 'string' }, { id: 'f2', name: 'qty', xpath: 'qty', type: 'integer' }] }], ignoreNamespaces: true, trimText: true, applyTypes: true, inputMode: 'xml' } },
      fields: [{ name: 'id', type: 'integer' }, { name: 'payload', type: 'string' }],
      rows: { input: [{ id: 1, payload: '<root><item><sku>a</sku><qty>2</qty></item></root>' }, { id: 2, payload: 'not xml' }] },
    },
    source_db: { resource: { dialect: 'sqlite', database: db }, base: { query: 'SELECT id, name FROM orders' } },
    sink_db: { resource: { dialect: 'sqlite', database: db }, base: { table: 'written', passthroughMasterDetail: 'true' } },
  } as Record<string, KindRun>;
}

/** A fresh folder for the class runs: in/orders.csv, in/notes.txt, out/, and probe.sqlite with
 *  the tables the database kinds read and write. */
export function class_work_folder(prefix: string): string {
  const work = mkdtempSync(join(tmpdir(), prefix));
  mkdirSync(join(work, 'in'));
  mkdirSync(join(work, 'out'));
  writeFileSync(join(work, 'in', 'orders.csv'), 'id,name\n1,Ada\n2,Bob\n');
  writeFileSync(join(work, 'in', 'notes.txt'), 'hello\n');
  execFileSync('sqlite3', [join(work, 'probe.sqlite'),
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO orders VALUES (1, 'Ada'), (2, 'Bob');" +
    'CREATE TABLE written (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, amount NUMERIC, user_id INTEGER);']);
  return work;
}

/** The HTTP kinds' endpoint: it answers JSON, its header telling a watchdog the data is ready. */
export function start_class_endpoint(): Promise<RecordingServer> {
  return start_recording_server((r) => ({
    status: 200, headers: { 'content-type': 'application/json', 'x-data-ready': 'true' },
    body: r.method === 'HEAD' ? '' : JSON.stringify({ a: 1, b: 'x', nested: { k: 2 } }),
  }));
}
