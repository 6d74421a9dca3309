// Event polling: while a run is in progress, asks the back end's event bus every 200 ms for the
// records after the cursor and applies them in order to the store, the Log Viewer and the run
// monitor. Ticks are chained with setTimeout, so a tick never starts while the previous call is
// unanswered and each bus record is applied once.
import { invoke_command } from '../bridge';
import type { ProjectStoreApi } from '../project/store';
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
  start(): void;
  stop(): void;
  polling(): boolean;
  /** The id of the run whose events are applied; others are skipped. */
  setRunId(id: string | null): void;
  /** Ends the open node timings as interrupted, then the monitor's run. */
  interruptTimings(): void;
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
  const timings = new Map<string, NodeTiming>();
  const openConns = new Map<string, string[]>();

  const node = (id: string) => api.getState().nodes.find((n) => n.id === id);
  // A node as the log names it: its label as the card shows it, then its id ("Filter (node_3d9h1rj1)").
  const node_name = (id: string) => {
    const n = node(id);
    const label = String(n?.data.config?.displayName || '') || n?.data.label || '';
    return label && label !== id ? `${label} (${id})` : id;
  };
  const lane = (id: string) => api.getState().pool.lanes.find((l) => l.id === id);

  const end_timing = (nodeId: string, r: Parameters<RunMonitor['nodeEnd']>[1], elapsed?: number) => {
    const t = timings.get(nodeId);
    if (!t) return;
    monitor.nodeEnd(t, r);
    if (elapsed !== undefined) t.durationMs = elapsed;
    timings.delete(nodeId);
  };

  const apply_record = (rec: BusRecord) => {
    const type = rec.event?.type ?? '';
    const p: Payload = rec.event?.payload ?? {};
    if (typeof p.run_id === 'string' && runId && p.run_id !== runId) return;
    const s = api.getState();
    const nodeId = text(p.node_id);
    switch (type) {
      case 'RunStarted':
        timings.clear();
        monitor.runStart(text(p.run_id));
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
        const id = monitor.connectionOpen(resource, connection_kind(text(p.conn_type)), n?.data.label || nodeId, nodeId);
        openConns.set(nodeId, [...(openConns.get(nodeId) ?? []), id]);
        break;
      }
      case 'ConnectionClosed':
      case 'ConnectionError': {
        const q = openConns.get(nodeId);
        const id = q?.shift();
        if (id === undefined) break;
        if (type === 'ConnectionClosed') monitor.connectionClose(id, typeof p.elapsed_ms === 'number' ? p.elapsed_ms : undefined);
        else monitor.connectionError(id, text(p.error));
        break;
      }
      case 'LaneSessionStarted':
        s.addLog('info', `Session ${text(p.session)} — ${num(p.group_size)} events`, nodeId || undefined);
        break;
      case 'NodeStarted': {
        const n = node(nodeId);
        const l = lane(text(p.lane_id));
        s.setNodeStatus(nodeId, 'running', undefined);
        s.setNodeStats(nodeId, { status: 'running', rowsIn: 0, rowsOut: 0 });
        timings.set(nodeId, monitor.nodeStart(nodeId, text(p.label) || nodeId, n?.data.type || 'unknown', l?.label, l?.color));
        break;
      }
      case 'NodeProgress':
        s.setNodeStats(nodeId, {
          status: 'running', rowsIn: num(p.rows_in), rowsOut: num(p.rows_out), rowsRejected: num(p.rows_rejected), throughputRps: num(p.throughput_rps),
        });
        break;
      case 'NodeCompleted': {
        const st = (p.stats ?? {}) as Payload;
        const error = st.error ? text(st.error) : undefined;
        s.setNodeStatus(nodeId, 'done', undefined);
        const stats = { status: error ? 'error' : 'done', rowsIn: num(st.rows_in), rowsOut: num(st.rows_out), rowsRejected: num(st.rows_rejected), throughputRps: 0, elapsedMs: num(st.elapsed_ms) };
        s.setNodeStats(nodeId, stats);
        s.addLog('ok', `${node_name(nodeId)} — ${stats.rowsIn} in → ${stats.rowsOut} out, ${stats.elapsedMs}ms`, nodeId);
        end_timing(nodeId, { rowsIn: stats.rowsIn, rowsOut: stats.rowsOut, rowsRejected: stats.rowsRejected, error },
          typeof st.elapsed_ms === 'number' ? st.elapsed_ms : undefined);
        break;
      }
      case 'NodeFailed':
        s.setNodeStatus(nodeId, 'error', text(p.error));
        s.setNodeStats(nodeId, { status: 'error' });
        s.addLog('error', `${node_name(nodeId)}: ${text(p.error)}`, nodeId);
        end_timing(nodeId, { error: text(p.error) });
        break;
      case 'NodeInterrupted':
        s.setNodeStatus(nodeId, 'warning', text(p.reason));
        s.setNodeStats(nodeId, { status: 'warning' });
        s.addLog('warn', `${node_name(nodeId)}: interrupted — ${text(p.reason)}`, nodeId);
        end_timing(nodeId, { error: `interrupted: ${text(p.reason)}` });
        break;
      case 'NodeLog': {
        const rowNum = num(p.row_num);
        const message = rowNum > 0 ? `[${rowNum}] ${text(p.message)}` : text(p.message);
        // Older projects stored "both" for panel plus Log Viewer.
        const target = text(p.target) === 'both' ? 'both_window' : text(p.target);
        if (target !== 'window') s.addLog(text(p.level) || 'info', message, nodeId, text(p.lane_id) || undefined);
        if (target === 'window' || target === 'both_window') {
          viewer.getState().addRow({
            timestamp: Date.now(), nodeId, nodeLabel: text(p.node_label), rowNum, message: text(p.message), level: text(p.level),
          });
        }
        break;
      }
      case 'NodeOutputStats':
        s.setNodeStats(nodeId, { perOutput: (p.counts ?? {}) as Record<string, number> });
        break;
      case 'NodeRuleStats': {
        const rules = Array.isArray(p.rules) ? (p.rules as Payload[]) : [];
        s.setNodeStats(nodeId, { rules });
        for (const r of rules) {
          const v = num(r.violations);
          const action = text(r.action);
          const word = action === 'reject' ? 'rejected' : action === 'warn' ? 'flagged' : 'failed';
          const outcome = v === 0 ? 'always met' : `${v} ${v === 1 ? 'row' : 'rows'} ${word}`;
          const level = v === 0 ? 'info' : action === 'error' ? 'error' : 'warn';
          s.addLog(level, `rule "${text(r.rule)}" (${action}): ${outcome}`, nodeId, text(p.lane_id) || undefined);
        }
        break;
      }
      case 'RunCompleted':
      case 'RunFailed': {
        const ok = type === 'RunCompleted';
        const still = Object.entries(api.getState().nodeStats).filter(([, v]) => v.status === 'running').map(([k]) => k);
        for (const id of still) api.getState().setNodeStats(id, { status: ok ? 'done' : 'idle' });
        if (ok && still.length > 0) console.warn('[bus] run completed while nodes still showed running:', still);
        api.setState({ running: false, lastRun: { ok, at: Date.now() } });
        if (ok) s.addLog('ok', `✓ Run completed in ${num(p.elapsed_ms)}ms`);
        else s.addLog('error', `❌ Run failed: ${text(p.error)}`);
        monitor.runEnd();
        stop();
        break;
      }
      default:
        break;
    }
  };

  const apply = (answer: BusAnswer) => {
    if (typeof answer?.cursor === 'number') cursor = answer.cursor;
    for (const rec of answer?.events ?? []) apply_record(rec);
  };

  const tick = async () => {
    timer = null;
    inFlight = true;
    try {
      apply(await call(cursor));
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

  return {
    start() {
      if (active) return;
      active = true;
      // A tick still waiting for its answer schedules the next one itself.
      if (!inFlight) timer = setTimeout(tick, POLL_MS);
    },
    stop,
    polling: () => active,
    setRunId(id) { runId = id; },
    interruptTimings() {
      for (const t of timings.values()) monitor.nodeEnd(t, { interrupted: true });
      timings.clear();
      monitor.runEnd();
    },
    apply,
  };
}
