// Event polling: while a run is in progress, asks the back end's event bus every 200 ms for the
// records after the cursor and applies them in order to the store, the Log Viewer and the run
// monitor. Ticks are chained with setTimeout, so a tick never starts while the previous call is
// unanswered and each bus record is applied once. The records of one answer change the store
// together, in one update at the end, so a run of thousands of events costs the page a few
// renders instead of one per event; the monitor is stamped with the records' bus times, so its
// figures are the engine's however late the page applies them.
import { invoke_command } from '../bridge';
import type { NodeStats } from '../model/model';
import type { LogLine, ProjectStoreApi, ProjectState, RunChanges } from '../project/store';
import { log_viewer_store } from './log_viewer_store';
import { run_monitor, snapshot_from_report, type ConnectionType, type NodeTiming, type RunMonitor } from './monitor';

export const POLL_MS = 200;

type Payload = Record<string, unknown>;
interface BusRecord { seq?: number; timestamp?: unknown; event?: { type?: string; payload?: Payload } }
interface BusAnswer { events?: BusRecord[]; cursor?: number; bus_len?: number }

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));

export function connection_kind(connType: string): ConnectionType {
  for (const k of ['db', 'ftp', 'http', 'kafka', 'mqtt'] as const) if (connType.startsWith(k)) return k;
  return 'other';
}

export interface EventPoller {
  /** Polls for a run about to start; its end (`lastRun`) will say it began now. */
  start(): void;
  stop(): void;
  polling(): boolean;
  /** The id of the run whose events are applied; others are skipped. */
  setRunId(id: string | null): void;
  /** Ends the open node timings as interrupted, then the monitor's run. */
  interruptTimings(): void;
  /** After Stop: reads on until the run's last event and applies that one alone (how its lanes
   *  ended), then stops; the stop itself settled every other state of the run. */
  finishStopped(): void;
  /** Applies one answer; exposed for tests. */
  apply(answer: BusAnswer): void;
}

export function create_event_poller(
  api: ProjectStoreApi,
  call: (cursor: number) => Promise<BusAnswer> = (cursor) => invoke_command<BusAnswer>('engine_poll_events', { cursor }),
  monitor: RunMonitor = run_monitor,
  viewer = log_viewer_store,
): EventPoller {
  let cursor = 0;
  let runId: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let active = false;
  let inFlight = false;
  let stopped = false; // finishing a stopped run: only its last event is applied
  let startedAt = 0;
  const timings = new Map<string, NodeTiming>();
  const openConns = new Map<string, string[]>();

  const end_timing = (nodeId: string, r: Parameters<RunMonitor['nodeEnd']>[1], at: number | undefined, elapsed?: number) => {
    const t = timings.get(nodeId);
    if (!t) return;
    monitor.nodeEnd(t, r, at);
    if (elapsed !== undefined) t.durationMs = elapsed;
    timings.delete(nodeId);
  };

  const apply_record = (rec: BusRecord, b: Batch) => {
    const type = rec.event?.type ?? '';
    const p: Payload = rec.event?.payload ?? {};
    if (typeof p.run_id === 'string' && runId && p.run_id !== runId) return;
    const s = b.state;
    const at = typeof rec.timestamp === 'number' && Number.isFinite(rec.timestamp) ? rec.timestamp : undefined;
    const nodeId = text(p.node_id);
    const node = b.node;
    const node_name = b.node_name;
    switch (type) {
      case 'RunStarted':
        timings.clear();
        monitor.runStart(text(p.run_id), at);
        break;
      case 'MemorySample': {
        const detail = p.detail as Record<string, unknown> | undefined;
        if (detail && typeof detail === 'object') monitor.memorySample(snapshot_from_report(detail));
        else monitor.memorySample({ heapUsed: num(p.rss), heapTotal: 0, totalRss: num(p.rss), timestamp: num(p.timestamp) } as never);
        break;
      }
      case 'ConnectionOpened': {
        const rid = text(p.resource_id);
        const n = node(nodeId);
        const res = s.pool.lanes.flatMap((l) => l.resources).find((r) => r.id === rid);
        const resource = res?.label || rid || n?.data.label || nodeId;
        const id = monitor.connectionOpen(resource, connection_kind(text(p.conn_type)), n?.data.label || nodeId, nodeId, at);
        openConns.set(nodeId, [...(openConns.get(nodeId) ?? []), id]);
        break;
      }
      case 'ConnectionClosed':
      case 'ConnectionError': {
        const q = openConns.get(nodeId);
        const id = q?.shift();
        if (id === undefined) break;
        if (type === 'ConnectionClosed') monitor.connectionClose(id, typeof p.elapsed_ms === 'number' ? p.elapsed_ms : undefined, at);
        else monitor.connectionError(id, text(p.error), at);
        break;
      }
      case 'LaneSessionStarted':
        b.log('info', `Session ${text(p.session)} — ${num(p.group_size)} events`, nodeId || undefined);
        break;
      case 'NodeStarted': {
        const n = node(nodeId);
        const l = s.pool.lanes.find((x) => x.id === text(p.lane_id));
        b.status(nodeId, 'running', undefined);
        b.stats(nodeId, { status: 'running', rowsIn: 0, rowsOut: 0 });
        timings.set(nodeId, monitor.nodeStart(nodeId, text(p.label) || nodeId, n?.data.type || 'unknown', l?.label, l?.color, at));
        break;
      }
      case 'NodeProgress':
        b.stats(nodeId, {
          status: 'running', rowsIn: num(p.rows_in), rowsOut: num(p.rows_out), rowsRejected: num(p.rows_rejected), throughputRps: num(p.throughput_rps),
        });
        break;
      case 'NodeCompleted': {
        const st = (p.stats ?? {}) as Payload;
        const error = st.error ? text(st.error) : undefined;
        b.status(nodeId, 'done', undefined);
        const stats = { status: error ? 'error' : 'done', rowsIn: num(st.rows_in), rowsOut: num(st.rows_out), rowsRejected: num(st.rows_rejected), throughputRps: 0, elapsedMs: num(st.elapsed_ms) };
        b.stats(nodeId, stats);
        b.log('ok', `${node_name(nodeId)} — ${stats.rowsIn} in → ${stats.rowsOut} out, ${stats.elapsedMs}ms`, nodeId);
        end_timing(nodeId, { rowsIn: stats.rowsIn, rowsOut: stats.rowsOut, rowsRejected: stats.rowsRejected, error }, at,
          typeof st.elapsed_ms === 'number' ? st.elapsed_ms : undefined);
        break;
      }
      case 'NodeFailed':
        b.status(nodeId, 'error', text(p.error));
        b.stats(nodeId, { status: 'error' });
        b.log('error', `${node_name(nodeId)}: ${text(p.error)}`, nodeId);
        end_timing(nodeId, { error: text(p.error) }, at);
        break;
      case 'NodeInterrupted':
        b.status(nodeId, 'warning', text(p.reason));
        b.stats(nodeId, { status: 'warning' });
        b.log('warn', `${node_name(nodeId)}: interrupted — ${text(p.reason)}`, nodeId);
        end_timing(nodeId, { error: `interrupted: ${text(p.reason)}` }, at);
        break;
      case 'NodeLog': {
        const rowNum = num(p.row_num);
        const message = rowNum > 0 ? `[${rowNum}] ${text(p.message)}` : text(p.message);
        // Older projects stored "both" for panel plus Log Viewer.
        const target = text(p.target) === 'both' ? 'both_window' : text(p.target);
        // Named by its node: members of one transaction each log the same outcome.
        if (target !== 'window') b.log(text(p.level) || 'info', message, nodeId, text(p.lane_id) || undefined, node_name(nodeId));
        if (target === 'window' || target === 'both_window') {
          viewer.getState().addRow({
            timestamp: Date.now(), nodeId, nodeLabel: text(p.node_label), rowNum, message: text(p.message), level: text(p.level),
          });
        }
        break;
      }
      case 'NodeOutputStats':
        b.stats(nodeId, { perOutput: (p.counts ?? {}) as Record<string, number> });
        break;
      case 'NodeRuleStats': {
        const rules = Array.isArray(p.rules) ? (p.rules as Payload[]) : [];
        b.stats(nodeId, { rules });
        for (const r of rules) {
          const v = num(r.violations);
          const action = text(r.action);
          const word = action === 'reject' ? 'rejected' : action === 'warn' ? 'flagged' : 'failed';
          const outcome = v === 0 ? 'always met' : `${v} ${v === 1 ? 'row' : 'rows'} ${word}`;
          const level = v === 0 ? 'info' : action === 'error' ? 'error' : 'warn';
          b.log(level, `rule "${text(r.rule)}" (${action}): ${outcome}`, nodeId, text(p.lane_id) || undefined);
        }
        break;
      }
      case 'RunCompleted':
      case 'RunFailed': {
        const ok = type === 'RunCompleted';
        const still = Object.entries(b.current_stats()).filter(([, v]) => v.status === 'running').map(([k]) => k);
        for (const id of still) b.stats(id, { status: ok ? 'done' : 'idle' });
        if (ok && still.length > 0) console.warn('[bus] run completed while nodes still showed running:', still);
        b.changes.running = false;
        b.changes.lastRun = { ok, at: Date.now(), startedAt };
        if (ok) b.log('ok', `Run completed in ${num(p.elapsed_ms)}ms`);
        else b.log('error', `Run failed: ${text(p.error)}`);
        monitor.runEnd(at);
        stop();
        break;
      }
      default:
        break;
    }
  };

  const apply = (answer: BusAnswer) => {
    if (typeof answer?.cursor === 'number') cursor = answer.cursor;
    const events = answer?.events ?? [];
    if (events.length === 0) return;
    const b = new_batch(api.getState());
    // Records applied before a failing one still reach the store.
    try {
      for (const rec of events) apply_record(rec, b);
    } finally {
      api.getState().applyRunChanges(b.changes);
    }
  };

  const tick = async () => {
    timer = null;
    inFlight = true;
    try {
      const answer = await call(cursor);
      // An answer that arrives after Stop only moves the cursor: the stop settled the run's states.
      if (active && stopped) apply({ ...answer, events: (answer?.events ?? []).filter(is_run_end) });
      else if (active) apply(answer);
      else if (typeof answer?.cursor === 'number') cursor = answer.cursor;
    } catch (e) {
      console.error('[bus] polling error:', e);
    }
    inFlight = false;
    if (active && !timer) timer = setTimeout(tick, POLL_MS);
  };

  function stop() {
    active = false;
    if (timer) clearTimeout(timer);
    timer = null;
  }

  const is_run_end = (rec: BusRecord) => {
    const type = rec.event?.type;
    const id = rec.event?.payload?.run_id;
    return (type === 'RunCompleted' || type === 'RunFailed') && (!runId || id === undefined || id === runId);
  };

  return {
    start() {
      startedAt = Date.now();
      stopped = false;
      if (active) return;
      active = true;
      // A tick still waiting for its answer schedules the next one itself.
      if (!inFlight) timer = setTimeout(tick, POLL_MS);
    },
    stop,
    polling: () => active,
    setRunId(id) { runId = id; },
    finishStopped() {
      if (active) stopped = true;
    },
    interruptTimings() {
      for (const t of timings.values()) monitor.nodeEnd(t, { interrupted: true });
      timings.clear();
      monitor.runEnd();
    },
    apply,
  };
}

/** The store's changes of one answer, gathered while its records are applied in order; lookups of
 * nodes and lanes read the state as it was when the answer arrived. */
interface Batch {
  state: ProjectState;
  changes: RunChanges & { logs: LogLine[] };
  node(id: string): ProjectState['nodes'][number] | undefined;
  /** A node as the log names it: its label as the card shows it, then its id ("Filter (node_3d9h1rj1)"). */
  node_name(id: string): string;
  status(id: string, status: string, message?: string): void;
  /** Merges into the node's statistics record, as the store's setNodeStats does. */
  stats(id: string, partial: Partial<NodeStats>): void;
  current_stats(): Record<string, NodeStats>;
  log(level: string, message: string, nodeId?: string, laneId?: string, source?: string): void;
}

export function new_batch(state: ProjectState): Batch {
  let byId: Map<string, ProjectState['nodes'][number]> | null = null;
  const statuses = new Map<string, { status: string; message?: string }>();
  let stats: Record<string, NodeStats> | null = null;
  const changes: Batch['changes'] = { logs: [] };
  const node = (id: string) => (byId ??= new Map(state.nodes.map((n) => [n.id, n]))).get(id);
  return {
    state, changes, node,
    node_name(id) {
      const n = node(id);
      const label = String(n?.data.config?.displayName || '') || n?.data.label || '';
      return label && label !== id ? `${label} (${id})` : id;
    },
    status(id, status, message) {
      if (!node(id)) return;
      statuses.set(id, { status, message });
      changes.statuses = statuses;
    },
    stats(id, partial) {
      stats ??= { ...state.nodeStats };
      stats[id] = { ...(stats[id] ?? { status: 'idle', rowsIn: 0, rowsOut: 0 }), ...partial };
      changes.nodeStats = stats;
    },
    current_stats: () => stats ?? state.nodeStats,
    log(level, message, nodeId, laneId, source) {
      const line: LogLine = { level, message };
      if (nodeId !== undefined) line.nodeId = nodeId;
      if (laneId !== undefined) line.laneId = laneId;
      if (source !== undefined) line.source = source;
      changes.logs.push(line);
    },
  };
}
