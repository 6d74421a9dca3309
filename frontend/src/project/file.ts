// Reading a project file: format version, migration steps, newer files, node upgrades,
// placeholders for unknown node types and the compatibility report.
import { migrate_channel_ids } from '../catalogue/bridges';
import { FILE_SINK_SIGNAL_FIELDS, MATERIALIZE_SIGNAL_FIELDS } from '../catalogue/node_kinds';
import { is_known_type, node_kind } from '../catalogue/palette';
import { rows_of_old_functions } from '../catalogue/aggregate_text';
import { json_list, parse_json } from '../model/fields';
import type { CanvasEdge, CanvasNode, PlanGraph, Pool } from '../model/model';

export const FORMAT_VERSION = 2;

/** The first studio version whose new nodes have no Max run time (0): a stored "30" in a file it
 *  wrote was typed by a user. Earlier files, and files that name no version, held 30 as the default. */
const NO_RUN_TIME_DEFAULT_SINCE = [0, 9, 0];

/** Whether a file written by that studio version may hold the old default Max run time of 30. */
export function holds_old_run_time_default(savedWith: string | undefined): boolean {
  const m = /^(\d+)\.(\d+)\.(\d+)/.exec(savedWith ?? '');
  if (!m) return true;
  const v = m.slice(1, 4).map(Number);
  for (let i = 0; i < 3; i++) if (v[i] !== NO_RUN_TIME_DEFAULT_SINCE[i]) return v[i] < NO_RUN_TIME_DEFAULT_SINCE[i];
  return false;
}

export interface CompatibilityEntry {
  level: 'auto' | 'review' | 'rewrite';
  nodeId?: string;
  nodeLabel?: string;
  laneId?: string;
  message: string;
}

export class ProjectFormatError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ProjectFormatError';
  }
}

export interface ReadProject {
  plan: PlanGraph;
  formatVersion: number;
  newer: boolean;
  savedWith?: string;
  report: CompatibilityEntry[];
}

type Obj = Record<string, unknown>;
const is_obj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);

/** Label used in reports: data.label, else config.displayName, else the id. */
export function report_label(node: Obj): string {
  const data = (is_obj(node.data) ? node.data : {}) as Obj;
  const config = (is_obj(data.config) ? data.config : {}) as Obj;
  return (data.label as string) || (config.displayName as string) || String(node.id);
}

const MIGRATIONS: Record<number, (plan: PlanGraph, report: CompatibilityEntry[]) => PlanGraph> = {
  1: (plan) => plan,
};

export function read_project(file: unknown): ReadProject {
  const f = (is_obj(file) ? file : {}) as Obj;
  const fv = f.formatVersion;
  const formatVersion = typeof fv === 'number' && Number.isInteger(fv) && fv >= 1 ? fv : 1;
  const newer = formatVersion > FORMAT_VERSION;
  const raw = is_obj(f.plan) ? f.plan : is_obj(f.pool) ? { pool: f.pool, nodes: f.nodes, edges: f.edges } : f.plan;
  if (!is_obj(raw) || !is_obj(raw.pool) || !Array.isArray(raw.nodes) || !Array.isArray(raw.edges)) {
    throw new ProjectFormatError('Invalid file — pool, nodes or edges are missing.');
  }
  let plan: PlanGraph = { pool: raw.pool as unknown as Pool, nodes: raw.nodes as CanvasNode[], edges: raw.edges as CanvasEdge[] };
  const report: CompatibilityEntry[] = [];
  const savedWith = typeof f.studioVersion === 'string' ? f.studioVersion : undefined;
  if (newer) {
    const by = savedWith !== undefined ? ` (${savedWith})` : '';
    report.push({
      level: 'review',
      message: `This project was saved by a newer Kestrel Studio${by} — file format v${formatVersion}, this studio reads up to v${FORMAT_VERSION}. Parts it does not know are kept as they are but cannot run here. Save it only as a copy, or update Kestrel Studio.`,
    });
  } else {
    for (let c = formatVersion; c < FORMAT_VERSION; c++) {
      const step = MIGRATIONS[c];
      if (!step) throw new ProjectFormatError(`No migration from project format v${c} — the file cannot be opened.`);
      plan = step(plan, report);
    }
  }
  plan = normalise_nodes(plan, report, !newer, savedWith);
  const out: ReadProject = { plan, formatVersion, newer, report };
  if (savedWith !== undefined) out.savedWith = savedWith;
  return out;
}

const clone = <T>(v: T): T => structuredClone(v);

function placeholder(node: Obj, reason: string, edges: CanvasEdge[]): CanvasNode {
  const data = (is_obj(node.data) ? node.data : {}) as Obj;
  const label = report_label(node);
  const originalType = String((data.type as string) || (node.type as string) || 'unknown');
  const inputs = [...new Set(edges.filter((e) => e.target === node.id).map((e) => e.targetHandle || 'input'))];
  const outputs = [...new Set(edges.filter((e) => e.source === node.id).map((e) => e.sourceHandle || 'output'))];
  const pos = is_obj(node.position) ? (node.position as { x: number; y: number }) : { x: 0, y: 0 };
  const p: CanvasNode = {
    id: String(node.id),
    type: 'incompatibleNode',
    position: pos,
    deletable: true,
    data: {
      type: 'incompatible',
      label,
      laneId: data.laneId === undefined || data.laneId === null ? '' : String(data.laneId),
      props: { originalType },
      config: { displayName: label },
      status: 'idle',
      incompatible: { originalType, reason, original: clone(node), inputs, outputs },
    },
  };
  if ('parentId' in node) p.parentId = node.parentId as string;
  if ('extent' in node) p.extent = node.extent;
  return p;
}

/** `savedWith`: the studio version that wrote the file the plan comes from (absent: an old file). */
export function normalise_nodes(plan: PlanGraph, report: CompatibilityEntry[], normalise = true, savedWith?: string): PlanGraph {
  const restored = new Set<string>();
  let nodes: CanvasNode[] = plan.nodes.map((n) => {
    const inc = n?.data?.type === 'incompatible' ? (n.data.incompatible as Obj | undefined) : undefined;
    if (!inc || !is_known_type(inc.originalType) || !is_obj(inc.original)) return n;
    const orig = clone(inc.original) as unknown as CanvasNode;
    const back: CanvasNode = {
      ...orig,
      id: n.id,
      position: n.position ?? orig.position,
      data: { ...orig.data, laneId: n.data.laneId || orig.data?.laneId },
    };
    restored.add(n.id);
    report.push({
      level: 'auto', nodeId: n.id, nodeLabel: report_label(back as unknown as Obj), laneId: back.data.laneId,
      message: `Node type "${inc.originalType}" is supported again — the original node was restored.`,
    });
    return back;
  });
  const before = nodes.map((n) => JSON.stringify(n));
  if (normalise) nodes = upgrade_nodes(nodes, holds_old_run_time_default(savedWith));
  const counts = new Map<string, CanvasNode[]>();
  nodes.forEach((n, i) => {
    if (restored.has(n.id) || !is_known_type(n?.data?.type) || JSON.stringify(n) === before[i]) return;
    const list = counts.get(n.data.type) ?? [];
    list.push(n);
    counts.set(n.data.type, list);
  });
  for (const [type, list] of counts) {
    const label = node_kind(type)!.label;
    if (list.length === 1) {
      const n = list[0];
      report.push({ level: 'auto', nodeId: n.id, nodeLabel: report_label(n as unknown as Obj), laneId: n.data.laneId, message: `Updated to the current version of the "${label}" node.` });
    } else {
      const labels = list.slice(0, 3).map((n) => report_label(n as unknown as Obj)).join(', ') + (list.length > 3 ? `, +${list.length - 3}` : '');
      report.push({ level: 'auto', nodeLabel: `${list.length} × ${label}`, message: `Updated to the current version of the "${label}" node: ${labels}.` });
    }
  }
  nodes = nodes.map((n) => {
    const type = (n as unknown as Obj)?.data && is_obj((n as unknown as Obj).data) ? (n.data.type as unknown) : undefined;
    if (type === 'incompatible') {
      const ot = (n.data.incompatible as Obj | undefined)?.originalType;
      report.push({
        level: 'rewrite', nodeId: n.id, nodeLabel: report_label(n as unknown as Obj), laneId: n.data.laneId,
        message: `Node type "${ot || '?'}" is still not supported — replace or remove this node.`,
      });
      return n;
    }
    if (is_known_type(type)) return n;
    const reason = typeof type === 'string' && type !== ''
      ? `Node type "${type}" is not known to this version of Kestrel Studio.`
      : 'The node has no type.';
    const p = placeholder(n as unknown as Obj, reason, plan.edges);
    report.push({
      level: 'rewrite', nodeId: p.id, nodeLabel: p.data.label, laneId: p.data.laneId,
      message: `${reason} It was kept as an incompatible placeholder with its original data — replace or remove it.`,
    });
    return p;
  });
  const ids = new Set(nodes.map((n) => n.id));
  const edges = plan.edges.filter((e) => ids.has(e.source) && ids.has(e.target));
  const dropped = plan.edges.length - edges.length;
  if (dropped > 0) {
    report.push({
      level: 'review',
      message: dropped === 1 ? `${dropped} connection pointing to missing nodes was removed.` : `${dropped} connections pointing to missing nodes were removed.`,
    });
  }
  return { pool: plan.pool, nodes, edges };
}

const sig = (fields: typeof FILE_SINK_SIGNAL_FIELDS) =>
  JSON.stringify(fields.map(({ id, name, type, physicalName }) => ({ id, name, type, physicalName })));
export const FILE_SINK_SIGNAL_SCHEMA = sig(FILE_SINK_SIGNAL_FIELDS);
export const MATERIALIZE_SIGNAL_SCHEMA = sig(MATERIALIZE_SIGNAL_FIELDS);

/** Fixed schemas of the FTP source per output mode and file format; none when there is no fixed one. */
export type FtpSchemaLookup = (outputMode: string, fileFormat: string) => string | undefined;
let ftp_fixed_schema: FtpSchemaLookup = () => undefined;
export function set_ftp_fixed_schema(lookup: FtpSchemaLookup) {
  ftp_fixed_schema = lookup;
}

const JSON_TRANSFORM_TYPES: Record<string, string> = {
  to_integer: 'integer', to_decimal: 'decimal', to_boolean: 'boolean', to_date: 'date', to_string: 'string',
};

/** Props with an older key read into the one the run reads (kept when that one is set) and dropped. */
function renamed_key(props: Obj, old: string, key: string): Obj {
  if (!(old in props)) return props;
  const { [old]: value, ...rest } = props;
  const current = rest[key];
  return current === undefined || current === null || current === '' ? { ...rest, [key]: value } : rest;
}

function upgrade_node(node: CanvasNode, oldRunTimeDefault: boolean): CanvasNode {
  if (!node?.data || typeof node.data !== 'object') return node;
  let n = node;
  const type = n.data.type;
  const setData = (patch: Partial<CanvasNode['data']>) => (n = { ...n, data: { ...n.data, ...patch } });
  if ((type === 'lane_start' || type === 'lane_end') && n.deletable === false) n = { ...n, deletable: true };
  const adv = n.data.config?.advanced as Obj | undefined;
  if (adv) {
    let a = adv;
    if (oldRunTimeDefault && a.timeoutSec === '30' && type !== 'dir_watcher') a = { ...a, timeoutSec: '0' };
    if ((a !== adv || 'batchSize' in a) && 'batchSize' in a) {
      a = { ...a };
      delete a.batchSize;
    }
    if (a !== adv) setData({ config: { ...n.data.config, advanced: a as never } });
  }
  const props = n.data.props ?? {};
  if (type === 'source_db' || type === 'sink_db') {
    // The side panel's Schema field once wrote "schema"; the editor and the engine read "querySchema".
    if ('schema' in props) {
      const { schema, ...rest } = props;
      setData({ props: 'querySchema' in rest ? rest : { ...rest, querySchema: schema } });
    }
  } else if (type === 'source_file' && 'filePath' in props) {
    // The card once read the path as `filePath`; the run reads `path`.
    setData({ props: renamed_key(props, 'filePath', 'path') });
  } else if (type === 'dir_watcher' && 'path' in props) {
    // The card once read the directory as `path`; the run reads `directory`.
    setData({ props: renamed_key(props, 'path', 'directory') });
  } else if (type === 'sink_file') {
    const p = renamed_key({ ...props }, 'filePath', 'path');
    delete p.passthrough;
    delete p.processingMode;
    const list = json_list(p.outputSchema);
    if (list && list.length > 0 && is_obj(list[0]) && 'sourceField' in list[0]) {
      if (!('fileColumns' in p)) p.fileColumns = p.outputSchema;
      p.outputSchema = ((p.outputMode as string) ?? 'signal') === 'replay' ? '' : FILE_SINK_SIGNAL_SCHEMA;
      delete p.incomingSchema;
    }
    if (JSON.stringify(p) !== JSON.stringify(props)) setData({ props: p });
  } else if (type === 'join') {
    // The side panel's Key field once wrote "key"; the editor and the engine read the key of each side.
    if ('key' in props) {
      const { key, ...rest } = props;
      const unset = (k: string) => String(rest[k] ?? '').trim() === '';
      setData({ props: unset('leftKey') && unset('rightKey') ? { ...rest, leftKey: key, rightKey: key } : rest });
    }
  } else if (type === 'source_ftp') {
    const fixed = ftp_fixed_schema(String(props.outputMode ?? 'content'), String(props.fileFormat ?? 'csv'));
    if (fixed !== undefined && props.outputSchema !== fixed) setData({ props: { ...props, outputSchema: fixed } });
  } else if (type === 'bridge_in') {
    // An older Bridge In said "all at once" with syncMode "gate"; Delivery says it now.
    if (props.syncMode === 'gate' && (props.delivery === undefined || props.delivery === '')) setData({ props: { ...props, delivery: 'all' } });
  } else if (type === 'report_generator') {
    // The title was once stored as "title"; the engine reads "reportTitle".
    if ('title' in props) {
      const { title, ...rest } = props;
      setData({ props: 'reportTitle' in rest ? rest : { ...rest, reportTitle: title } });
    }
  } else if (type === 'aggregate' && 'functions' in props) {
    // The side panel once wrote the functions as `functions`; the editor and the run take `aggFunctions`.
    const { functions, ...rest } = props;
    const rows = rest.aggFunctions === undefined ? rows_of_old_functions(functions, 1) : [];
    if (rows) setData({ props: rest.aggFunctions === undefined ? { ...rest, aggFunctions: JSON.stringify(rows) } : rest });
  } else if (type === 'materialize') {
    const p = { ...props };
    if (p.matMode === 'buffer_replay' || p.matMode === 'buffer') {
      p.matMode = 'passthrough';
      if (p.outputSchema === MATERIALIZE_SIGNAL_SCHEMA) p.outputSchema = '';
    } else if (p.matMode === 'buffer_signal' && p.outputSchema !== MATERIALIZE_SIGNAL_SCHEMA) {
      p.outputSchema = MATERIALIZE_SIGNAL_SCHEMA;
    }
    if (JSON.stringify(p) !== JSON.stringify(props)) setData({ props: p });
  } else if (type === 'json_parser') {
    const jp = n.data.config?.jsonParser as Obj | undefined;
    if (jp && Array.isArray(jp.flows)) {
      const flows = (jp.flows as Obj[]).map((f) => {
        if (!is_obj(f)) return f;
        const g: Obj = { ...f };
        delete g.streaming;
        delete g.filter;
        if (Array.isArray(g.fields)) {
          g.fields = (g.fields as Obj[]).map((x) => {
            if (!is_obj(x)) return x;
            let y = x;
            const t = JSON_TRANSFORM_TYPES[x.transform as string];
            if (t) y = { ...y, type: t, transform: 'none' };
            if (y.type === 'array') y = { ...y, type: 'object' };
            return y;
          });
        }
        return g;
      });
      const next = { ...jp, flows };
      if (JSON.stringify(next) !== JSON.stringify(jp)) setData({ config: { ...n.data.config, jsonParser: next } });
    }
  } else if (type === 'tmap') {
    const tm = n.data.config?.tmap as Obj | undefined;
    if (tm) {
      const old = (s: unknown) => typeof s === 'string' && ['row.', 'String(', '??', '.match(', 'new Date('].some((x) => s.includes(x));
      const freeFix = (parts: unknown) => Array.isArray(parts)
        ? parts.map((k: Obj) => (is_obj(k) && k.fn === 'free' && typeof k.arg1 === 'string' && /row\.[A-Za-z_]/.test(k.arg1)
          ? { ...k, arg1: k.arg1.replace(/row\.([A-Za-z_][A-Za-z0-9_]*)/g, '$1') } : k))
        : parts;
      const inputs = Array.isArray(tm.inputs) ? (tm.inputs as Obj[]).map((i) => {
        if (!is_obj(i)) return i;
        const j: Obj = { ...i };
        if (Array.isArray(j.fields)) j.fields = (j.fields as Obj[]).filter((f) => !(is_obj(f) && typeof f.name === 'string' && f.name.startsWith('status.')));
        if (Array.isArray(j.joinPairs)) {
          j.joinPairs = (j.joinPairs as Obj[]).map((p) => {
            if (!is_obj(p)) return p;
            const q: Obj = { ...p };
            if ('srcFields' in q) q.srcFields = freeFix(q.srcFields);
            if ('dstFields' in q) q.dstFields = freeFix(q.dstFields);
            if (old(q.combineExpr)) q.combineExpr = '';
            if (old(q.dstCombineExpr)) q.dstCombineExpr = '';
            return q;
          });
        }
        return j;
      }) : tm.inputs;
      const next: Obj = { ...tm, inputs };
      if (Array.isArray(tm.connections)) {
        next.connections = (tm.connections as Obj[]).filter((c) => !(is_obj(c) && typeof c.fieldName === 'string' && c.fieldName.startsWith('status.')));
      }
      if (JSON.stringify(next) !== JSON.stringify(tm)) setData({ config: { ...n.data.config, tmap: next as never } });
    }
  }
  return n;
}

export function upgrade_nodes(nodes: CanvasNode[], oldRunTimeDefault: boolean): CanvasNode[] {
  return migrate_channel_ids(nodes).map((n) => upgrade_node(n, oldRunTimeDefault));
}

export { parse_json };
