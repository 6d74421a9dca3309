// The canvas's context menu: entries with their chords at the point of the right click, kept
// inside the window; a choice, Escape, a press elsewhere or a scroll closes it.
import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { useEscapeLayer } from '../ui/escape_layers';

export interface MenuEntry {
  label: string;
  keys: string;
  run(): void;
  disabled?: boolean;
}

const WIDTH = 220;
const ENTRY_HEIGHT = 30;

export function CanvasMenu({ x, y, entries, onClose }: { x: number; y: number; entries: MenuEntry[]; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useEscapeLayer(onClose);
  useEffect(() => {
    const away = (e: Event) => { if (!box.current?.contains(e.target as Node)) onClose(); };
    window.addEventListener('mousedown', away, true);
    window.addEventListener('wheel', away, true);
    return () => { window.removeEventListener('mousedown', away, true); window.removeEventListener('wheel', away, true); };
  }, [onClose]);
  const left = Math.max(0, Math.min(x, window.innerWidth - WIDTH));
  const top = Math.max(0, Math.min(y, window.innerHeight - 12 - ENTRY_HEIGHT * entries.length));
  return createPortal(
    <div ref={box} className="menu context-menu" role="menu" data-testid="canvas-menu" style={{ left, top }}
      onContextMenu={(e) => e.preventDefault()}>
      {entries.map((e) => (
        <button type="button" role="menuitem" key={e.label} disabled={e.disabled} onClick={() => { onClose(); e.run(); }}>
          <span>{e.label}</span><small>{e.keys}</small>
        </button>
      ))}
    </div>,
    document.body,
  );
}
