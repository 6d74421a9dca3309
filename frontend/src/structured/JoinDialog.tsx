// The join dialog of one TMap lookup: join type, and the conditions with their source flow, key
// parts (composite keys, key functions) and combinations. Edits stay in the caller's draft until
// "Apply"; the join type is written at once. Escape cancels the dialog and leaves the editor open.
import { useRef, useState } from 'react';
import { useEscapeLayer } from '../ui/escape_layers';
import type { TMapConfig, TMapJoinPair, TMapKeyPart } from '../model/model';
import { expand_key_combination, key_function_text } from '../compiler/tmap';
import {
  KEY_FUNCTIONS, add_key_part, auto_combination, choose_source, condition_count, key_parts, manual_combination,
  new_join_condition, remove_key_part, set_combination, update_key_part, type Side,
} from '../tmap/join_conditions';

const JOIN_COLORS: Record<string, string> = { inner: '#4a9eff', left: '#3ddc84', first: '#ffb347' };

export interface JoinDialogProps {
  tm: TMapConfig;
  lookupId: string;
  draft: TMapJoinPair[];
  onDraft(pairs: TMapJoinPair[]): void;
  onJoinType(type: string): void;
  onCancel(): void;
  onApply(): void;
}

function KeyPart({ part, index, many, fields, side, onChange, onRemove }: {
  part: TMapKeyPart; index: number; many: boolean; fields: { name: string; type?: string }[]; side: Side;
  onChange(p: Partial<TMapKeyPart>): void; onRemove(): void;
}) {
  const [fnOpen, setFnOpen] = useState(false);
  const fn = part.fn || 'none';
  const text = fn !== 'none' && part.field ? key_function_text(part) : undefined;
  return (
    <div className="jd-part" data-testid={`jd-part-${side}-${index}`}>
      <div className="jd-part__row">
        {many && <span className="jd-idx">${index}</span>}
        {fields.length > 0 ? (
          <select aria-label={side === 'src' ? 'Source field' : 'Lookup field'} value={part.field ?? ''} onChange={(e) => onChange({ field: e.target.value })}>
            <option value="">{side === 'src' ? '— field —' : '— select —'}</option>
            {fields.map((f) => <option key={f.name} value={f.name}>{`${f.name} (${f.type || 'string'})`}</option>)}
          </select>
        ) : (
          <input aria-label={side === 'src' ? 'Source field' : 'Lookup field'} placeholder={side === 'src' ? 'field name' : 'field'}
            value={part.field ?? ''} onChange={(e) => onChange({ field: e.target.value })} />
        )}
        <button type="button" className={fn !== 'none' ? 'is-on' : ''} title="Key function" onClick={() => setFnOpen(!fnOpen)}>ƒ</button>
        {many && <button type="button" title="Remove field" onClick={onRemove}>✕</button>}
      </div>
      {fnOpen && (
        <div className="jd-part__fn">
          <select aria-label="Key function" value={fn} onChange={(e) => onChange({ fn: e.target.value })}>
            {KEY_FUNCTIONS.map(([id, label]) => <option key={id} value={id}>{label}</option>)}
          </select>
          {fn === 'substr' && (
            <>
              <input placeholder="start (0 = first)" title="Position of the first character, 0 = the first" value={part.arg1 ?? ''} onChange={(e) => onChange({ arg1: e.target.value })} />
              <input placeholder="length" title="Number of characters" value={part.arg2 ?? ''} onChange={(e) => onChange({ arg2: e.target.value })} />
            </>
          )}
          {fn === 'regex' && <input placeholder="pattern e.g. (\d{4}) — first group, or the whole match" value={part.arg1 ?? ''} onChange={(e) => onChange({ arg1: e.target.value })} />}
          {fn === 'free' && <input placeholder="KXEL, e.g. upper(trim(code))" value={part.arg1 ?? ''} onChange={(e) => onChange({ arg1: e.target.value })} />}
        </div>
      )}
      {text && <code className="jd-kxel">{text}</code>}
    </div>
  );
}

function Combination({ pair, side, onChange }: { pair: TMapJoinPair; side: Side; onChange(p: TMapJoinPair): void }) {
  const parts = key_parts(pair, side);
  const manual = manual_combination(pair, side);
  const auto = auto_combination(parts.length);
  return (
    <div className="jd-combo">
      <span>Combination</span>
      <span className="jd-mark">{manual ? '✎ manual' : '⟳ auto'}</span>
      {manual && <button type="button" title="Restore automatic expression" onClick={() => onChange(set_combination(pair, side, ''))}>restore auto</button>}
      <input aria-label="Combination" value={manual || auto} placeholder={auto || 'e.g. $0 + "-" + $1'} onChange={(e) => onChange(set_combination(pair, side, e.target.value))} />
      {manual && <code className="jd-kxel">{'→ ' + expand_key_combination(manual, parts)}</code>}
    </div>
  );
}

export function JoinDialog({ tm, lookupId, draft, onDraft, onJoinType, onCancel, onApply }: JoinDialogProps) {
  const lookup = tm.inputs.find((i) => i.id === lookupId);
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEscapeLayer(onCancel);
  if (!lookup) return null;
  const joinType = lookup.joinType || 'left';
  const others = tm.inputs.filter((i) => i.id !== lookupId);
  const setPair = (k: number, p: TMapJoinPair) => onDraft(draft.map((x, i) => (i === k ? p : x)));
  const onHeader = (e: React.MouseEvent) => {
    if ((e.target as HTMLElement).closest('button, input, select')) return;
    const r = box.current!.getBoundingClientRect();
    const sx = e.clientX;
    const sy = e.clientY;
    const mm = (m: MouseEvent) => setPos({ x: r.left + m.clientX - sx, y: r.top + m.clientY - sy });
    const up = () => { window.removeEventListener('mousemove', mm); window.removeEventListener('mouseup', up); };
    window.addEventListener('mousemove', mm);
    window.addEventListener('mouseup', up);
  };
  const side = (pair: TMapJoinPair, k: number, s: Side, label: string, fields: { name: string; type?: string }[]) => {
    const parts = key_parts(pair, s);
    return (
      <div className="jd-side">
        <div className="jd-side__head">
          <span>{`Fields — ${label}`}</span>
          <button type="button" title={s === 'src' ? 'Add field for composite key (multiple combined fields = a single condition)' : 'Add field for composite key on the destination side'}
            onClick={() => setPair(k, add_key_part(pair, s))}>+ composite field</button>
        </div>
        {parts.map((p, i) => (
          <KeyPart key={p.id ?? i} part={p} index={i} many={parts.length > 1} fields={fields} side={s}
            onChange={(partial) => setPair(k, update_key_part(pair, s, i, partial))} onRemove={() => setPair(k, remove_key_part(pair, s, i))} />
        ))}
        {parts.length > 1 && <Combination pair={pair} side={s} onChange={(p) => setPair(k, p)} />}
      </div>
    );
  };
  return (
    <div className="jd" ref={box} role="dialog" aria-label={`Join — ${lookup.label}`} data-testid="join-dialog"
      style={pos ? { left: pos.x, top: pos.y, transform: 'none' } : undefined}>
      <div className="jd__head" onMouseDown={onHeader}>
        <b>{`Join — ${lookup.label}`}</b>
        <small>{condition_count(draft.length)}</small>
      </div>
      <div className="jd__body">
        <div className="jd-type">
          <span>Join type</span>
          {['inner', 'left', 'first'].map((j) => (
            <button key={j} type="button" className={joinType === j ? 'is-on' : ''} style={{ '--jc': JOIN_COLORS[j] } as React.CSSProperties}
              onClick={() => onJoinType(j)}>{j}</button>
          ))}
        </div>
        {draft.length === 0 && <div className="tm-empty">No condition — add one or drag a join field</div>}
        {draft.map((pair, k) => {
          const src = tm.inputs.find((i) => i.id === pair.srcInputId);
          const srcLabel = src?.label ?? '?';
          return (
            <div className="jd-cond" key={String(pair.id ?? k)} style={{ '--c': String(pair.srcColor ?? '#4a9eff') } as React.CSSProperties} data-testid={`jd-cond-${k}`}>
              <div className="jd-cond__head">
                <b>#{k + 1}</b>
                <span>{`${srcLabel} → ${lookup.label}`}</span>
                <span className="sx-spacer" />
                <button type="button" title="Remove condition" onClick={() => onDraft(draft.filter((_, i) => i !== k))}>✕</button>
              </div>
              <label className="jd-src">Source flow{' '}
                <select aria-label="Source flow" value={pair.srcInputId ?? ''} onChange={(e) => setPair(k, choose_source(tm, pair, e.target.value))}>
                  <option value="">— select flow —</option>
                  {others.map((i) => <option key={i.id} value={i.id}>{`${i.isMain ? '▶ MAIN' : '◆ LOOKUP'} — ${i.label}`}</option>)}
                </select>
              </label>
              {side(pair, k, 'src', srcLabel, src?.fields ?? [])}
              <div className="jd-arrow">{'↓ ' + lookup.label}</div>
              {side(pair, k, 'dst', lookup.label, lookup.fields)}
            </div>
          );
        })}
        <button type="button" className="jd-add" onClick={() => onDraft([...draft, new_join_condition()])}>+ Add join condition</button>
      </div>
      <div className="jd__foot">
        <button type="button" onClick={onCancel}>Cancel</button>
        <button type="button" className="is-primary" onClick={onApply}>Apply</button>
      </div>
    </div>
  );
}
