// The bottom panel: the designer's log and the validation problems, with exports and copying.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useConfigurableValuesProblem } from '../artifact/variable_check';
import type { LogEntry } from '../model/model';
import { project_store } from '../project/store';

const MARKS: Record<string, string> = { info: '●', ok: '✓', warn: '⚠', debug: '||', error: '✗', done: '✓' };
const ROW_H = 20;
const two = (n: number) => String(n).padStart(2, '0');
export const hms = (ms: number) => { const d = new Date(ms); return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`; };

/** A log line's text as the log shows it: a node's own line starts with the node's name. */
export const line_text = (r: LogEntry) => (r.source ? `${r.source}: ${r.message}` : r.message);
export const log_text = (rows: LogEntry[]) => rows.map((r) => `${hms(r.timestamp)} [${r.level}] ${line_text(r)}`).join('\n');
export const log_ndjson = (rows: LogEntry[]) => rows.map((r) => JSON.stringify({ ts: new Date(r.timestamp).toISOString(), level: r.level, ...(r.source ? { node: r.source } : {}), message: r.message })).join('\n');

interface Problem { severity: string; code: string; message: string; hint?: string; nodeId: string; nodeLabel: string; laneId: string; laneLabel: string }
const SEV = (s: string) => (s === 'error' ? 0 : s === 'warning' ? 1 : 2);

function download(kind: string, ext: string, text: string) {
  const stamp = new Date().toISOString().slice(0, 19).replace(/[:T]/g, '-');
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  a.download = `kestrel-${kind}-${stamp}.${ext}`;
  a.click();
}

export function LogPanel() {
  const logs = useStore(project_store, (s) => s.logs);
  const nodes = useStore(project_store, (s) => s.nodes);
  const lanes = useStore(project_store, (s) => s.pool.lanes);
  const selected = useStore(project_store, (s) => s.selectedNodeId);
  const [tab, setTab] = useState<'log' | 'validation'>('log');
  const [collapsed, setCollapsed] = useState(false);
  const [height, setHeight] = useState(160);
  const [copied, setCopied] = useState(false);
  const [scroll, setScroll] = useState(0);
  const [full, setFull] = useState<LogEntry | null>(null);
  const [filter, setFilter] = useState<'all' | 'error' | 'warning'>('all');
  const list = useRef<HTMLDivElement>(null);
  const atEnd = useRef(true);

  const variablesProblem = useConfigurableValuesProblem();
  const planProblems: Problem[] = variablesProblem
    ? [{ severity: 'error', code: 'configurable_value', message: variablesProblem, nodeId: '', nodeLabel: 'Environments', laneId: '', laneLabel: 'Plan' }]
    : [];
  const problems: Problem[] = [...planProblems, ...nodes.flatMap((n) => (n.data.uiState?.issues ?? []).map((i) => {
    const lane = lanes.find((l) => l.id === n.data.laneId);
    return { ...i, nodeId: n.id, nodeLabel: n.data.label || String(n.data.config?.displayName || '') || n.id, laneId: n.data.laneId, laneLabel: lane?.label || n.data.laneId };
  }))].sort((a, b) => SEV(a.severity) - SEV(b.severity) || a.laneLabel.localeCompare(b.laneLabel) || a.nodeLabel.localeCompare(b.nodeLabel));

  // Scrolled on at the next frame, when the page lays itself out anyway: the list's height read
  // at once would lay out the whole page (every card of a run) once more for each change of the log.
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      if (atEnd.current && list.current) list.current.scrollTop = list.current.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, [logs, tab]);

  const copy = async (text: string) => {
    await navigator.clipboard?.writeText(text).catch(() => undefined);
    setCopied(true);
    setTimeout(() => setCopied(false), 1500);
  };
  const startResize = (e: React.MouseEvent) => {
    const y0 = e.clientY;
    const h0 = height;
    setCollapsed(false);
    const move = (m: MouseEvent) => setHeight(Math.min(520, Math.max(90, h0 + (y0 - m.clientY))));
    const up = () => { window.removeEventListener('mousemove', move); window.removeEventListener('mouseup', up); };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  const viewH = height - 34;
  const first = Math.max(0, Math.floor(scroll / ROW_H) - 10);
  const last = Math.min(logs.length, Math.ceil((scroll + viewH) / ROW_H) + 10);
  const shown = problems.filter((p) => filter === 'all' || p.severity === filter);
  const groups = [...new Set(shown.map((p) => p.laneLabel || '—'))];

  return (
    <section className="log-panel" style={{ height: collapsed ? 30 : height }} data-testid="log-panel">
      {!collapsed && <div className="log-panel__resize" onMouseDown={startResize} />}
      <header className="log-panel__bar">
        <button type="button" className={tab === 'log' ? 'is-active' : ''} onClick={() => { setTab('log'); setCollapsed(false); }}>Log{logs.length > 0 && ` ${logs.length.toLocaleString()}`}</button>
        <button type="button" className={tab === 'validation' ? 'is-active' : ''} onClick={() => { setTab('validation'); setCollapsed(false); }}>Validation{problems.length > 0 && ` ${problems.length.toLocaleString()}`}</button>
        <span className="spacer" />
        {!collapsed && tab === 'log' && <>
          <button type="button" title="Export logs as .txt" onClick={() => download('log', 'txt', log_text(logs))}>.txt</button>
          <button type="button" title="Export logs as .ndjson" onClick={() => download('log', 'ndjson', log_ndjson(logs))}>.ndjson</button>
          <button type="button" title="Copy logs to clipboard" onClick={() => void copy(log_text(logs))}>{copied ? 'Copied!' : 'copy'}</button>
          <button type="button" title="Clear the log" onClick={() => project_store.getState().clearLogs()}>clear</button>
        </>}
        {!collapsed && tab === 'validation' && <>
          <button type="button" title="Export problems as .txt" onClick={() => download('problems', 'txt', problems.map((p) => `[${p.severity}] ${p.laneLabel} · ${p.nodeLabel} — ${p.message}`).join('\n'))}>.txt</button>
          <button type="button" title="Export problems as .ndjson" onClick={() => download('problems', 'ndjson', problems.map((p) => JSON.stringify({ severity: p.severity, lane: p.laneLabel, node: p.nodeLabel, code: p.code, message: p.message, hint: p.hint })).join('\n'))}>.ndjson</button>
          <button type="button" title="Copy problems to clipboard" onClick={() => void copy(problems.map((p) => `[${p.severity}] ${p.laneLabel} · ${p.nodeLabel} — ${p.message}`).join('\n'))}>{copied ? 'Copied!' : 'copy'}</button>
        </>}
        <button type="button" title={collapsed ? 'Expand panel' : 'Collapse to bar'} onClick={() => setCollapsed(!collapsed)}>{collapsed ? '▴' : '▾'}</button>
      </header>
      {!collapsed && tab === 'log' && (
        <div className="log-list" ref={list} data-testid="log-list" onScroll={(e) => {
          const el = e.currentTarget;
          setScroll(el.scrollTop);
          atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight < 2 * ROW_H;
        }}>
          <div style={{ height: logs.length * ROW_H, position: 'relative' }}>
            {logs.slice(first, last).map((r, i) => (
              <div key={r.id} className={`log-row log-row--${r.level}`} style={{ top: (first + i) * ROW_H }}
                title={r.message.length > 80 ? 'Click to see the full message' : undefined} onClick={() => r.message.length > 80 && setFull(r)}>
                <span className="log-row__time">{hms(r.timestamp)}</span> <span className="log-row__mark">{MARKS[r.level] ?? '●'}</span> <span className="log-row__msg">{line_text(r)}</span>
                {r.message.length > 80 && <span className="log-row__more">⤢</span>}
              </div>
            ))}
          </div>
        </div>
      )}
      {!collapsed && tab === 'validation' && (
        <div className="problem-list">
          {problems.length === 0 ? <p className="muted">No problem — all validated</p> : <>
            <div className="button-row">
              <button type="button" className={filter === 'all' ? 'is-on' : ''} onClick={() => setFilter('all')}>All {problems.length}</button>
              <button type="button" className={filter === 'error' ? 'is-on' : ''} onClick={() => setFilter('error')}>⛔ {problems.filter((p) => p.severity === 'error').length}</button>
              <button type="button" className={filter === 'warning' ? 'is-on' : ''} onClick={() => setFilter('warning')}>⚠ {problems.filter((p) => p.severity === 'warning').length}</button>
            </div>
            {shown.length === 0 && <p className="muted">No element for this filter.</p>}
            {groups.map((g) => (
              <div key={g}>
                <div className="problem-group">{g} ({shown.filter((p) => (p.laneLabel || '—') === g).length})</div>
                {shown.filter((p) => (p.laneLabel || '—') === g).map((p, i) => (
                  <div key={i} className={`problem${p.nodeId === selected ? ' is-selected' : ''}`} title={p.hint} onClick={() => p.nodeId && project_store.getState().focusNode(p.nodeId)}>
                    {p.severity === 'error' ? '⛔' : '⚠'} <b>{p.nodeLabel}</b> {p.message}
                  </div>
                ))}
              </div>
            ))}
          </>}
        </div>
      )}
      {full && (
        <div className="overlay" onClick={() => setFull(null)}>
          <div className="overlay__box" onClick={(e) => e.stopPropagation()}>
            <div>{MARKS[full.level]} {hms(full.timestamp)} <button type="button" onClick={() => setFull(null)}>✕</button></div>
            <pre>{line_text(full)}</pre>
            <div className="muted">{full.message.length.toLocaleString()} characters · click outside to close</div>
          </div>
        </div>
      )}
    </section>
  );
}
