// One transform of the TMap mapper's middle column: input chips, header (mode, per main row or per
// combination, output type and name, fold, delete), the inline or script editor with the automatic
// expression and "Apply a function", and the output handle that starts a drag towards an output.
import { useRef, useState } from 'react';
import type { TMapConfig, TMapTransform } from '../model/model';
import { FunctionDialog } from '../expressions/FunctionDialog';
import { confirm } from '../bridge';
import {
  apply_snippet, auto_expression, card_mode, choose_mode, final_type, remove_chip, shown_expression, tool_output_type, transform_input_types,
  transform_refs, transform_summary,
} from '../tmap/transform_card';
import { input_color } from '../tmap/mapper_ops';

export const TRANSFORM_TYPES = ['string', 'number', 'integer', 'decimal', 'boolean', 'date', 'object', 'any'];

export interface TransformCardProps {
  tm: TMapConfig;
  t: TMapTransform;
  dragging: boolean;
  onChange(partial: Partial<TMapTransform>): void;
  onDelete(): void;
  onDragStart(e: React.DragEvent): void;
  onDragEnd(): void;
  onDrop(e: React.DragEvent): void;
  /** A drag is over the card, and a drop lands on it. */
  onDragOver?(e: React.DragEvent): void;
  target?: boolean;
}

export function TransformCard({ tm, t, dragging, onChange, onDelete, onDragStart, onDragEnd, onDrop, onDragOver, target }: TransformCardProps) {
  const refs = transform_refs(tm, t);
  const mode = card_mode(t);
  const n = t.inputs?.length ?? 0;
  const fixed = final_type(t);
  const [picker, setPicker] = useState(false);
  const [hot, setHot] = useState<number | null>(null);
  const field = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  const sel = useRef<[number, number] | null>(null);
  const remember = () => { if (field.current) sel.current = [field.current.selectionStart ?? 0, field.current.selectionEnd ?? 0]; };
  const expr = shown_expression(t, refs);
  const insert = (ref: string) => {
    const at = sel.current?.[0] ?? expr.length;
    onChange({ expression: expr.slice(0, at) + ref + expr.slice(sel.current?.[1] ?? at) });
  };
  const apply = (code: string) => {
    const r = apply_snippet(expr, sel.current, code, refs[0] ?? 'field');
    const next = { ...t, expression: r.text };
    onChange({ expression: r.text, outputType: tool_output_type(tm, next) });
    setPicker(false);
    requestAnimationFrame(() => field.current?.setSelectionRange(r.cursor, r.cursor));
  };
  const del = async () => {
    if (await confirm(`Delete the transform "${t.outputName || 'unnamed'}"?\nThis operation cannot be undone.`, 'Delete transform', 'Delete')) onDelete();
  };
  const handle = (
    <span className={`tm-dot tm-thandle${dragging ? ' is-dragging' : ''}`} draggable data-h={`tout:${t.id}`} title="Drag onto an output field"
      onDragStart={onDragStart} onDragEnd={onDragEnd} />
  );
  const typeBox = fixed ? <span className="tm-badge">{'→ ' + fixed}</span> : (
    <select aria-label="Output type" value={t.outputType || 'string'} onChange={(e) => onChange({ outputType: e.target.value })}>
      {TRANSFORM_TYPES.map((x) => <option key={x} value={x}>{x}</option>)}
    </select>
  );
  const nameBox = (
    <input className="tm-tname" aria-label="Output name" placeholder="name" value={t.outputName ?? ''} onChange={(e) => onChange({ outputName: e.target.value })} />
  );
  const delBtn = <button type="button" title="Delete transform" onClick={() => void del()}>✕</button>;
  return (
    <div className={`tm-transform${t.collapsed ? ' is-folded' : ''}${target ? ' is-drop-target' : ''}`} data-testid={`tmap-transform-${t.outputName ?? t.id}`}
      onDragOver={(e) => { e.preventDefault(); onDragOver?.(e); }} onDrop={onDrop}>
      <div className="tm-chips">
        {(t.inputs ?? []).map((x, i) => (
          <span key={x.inputId + x.fieldName} className="tm-chip" data-h={`tin:${t.id}:${i}`}
            style={{ background: hot === i ? '#ff5f57' : input_color(tm, x.inputId) }}
            title={hot === i ? `Remove ${x.fieldName}` : `${x.inputId}.${x.fieldName}`}
            onMouseEnter={() => setHot(i)} onMouseLeave={() => setHot(null)} onClick={() => onChange(remove_chip(tm, t, i))} />
        ))}
      </div>
      <div className="tm-transform__main">
        {t.collapsed ? (
          <div className="tm-transform__head">
            <small>{mode}</small>
            <code className="tm-summary">{transform_summary(t, refs)}</code>
            <small>{'→ ' + (fixed ?? t.outputType ?? 'string')}</small>
            <b>{t.outputName}</b>
            <button type="button" title="Unfold" onClick={() => onChange({ collapsed: false })}>▸</button>
            {delBtn}
            {handle}
          </div>
        ) : (
          <>
            <div className="tm-transform__head">
              {n >= 3 ? <span className="tm-script-n">{`script (${n})`}</span> : (
                <select aria-label="Mode" value={mode} onChange={(e) => onChange(choose_mode(e.target.value as 'inline' | 'script', refs))}>
                  <option value="inline">inline</option>
                  <option value="script">script</option>
                </select>
              )}
              <button type="button" className="tm-per"
                title={t.oncePerMainRow
                  ? 'Computed once per main row: all its combinations (lookup matches) share the value. Click for once per combination.'
                  : 'Computed once per combination: a main row with several lookup matches gets a value for each. Click for once per main row.'}
                onClick={() => onChange({ oncePerMainRow: !t.oncePerMainRow })}>{t.oncePerMainRow ? 'per main row' : 'per combination'}</button>
              {typeBox}
              {nameBox}
              <button type="button" title="Fold" onClick={() => onChange({ collapsed: true })}>▾</button>
              {delBtn}
              {handle}
            </div>
            {mode === 'inline' ? (
              <div className="tm-editor">
                {refs.length > 0 && (
                  <div className="tm-editor__chips">fields {refs.map((r) => (
                    <button type="button" key={r} title={`Insert ${r} at the cursor position`} onMouseDown={(e) => e.preventDefault()} onClick={() => insert(r)}>{r}</button>
                  ))}</div>
                )}
                <div className="tm-editor__bar">
                  <span>expression</span>
                  {t.expression && t.expression !== auto_expression(refs) && refs.length > 0 && (
                    <button type="button" title="Reset to automatic field concatenation" onClick={() => onChange({ expression: auto_expression(refs) })}>⟳ auto</button>
                  )}
                  <button type="button" title="Apply a function: wraps the selection, or the whole expression if there is no selection (with search)"
                    onMouseDown={remember} onClick={() => setPicker(true)}>ƒ apply…</button>
                </div>
                <input ref={field} aria-label="Expression" value={expr} placeholder={auto_expression(refs) || 'e.g. upper(field)'}
                  onFocus={() => { if (!t.expression && refs.length > 0) onChange({ expression: auto_expression(refs) }); }}
                  onSelect={remember} onBlur={remember} onChange={(e) => onChange({ expression: e.target.value })} />
                <small className="tm-hint"><code>var("name")</code> to read a lane variable · e.g. <code>var("prefix") + "/" + code</code></small>
              </div>
            ) : (
              <div className="tm-editor">
                <div className="tm-editor__chips">vars: {refs.map((r) => (
                  <button type="button" key={r} title={`Insert ${r} at the cursor`} onMouseDown={(e) => e.preventDefault()} onClick={() => insert(r)}>{r}</button>
                ))}
                <button type="button" title="Choose a function or a transform (with search)" onMouseDown={remember} onClick={() => setPicker(true)}>ƒ apply…</button></div>
                <div className="tm-script">
                  <pre className="tm-script__lines">{Array.from({ length: Math.max(3, expr.split('\n').length) }, (_, i) => i + 1).join('\n')}</pre>
                  <textarea ref={field} aria-label="Script" value={expr} rows={Math.max(3, expr.split('\n').length)} onSelect={remember} onBlur={remember}
                    placeholder={'KXEL expression — e.g. upper(trim(Customers.name))\nfield from an input: Customers.name · with spaces: "Customer list".name · transform: taxable'}
                    onChange={(e) => onChange({ expression: e.target.value })} />
                </div>
                <small className="tm-hint">$value = first field · $label.field = specific field · lane.var = lane variable · select text and choose a snippet to wrap</small>
              </div>
            )}
          </>
        )}
      </div>
      {picker && <FunctionDialog type={transform_input_types(tm, t).first} onClose={() => setPicker(false)} onChoose={(e) => apply(e.code)} />}
    </div>
  );
}
