import { describe, expect, it } from 'vitest';
import { default_tmap } from '../project/new_project';
import type { TMapConfig, TMapTransform } from '../model/model';
import { add_transform_to_transform } from './mapper_ops';
import {
  apply_snippet, card_mode, delete_transform, final_type, remove_chip, rename_transform_output, shown_expression, transform_refs,
  transform_summary,
} from './transform_card';

const tmap = (): TMapConfig => {
  const tm = default_tmap();
  tm.inputs[0].fields = ['first', 'last', 'x', 'y', 'unit price'].map((n) => ({ id: n, name: n, type: 'string' }));
  tm.inputs.push({ id: 'input_c', label: 'Customer list', joinType: 'left', fields: [{ id: 'name', name: 'name', type: 'string' }] });
  return tm;
};
const ins = (...names: string[]) => names.map((n) => (n === 'name' ? { inputId: 'input_c', fieldName: n } : { inputId: 'input_main', fieldName: n }));
const tr = (partial: Partial<TMapTransform>): TMapTransform => ({ id: 't1', mode: 'inline', outputName: 'out', outputType: 'string', inputs: [], expression: '', ...partial });

describe('TMap transform card', () => {
  it('references, the automatic expression and the switch to script at three inputs', () => {
    const tm = tmap();
    expect(transform_refs(tm, tr({ inputs: ins('name', 'unit price') }))).toEqual(['"Customer list".name', 'main.`unit price`']);
    const two = tr({ inputs: ins('first', 'last') });
    expect([card_mode(two), shown_expression(two, transform_refs(tm, two))]).toEqual(['inline', 'main.first + main.last']);
    expect(card_mode(tr({ inputs: ins('first', 'last', 'x') }))).toBe('script');
  });

  it.each([
    ['one of two references', 'main.x + main.y', ins('x', 'y'), 1, ['main.x', 1]],
    ['the only input of a call', 'upper(main.x)', ins('x'), 0, ['upper(main.x)', 0]],
    ['the expression that was exactly that field', 'main.y', ins('x', 'y'), 1, ['main.x', 1]],
  ])('removing a chip: %s', (_name, expression, inputs, index, [want, left]) => {
    const r = remove_chip(tmap(), tr({ expression, inputs }), index as number);
    expect([r.expression, r.inputs?.length]).toEqual([want, left]);
  });

  it('renaming the output rewrites only output fields that are exactly the old name; deleting drops its lines', () => {
    const tm = tmap();
    tm.outputs[0].fields = [{ id: 'a', name: 'a', expression: 'full_name' }, { id: 'b', name: 'b', expression: 'upper(full_name)' }];
    tm.transforms = [tr({ id: 't1', outputName: 'full_name' })];
    tm.connections = [{ id: 'c1', inputId: 'transform__t1', fieldName: 'full_name', outputId: 'output_main', fieldId: 'a' },
      { id: 'c2', inputId: 'input_main', fieldName: 'x', outputId: 'output_main', fieldId: 'b' }];
    expect(rename_transform_output(tm, 'full_name', 'name').outputs[0].fields.map((f) => f.expression)).toEqual(['name', 'upper(full_name)']);
    const gone = delete_transform(tm, 't1');
    expect([gone.transforms, gone.connections!.map((c) => c.id)]).toEqual([[], ['c2']]);
  });

  it.each([
    ['script: its first line', tr({ mode: 'script', expression: 'a'.repeat(55) + '\nmore' }), 'a'.repeat(50) + '…'],
    ['empty script', tr({ mode: 'script' }), 'script'],
    ['inline without expression: the automatic one', tr({ inputs: ins('first', 'last') }), 'main.first + main.last'],
    ['nothing at all', tr({}), '(empty)'],
    ['a final transformation wraps a sum in parentheses', tr({ expression: 'main.x + main.y', finalFn: 'coalesce_empty' }), 'coalesce((main.x + main.y), "")'],
    ['a quoted-label reference stays bare', tr({ expression: '"Customer list".name', finalFn: 'coalesce_empty' }), 'coalesce("Customer list".name, "")'],
    ['cut at 60', tr({ expression: 'b'.repeat(70) }), 'b'.repeat(60) + '…'],
  ])('folded summary: %s', (_name, t, want) => {
    expect(transform_summary(t, transform_refs(tmap(), t))).toBe(want);
  });

  it('a final transformation that returns a date fixes the type', () => {
    expect([final_type(tr({ finalFn: 'str_to_date' })), final_type(tr({ finalFn: 'coalesce_empty' })), final_type(tr({}))]).toEqual(['date', 'string', undefined]);
  });

  it.each([
    ['wraps the selection', 'main.x + main.y', [0, 6], 'upper($sel)', 'upper(main.x) + main.y', 13],
    ['wraps the whole expression', 'main.x', null, 'trim($sel)', 'trim(main.x)', 12],
    ['an empty expression takes the fallback', '', null, 'lower($sel)', 'lower(main.first)', 17],
  ])('apply a function: %s', (_name, expr, sel, code, text, cursor) => {
    expect(apply_snippet(expr, sel as [number, number] | null, code, 'main.first')).toEqual({ text, cursor });
  });

  it('a transform dropped on another appends its name, replaces "$1", and not onto itself', () => {
    const tm = tmap();
    tm.transforms = [tr({ id: 'a', outputName: 'taxable' }), tr({ id: 'b', expression: '$1' }), tr({ id: 'c', mode: 'script', expression: 'x' })];
    expect(add_transform_to_transform(tm, 'a', 'b').transforms![1].expression).toBe('taxable');
    expect(add_transform_to_transform(tm, 'a', 'c').transforms![2].expression).toBe('x\ntaxable');
    expect(add_transform_to_transform(tm, 'a', 'a')).toBe(tm);
  });
});
