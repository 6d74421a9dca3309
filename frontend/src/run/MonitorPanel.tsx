// The Monitor panel: the run in progress or the last run, memory charts (own SVG), node timings,
// a timeline, resource connections and loitering objects, as recorded by the run monitor.
import { useEffect, useState } from 'react';
import { invoke_command } from '../bridge';
import { run_monitor, snapshot_from_report, series_until, type ChartPoint, type ConnectionRecord, type LoiteringObject, type MemorySeries, type MonitorRun, type NodeTiming } from './monitor';
import { band_widths, change_figure, fold_connections, split_at_gaps, tick_budget, ticks, type Connection } from './monitor_chart';
import { useStore } from 'zustand';
import { project_store } from '../project/store';

const MIB = 1_048_576;
const mb = (b: number) => Math.round(b / MIB);
const fmt = (n: number) => n.toLocaleString();

export function format_duration_short(ms?: number): string {
  if (ms === undefined || ms === null) return '—';
  return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(2)} s`;
}

export function format_elapsed(ms: number): string {
  if (ms === 0) return '0';
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60_000) { const s = ms / 1000; return Number.isInteger(s) ? `${s} s` : `${s.toFixed(1)} s`; }
  if (ms < 3_600_000) { const m = Math.floor(ms / 60_000); const s = Math.round((ms % 60_000) / 1000); return s ? `${m} min ${s} s` : `${m} min`; }
  const h = Math.floor(ms / 3_600_000); const m = Math.round((ms % 3_600_000) / 60_000);
  return m ? `${h} h ${m}` : `${h} h`;
}

const CHART_W = 360;
const CHART_H = 80;

/** One memory chart of the shown runs: "This run" draws the last one on its own time axis, "Session" lays them side by side. */
function Chart({ runs, session, label, heading, pick, green = false }: {
  runs: MemorySeries[]; session: boolean; label: string; heading: string; pick: (p: ChartPoint) => number; green?: boolean;
}) {
  const all = runs.flatMap((r) => r.points);
  if (all.length < 2) return <div className="chart"><div className="chart__heading">{heading}</div><div className="muted">Waiting…</div></div>;
  const max = Math.max(1, ...all.map(pick));
  const durations = runs.map((r) => Math.max(1, series_until(r) - r.startAt));
  const widths = session ? band_widths(durations, CHART_W) : [CHART_W];
  const x0s = widths.map((_, i) => widths.slice(0, i).reduce((a, w) => a + w + 10, 0));
  const y = (v: number) => CHART_H - (v / max) * CHART_H;
  const paths = runs.flatMap((r, k) => split_at_gaps(r.points).map((seg) =>
    seg.map((p, i) => `${i ? 'L' : 'M'}${x0s[k] + ((p.t - r.startAt) / durations[k]) * widths[k]},${y(pick(p))}`).join(' ')));
  const change = change_figure(runs.map((r) => r.points), pick, session);
  const lastRun = runs[runs.length - 1].points;
  const warn = change > MIB;
  const axis = session ? [] : ticks(durations[0], tick_budget(CHART_W));
  return (
    <div className="chart" data-testid="memory-chart">
      <div className="chart__heading">{heading}</div>
      <div>{label} <b style={warn ? { color: green ? '#f59e0b' : '#ef4444' } : undefined}>{mb(pick(lastRun[lastRun.length - 1]))} MB</b>{' '}
        {Math.abs(change) >= MIB && <span title={session ? 'Start of the last run compared with the start of the first one' : 'Now compared with the start of the run'}>{change > 0 ? '↑' : '↓'}{mb(Math.abs(change))}</span>}{' '}
        <span className="muted">peak {mb(max)} MB</span></div>
      <svg width={CHART_W} height={CHART_H + 14} role="img" aria-label={label}>
        {session && widths.map((w, k) => (
          <g key={k}>
            {k % 2 === 0 && <rect x={x0s[k]} y={0} width={w} height={CHART_H} fill="#eef2f8"><title>{`Run #${k + 1} · ${new Date(runs[k].startAt).toLocaleTimeString()} · ${format_elapsed(durations[k])}`}</title></rect>}
            {k > 0 && <text x={x0s[k] - 8} y={CHART_H / 2} fontSize={10} fill="#8a92a3">≈</text>}
            {(w >= 20 || k === widths.length - 1) && <text x={x0s[k] + 2} y={CHART_H + 12} fontSize={9} fill="#8a92a3">#{k + 1}</text>}
          </g>
        ))}
        {axis.map((tk) => {
          const x = (tk / durations[0]) * CHART_W;
          return <g key={tk}><line x1={x} x2={x} y1={0} y2={CHART_H} stroke="#e3e7ee" /><text x={Math.min(x + 2, CHART_W - 30)} y={CHART_H + 12} fontSize={9} fill="#8a92a3">{format_elapsed(tk)}</text></g>;
        })}
        {paths.map((d, i) => <path key={i} d={d} fill="none" stroke={green ? '#22c55e' : '#4a9eff'} strokeWidth={1.5} />)}
      </svg>
    </div>
  );
}

const ROLE_NAMES: Record<string, string> = {
  Main: 'Kestrel Studio (main process)', WebKitWeb: 'Web view — Render', WebKitNetwork: 'Web view — Network', WebKitGpu: 'Web view — GPU', WebViewBrowser: 'Web view — Browser',
};
const ROLE_COLORS: Record<string, string> = { Main: '#4a9eff', WebKitWeb: '#a78bfa', WebKitNetwork: '#22d3ee', WebKitGpu: '#f472b6', WebViewBrowser: '#84cc16' };

function MemoryTab({ last }: { last: MonitorRun | null }) {
  const [session, setSession] = useState(false);
  const mem = run_monitor.memoryView();
  const withPoints = mem.runs.filter((s) => s.points.length > 0);
  const runs = session ? withPoints : withPoints.slice(-1);
  const pts = runs.flatMap((r) => r.points);
  const snap = mem.last ?? runs[runs.length - 1]?.last;
  const pss = pts.some((p) => p.totalPss > 0);
  const priv = pts.some((p) => p.totalPrivate > 0);
  const webview = pts.some((p) => p.rssWebkit > 0);
  const procs = (snap?.processes ?? []).slice().sort((a, b) => b.rss - a.rss);
  const chart = (label: string, heading: string, pick: (p: ChartPoint) => number, green = false) =>
    <Chart key={label} runs={runs} session={session} label={label} heading={heading} pick={pick} green={green} />;
  return (
    <div className="card-box">
      <h4>Memory</h4>
      <div className="monitor__views">
        <button type="button" className={!session ? 'is-active' : ''} title="The run in progress, or the last one, from its start" onClick={() => setSession(false)}>This run</button>
        <button type="button" className={session ? 'is-active' : ''} title="The runs of this session one after another, pauses between them compressed" onClick={() => setSession(true)}>Session</button>
      </div>
      {runs.length === 0 ? <p className="muted">Memory is sampled while a flow runs.{mem.last ? ` Now: ${mb(mem.last.totalRss ?? mem.last.heapUsed)} MB (whole app).` : ''}</p> : <>
        {priv && chart('Private', `${pss ? 'Private memory (Private)' : 'Private memory (commit)'} — the best metric for leaks`, (p) => p.totalPrivate, true)}
        {pss && chart('Total PSS', 'Total PSS (proportional set size)', (p) => p.totalPss)}
        {pss && chart('Shared', 'Shared memory (Shared) — libraries, mmap', (p) => p.totalShared)}
        {chart('Total RSS', `Total app RSS ${pss ? '(may overestimate — see PSS above)' : (snap?.processes?.length ?? 0) > 1 ? '(may overestimate — shared pages count in every process)' : ''}`, (p) => p.totalRss)}
        {chart('RSS main', 'Kestrel Studio back-end process', (p) => p.heapUsed)}
        {webview && chart('RSS web view', 'Web view processes (renderer, GPU, network)', (p) => p.rssWebkit)}
      </>}
      {procs.length > 0 && <>
        <h4>Process detail ({procs.length})</h4>
        {procs.map((pr) => (
          <div key={pr.pid} className="monitor__proc" data-testid="monitor-proc">
            <span className="monitor__dot" style={{ background: ROLE_COLORS[pr.role] ?? '#9aa0a6' }} />{' '}
            {ROLE_NAMES[pr.role] ?? (pr.name || pr.role)} <span className="muted">· pid {pr.pid}</span> {mb(pr.rss)} MB{pr.private > 0 ? ` (${mb(pr.private)} priv)` : ''}
          </div>
        ))}
      </>}
      {last && <>
        <h4>Last run</h4>
        <div className="figures">
          <div>Duration<b>{format_duration_short(last.totalDurationMs)}</b></div>
          <div>Peak heap<b>{Math.round(last.peakHeapMb)} MB</b></div>
          <div>Avg heap<b>{Math.round(last.avgHeapMb)} MB</b></div>
          <div>Rows in<b>{fmt(last.totalRowsIn)}</b></div>
          <div>Rows out<b>{fmt(last.totalRowsOut)}</b></div>
          <div>Dropped<b className={last.totalRejected > 0 ? 'is-error' : ''}>{fmt(last.totalRejected)}</b></div>
        </div>
      </>}
    </div>
  );
}

const TL_LEFT = 110;
const TL_W = 250;
const TL_MEM_H = 40;

function Timeline({ finished, t0, span, points }: { finished: NodeTiming[]; t0: number; span: number; points: ChartPoint[] }) {
  const bars = finished.slice().sort((a, b) => a.startAt - b.startAt);
  const top = points.length > 0 ? TL_MEM_H + 14 : 4;
  const maxMem = Math.max(1, ...points.map((p) => p.totalRss));
  const x = (t: number) => TL_LEFT + ((t - t0) / span) * TL_W;
  const memPath = points.map((p, i) => `${i ? 'L' : 'M'}${x(p.t)},${TL_MEM_H - (p.totalRss / maxMem) * TL_MEM_H}`).join(' ');
  const height = top + bars.length * 18 + 16;
  return (
    <svg width={TL_LEFT + TL_W + 50} height={height} role="img" aria-label="Timeline — nodes × memory" data-testid="monitor-timeline">
      {ticks(span, tick_budget(TL_W)).map((tk) => (
        <g key={tk}><line x1={x(t0 + tk)} x2={x(t0 + tk)} y1={0} y2={height - 14} stroke="#e3e7ee" />
          <text x={x(t0 + tk) + 2} y={height - 3} fontSize={9} fill="#8a92a3">{format_elapsed(tk)}</text></g>
      ))}
      {points.length > 0 && <>
        <path d={memPath} fill="none" stroke="#a78bfa" strokeWidth={1.5} />
        <text x={0} y={12} fontSize={10} fill="#8a92a3">memory — peak {mb(maxMem)}MB</text>
      </>}
      {bars.map((tm, i) => {
        const bx = x(tm.startAt);
        const w = Math.max(2, ((tm.endAt! - tm.startAt) / span) * TL_W);
        const text = format_duration_short(tm.durationMs);
        const inside = bx + w + 46 > TL_LEFT + TL_W + 50;
        return (
          <g key={tm.nodeId}>
            <text x={0} y={top + i * 18 + 11} fontSize={11} fill="currentColor">{tm.nodeLabel.slice(0, 15)}</text>
            <rect x={bx} y={top + i * 18 + 1} width={w} height={12} fill={tm.error ? '#ef4444' : tm.rowsRejected > 0 ? '#f59e0b' : '#22c55e'}><title>{`${tm.nodeLabel}: ${text}`}</title></rect>
            <text x={inside ? bx + w - 2 : bx + w + 3} y={top + i * 18 + 11} fontSize={9} textAnchor={inside ? 'end' : 'start'} fill={inside ? '#fff' : '#6b7385'}>{text}</text>
          </g>
        );
      })}
    </svg>
  );
}

const STATUS_TEXT = { error: '✗ error', closed: '✓ closed' } as const;
const CONN_DOT = { error: '#ef4444', closed: '#22c55e', open: '#f59e0b' } as const;
const ms_short = (ms?: number) => (ms === undefined ? '' : ms < 1000 ? `${Math.round(ms)} ms` : format_duration_short(ms));

function Connections({ records, running }: { records: ConnectionRecord[]; running: boolean }) {
  const nodes = useStore(project_store, (s) => s.nodes);
  const lanes = useStore(project_store, (s) => s.pool.lanes);
  const [shown, setShown] = useState<string | null>(null);
  if (records.length === 0) return <p className="muted">No connection</p>;
  const tx_of = (nodeId: string) => {
    const n = nodes.find((x) => x.id === nodeId);
    const lane = lanes.find((l) => l.id === n?.data.laneId);
    return lane?.transactions.find((x) => x.id === n?.data.props.transactionId);
  };
  return (
    <div className="card-box" data-testid="monitor-connections">
      <h4>Resource connections</h4>
      {fold_connections(records).map((g) => {
        const subs = new Map<string, { title: string; mode?: string; list: Connection[] }>();
        for (const c of g.connections) {
          const tx = tx_of(c.nodeId);
          const key = tx ? `tx:${tx.id}` : 'autocommit';
          if (!subs.has(key)) subs.set(key, { title: tx ? tx.name ?? tx.id : 'Autocommit', mode: tx?.mode, list: [] });
          subs.get(key)!.list.push(c);
        }
        return (
          <div key={g.key} className="monitor__conn-group">
            <div><b>{g.resource}</b> <span className="muted">{g.type} · {g.connections.length} {g.connections.length === 1 ? 'node' : 'nodes'}</span></div>
            {[...subs.entries()].map(([key, sub]) => (
              <div key={key} className="monitor__conn-sub">
                <div className="muted">{sub.title}{sub.mode && <span className={`badge${sub.mode === 'xa' ? ' is-xa' : ''}`}>{sub.mode.toUpperCase()}</span>}</div>
                {sub.list.map((c) => (
                  <div key={c.id} className="monitor__conn" onClick={c.error ? () => setShown(shown === `${g.key}/${c.id}` ? null : `${g.key}/${c.id}`) : undefined}>
                    <span className="monitor__dot" style={{ background: CONN_DOT[c.status] }} /> {c.label}{' '}
                    <span>{c.status === 'open' ? (running ? '● in use' : '? unknown status') : STATUS_TEXT[c.status]}</span> <span className="muted">{ms_short(c.durationMs)}</span>
                    {shown === `${g.key}/${c.id}` && <pre className="monitor__conn-error">{c.error}</pre>}
                  </div>
                ))}
              </div>
            ))}
          </div>
        );
      })}
    </div>
  );
}

type TimingStatus = 'interrupted' | 'error' | 'running' | 'ok';
/** The status a node timing shows: interrupted, error, running (no end yet) or ok. */
function timing_status(t: NodeTiming): TimingStatus {
  return t.interrupted ? 'interrupted' : t.error ? 'error' : !t.endAt ? 'running' : 'ok';
}
const STATUS_LABEL: Record<TimingStatus, string> = { interrupted: '■ interrupted', error: '✗ error', running: '● running', ok: '✓ ok' };

type Tab = 'Run' | 'Memory' | 'Nodes' | 'Timeline' | 'Connections' | 'Loitering';

export function MonitorPanel() {
  const [state, setState] = useState(() => run_monitor.viewState());
  const [timings, setTimings] = useState<NodeTiming[]>(state.nodeTimings);
  const [conns, setConns] = useState<ConnectionRecord[]>(state.connections);
  const [loiter, setLoiter] = useState<LoiteringObject[]>(state.loitering);
  const [last, setLast] = useState<MonitorRun | null>(state.lastSummary);
  const [running, setRunning] = useState(state.isRunning);
  const [enabled, setEnabled] = useState(run_monitor.enabled());
  const [tab, setTab] = useState<Tab>('Run');
  const [, redraw] = useState(0);

  useEffect(() => {
    invoke_command<Record<string, unknown>>('get_memory_info', {}).then((r) => run_monitor.memorySample(snapshot_from_report(r)), () => undefined);
    if (!run_monitor.enabled()) { run_monitor.enable(); setEnabled(true); }
    // Node timings by node, in the order they started; the list shown is made once for all the
    // events of one batch (a large run's answer brings a start and an end for every node).
    const live = new Map(run_monitor.viewState().nodeTimings.map((t) => [t.nodeId, t]));
    let pending = false;
    const show_timings = () => {
      if (pending) return;
      pending = true;
      queueMicrotask(() => { pending = false; setTimings([...live.values()]); });
    };
    const reporter = {
      onEvent(e: { type: string; payload: unknown }) {
        if (e.type === 'memory') redraw((x) => x + 1);
        else if (e.type === 'node_start') { setRunning(true); const t = e.payload as NodeTiming; live.delete(t.nodeId); live.set(t.nodeId, { ...t }); show_timings(); }
        else if (e.type === 'node_end') { const t = e.payload as NodeTiming; if (live.has(t.nodeId)) { live.set(t.nodeId, { ...t }); show_timings(); } }
        else if (e.type === 'connection') setConns((l) => [...l, e.payload as ConnectionRecord]);
        else if (e.type === 'run_start') { live.clear(); setTimings([]); setConns([]); setLoiter([]); setRunning(true); }
        else if (e.type === 'run_end') setRunning(false);
        else if (e.type === 'run_forgotten') { live.clear(); setTimings([]); setConns([]); setLoiter([]); setLast(null); }
      },
      onRunEnd(run: MonitorRun) { setLast(run); setLoiter(run.loitering); setRunning(false); },
    };
    run_monitor.addReporter(reporter);
    setState(run_monitor.viewState());
    return () => run_monitor.removeReporter(reporter);
  }, []);

  const sum = (k: 'rowsIn' | 'rowsOut' | 'rowsRejected') => timings.reduce((a, t) => a + (t[k] ?? 0), 0);
  const useLive = running || !last;
  const totals = useLive ? [sum('rowsIn'), sum('rowsOut'), sum('rowsRejected')] : [last!.totalRowsIn, last!.totalRowsOut, last!.totalRejected];
  const sessionRuns = run_monitor.memoryView().runs;
  const series = sessionRuns[sessionRuns.length - 1];
  const byDuration = timings.slice().sort((a, b) => (b.durationMs ?? 0) - (a.durationMs ?? 0));
  const openCount = conns.filter((c) => c.action === 'open').length;
  const badge: Record<Tab, number> = { Run: 0, Memory: 0, Nodes: timings.length, Timeline: 0, Connections: openCount, Loitering: loiter.length };
  const finished = timings.filter((t) => t.endAt);
  const t0 = Math.min(...finished.map((t) => t.startAt));
  const span = Math.max(1, Math.max(...finished.map((t) => t.endAt!)) - t0);

  return (
    <div className="monitor" data-testid="monitor">
      <header className="monitor__head">
        <span className={`monitor__dot ${!enabled ? 'is-off' : running ? 'is-busy' : 'is-idle'}`} />
        <b>Kestrel Monitor</b> {running && <span>● running</span>}
        {!running && last && <span className="muted">Last run: {format_duration_short(last.totalDurationMs)} · {Math.round(last.peakHeapMb)}MB peak</span>}
        <span className="spacer" />
        <button type="button" onClick={() => { if (enabled) run_monitor.disable(); else run_monitor.enable(); setEnabled(!enabled); }}>{enabled ? 'Disable' : 'Enable'}</button>
      </header>
      {!enabled ? <p className="muted">Monitor disabled — press Enable to start</p> : <>
        <nav className="tabs">
          {(Object.keys(badge) as Tab[]).map((k) => <button type="button" key={k} className={tab === k ? 'is-active' : ''} onClick={() => setTab(k)}>{k}{badge[k] > 0 && <span className="badge">{badge[k]}</span>}</button>)}
        </nav>
        <div className="monitor__body">
          {tab === 'Run' && (timings.length === 0 && !last ? <p className="muted">No run yet — launch a flow.</p> : (
            <div className="card-box">
              <h4>{running ? '● Run in progress' : 'Last run'}</h4>
              <div className="figures">
                <div>Status<b>{running ? 'in progress' : 'completed'}</b></div>
                <div>Duration<b>{running ? '—' : format_duration_short(last?.totalDurationMs)}</b></div>
                <div>Nodes<b>{timings.length}</b></div>
                <div>Rows in<b>{fmt(totals[0])}</b></div>
                <div>Rows out<b>{fmt(totals[1])}</b></div>
                <div>Dropped<b className={totals[2] > 0 ? 'is-error' : ''}>{fmt(totals[2])}</b></div>
              </div>
              <h4>Bottlenecks</h4>
              {byDuration.filter((t) => t.durationMs !== undefined).slice(0, 3).map((t) => <div key={t.nodeId}>{t.nodeLabel} — {format_duration_short(t.durationMs)}</div>)}
              <h4>Drops per node</h4>
              {timings.filter((t) => t.rowsRejected > 0).sort((a, b) => b.rowsRejected - a.rowsRejected).map((t) => <div key={t.nodeId}>{t.nodeLabel}: {fmt(t.rowsRejected)} / {fmt(t.rowsIn)}</div>)}
            </div>
          ))}
          {tab === 'Memory' && <MemoryTab last={last} />}
          {tab === 'Nodes' && (timings.length === 0 ? <p className="muted">No node executed</p> : (
            <table className="monitor__table" data-testid="monitor-nodes">
              <thead><tr><th>Lane</th><th>Node</th><th>Type</th><th>Duration</th><th>Rows in</th><th>Rows out</th><th>Dropped</th><th>Status</th></tr></thead>
              <tbody>{byDuration.map((t) => (
                <tr key={t.nodeId} className={`is-${timing_status(t)}`}>
                  <td>{t.laneLabel ? <span className="lane-tag" style={{ background: t.laneColor }}>{t.laneLabel}</span> : '—'}</td>
                  <td className="monitor__node" title={t.error}>{t.nodeLabel}</td><td>{t.nodeType}</td>
                  <td className={(t.durationMs ?? 0) > 5000 ? 'is-slow' : undefined}>{!t.endAt && !t.interrupted ? '⏳ running' : format_duration_short(t.durationMs)}</td>
                  <td>{fmt(t.rowsIn)}</td><td>{fmt(t.rowsOut)}</td><td>{t.rowsRejected ? fmt(t.rowsRejected) : '—'}</td>
                  <td className="monitor__status">{STATUS_LABEL[timing_status(t)]}</td>
                </tr>))}</tbody>
            </table>
          ))}
          {tab === 'Timeline' && (finished.length === 0 ? <p className="muted">Timeline available when the run is complete.</p> : (
            <div className="card-box">
              <h4>Timeline — nodes × memory</h4>
              <Timeline finished={finished} t0={t0} span={span} points={(series?.points ?? []).filter((p) => p.t >= t0 && p.t <= t0 + span)} />
            </div>
          ))}
          {tab === 'Connections' && <Connections records={conns} running={running} />}
          {tab === 'Loitering' && (loiter.length === 0 ? <p className="muted">✓ No loitering object detected</p> : loiter.map((o) => (
            <div key={o.id} className={`monitor__loiter ${o.sizeCurrent - o.sizeAtStart > 1000 ? 'is-error' : 'is-warning'}`}>
              <b>{o.label}</b> <span>{o.type} · {o.sizeAtStart} → {o.sizeCurrent} entries (+{o.sizeCurrent - o.sizeAtStart} · {o.growthRate > 0 ? `${o.growthRate}/s` : 'stable'})</span>
            </div>
          )))}
        </div>
      </>}
    </div>
  );
}
