// The floating Log Viewer window: rows of Log nodes that target the window, as a virtual list.
import { useLayoutEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { log_viewer_store, type ViewerRow } from './log_viewer_store';
import { EDGES, move_box, resize_box, type Edge } from './viewer_box';

const ROW_H = 22;
const two = (n: number, w = 2) => String(n).padStart(w, '0');
const time = (ms: number) => { const d = new Date(ms); return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${two(d.getMilliseconds(), 3)}`; };

export function LogViewer() {
  const { rows, open, sessionId } = useStore(log_viewer_store);
  const [box, setBox] = useState(() => ({ left: Math.max(0, window.innerWidth - 560), top: 60, width: 520, height: 400 }));
  const [auto, setAuto] = useState(true);
  const [scroll, setScroll] = useState(0);
  const [full, setFull] = useState<ViewerRow | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const seen = useRef(0);
  // Before paint: the rows drawn must be those of the scroll position the list will show.
  useLayoutEffect(() => {
    const el = list.current;
    const before = seen.current;
    seen.current = rows.length;
    // Follows new rows only when the view was within two rows of the end before they came.
    if (!el) return;
    if (auto && el.scrollHeight - (rows.length - before) * ROW_H - el.scrollTop - el.clientHeight <= 2 * ROW_H)
      el.scrollTop = el.scrollHeight;
    // The browser clamps the position when the list shrinks, and a scroll set here may
    // report its event only after paint: take the position from the list itself.
    setScroll(el.scrollTop);
  }, [rows, auto, open]);
  if (!open) return null;
  const drag = (e: React.MouseEvent) => {
    if ((e.target as HTMLElement).closest('button')) return;
    const x0 = e.clientX - box.left;
    const y0 = e.clientY - box.top;
    const move = (m: MouseEvent) => setBox((b) => move_box(b, m.clientX - x0, m.clientY - y0, window.innerWidth, window.innerHeight));
    const up = () => { window.removeEventListener('mousemove', move); window.removeEventListener('mouseup', up); };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  const resize = (edge: Edge) => (e: React.MouseEvent) => {
    e.stopPropagation();
    e.preventDefault();
    const x0 = e.clientX, y0 = e.clientY, b0 = box;
    const move = (m: MouseEvent) => setBox(resize_box(b0, edge, m.clientX - x0, m.clientY - y0));
    const up = () => { window.removeEventListener('mousemove', move); window.removeEventListener('mouseup', up); };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  const viewH = box.height - 80;
  const first = Math.max(0, Math.floor(scroll / ROW_H) - 12);
  const last = Math.min(rows.length, Math.ceil((scroll + viewH) / ROW_H) + 12);
  const sessionStart = rows.findIndex((r) => r.sessionId === sessionId);
  const st = log_viewer_store.getState();
  return (
    <div className="log-viewer" style={box} data-testid="log-viewer">
      <header className="log-viewer__head" onMouseDown={drag}>
        <b>Log Viewer</b> <span>{rows.length.toLocaleString()} rows</span>
        <span className="spacer" />
        <button type="button" title={auto ? 'Auto-scroll on' : 'Auto-scroll off'} onClick={() => setAuto(!auto)}>{auto ? '☑' : '☐'} auto</button>
        <button type="button" title="Clear log" onClick={() => st.clearRows()}>⌫ clear</button>
        <button type="button" title="Close" onClick={() => st.closeViewer()}>✕</button>
      </header>
      <div className="log-viewer__cols"><span>Time</span><span>Node</span><span>Message</span></div>
      <div className="log-viewer__list" ref={list} onScroll={(e) => {
        const el = e.currentTarget;
        setScroll(el.scrollTop);
        setAuto(el.scrollHeight - el.scrollTop - el.clientHeight < 40);
      }}>
        {rows.length === 0 ? <p className="muted">Waiting for rows from the Log node…</p> : (
          <div style={{ height: rows.length * ROW_H + (sessionStart > 0 ? ROW_H : 0), position: 'relative' }}>
            {rows.slice(first, last).map((r, i) => {
              const k = first + i;
              const shift = sessionStart > 0 && k >= sessionStart ? ROW_H : 0;
              return (
                <div key={r.id}>
                  {k === sessionStart && sessionStart > 0 && <div className="lv-row lv-sep" style={{ top: k * ROW_H }}>▶ new session</div>}
                  <div className={`lv-row${r.message.length > 80 ? ' is-long' : ''}`} data-testid="lv-row" style={{ top: k * ROW_H + shift }}
                    title={r.message.length > 80 ? 'Click to see the full message' : undefined}
                    onClick={r.message.length > 80 ? () => setFull(r) : undefined}>
                    <span className="lv-row__time">{time(r.timestamp)}</span>
                    <span className="lv-row__node" title={r.nodeLabel}>{r.nodeLabel}</span>
                    {r.rowNum > 0 && <span className="lv-row__num">#{r.rowNum}</span>}
                    <span className="lv-row__msg">{r.message}</span>
                    {r.message.length > 80 && <span className="lv-row__more">⤢</span>}
                  </div>
                </div>
              );
            })}
          </div>
        )}
      </div>
      <footer className="log-viewer__foot">{rows.length.toLocaleString()} rows · drag the header to move · edges to resize</footer>
      {EDGES.map((edge) => <div key={edge} className={`log-viewer__edge is-${edge}`} data-testid={`lv-edge-${edge}`} onMouseDown={resize(edge)} />)}
      {full && (
        <div className="log-viewer__overlay" data-testid="lv-full" onClick={() => setFull(null)}>
          <div className="log-viewer__full" onClick={(e) => e.stopPropagation()}>
            <div className="muted">{time(full.timestamp)} · {full.nodeLabel}{full.rowNum > 0 ? ` · #${full.rowNum}` : ''}</div>
            <pre>{full.message}</pre>
            <div className="muted">{full.message.length.toLocaleString()} characters · click outside to close</div>
          </div>
        </div>
      )}
    </div>
  );
}
