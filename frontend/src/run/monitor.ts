// The run monitor: one record per local run with node timings, a connection log, memory series
// for the charts and a growth check of watched in-memory objects. Lives as long as the page.

export interface ProcessMemory {
  pid: number; name: string; role: string; rss: number; pss: number; private: number; shared: number;
}

export interface MemorySnapshot {
  heapUsed: number;
  rss?: number;
  rssWebkit?: number;
  totalRss?: number;
  totalPss?: number;
  totalPrivate?: number;
  totalShared?: number;
  processes?: ProcessMemory[];
  timestamp: number;
}

export interface ChartPoint {
  t: number; heapUsed: number; totalRss: number; rssWebkit: number; totalPss: number; totalPrivate: number; totalShared: number;
}

export interface MemorySeries {
  runId: string; startAt: number; endAt?: number; points: ChartPoint[]; last?: MemorySnapshot; count: number; peak: number; sum: number;
}

export interface NodeTiming {
  nodeId: string; nodeLabel: string; nodeType: string; laneLabel?: string; laneColor?: string;
  startAt: number; endAt?: number; durationMs?: number; rowsIn: number; rowsOut: number; rowsRejected: number;
  error?: string; interrupted?: boolean;
}

export type ConnectionType = 'db' | 'ftp' | 'http' | 'kafka' | 'mqtt' | 'other';

export interface ConnectionRecord {
  id: string; nodeId: string; resource: string; type: ConnectionType; action: 'open' | 'close' | 'error';
  timestamp: number; durationMs?: number; detail?: string;
}

export interface LoiteringObject {
  id: string; label: string; type: string; sizeAtStart: number; sizeCurrent: number; growthRate: number; firstSeenAt: number; lastSeenAt: number;
}

export interface MonitorRun {
  runId: string; startAt: number; endAt?: number; totalDurationMs?: number; peakHeapMb: number; avgHeapMb: number;
  totalRowsIn: number; totalRowsOut: number; totalRejected: number;
  nodeTimings: NodeTiming[]; connections: ConnectionRecord[]; loitering: LoiteringObject[]; memory: MemorySeries;
}

export interface MonitorEvent { type: string; payload: unknown; runId: string }
export interface MonitorReporter { onEvent(e: MonitorEvent): void; onRunEnd(run: MonitorRun): void }

interface WatchedObject { id: string; label: string; type: string; size: () => number; firstSeen: number; lastSize: number; lastSeen: number }

export const MAX_POINTS = 600;
export const MAX_SESSION_RUNS = 30;
const MIB = 1_048_576;

const monitor_id = () => Date.now().toString(36) + '_' + Math.random().toString(36).slice(2, 7).padEnd(5, '0');

/** Converts the back end's memory report (also a MemorySample's `detail`). */
export function snapshot_from_report(r: Record<string, unknown>): MemorySnapshot {
  const n = (k: string) => (typeof r[k] === 'number' ? (r[k] as number) : 0);
  return {
    heapUsed: n('main_rss'), rss: n('main_rss'), rssWebkit: n('webkit_rss'), totalRss: n('total_rss'), totalPss: n('total_pss'),
    totalPrivate: n('total_private'), totalShared: n('total_shared'),
    processes: Array.isArray(r.processes) ? (r.processes as ProcessMemory[]).map((p) => ({ ...p })) : [],
    timestamp: n('timestamp'),
  };
}

function point_of(s: MemorySnapshot): ChartPoint {
  return {
    t: s.timestamp, heapUsed: s.heapUsed, totalRss: s.totalRss ?? s.heapUsed, rssWebkit: s.rssWebkit ?? 0,
    totalPss: s.totalPss ?? 0, totalPrivate: s.totalPrivate ?? 0, totalShared: s.totalShared ?? 0,
  };
}

const FIGURES = ['heapUsed', 'totalRss', 'rssWebkit', 'totalPss', 'totalPrivate', 'totalShared'] as const;

/** Appends a reading; above 600 points the series is halved by merging consecutive pairs. */
export function append_point(series: MemorySeries, s: MemorySnapshot): void {
  series.count += 1;
  series.peak = Math.max(series.peak, s.heapUsed);
  series.sum += s.heapUsed;
  series.last = s;
  series.points.push(point_of(s));
  if (series.points.length <= MAX_POINTS) return;
  const merged: ChartPoint[] = [];
  for (let i = 0; i + 1 < series.points.length; i += 2) {
    const a = series.points[i];
    const b = series.points[i + 1];
    const m = { ...a };
    for (const f of FIGURES) m[f] = Math.max(a[f], b[f]);
    merged.push(m);
  }
  if (series.points.length % 2 === 1) merged.push(series.points[series.points.length - 1]);
  series.points = merged;
}

export function series_until(s: MemorySeries): number {
  const lastT = s.points.length > 0 ? s.points[s.points.length - 1].t : s.startAt;
  return Math.max(s.endAt ?? 0, lastT);
}

export class RunMonitor {
  private reporters: MonitorReporter[] = [];
  private active: MonitorRun | null = null;
  private lastRun: MonitorRun | null = null;
  private session: MemorySeries[] = [];
  private lastSnapshot: MemorySnapshot | null = null;
  private watched = new Map<string, WatchedObject>();
  private open = new Map<string, ConnectionRecord>();
  private on = false;
  now: () => number = () => Date.now();

  enable() { this.on = true; }
  disable() { this.on = false; }
  enabled() { return this.on; }
  addReporter(r: MonitorReporter) { this.reporters.push(r); }
  removeReporter(r: MonitorReporter) { this.reporters = this.reporters.filter((x) => x !== r); }

  private emit(type: string, payload: unknown) {
    const e: MonitorEvent = { type, payload, runId: this.active?.runId ?? (type === 'memory' ? 'idle' : '') };
    for (const r of this.reporters) {
      try { r.onEvent(e); } catch { /* a reporter's failure does not stop the others */ }
    }
  }

  // `at`, where given, is when the engine reported the step (ms since the epoch); else now.
  runStart(runId?: string, at?: number): string {
    if (!this.on) return '';
    const start = at ?? this.now();
    const id = runId || monitor_id();
    const memory: MemorySeries = { runId: id, startAt: start, points: [], count: 0, peak: 0, sum: 0 };
    this.active = {
      runId: id, startAt: start, peakHeapMb: 0, avgHeapMb: 0, totalRowsIn: 0, totalRowsOut: 0, totalRejected: 0,
      nodeTimings: [], connections: [], loitering: [], memory,
    };
    this.session.push(memory);
    if (this.session.length > MAX_SESSION_RUNS) this.session.shift();
    this.emit('run_start', this.active);
    return id;
  }

  runEnd(at?: number): MonitorRun | undefined {
    if (!this.on || !this.active) return undefined;
    const run = this.active;
    run.endAt = at ?? this.now();
    run.totalDurationMs = run.endAt - run.startAt;
    run.loitering = this.loiteringSnapshot();
    run.memory.endAt = run.endAt;
    run.peakHeapMb = run.memory.count ? run.memory.peak / MIB : 0;
    run.avgHeapMb = run.memory.count ? run.memory.sum / run.memory.count / MIB : 0;
    run.totalRowsIn = run.nodeTimings.reduce((a, t) => a + t.rowsIn, 0);
    run.totalRowsOut = run.nodeTimings.reduce((a, t) => a + t.rowsOut, 0);
    run.totalRejected = run.nodeTimings.reduce((a, t) => a + t.rowsRejected, 0);
    this.emit('run_end', run);
    for (const r of this.reporters) {
      try { r.onRunEnd(run); } catch { /* ignored */ }
    }
    this.lastRun = run;
    this.active = null;
    return run;
  }

  /** Drops the last finished run (its summary, timings and connections), as another project opens;
   *  a run in progress and the session's memory series stay. */
  forgetLastRun(): void {
    if (this.active || !this.lastRun) return;
    this.lastRun = null;
    this.emit('run_forgotten', null);
  }

  nodeStart(nodeId: string, label: string, nodeType = 'unknown', laneLabel?: string, laneColor?: string, at?: number): NodeTiming {
    const t: NodeTiming = { nodeId, nodeLabel: label, nodeType: nodeType || 'unknown', laneLabel, laneColor, startAt: at ?? this.now(), rowsIn: 0, rowsOut: 0, rowsRejected: 0 };
    if (this.on) {
      this.active?.nodeTimings.push(t);
      this.emit('node_start', t);
    }
    return t;
  }

  nodeEnd(t: NodeTiming, r: { rowsIn?: number; rowsOut?: number; rowsRejected?: number; error?: string; interrupted?: boolean } = {}, at?: number): void {
    if (!this.on) return;
    t.endAt = at ?? this.now();
    t.durationMs = t.endAt - t.startAt;
    if (r.rowsIn !== undefined) t.rowsIn = r.rowsIn;
    if (r.rowsOut !== undefined) t.rowsOut = r.rowsOut;
    if (r.rowsRejected !== undefined) t.rowsRejected = r.rowsRejected;
    if (r.error !== undefined) t.error = r.error;
    if (r.interrupted !== undefined) t.interrupted = r.interrupted;
    this.emit('node_end', t);
  }

  connectionOpen(resource: string, type: ConnectionType, detail: string, nodeId: string, at?: number): string {
    if (!this.on) return '';
    const rec: ConnectionRecord = { id: monitor_id(), nodeId, resource, type, action: 'open', timestamp: at ?? this.now(), detail };
    this.open.set(rec.id, rec);
    this.active?.connections.push(rec);
    this.emit('connection', rec);
    return rec.id;
  }

  connectionClose(id: string, durationMs?: number, at?: number): void {
    const o = this.open.get(id);
    if (!o) return;
    const now = at ?? this.now();
    const rec: ConnectionRecord = { ...o, action: 'close', timestamp: now, durationMs: durationMs ?? now - o.timestamp };
    this.open.delete(id);
    this.active?.connections.push(rec);
    this.emit('connection', rec);
  }

  connectionError(id: string, error: string, at?: number): void {
    const now = at ?? this.now();
    const o = this.open.get(id) ?? { id, nodeId: '', resource: '?', type: 'other' as const, action: 'open' as const, timestamp: now };
    const rec: ConnectionRecord = { ...o, action: 'error', timestamp: now, durationMs: now - o.timestamp, detail: error };
    this.open.delete(id);
    this.active?.connections.push(rec);
    this.emit('connection', rec);
  }

  memorySample(s: MemorySnapshot): void {
    if (!s.heapUsed && !s.rss && !s.totalRss) return;
    this.lastSnapshot = s;
    if (this.active) append_point(this.active.memory, s);
    this.emit('memory', s);
  }

  watchObject(id: string, label: string, type: string, size: () => number): void {
    if (this.watched.has(id)) return;
    const now = this.now();
    this.watched.set(id, { id, label, type, size, firstSeen: now, lastSize: size(), lastSeen: now });
  }

  /** Growth of each watched object since the previous snapshot; moves the baselines. */
  loiteringSnapshot(): LoiteringObject[] {
    const now = this.now();
    const out: LoiteringObject[] = [];
    for (const w of this.watched.values()) {
      const size = w.size();
      // Growth since the previous snapshot, over the time since that snapshot.
      const elapsed = Math.max(1, (now - w.lastSeen) / 1000);
      const rate = (size - w.lastSize) / elapsed;
      if (size > w.lastSize || rate > 0) {
        out.push({
          id: w.id, label: w.label, type: w.type, sizeAtStart: w.lastSize, sizeCurrent: size,
          growthRate: Math.round(rate * 100) / 100, firstSeenAt: w.firstSeen, lastSeenAt: now,
        });
      }
      w.lastSize = size;
      w.lastSeen = now;
    }
    return out;
  }

  viewState() {
    const run = this.active ?? this.lastRun;
    return {
      memoryRuns: this.session.slice(),
      lastMemory: this.lastSnapshot,
      nodeTimings: run ? run.nodeTimings.slice() : [],
      connections: run ? run.connections.slice() : [],
      loitering: this.loiteringSnapshot(),
      lastSummary: this.lastRun,
      isRunning: this.active !== null,
    };
  }

  memoryView() { return { runs: this.session, last: this.lastSnapshot }; }
}

/** The front end's one run monitor. */
export const run_monitor = new RunMonitor();
