// One TMap transform as its card shows and edits it: the field references of its inputs, the
// automatic expression, the mode (script from three inputs on), the removal of an input chip, a
// change of output name, the folded summary line and the output type after an expression tool.
import type { TMapConfig, TMapTransform } from '../model/model';
import { find_transformation, expand_template } from '../expressions/transformations';
import { remove_field_from_transforms } from '../project/tmap_upkeep';
import { field_reference } from '../compiler/tmap_references';

const label_of = (tm: TMapConfig, inputId: string) => tm.inputs.find((i) => i.id === inputId)?.label ?? inputId;
const field_of = (tm: TMapConfig, inputId: string, name: string) => tm.inputs.find((i) => i.id === inputId)?.fields.find((f) => f.name === name);

/** The card's input references, in order. */
export const transform_refs = (tm: TMapConfig, t: TMapTransform): string[] =>
  (t.inputs ?? []).map((x) => field_reference(label_of(tm, x.inputId), x.fieldName));

/** Type of the first input field ("string" when not found) and of all of them ("any" when not found). */
export function transform_input_types(tm: TMapConfig, t: TMapTransform): { first: string; all: string[] } {
  const all = (t.inputs ?? []).map((x) => field_of(tm, x.inputId, x.fieldName)?.type || 'any');
  const first = t.inputs?.[0] ? field_of(tm, t.inputs[0].inputId, t.inputs[0].fieldName)?.type || 'string' : 'string';
  return { first, all };
}

export const auto_expression = (refs: string[]) => refs.join(' + ');

/** Three or more inputs always make a script. */
export const card_mode = (t: TMapTransform): 'inline' | 'script' =>
  (t.inputs?.length ?? 0) >= 3 || t.mode === 'script' ? 'script' : 'inline';

/** The expression the card shows: in inline mode an empty one reads as the automatic one. */
export function shown_expression(t: TMapTransform, refs: string[]): string {
  const e = t.expression ?? '';
  return card_mode(t) === 'inline' && e === '' ? auto_expression(refs) : e;
}

/** Choosing a mode: script starts empty, inline starts from the automatic expression; both unfold. */
export function choose_mode(mode: 'inline' | 'script', refs: string[]): Partial<TMapTransform> {
  return { mode, expression: mode === 'script' ? '' : auto_expression(refs), collapsed: false };
}

/** A click on an input chip removes that input from this transform only. */
export function remove_chip(tm: TMapConfig, t: TMapTransform, index: number): Partial<TMapTransform> {
  const x = t.inputs?.[index];
  if (!x) return {};
  const next = remove_field_from_transforms({ ...tm, transforms: [t] }, x.inputId, x.fieldName).transforms![0];
  return { inputs: next.inputs, expression: next.expression };
}

/** Renaming the output from O to N: output fields whose expression is exactly O now read N. */
export function rename_transform_output(tm: TMapConfig, from: string, to: string): TMapConfig {
  if (!from || from === to) return tm;
  return {
    ...tm,
    outputs: tm.outputs.map((o) => ({ ...o, fields: o.fields.map((f) => (f.expression === from ? { ...f, expression: to } : f)) })),
  };
}

/** Removes a transform and the lines drawn from it. */
export function delete_transform(tm: TMapConfig, id: string): TMapConfig {
  return {
    ...tm,
    transforms: (tm.transforms ?? []).filter((t) => t.id !== id),
    connections: (tm.connections ?? []).filter((c) => c.inputId !== 'transform__' + id),
  };
}

const cut = (s: string, n: number) => (s.length > n ? s.slice(0, n) + '…' : s);
const bare = (s: string) => /^[\w.]+\s*\(.*\)$/s.test(s) || /^"[^"]*"\.[\w`]+$/.test(s) || /^[\w.]+$/.test(s);

/** The one-line summary of a folded card. */
export function transform_summary(t: TMapTransform, refs: string[]): string {
  if (card_mode(t) === 'script') return cut((t.expression ?? '').split('\n')[0] || 'script', 50);
  let text = t.expression || auto_expression(refs) || '(empty)';
  const tr = t.finalFn && t.finalFn !== 'none' ? find_transformation(t.finalFn) : undefined;
  if (tr && text !== '(empty)') {
    try {
      text = expand_template(tr, bare(text) ? text : `(${text})`, (t.finalParams ?? {}) as Record<string, string>);
    } catch {
      // a template that does not expand leaves the expression as it is
    }
  }
  return cut(text, 60);
}

/** The fixed result type of the final transformation, when it declares one. */
export const final_type = (t: TMapTransform): string | undefined =>
  t.finalFn && t.finalFn !== 'none' ? find_transformation(t.finalFn)?.outputType : undefined;

/** Output type after an expression tool: the final transformation's, else the first per-field one's, else the input type. */
export function tool_output_type(tm: TMapConfig, t: TMapTransform): string {
  const perField = (t.inputs?.[0] as { perFieldFn?: string } | undefined)?.perFieldFn;
  return final_type(t) ?? (perField ? find_transformation(perField)?.outputType : undefined) ?? transform_input_types(tm, t).first;
}

/** "Apply a function": the snippet wraps the selection, or the whole expression when nothing is selected. */
export function apply_snippet(expression: string, sel: [number, number] | null, code: string, fallback: string): { text: string; cursor: number } {
  if (sel && sel[1] > sel[0]) {
    const inserted = code.replaceAll('$sel', expression.slice(sel[0], sel[1]));
    return { text: expression.slice(0, sel[0]) + inserted + expression.slice(sel[1]), cursor: sel[0] + inserted.length };
  }
  const text = code.replaceAll('$sel', expression || fallback);
  return { text, cursor: text.length };
}
