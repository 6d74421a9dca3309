// Pure operations of the TMap mapper: label renames, joins made by dragging one input field onto
// another, and the drag rules that map input fields and transforms onto outputs. Each returns a
// new TMap config; the editor stores it through the project store.
import type { TMapConfig, TMapField, TMapJoinPair, TMapTransform } from '../model/model';
import { field_reference, rewrite_input_label } from '../compiler/tmap_references';

const INPUT_COLORS = ['#4a9eff', '#ffb347', '#a78bfa', '#22d3ee', '#f87171', '#34d399'];
const OUTPUT_COLORS = ['#3ddc84', '#ff5f57', '#4a9eff', '#ffb347', '#a78bfa', '#22d3ee'];
export const TRANSFORM_LINE_COLOR = '#a78bfa';

export function input_color(tm: TMapConfig, inputId: string): string {
  const i = tm.inputs.findIndex((x) => x.id === inputId);
  return i < 0 ? '#8593b5' : INPUT_COLORS[i % INPUT_COLORS.length];
}

export function output_color(tm: TMapConfig, index: number): string {
  return tm.outputs[index]?.color || OUTPUT_COLORS[index % OUTPUT_COLORS.length];
}

const label_of = (tm: TMapConfig, inputId: string) => tm.inputs.find((i) => i.id === inputId)?.label ?? inputId;

/** Renames an input and rewrites every transform, filter and output field expression that refers to it. */
export function rename_input(tm: TMapConfig, inputId: string, label: string): TMapConfig {
  const old = label_of(tm, inputId);
  const rw = (s: string | undefined) => (s ? rewrite_input_label(s, old, label) : s);
  return {
    ...tm,
    inputs: tm.inputs.map((i) => (i.id === inputId ? { ...i, label } : i)),
    outputs: tm.outputs.map((o) => ({
      ...o, filter: rw(o.filter), fields: o.fields.map((f) => (f.expression ? { ...f, expression: rw(f.expression) } : f)),
    })),
    ...(tm.transforms ? { transforms: tm.transforms.map((t) => ({ ...t, expression: rw(t.expression) })) } : {}),
  };
}

export interface FieldEnd {
  inputId: string;
  field: string;
}

/** A join drawn between fields of two inputs goes to the later input and reads from the earlier one. */
export function join_by_drag(tm: TMapConfig, a: FieldEnd, b: FieldEnd, ms = Date.now()): TMapConfig {
  const ia = tm.inputs.findIndex((i) => i.id === a.inputId);
  const ib = tm.inputs.findIndex((i) => i.id === b.inputId);
  if (ia < 0 || ib < 0 || ia === ib) return tm;
  const [src, dst] = ia < ib ? [a, b] : [b, a];
  const pair: TMapJoinPair = {
    id: 'jp_' + ms, srcColor: input_color(tm, src.inputId), srcInputId: src.inputId,
    srcFields: [{ id: 'jf_' + ms, field: src.field, fn: 'none', arg1: '', arg2: '' }], combineExpr: '',
    dstFields: [{ id: 'jf_' + (ms + 1), field: dst.field, fn: 'none', arg1: '', arg2: '' }], dstCombineExpr: '',
  };
  return {
    ...tm,
    inputs: tm.inputs.map((i) => (i.id === dst.inputId ? { ...i, joinPairs: [...(i.joinPairs ?? []), pair] } : i)),
  };
}

const connection_id = (inputId: string, field: string, outputId: string, fieldId: string) =>
  inputId + '__' + field + '__' + outputId + '__' + fieldId;

const with_connection = (tm: TMapConfig, outputId: string, fieldId: string, c: NonNullable<TMapConfig['connections']>[number]) => ({
  ...tm,
  connections: [...(tm.connections ?? []).filter((x) => !(x.outputId === outputId && x.fieldId === fieldId)), c],
});

/** An input field dropped on an output field: the field reads it, and its line is redrawn. */
export function map_input_field(tm: TMapConfig, from: FieldEnd, outputId: string, fieldId: string): TMapConfig {
  const expression = field_reference(label_of(tm, from.inputId), from.field);
  const next = {
    ...tm,
    outputs: tm.outputs.map((o) => (o.id !== outputId ? o : {
      ...o,
      fields: o.fields.map((f) => (f.id === fieldId ? { ...f, expression, sourceInputId: from.inputId, sourceFieldName: from.field } : f)),
    })),
  };
  return with_connection(next, outputId, fieldId, {
    id: connection_id(from.inputId, from.field, outputId, fieldId), inputId: from.inputId, fieldName: from.field,
    outputId, fieldId, color: input_color(tm, from.inputId),
  });
}

/** An input field dropped on an output card: a new output field reading it, with its line. */
export function add_output_field_from_input(tm: TMapConfig, from: FieldEnd, outputId: string, ms = Date.now()): TMapConfig {
  const src = tm.inputs.find((i) => i.id === from.inputId)?.fields.find((f) => f.name === from.field);
  const field: TMapField = {
    id: 'field_' + ms, name: from.field, type: src?.type || 'string',
    expression: field_reference(label_of(tm, from.inputId), from.field),
  };
  const next = { ...tm, outputs: tm.outputs.map((o) => (o.id === outputId ? { ...o, fields: [...o.fields, field] } : o)) };
  return map_input_field(next, from, outputId, field.id);
}

/** "Transfer all fields to a new output": one output named after the input, one field per input field. */
export function transfer_all_fields(tm: TMapConfig, inputId: string, ms = Date.now()): TMapConfig {
  const input = tm.inputs.find((i) => i.id === inputId);
  if (!input || input.fields.length === 0) return tm;
  const outputId = 'output_' + ms;
  const fields: TMapField[] = input.fields.map((f) => ({
    id: 'field_' + ms + '_' + f.name, name: f.name, type: f.type || 'string', expression: field_reference(input.label, f.name),
  }));
  const color = OUTPUT_COLORS[tm.outputs.length % OUTPUT_COLORS.length];
  const lineColor = input.isMain ? '#4a9eff' : '#ffb347';
  return {
    ...tm,
    outputs: [...tm.outputs, { id: outputId, label: input.label, color, filter: '', fields }],
    connections: [
      ...(tm.connections ?? []),
      ...fields.map((f) => ({ id: connection_id(inputId, f.name, outputId, f.id), inputId, fieldName: f.name, outputId, fieldId: f.id, color: lineColor })),
    ],
  };
}

/** An input field dropped on the Transforms column: a new inline transform of that field. */
export function new_transform_from_field(tm: TMapConfig, from: FieldEnd, ms = Date.now(), rand = Math.random()): TMapTransform {
  const src = tm.inputs.find((i) => i.id === from.inputId)?.fields.find((f) => f.name === from.field);
  return {
    id: 'transform_' + ms, label: 'transf_' + rand.toString(36).slice(2, 5), mode: 'inline',
    inputs: [{ inputId: from.inputId, fieldName: from.field }],
    expression: field_reference(label_of(tm, from.inputId), from.field),
    outputName: from.field, outputType: src?.type || 'string', oncePerMainRow: false, collapsed: false,
  };
}

/** An input field dropped on a transform card joins its inputs and its expression. */
export function add_field_to_transform(tm: TMapConfig, transformId: string, from: FieldEnd): TMapConfig {
  return {
    ...tm,
    transforms: (tm.transforms ?? []).map((t) => {
      if (t.id !== transformId || t.inputs?.some((x) => x.inputId === from.inputId && x.fieldName === from.field)) return t;
      const inputs = [...(t.inputs ?? []), { inputId: from.inputId, fieldName: from.field }];
      const sep = t.mode === 'script' ? '\n' : ' + ';
      const old = (t.expression ?? '').trim();
      const refs = inputs.map((x) => field_reference(label_of(tm, x.inputId), x.fieldName));
      const expression = old === '' || old === '$1' ? refs.join(sep) : old + sep + refs[refs.length - 1];
      return { ...t, inputs, expression };
    }),
  };
}

/** A transform dropped on another transform: the target's expression takes the dragged one's output name. */
export function add_transform_to_transform(tm: TMapConfig, draggedId: string, targetId: string): TMapConfig {
  const name = (tm.transforms ?? []).find((x) => x.id === draggedId)?.outputName ?? '';
  if (draggedId === targetId || !name) return tm;
  return {
    ...tm,
    transforms: (tm.transforms ?? []).map((t) => {
      if (t.id !== targetId) return t;
      const old = (t.expression ?? '').trim();
      return { ...t, expression: old === '' || old === '$1' ? name : old + (t.mode === 'script' ? '\n' : ' + ') + name };
    }),
  };
}

/** A new empty transform from the column's " field" button. */
export function blank_transform(ms = Date.now(), rand = Math.random()): TMapTransform {
  const name = 'field_' + rand.toString(36).slice(2, 5);
  return { id: 'transform_' + ms, label: name, outputName: name, mode: 'inline', inputs: [], expression: '', outputType: 'string', oncePerMainRow: false, collapsed: false };
}

/** A transform dropped on an output field: the field reads the transform's output name. */
export function map_transform(tm: TMapConfig, transformId: string, outputId: string, fieldId: string): TMapConfig {
  const t = (tm.transforms ?? []).find((x) => x.id === transformId);
  if (!t) return tm;
  const name = t.outputName ?? '';
  const next = {
    ...tm,
    outputs: tm.outputs.map((o) => (o.id !== outputId ? o : {
      ...o,
      fields: o.fields.map((f) => (f.id === fieldId ? { ...f, expression: name, sourceInputId: t.inputs?.[0]?.inputId ?? '', sourceFieldName: name } : f)),
    })),
  };
  return with_connection(next, outputId, fieldId, {
    id: transformId + '__' + outputId + '__' + fieldId, inputId: 'transform__' + transformId, fieldName: name,
    outputId, fieldId, color: TRANSFORM_LINE_COLOR,
  });
}

/** Number of output field names that occur more than once. */
export function duplicate_name_count(fields: TMapField[]): number {
  const seen = new Map<string, number>();
  for (const f of fields) if (f.name) seen.set(f.name, (seen.get(f.name) ?? 0) + 1);
  return [...seen.values()].filter((n) => n > 1).length;
}
