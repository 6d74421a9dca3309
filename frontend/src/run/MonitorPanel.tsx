// The Monitor panel: the run in progress or the last run, memory charts (own SVG), node timings,
// a timeline, resource connections and loitering objects, as recorded by the run monitor.
import { useEffect, useState } from 'react';
import { invoke_command } from '../bridge';
import { run_monitor, snapshot_from_report, series_until, type ConnectionRecord, type LoiteringObject, type MemorySeries, type MonitorRun, type NodeTiming } from './monitor';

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

function Chart({ series, label, pick, width = 360 }: { series: MemorySeries | undefined; label: string; pick: (p: MemorySeries['points'][number]) => number; width?: number }) {
  const pts = series?.points ?? [];
  if (!series || pts.length < 2) return <div className="chart"><div>{label}</div><div className="muted">Waiting…</div></div>;
  const h = 80;
  const t0 = series.startAt;
  const span = Math.max(1, series_until(series) - t0);
  const max = Math.max(1, ...pts.map(pick));
  const path = pts.map((p, i) => `${i ? 'L' : 'M'}${((p.t - t0) / span) * width},${h - (pick(p) / max) * h}`).join(' ');
  return (
    <div className="chart">
      <div>{label} <b>{mb(pick(pts[pts.length - 1]))} MB</b> <span className="muted">peak {mb(max)} MB</span></div>
      <svg width={width} height={h} role="img" aria-label={label}><path d={path} fill="none" stroke="#4a9eff" strokeWidth={1.5} /></svg>
    </div>
  );
}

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
    const reporter = {
      onEvent(e: { type: string; payload: unknown }) {
        if (e.type === 'memory') redraw((x) => x + 1);
        else if (e.type === 'node_start') { setRunning(true); const t = e.payload as NodeTiming; setTimings((l) => [...l.filter((x) => x.nodeId !== t.nodeId), { ...t }]); }
        else if (e.type === 'node_end') { const t = e.payload as NodeTiming; setTimings((l) => l.map((x) => (x.nodeId === t.nodeId ? { ...t } : x))); }
        else if (e.type === 'connection') setConns((l) => [...l, e.payload as ConnectionRecord]);
        else if (e.type === 'run_start') { setTimings([]); setConns([]); setLoiter([]); setRunning(true); }
        else if (e.type === 'run_end') setRunning(false);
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
  const mem = run_monitor.memoryView();
  const shownSeries = mem.runs.filter((s) => s.points.length > 0);
  const series = shownSeries[shownSeries.length - 1];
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
          {tab === 'Memory' && (!series ? <p className="muted">Memory is sampled while a flow runs.{mem.last ? ` Now: ${mb(mem.last.totalRss ?? mem.last.heapUsed)} MB (whole app).` : ''}</p> : <>
            <Chart series={series} label="Total RSS" pick={(p) => p.totalRss} />
            <Chart series={series} label="RSS main" pick={(p) => p.heapUsed} />
          </>)}
          {tab === 'Nodes' && (timings.length === 0 ? <p className="muted">No node executed</p> : (
            <table className="monitor__table" data-testid="monitor-nodes">
              <thead><tr><th>Lane</th><th>Node</th><th>Type</th><th>Duration</th><th>Rows in</th><th>Rows out</th><th>Dropped</th><th>Status</th></tr></thead>
              <tbody>{byDuration.map((t) => (
                <tr key={t.nodeId}>
                  <td>{t.laneLabel ? <span className="lane-tag" style={{ background: t.laneColor }}>{t.laneLabel}</span> : '—'}</td>
                  <td title={t.error}>{t.nodeLabel}</td><td>{t.nodeType}</td>
                  <td>{!t.endAt && !t.interrupted ? '⏳ running' : format_duration_short(t.durationMs)}</td>
                  <td>{fmt(t.rowsIn)}</td><td>{fmt(t.rowsOut)}</td><td>{t.rowsRejected ? fmt(t.rowsRejected) : '—'}</td>
                  <td>{t.interrupted ? '■ interrupted' : t.error ? '✗ error' : !t.endAt ? '● running' : '✓ ok'}</td>
                </tr>))}</tbody>
            </table>
          ))}
          {tab === 'Timeline' && (finished.length === 0 ? <p className="muted">Timeline available when the run is complete.</p> : (
            <svg width={380} height={finished.length * 18 + 10} role="img" aria-label="Timeline — nodes × memory">
              {finished.slice().sort((a, b) => a.startAt - b.startAt).map((t, i) => {
                const x = 110 + ((t.startAt - t0) / span) * 250;
                const w = Math.max(2, ((t.endAt! - t.startAt) / span) * 250);
                return (
                  <g key={t.nodeId}>
                    <text x={0} y={i * 18 + 14} fontSize={11} fill="currentColor">{t.nodeLabel.slice(0, 15)}</text>
                    <rect x={x} y={i * 18 + 4} width={w} height={12} fill={t.error ? '#ef4444' : t.rowsRejected > 0 ? '#f59e0b' : '#22c55e'}><title>{`${t.nodeLabel}: ${format_duration_short(t.durationMs)}`}</title></rect>
                  </g>
                );
              })}
            </svg>
          ))}
          {tab === 'Connections' && (conns.length === 0 ? <p className="muted">No connection</p> : conns.map((c, i) => (
            <div key={i}>{c.resource} · {c.type} · {c.action === 'error' ? '✗ error' : c.action === 'close' ? '✓ chiusa' : running ? '● in use' : '? unknown status'} {format_duration_short(c.durationMs)}</div>
          )))}
          {tab === 'Loitering' && (loiter.length === 0 ? <p className="muted">✓ No loitering object detected</p> : loiter.map((o) => (
            <div key={o.id}>{o.label} — {o.type} · {o.sizeAtStart} → {o.sizeCurrent} entries (+{o.sizeCurrent - o.sizeAtStart} · {o.growthRate > 0 ? `${o.growthRate}/s` : 'stable'})</div>
          )))}
        </div>
      </>}
    </div>
  );
}
