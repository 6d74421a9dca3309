// The Preview of any node: its lane run up to it on a sample (the back end's engine_preview_lane),
// with the plan compiled as Run compiles it, so that it shows what the run gives at that node; and
// the reading of the engine's answer (rows in the tagged form, big integers exact).
import { node_port_ids } from '../catalogue/node_ports';
import type { RunProject } from '../compiler/node_run_entry';
import { compile_preview_plan, plan_json, PlanCompileError } from '../compiler/plan';
import { read_json } from '../kxel';
import type { CanvasNode } from '../model/model';

export type LanePreviewRequest =
  | { ok: true; args: { planJson: string; nodeId: string; portsJson: string; refusalsJson: string; limit: number; runId: string } }
  /** `error`: the refusal Run would stop with; otherwise why the node has no preview. */
  | { ok: false; message: string; error: boolean };

export const LANE_MARKER_NOTE = 'A marker of where the lane begins or ends: it takes no part in the run and has no rows.';
export const DISABLED_NOTE = 'The node is disabled (General tab): the run passes its rows by without it, so it has no rows of its own.';

export function lane_preview_request(project: RunProject, node: CanvasNode, rows: number, runId: string): LanePreviewRequest {
  if (node.data.type === 'lane_start' || node.data.type === 'lane_end') return { ok: false, message: LANE_MARKER_NOTE, error: false };
  let compiled;
  try {
    compiled = compile_preview_plan(project.nodes, project.edges, project.pool, runId, { environments: project.environments });
  } catch (e) {
    if (e instanceof PlanCompileError) return { ok: false, message: e.message, error: true };
    throw e;
  }
  const planned = compiled.plan.lanes.some((l) => (l.nodes as { node_id: string }[]).some((n) => n.node_id === node.id));
  if (!planned) return { ok: false, message: DISABLED_NOTE, error: false };
  return {
    ok: true,
    args: {
      planJson: plan_json(compiled.plan), nodeId: node.id, portsJson: JSON.stringify(node_port_ids(node).outputs),
      refusalsJson: JSON.stringify(compiled.refusals), limit: rows, runId,
    },
  };
}

type Obj = Record<string, unknown>;

export interface PreviewRows {
  port: string;
  rows: Obj[];
  total: number;
}

export interface LanePreviewAnswer {
  ports: PreviewRows[];
  /** The ports are the node's inputs: it is shown by what reaches it. */
  inputs: boolean;
  writes: { targets: string[]; rows: Obj[]; total: number } | null;
  sources: { node_id: string; label: string; rows: number; cut: boolean }[];
  logs: { node_id: string; level: string; message: string }[];
  error: string | null;
  unavailable: string | null;
}

const is_obj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const count = (v: unknown) => (typeof v === 'number' ? v : typeof v === 'bigint' ? Number(v) : 0);
const rows_of = (v: unknown) => list(v).filter(is_obj);

/** The answer's JSON text (or value) read; anything unreadable reads as an empty answer. */
export function read_lane_preview(answer: unknown): LanePreviewAnswer {
  let v = answer;
  if (typeof v === 'string') {
    const read = read_json(v);
    v = read.ok ? read.value : null;
  }
  const a = is_obj(v) ? v : {};
  const writes = is_obj(a.writes) ? a.writes : null;
  return {
    ports: list(a.ports).filter(is_obj).map((p) => ({ port: text(p.port), rows: rows_of(p.rows), total: count(p.total) })),
    inputs: a.inputs === true,
    writes: writes ? { targets: list(writes.targets).map(text), rows: rows_of(writes.rows), total: count(writes.total) } : null,
    sources: list(a.sources).filter(is_obj).map((s) => ({ node_id: text(s.node_id), label: text(s.label), rows: count(s.rows), cut: s.cut === true })),
    logs: list(a.logs).filter(is_obj).map((l) => ({ node_id: text(l.node_id), level: text(l.level), message: text(l.message) })),
    error: typeof a.error === 'string' ? a.error : null,
    unavailable: typeof a.unavailable === 'string' ? a.unavailable : null,
  };
}

/** "20 rows from "Orders" (more follow)" for each source that gave the sample. */
export function sample_note(sources: LanePreviewAnswer['sources']): string {
  if (sources.length === 0) return '';
  const each = sources.map((s) => `${s.rows} ${s.rows === 1 ? 'row' : 'rows'} from "${s.label}"${s.cut ? ' (more follow)' : ''}`);
  return `Sample: ${each.join(', ')}`;
}
