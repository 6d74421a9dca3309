// The Preview of every node kind against its run, through kestrel-studio's bridge: each kind as the
// palette drops it with the settings it needs to emit rows, fed by File Inputs reading small files,
// a File Output (JSON Lines) on each of its output ports. The page's compiler makes the preview's
// plan and the run's; the Preview's rows on each port are the rows the run writes there. A writing
// kind says what it would write and leaves its target untouched, which its run then writes; a
// listening kind and the lane's error handler say they have no sample before a run.
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { NODE_KINDS } from '../src/catalogue/palette';
import { compile_plan, plan_json } from '../src/compiler/plan';
import { write_json } from '../src/kxel';
import { lane_preview_request, read_lane_preview, type LanePreviewAnswer } from '../src/panels/lane_preview';
import { CLASS_FIELDS, NOT_RUN_KINDS } from '../tests/support/settings_class';
import { CLASS_ROWS, class_kind_runs, class_work_folder, fields_project, start_class_endpoint, type KindRun } from './port_fields_class';
import { start_studio, stop_studio, type Studio } from './studio_process';
import type { RecordingServer } from './test_servers';

/** Kinds this test does not run, with the reason. */
const APART: Record<string, string> = {
  ldap_source: 'queries an LDAP directory',
  ldap_auth: 'binds against an LDAP directory',
  github_source: 'calls the GitHub API',
  bridge_in: 'its rows come from another lane: the engine test previews a bridged lane',
};
/** Kinds with no sample before a run. */
const NO_SAMPLE = ['source_mqtt', 'source_activemq', 'source_kafka', 'webhook_receiver', 'watchdog', 'source_ftp', 'error_handler'];
/** Kinds shown by the rows that reach them. */
const SHOWN_BY_INPUT = ['stop', 'bridge_out', 'webhook_responder'];
/** Kinds that write outside the run. */
const WRITERS = ['sink_db', 'sink_file', 'sink_ftp', 'sink_mqtt', 'sink_activemq', 'mail_sink', 'shell_exec', 'ssh_exec'];
/** Fields whose values a run and its preview cannot share, at any depth: clocks, timings (and an
 *  HTTP answer's Date header). */
const VOLATILE = new Set(['generated_at', 'latency_ms', 'completed_at', 'duration_ms', 'elapsed_ms', 'date']);

const KINDS = Object.keys(NODE_KINDS).filter((k) => !NOT_RUN_KINDS.includes(k) && !(k in APART));

let studio: Studio | undefined;
let server: RecordingServer | undefined;
let work = '';
let token = '';

async function invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  const reply = await fetch(new URL(`/__kx/invoke/${cmd}`, studio!.origin), {
    method: 'POST', headers: { 'X-Kestrel-Token': token, 'Content-Type': 'application/json' }, body: JSON.stringify(args),
  });
  const body = (await reply.json()) as { value?: T; error?: string };
  if (body.error !== undefined) throw new Error(body.error);
  return body.value as T;
}

/** The settings of each kind: the class test's, with the writers' targets in this test's folder. */
function runs(): Record<string, KindRun> {
  const base = class_kind_runs(work, server!.base);
  const out = (name: string) => join(work, 'out', name);
  return {
    ...base,
    sink_file: { props: { path: out('written.csv') } },
    shell_exec: { base: { command: `touch '${out('touched')}'` } },
    ssh_exec: { base: { command: 'echo ${id}', host: '127.0.0.1', port: '1', user: 'u', runPerRow: 'true' } },
    sink_ftp: { props: { remotePath: '/in', fileName: 'orders.csv' } },
    // A source takes one parameter row from its input.
    source_file: { ...base.source_file, rows: { input: CLASS_ROWS.slice(0, 1) } },
    source_db: { ...base.source_db, rows: { input: CLASS_ROWS.slice(0, 1) } },
    window: { base: { windows: '[{"fn":"row_number","field":"","outputField":"rn"}]' } },
    mail_sink: { base: { smtpHost: '127.0.0.1', smtpPort: '1', fromEmail: 'a@example.com', toEmails: 'b@example.com' } },
  };
}

/** A CSV file of the rows under the fields' names: an exact decimal with its digits, an object as
 *  its JSON text. */
function csv_of(fields: { name: string }[], rows: Record<string, unknown>[]): string {
  const cell = (v: unknown) => {
    const text = v === undefined || v === null ? '' : typeof v === 'object' ? ('$kx_decimal' in v ? String((v as { $kx_decimal: string }).$kx_decimal) : write_json(v)) : String(v);
    return /[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
  };
  return [fields.map((f) => f.name).join(','), ...rows.map((r) => fields.map((f) => cell(r[f.name])).join(','))].join('\n') + '\n';
}

/** A kind's project: its inputs read CSV files of the rows the kind needs, under the fields they
 *  declare; a File Output writes each output port's rows as JSON Lines. */
function kind_project(kind: string) {
  const run = runs()[kind] ?? {};
  const p = fields_project(kind, run, {});
  const s = () => p.api.getState();
  for (const e of s().edges.filter((x) => x.target === p.nodeId)) {
    const rows = run.rows?.[e.targetHandle ?? 'input'];
    const file = join(work, 'in', `${kind}_${e.targetHandle ?? 'input'}.csv`);
    writeFileSync(file, csv_of(run.fields ?? CLASS_FIELDS, Array.isArray(rows) ? rows : CLASS_ROWS));
    s().updateNodeProp(e.source, 'path', file);
  }
  const outputs = new Map<string, string>();
  for (const [port, log] of p.logs) {
    const path = join(work, 'out', `${kind}_${port}.jsonl`);
    rmSync(path, { force: true });
    const node = s().nodes.find((n) => n.id === log)!;
    p.api.setState({ nodes: s().nodes.map((n) => (n.id === log ? { ...node, data: { ...node.data, type: 'sink_file', props: { path, format: 'jsonl' } } } : n)) });
    outputs.set(port, path);
  }
  return { ...p, outputs, node: () => s().nodes.find((n) => n.id === p.nodeId)! };
}

/** The Preview as the tab asks for it: the page's own request, 20 rows from each source. */
async function preview_of(kind: string, p: ReturnType<typeof kind_project>): Promise<LanePreviewAnswer> {
  const s = p.api.getState();
  const req = lane_preview_request({ nodes: s.nodes, edges: s.edges, pool: s.pool, environments: s.environments }, p.node(), 20, `preview_${kind}`);
  if (!req.ok) throw new Error(`${kind}: no preview: ${req.message}`);
  return read_lane_preview(await invoke('engine_preview_lane', req.args));
}

/** Runs the project as Run does and waits for its end; the run's failure, if any. */
async function run_of(kind: string, p: ReturnType<typeof kind_project>): Promise<string | null> {
  const s = p.api.getState();
  const runId = `run_${kind}_${Date.now()}`;
  let cursor = (await invoke<{ cursor: number }>('engine_poll_events', { cursor: 0 })).cursor;
  await invoke('engine_run', { planJson: plan_json(compile_plan(s.nodes, s.edges, s.pool, runId, { environments: s.environments })) });
  const deadline = Date.now() + 30_000;
  while (Date.now() < deadline) {
    const polled = await invoke<{ cursor: number; events: { event: { type: string; payload: { run_id?: string; error?: string } } }[] }>('engine_poll_events', { cursor });
    cursor = polled.cursor;
    for (const { event } of polled.events) {
      if (event.payload.run_id !== runId) continue;
      if (event.type === 'RunCompleted') return null;
      if (event.type === 'RunFailed') return event.payload.error ?? 'failed';
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`run of ${kind} did not end`);
}

/** A value as both sides can be compared: exact decimals as numbers, clocks left out. */
function comparable(v: unknown): unknown {
  if (v && typeof v === 'object' && !Array.isArray(v) && '$kx_decimal' in v) return Number((v as { $kx_decimal: string }).$kx_decimal);
  if (typeof v === 'bigint') return Number(v);
  if (Array.isArray(v)) return v.map(comparable);
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).filter(([k]) => !VOLATILE.has(k)).map(([k, x]) => [k, comparable(x)]));
  return v;
}

const written_rows = (path: string) => (existsSync(path) ? readFileSync(path, 'utf8').trim().split('\n').filter(Boolean).map((l) => comparable(JSON.parse(l))) : []);
const sqlite = (db: string, sql: string) => execFileSync('sqlite3', [db, sql]).toString().trim();

beforeAll(async () => {
  work = class_work_folder('kestrel-previews-kinds-');
  server = await start_class_endpoint();
  studio = await start_studio();
  token = /kx=([A-Za-z0-9_-]+)/.exec(studio.url)![1];
});

afterAll(async () => {
  await stop_studio(studio);
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('the Preview of every kind', () => {
  it.each(KINDS.filter((k) => !NO_SAMPLE.includes(k) && !SHOWN_BY_INPUT.includes(k) && !WRITERS.includes(k) && k !== 'sink_kafka'))(
    '%s: each port shows the rows its run writes there', async (kind) => {
      const p = kind_project(kind);
      const preview = await preview_of(kind, p);
      expect(preview.error).toBeNull();
      expect(preview.unavailable).toBeNull();
      expect(await run_of(kind, p)).toBeNull();
      const shown = Object.fromEntries(preview.ports.filter((x) => p.outputs.has(x.port)).map((x) => [x.port, x.rows.map(comparable)]));
      const written = Object.fromEntries([...p.outputs].map(([port, path]) => [port, written_rows(path)]));
      expect(shown).toEqual(written);
      expect(Object.values(written).some((rows) => rows.length > 0)).toBe(true);
    }, 60_000);

  it.each(WRITERS)('%s: says what it would write and writes nothing', async (kind) => {
    const p = kind_project(kind);
    const requests = server!.received.length;
    const rowsBefore = sqlite(join(work, 'probe.sqlite'), 'SELECT count(*) FROM written');
    const preview = await preview_of(kind, p);
    expect(preview.error).toBeNull();
    expect(preview.writes?.total).toBeGreaterThan(0);
    expect(preview.writes?.targets.length).toBeGreaterThan(0);
    expect(preview.logs.filter((l) => l.level === 'error')).toEqual([]);
    expect(server!.received.length).toBe(requests);
    expect(sqlite(join(work, 'probe.sqlite'), 'SELECT count(*) FROM written')).toBe(rowsBefore);
    const target = { sink_file: join(work, 'out', 'written.csv'), shell_exec: join(work, 'out', 'touched') }[kind as 'sink_file'];
    if (target) expect(existsSync(target)).toBe(false);
    // Then the run writes there: the preview stood in front of the real target.
    if (kind === 'sink_file') {
      expect(await run_of(kind, p)).toBeNull();
      expect(readFileSync(target, 'utf8')).toBe(preview.writes!.rows[0].content);
    } else if (kind === 'shell_exec') {
      expect(await run_of(kind, p)).toBeNull();
      expect(existsSync(target)).toBe(true);
    } else if (kind === 'sink_db') {
      expect(await run_of(kind, p)).toBeNull();
      expect(Number(sqlite(join(work, 'probe.sqlite'), 'SELECT count(*) FROM written'))).toBe(Number(rowsBefore) + CLASS_ROWS.length);
    }
  }, 60_000);

  it.each(SHOWN_BY_INPUT)('%s: shows the rows that reach it', async (kind) => {
    const preview = await preview_of(kind, kind_project(kind));
    expect(preview.error).toBeNull();
    expect(preview.inputs).toBe(true);
    expect(preview.ports.map((x) => x.total)).toEqual([CLASS_ROWS.length]);
  }, 60_000);

  it.each(NO_SAMPLE)('%s: has no sample before a run', async (kind) => {
    const preview = await preview_of(kind, kind_project(kind));
    expect(preview.unavailable).toMatch(/only while the plan runs: there is no sample before a run\.$/);
    expect(preview.ports).toEqual([]);
  }, 60_000);
});
