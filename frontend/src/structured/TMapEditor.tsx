// The full-window TMap mapper: inputs on the left, transforms in the middle, outputs on the right.
// Fields are dragged with HTML5 drag and drop; mapping and join lines are SVG drawn over the
// measured handle positions.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { usePanelStore, useNode, useProject } from '../panel_kit/store_context';
import type { TMapConfig, TMapField, TMapJoinPair } from '../model/model';
import { join_line_bend, join_lines } from '../tmap/join_conditions';
import { JoinDialog } from './JoinDialog';
import { OutputSchemaMenu, export_output_schema } from './OutputSchemaMenu';
import { push_output_schema } from '../tmap/output_schema';
import { FIELD_TYPES } from '../model/fields';
import { TransformCard } from './TransformCard';
import { clear_handle_tables, handle_card_left, handle_point, refill_handle_tables } from '../tmap/handle_tables';
import { delete_transform, rename_transform_output } from '../tmap/transform_card';
import {
  add_field_to_transform, add_output_field_from_input, add_transform_to_transform, blank_transform, duplicate_name_count, input_color, join_by_drag, map_input_field,
  map_transform, new_transform_from_field, output_color, rename_input, transfer_all_fields,
} from '../tmap/mapper_ops';
import { EditorFrame } from './EditorFrame';
import { useTMapRefusal } from '../panel_kit/setting_check';
import { AdvancedTab, GeneralTab } from '../panel_kit/common_tabs';
import './structured.css';

const JOIN_COLORS: Record<string, string> = { inner: '#4a9eff', left: '#3ddc84', first: '#ffb347' };
type Drag = { kind: 'field'; inputId: string; field: string } | { kind: 'join'; inputId: string; field: string } | { kind: 'transform'; id: string };
interface Line {
  id: string; d: string; color: string; dashed?: boolean; long?: boolean; mark?: string; mx?: number; my?: number;
  onClick?(): void; onMark?(): void; onDouble?(): void;
}

const DRAG_TYPE = 'application/x-kestrel-tmap';
const read_drag = (e: React.DragEvent): Drag | null => {
  try { return JSON.parse(e.dataTransfer.getData(DRAG_TYPE)) as Drag; } catch { return null; }
};
const start_drag = (drag: Drag) => (e: React.DragEvent) => {
  e.stopPropagation();
  e.dataTransfer.setData(DRAG_TYPE, JSON.stringify(drag));
  e.dataTransfer.effectAllowed = 'copy';
};
const allow = (e: React.DragEvent) => { e.preventDefault(); };

export function TMapEditor({ nodeId, onClose }: { nodeId: string; onClose(): void }) {
  const api = usePanelStore();
  const node = useNode(nodeId);
  const tm = node?.data.config.tmap as TMapConfig | undefined;
  const body = useRef<HTMLDivElement>(null);
  const [lines, setLines] = useState<Line[]>([]);
  const [joinFor, setJoinFor] = useState<{ lookupId: string; draft: TMapJoinPair[] } | null>(null);
  const [hover, setHover] = useState<string | null>(null);
  const [dragging, setDragging] = useState<Drag | null>(null);
  // The drop target under a dragged field or transform, highlighted: "row:<output>:<field>",
  // "card:<output>", "transforms" or "transform:<id>"; a drop lands on it and nowhere else.
  const [over, setOver] = useState<string | null>(null);
  const [widths, setWidths] = useState({ input: 270, output: 250 });
  const [closedInputs, setClosedInputs] = useState<Set<string>>(new Set());
  const edges = useProject((s) => s.edges);
  const refusal = useTMapRefusal(nodeId);
  useEffect(() => clear_handle_tables, []);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    if (!body.current || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setTick((t) => t + 1));
    ro.observe(body.current);
    return () => ro.disconnect();
  }, [tm !== undefined]); // eslint-disable-line react-hooks/exhaustive-deps
  const splitter = (side: 'input' | 'output') => (e: React.MouseEvent) => {
    e.preventDefault();
    const sx = e.clientX;
    const start = widths[side];
    const mm = (m: MouseEvent) => {
      const w = Math.max(200, Math.min(500, start + (side === 'input' ? 1 : -1) * (m.clientX - sx)));
      setWidths((x) => ({ ...x, [side]: w }));
    };
    const up = () => { window.removeEventListener('mousemove', mm); window.removeEventListener('mouseup', up); };
    window.addEventListener('mousemove', mm);
    window.addEventListener('mouseup', up);
  };
  const save = useCallback((next: TMapConfig) => api.getState().updateNodeConfig(nodeId, { tmap: next }), [api, nodeId]);

  useLayoutEffect(() => {
    if (!tm || !body.current) return;
    const root = body.current.getBoundingClientRect();
    refill_handle_tables(body.current);
    const at = (sel: string, side: 'l' | 'r') => handle_point(sel, side, root);
    const curve = (a: { x: number; y: number }, b: { x: number; y: number }) => `M${a.x},${a.y} C${a.x + 60},${a.y} ${b.x - 60},${b.y} ${b.x},${b.y}`;
    const out: Line[] = [];
    for (const c of tm.connections ?? []) {
      const from = c.inputId.startsWith('transform__') ? at('tout:' + c.inputId.slice(11), 'r') : at(`in:${c.inputId}:${c.fieldName}`, 'r');
      const to = at(`out:${c.outputId}:${c.fieldId}`, 'l');
      if (from && to) out.push({ id: c.id, d: curve(from, to), color: String(c.color ?? '#4a9eff'), dashed: c.inputId.startsWith('transform__'),
        onClick: () => save({ ...tm, connections: (tm.connections ?? []).filter((x) => x.id !== c.id) }) });
    }
    for (const t of tm.transforms ?? []) {
      (t.inputs ?? []).forEach((x, i) => {
        const from = at(`in:${x.inputId}:${x.fieldName}`, 'r');
        const to = at(`tin:${t.id}:${i}`, 'l');
        if (from && to) out.push({ id: `tin_${t.id}_${i}`, d: curve(from, to), color: input_color(tm, x.inputId), dashed: true });
      });
    }
    for (const input of tm.inputs) {
      const pairs = joinFor?.lookupId === input.id ? joinFor.draft : input.joinPairs ?? [];
      pairs.forEach((p, k) => {
        join_lines(p, input.id).forEach((l, i) => {
          const from = `join:${l.from.inputId}:${l.from.field}`;
          const to = `join:${l.to.inputId}:${l.to.field}`;
          const a = at(from, 'l');
          const b = at(to, 'l');
          if (!a || !b) return;
          const cards = Math.min(handle_card_left(from, root) ?? a.x, handle_card_left(to, root) ?? b.x);
          const { bend, mx, my } = join_line_bend(a, b, cards, i);
          out.push({
            id: `${String(p.id ?? k)}_${i}`, d: `M${a.x},${a.y} C${bend},${a.y} ${bend},${b.y} ${b.x},${b.y}`, color: String(p.srcColor ?? '#4a9eff'),
            dashed: true, long: l.fn, mark: l.mark, mx, my,
            onMark: i === 0 ? () => api.getState().updateTMapInput(nodeId, input.id, { joinPairs: (input.joinPairs ?? []).filter((_, j) => j !== k) }) : undefined,
            onDouble: () => setJoinFor({ lookupId: input.id, draft: input.joinPairs ?? [] }),
          });
        });
      });
    }
    setLines(out);
  }, [tm, save, joinFor, api, nodeId, widths, closedInputs, tick]);

  if (!node) return null;
  const title = '⇌' + (node.data.config.displayName || node.data.label || 'TMap');
  const frame = (children: React.ReactNode) => (
    <EditorFrame title={title} subtitle={`${nodeId} · ${node.data.laneId}`} startWidth={Math.min(1200, window.innerWidth * 0.9)} minWidth={600}
      onClose={onClose} testId="tmap-editor"
      tabs={{ names: ['General', 'Configuration', 'Advanced'], main: 'Configuration', extra: { General: <GeneralTab nodeId={nodeId} />, Advanced: <AdvancedTab nodeId={nodeId} /> } }}>{children}</EditorFrame>
  );
  if (!tm) return frame(<div className="tm-empty">No TMap configured.</div>);

  const saveOut = (next: TMapConfig, outputId: string) => { save(next); push_output_schema(api, nodeId, outputId); };
  const fieldEdit = (outputId: string, fieldId: string, partial: Record<string, string>) => {
    api.getState().updateTMapOutputField(nodeId, outputId, fieldId, partial);
    push_output_schema(api, nodeId, outputId);
  };
  const onInputDrop = (target: { inputId: string; field: string }) => (e: React.DragEvent) => {
    const d = read_drag(e);
    e.preventDefault();
    if (d?.kind === 'join') save(join_by_drag(tm, d, target));
  };
  const onOutputFieldDrop = (outputId: string, fieldId: string) => (e: React.DragEvent) => {
    const d = read_drag(e);
    e.preventDefault();
    e.stopPropagation();
    drag_end();
    if (d?.kind === 'field') save(map_input_field(tm, d, outputId, fieldId));
    if (d?.kind === 'transform') save(map_transform(tm, d.id, outputId, fieldId));
  };
  const onOutputDrop = (outputId: string) => (e: React.DragEvent) => {
    const d = read_drag(e);
    e.preventDefault();
    e.stopPropagation();
    drag_end();
    if (d?.kind === 'field') saveOut(add_output_field_from_input(tm, d, outputId), outputId);
    if (d?.kind === 'transform') {
      const t = (tm.transforms ?? []).find((x) => x.id === d.id);
      if (!t) return;
      const id = 'field_' + Date.now();
      const next = { ...tm, outputs: tm.outputs.map((o) => (o.id === outputId ? { ...o, fields: [...o.fields, { id, name: t.outputName ?? '', type: t.outputType ?? 'string', expression: t.outputName ?? '' }] } : o)) };
      saveOut(map_transform(next, d.id, outputId, id), outputId);
    }
  };
  const onTransformsDrop = (e: React.DragEvent) => {
    const d = read_drag(e);
    e.preventDefault();
    if (d?.kind === 'field') save({ ...tm, transforms: [...(tm.transforms ?? []), new_transform_from_field(tm, d)] });
    drag_end();
  };
  const onTransformDrop = (id: string) => (e: React.DragEvent) => {
    const d = read_drag(e);
    e.preventDefault();
    e.stopPropagation();
    if (d?.kind === 'field') save(add_field_to_transform(tm, id, d));
    if (d?.kind === 'transform') save(add_transform_to_transform(tm, d.id, id));
    drag_end();
  };
  const changeTransform = (t: NonNullable<TMapConfig['transforms']>[number], partial: Partial<typeof t>) => {
    let next: TMapConfig = { ...tm, transforms: (tm.transforms ?? []).map((x) => (x.id === t.id ? { ...x, ...partial } : x)) };
    if (partial.outputName !== undefined) next = rename_transform_output(next, t.outputName ?? '', partial.outputName);
    save(next);
  };
  const drag_from = (d: Drag) => (e: React.DragEvent) => { start_drag(d)(e); setDragging(d); };
  const drag_end = () => { setDragging(null); setOver(null); };
  const over_target = (key: string | null) => (e: React.DragEvent) => {
    e.preventDefault();
    e.stopPropagation();
    if (dragging && over !== key) setOver(key);
  };
  const target = (key: string) => (over === key ? ' is-drop-target' : '');

  return frame(<>
    {refusal ? <p className="kp-note kp-note--error" data-testid="tmap-check" role="alert">{refusal}</p> : null}
    <div className="tm-mapper" ref={body} style={{ gridTemplateColumns: `${widths.input}px 1fr ${widths.output}px` }}
      onDragOver={() => { if (over !== null) setOver(null); }}>
      <div className="tm-col" data-testid="tmap-inputs">
        <div className="tm-split tm-split--r" title="Drag to resize" onMouseDown={splitter('input')} />
        <h4>Input <button type="button" onClick={() => api.getState().addTMapInput(nodeId)}>+ lookup</button></h4>
        {tm.inputs.map((input) => {
          const c = input_color(tm, input.id);
          const fed = edges.some((e) => e.target === nodeId && e.targetHandle === input.id);
          const shut = closedInputs.has(input.id);
          return (
            <div className="tm-card" key={input.id} style={{ '--c': c } as React.CSSProperties} data-testid={`tmap-input-${input.id}`}>
              <div className="tm-card__head">
                <button type="button" className="tm-fold" title={shut ? 'Unfold' : 'Fold'} onClick={() => setClosedInputs((x) => { const n = new Set(x); if (n.has(input.id)) n.delete(input.id); else n.add(input.id); return n; })}>{shut ? '▸' : '▾'}</button>
                <input value={input.label} aria-label="Input label" readOnly={fed} title={fed ? 'Named after the flow connected on the canvas' : undefined}
                  onChange={(e) => save(rename_input(tm, input.id, e.target.value))} />
                <span className="tm-badge">{input.isMain ? 'MAIN' : 'LOOKUP'}</span>
                {!input.isMain && <span title="Join conditions">🔗 {input.joinPairs?.length ?? 0}</span>}
                {!input.isMain && <button type="button" title="Configure join" onClick={() => setJoinFor({ lookupId: input.id, draft: input.joinPairs ?? [] })}>⚙</button>}
                {input.fields.length > 0 && <button type="button" title="Transfer all fields to a new output" onClick={() => save(transfer_all_fields(tm, input.id))}>⇉</button>}
                {!input.isMain && <button type="button" title="Delete lookup" onClick={() => api.getState().deleteTMapInput(nodeId, input.id)}>✕</button>}
              </div>
              {!shut && !input.isMain && (
                <div className="tm-join">
                  {['inner', 'left', 'first'].map((j) => (
                    <button key={j} type="button" className={(input.joinType || 'left') === j ? 'is-on' : ''} style={{ '--jc': JOIN_COLORS[j] } as React.CSSProperties}
                      onClick={() => api.getState().updateTMapInput(nodeId, input.id, { joinType: j })}>{j}</button>
                  ))}
                </div>
              )}
              {!shut && input.fields.map((f) => (
                <div className="tm-row" key={f.name} data-testid={`tmap-field-${input.id}-${f.name}`}>
                  <span className="tm-dot tm-dot--join" title="Drag to join" draggable data-h={`join:${input.id}:${f.name}`}
                    onDragStart={start_drag({ kind: 'join', inputId: input.id, field: f.name })} onDragOver={allow}
                    onDrop={onInputDrop({ inputId: input.id, field: f.name })} />
                  <span>{f.name}</span>
                  <small>{f.type || 'string'}</small>
                  <button type="button" className="tm-del" title="Delete field" onClick={() => {
                    api.getState().deleteTMapInputField(nodeId, input.id, f.name);
                    api.getState().removeFieldFromTransforms(nodeId, input.id, f.name);
                  }}>✕</button>
                  <span className="tm-dot" title="Drag onto an output or a transform" draggable data-h={`in:${input.id}:${f.name}`}
                    onDragStart={drag_from({ kind: 'field', inputId: input.id, field: f.name })} onDragEnd={drag_end} />
                </div>
              ))}
              {!shut && <button type="button" className="tm-add" onClick={() => api.getState().addTMapInputField(nodeId, input.id, { name: 'field_' + String(Date.now()).slice(-3), type: 'string' } as TMapField)}>+ add field</button>}
            </div>
          );
        })}
      </div>
      <div className={'tm-col tm-dropzone' + target('transforms')} onDragOver={over_target('transforms')} onDrop={onTransformsDrop} data-testid="tmap-transforms">
        <h4>{dragging?.kind === 'field' ? 'drop here to create a transform' : 'Transforms'}
          <button type="button" onClick={() => save({ ...tm, transforms: [...(tm.transforms ?? []), blank_transform()] })}>+ field</button></h4>
        {(tm.transforms ?? []).length === 0 && <div className="tm-empty">Drag a field here</div>}
        {(tm.transforms ?? []).map((t) => (
          <TransformCard key={t.id} tm={tm} t={t} dragging={dragging?.kind === 'transform' && dragging.id === t.id}
            target={over === 'transform:' + t.id} onDragOver={over_target('transform:' + t.id)}
            onChange={(partial) => changeTransform(t, partial)} onDelete={() => save(delete_transform(tm, t.id))}
            onDragStart={drag_from({ kind: 'transform', id: t.id })} onDragEnd={drag_end} onDrop={onTransformDrop(t.id)} />
        ))}
      </div>
      <div className="tm-col" data-testid="tmap-outputs">
        <div className="tm-split tm-split--l" title="Drag to resize" onMouseDown={splitter('output')} />
        <h4>Output <button type="button" onClick={() => api.getState().addTMapOutput(nodeId)}>+ flow</button></h4>
        {tm.outputs.map((o, i) => {
          const dups = duplicate_name_count(o.fields);
          const names = o.fields.map((f) => f.name);
          return (
            <div className={'tm-card tm-dropzone' + target('card:' + o.id)} key={o.id} style={{ '--c': output_color(tm, i) } as React.CSSProperties}
              onDragOver={over_target('card:' + o.id)} onDrop={onOutputDrop(o.id)} data-testid={`tmap-output-${o.id}`}>
              <div className="tm-card__head">
                <input value={o.label} aria-label="Output label" onChange={(e) => api.getState().updateTMapOutput(nodeId, o.id, { label: e.target.value })} />
                <small>{o.fields.length} fields</small>
                {over === 'card:' + o.id && <small className="tm-drop-hint">drop: new field</small>}
                {dups > 0 && <span className="tm-dup" title={`${dups} duplicate name(s) — they will be renamed automatically at runtime`}>⚠</span>}
                <span className="sx-spacer" />
                <button type="button" title="Export this output's schema to a file (.json)" onClick={() => void export_output_schema(o)}>⇩</button>
                <OutputSchemaMenu nodeId={nodeId} output={o} onImport={(next) => { api.getState().updateTMapOutput(nodeId, o.id, { fields: next.fields }); push_output_schema(api, nodeId, o.id); }} />
                {i > 0 && <button type="button" title="Delete output" onClick={() => api.getState().deleteTMapOutput(nodeId, o.id)}>✕</button>}
              </div>
              <div className="tm-filter">
                <span>Routing filter</span>
                {o.id === 'output_rejected' ? <span>rows with no match from the join</span> : (
                  <>
                    <input value={o.filter ?? ''} placeholder='empty = all rows — e.g. main.status == "active"'
                      onChange={(e) => api.getState().updateTMapOutput(nodeId, o.id, { filter: e.target.value })} />
                    <small>reads inputs and transforms (not this output's fields)</small>
                  </>
                )}
              </div>
              {o.fields.length === 0 && <div className="tm-empty">No field — drag a field here</div>}
              {o.fields.map((f) => (
                <div className={'tm-row tm-row--out' + target(`row:${o.id}:${f.id}`)} key={f.id} onDragOver={over_target(`row:${o.id}:${f.id}`)}
                  onDrop={onOutputFieldDrop(o.id, f.id)} data-testid={`tmap-out-${o.id}-${f.name}`}>
                  <span className="tm-dot" data-h={`out:${o.id}:${f.id}`} />
                  <input className={names.filter((n) => n === f.name).length > 1 ? 'tm-dup' : ''} value={f.name} aria-label="Output field name"
                    title={names.filter((n) => n === f.name).length > 1 ? 'Duplicate name — it will be renamed automatically at runtime (e.g. label__Name)' : f.expression ?? ''}
                    onChange={(e) => fieldEdit(o.id, f.id, { name: e.target.value })} />
                  {over === `row:${o.id}:${f.id}` && <small className="tm-drop-hint">drop: replaces this field's expression</small>}
                  <select value={f.type || 'string'} aria-label="Output field type" onChange={(e) => fieldEdit(o.id, f.id, { type: e.target.value })}>
                    {FIELD_TYPES.map((t) => <option key={t} value={t}>{t}</option>)}
                  </select>
                  <button type="button" title="Delete field" onClick={() => { api.getState().deleteTMapOutputField(nodeId, o.id, f.id); push_output_schema(api, nodeId, o.id); }}>✕</button>
                </div>
              ))}
              <button type="button" className="tm-add" onClick={() => api.getState().addTMapOutputField(nodeId, o.id)}>+ add field</button>
            </div>
          );
        })}
      </div>
      <svg className="tm-lines" data-testid="tmap-lines">
        {lines.map((l) => (
          <g key={l.id} onMouseEnter={() => setHover(l.id)} onMouseLeave={() => setHover(null)}>
            <path d={l.d} stroke={l.color} strokeDasharray={l.long ? '9 4' : l.dashed ? '3 3' : undefined} onClick={l.onClick}
              onDoubleClick={l.onDouble} data-line={l.id} />
            {l.mark && (
              <text x={l.mx} y={l.my} className="tm-mark" textAnchor="middle" dominantBaseline="central" onClick={l.onMark} onDoubleClick={l.onDouble}>
                {hover === l.id && l.onMark ? '×' : l.mark}
              </text>
            )}
            {hover === l.id && <title>click delete · double click edit</title>}
          </g>
        ))}
      </svg>
      {joinFor && (
        <JoinDialog tm={tm} lookupId={joinFor.lookupId} draft={joinFor.draft}
          onDraft={(draft) => setJoinFor({ ...joinFor, draft })}
          onJoinType={(joinType) => api.getState().updateTMapInput(nodeId, joinFor.lookupId, { joinType })}
          onCancel={() => setJoinFor(null)}
          onApply={() => { api.getState().updateTMapInput(nodeId, joinFor.lookupId, { joinPairs: joinFor.draft }); setJoinFor(null); }} />
      )}
    </div>
  </>);
}
