// A field chip: a click inserts the field's text; its "▾" menu inserts it, asks the editor to wrap
// its selection with it, or inserts one of the type's quick transformations applied to it.
import { useEffect, useRef, useState } from 'react';
import { quick_transformations, type Transformation } from './transformations';

export interface FieldChipProps {
  label: string;
  color: string;
  type: string;
  /** The text the chip stands for, e.g. a field reference. */
  text: string;
  onInsert: (text: string) => void;
  onWrap: (text: string) => void;
}

/** The template with "$value" as the chip's text and every parameter as an empty text. */
export function chip_expansion(t: Transformation, text: string): string {
  return t.expression.replace(/\$param_\w+|\$value/g, (m) => (m === '$value' ? text : '""'));
}

export function FieldChip({ label, color, type, text, onInsert, onWrap }: FieldChipProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  const quick = quick_transformations(type).slice(0, 12);

  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [open]);

  const choose = (f: () => void) => {
    f();
    setOpen(false);
  };

  return (
    <span ref={box} className="field-chip" style={{ position: 'relative', display: 'inline-flex', border: `1px solid ${color}`, borderRadius: 10, color, fontSize: 11 }}>
      <button type="button" onClick={() => onInsert(text)} style={{ background: 'none', border: 0, color: 'inherit', padding: '1px 6px' }}>
        {label}
      </button>
      {quick.length > 0 && (
        <button type="button" title="Available transformations" onClick={() => setOpen((o) => !o)} style={{ background: 'none', border: 0, color: 'inherit' }}>
          ▾
        </button>
      )}
      {open && (
        <div role="menu" style={{ position: 'absolute', top: '100%', left: 0, zIndex: 10, background: '#161b27', border: '1px solid #2a3349', minWidth: 260, padding: 4, color: '#c8d4f0' }}>
          <div style={{ color: '#8593b5', padding: 2 }}>transforms · {type}</div>
          <button type="button" role="menuitem" onClick={() => choose(() => onInsert(text))}>
            insert
          </button>
          <button type="button" role="menuitem" onClick={() => choose(() => onWrap(text))}>
            wrap selection in the editor
          </button>
          {quick.map((t) => {
            const code = chip_expansion(t, text);
            return (
              <button key={t.id} type="button" role="menuitem" onClick={() => choose(() => onInsert(code))} style={{ display: 'block', textAlign: 'left' }}>
                {t.label} <code>{code}</code>
                {t.outputType && t.outputType !== type ? ` → ${t.outputType}` : ''}
              </button>
            );
          })}
        </div>
      )}
    </span>
  );
}
