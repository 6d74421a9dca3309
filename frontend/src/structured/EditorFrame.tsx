// The window frame shared by the structured editors: centred over the page, moved by its header,
// resized from its right edge, maximised and restored, closed by Escape (when no dialog is open
// over it) or "Done".
import { useRef, useState, type ReactNode } from 'react';
import { useEscapeLayer } from '../ui/escape_layers';

export interface EditorFrameProps {
  title: string;
  subtitle: string;
  startWidth: number;
  minWidth: number;
  onClose(): void;
  children: ReactNode;
  testId?: string;
  /** Opens the node's property window, for kinds whose settings live partly there. */
  onSettings?(): void;
  /** Tabs shown under the header; `children` is the tab named `main`. */
  tabs?: { names: string[]; main: string; extra: Record<string, ReactNode> };
}

const NO_DRAG = new Set(['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA']);

export function EditorFrame({ title, subtitle, startWidth, minWidth, onClose, onSettings, children, testId, tabs }: EditorFrameProps) {
  const [width, setWidth] = useState(startWidth);
  const [tab, setTab] = useState(tabs?.main ?? '');
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  const [max, setMax] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEscapeLayer(onClose);
  const follow = (start: MouseEvent | React.MouseEvent, move: (dx: number, dy: number) => void) => {
    const sx = start.clientX;
    const sy = start.clientY;
    const mm = (m: MouseEvent) => move(m.clientX - sx, m.clientY - sy);
    const up = () => { window.removeEventListener('mousemove', mm); window.removeEventListener('mouseup', up); };
    window.addEventListener('mousemove', mm);
    window.addEventListener('mouseup', up);
  };
  const onHeader = (e: React.MouseEvent) => {
    if (max || NO_DRAG.has((e.target as HTMLElement).tagName)) return;
    const r = box.current!.getBoundingClientRect();
    follow(e, (dx, dy) => setPos({ x: r.left + dx, y: r.top + dy }));
  };
  const onEdge = (e: React.MouseEvent) => {
    const w = box.current!.getBoundingClientRect().width;
    follow(e, (dx) => setWidth(Math.max(minWidth, Math.min(window.innerWidth - 48, w + dx))));
  };
  const style: React.CSSProperties = max
    ? { left: 0, top: 0, width: '100vw', height: '100vh', transform: 'none' }
    : pos ? { left: pos.x, top: pos.y, width, transform: 'none' } : { width: Math.min(width, window.innerWidth * 0.96) };
  return (
    <div className="sx-backdrop">
      <div className="sx-frame" style={style} ref={box} data-testid={testId} role="dialog" aria-label={title}>
        <div className="sx-frame__header" onMouseDown={onHeader}>
          <div><div className="sx-frame__title">{title}</div><div className="sx-frame__sub">{subtitle}</div></div>
          <span className="sx-spacer" />
          {onSettings && <button type="button" title="Open the node window: encoding, serialization errors, output check and the per-row structure" onClick={onSettings}>⚙ Node window</button>}
          <button type="button" title={max ? 'Restore' : 'Maximise'} onClick={() => { setMax(!max); setPos(null); }}>{max ? '❐' : '□'}</button>
          <button type="button" onClick={onClose}>✕ close</button>
        </div>
        {tabs && (
          <div className="sx-tabs" role="tablist">
            {tabs.names.map((n) => <button type="button" role="tab" key={n} aria-selected={tab === n} className={tab === n ? 'is-on' : ''} onClick={() => setTab(n)}>{n}</button>)}
          </div>
        )}
        <div className="sx-frame__body">{!tabs || tab === tabs.main ? children : <div className="sx-tab-body">{tabs.extra[tab]}</div>}</div>
        <div className="sx-frame__footer"><span>Changes are saved automatically</span><button type="button" onClick={onClose}>Done</button></div>
        {!max && <div className="sx-frame__resize" onMouseDown={onEdge} />}
      </div>
    </div>
  );
}
