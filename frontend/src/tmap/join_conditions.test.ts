import { describe, expect, it } from 'vitest';
import { default_tmap } from '../project/new_project';
import { compile_tmap } from '../compiler/tmap';
import type { TMapConfig, TMapJoinPair, TMapKeyPart } from '../model/model';
import {
  add_key_part, choose_source, join_lines, key_parts, manual_combination, new_join_condition, remove_key_part, set_combination, side_key_text,
  update_key_part,
} from './join_conditions';

const three_inputs = (): TMapConfig => {
  const tm = default_tmap();
  tm.inputs[0].fields = [{ id: 'code', name: 'code', type: 'string' }, { id: 'day', name: 'day', type: 'date' }];
  tm.inputs.push({ id: 'input_a', label: 'regions', joinType: 'left', fields: [{ id: 'rc', name: 'rc', type: 'string' }] });
  tm.inputs.push({ id: 'input_b', label: 'rates', joinType: 'inner', fields: [{ id: 'k', name: 'k', type: 'string' }, { id: 'd', name: 'd', type: 'string' }] });
  return tm;
};

const parts = (...p: TMapKeyPart[]) => p;

describe('join conditions of the join dialog', () => {
  it('a new condition has one empty part per side; choosing a source restarts its side in that input colour', () => {
    const c = new_join_condition(100);
    expect(c).toEqual({
      id: 'jp_100', srcColor: '#4a9eff', srcInputId: '', combineExpr: '', dstCombineExpr: '',
      srcFields: [{ id: 'jf_100', field: '', fn: 'none', arg1: '', arg2: '' }], dstFields: [{ id: 'jf_101', field: '', fn: 'none', arg1: '', arg2: '' }],
    });
    const withParts = add_key_part(update_key_part(c, 'src', 0, { field: 'code' }), 'src', 200);
    const chosen = choose_source(three_inputs(), withParts, 'input_a', 300);
    expect(chosen).toMatchObject({ srcInputId: 'input_a', srcColor: '#ffb347', srcFields: [{ id: 'jf_300', field: '' }] });
    expect(chosen.dstFields).toBe(c.dstFields);
  });

  it('an older single destination part reads as "legacy" and becomes a list once a part is added', () => {
    const old: TMapJoinPair = { id: 'jp_1', srcInputId: 'input_main', srcFields: [{ field: 'code' }], dstField: 'k', dstFn: 'upper', dstArg1: '', dstArg2: '' };
    expect(key_parts(old, 'dst')).toEqual([{ id: 'legacy', field: 'k', fn: 'upper', arg1: '', arg2: '' }]);
    expect(update_key_part(old, 'dst', 0, { fn: 'trim' })).toMatchObject({ dstField: 'k', dstFn: 'trim' });
    const grown = add_key_part(old, 'dst', 7);
    expect(grown.dstField).toBeUndefined();
    expect(grown.dstFields).toEqual([{ id: 'legacy', field: 'k', fn: 'upper', arg1: '', arg2: '' }, { id: 'jf_7', field: '', fn: 'none', arg1: '', arg2: '' }]);
    expect(remove_key_part(remove_key_part(grown, 'dst', 0), 'dst', 0).dstFields).toHaveLength(1);
  });

  it.each([
    ['substr with empty arguments', parts({ field: 'code', fn: 'substr' }), '', 'substring(code, 0, 8)'],
    ['substr with 2 and 0', parts({ field: 'code', fn: 'substr', arg1: '2', arg2: '0' }), '', 'substring(code, 2, 8)'],
    ['regex with quotes and backslashes', parts({ field: 'code', fn: 'regex', arg1: '(\\d{4})"' }), '', 'regex_extract(code, "(\\\\d{4})\\"")'],
    ['free text drops row.', parts({ field: '', fn: 'free', arg1: ' upper(row.code) ' }), '', 'upper(code)'],
    ['two parts combined automatically', parts({ field: 'code', fn: 'upper' }, { field: 'unit price' }), '', 'upper(code) + "-" + `unit price`'],
    ['a manual combination', parts({ field: 'code', fn: 'trim' }, { field: 'day', fn: 'year' }), '$1 + "/" + $0 + $5', '(year(day)) + "/" + (trim(code)) + $5'],
    ['an older combination counts as automatic', parts({ field: 'code' }, { field: 'day' }), 'row.code + String(row.day)', 'code + "-" + day'],
    ['a part without field gives nothing', parts({ field: 'code' }, { field: '', fn: 'upper' }), '', 'code'],
  ])('key text: %s', (_name, srcFields, combineExpr, text) => {
    expect(side_key_text({ srcFields, combineExpr }, 'src')).toBe(text);
  });

  it('typing the automatic combination keeps the side automatic; other text is manual', () => {
    const p: TMapJoinPair = { srcFields: parts({ field: 'a' }, { field: 'b' }, { field: 'c' }), combineExpr: '' };
    expect(set_combination(p, 'src', '$0 + "-" + $1 + "-" + $2').combineExpr).toBe('');
    const manual = set_combination(p, 'src', '$2 + $0');
    expect(manual_combination(manual, 'src')).toBe('$2 + $0');
    expect(manual_combination(set_combination(manual, 'src', ''), 'src')).toBe('');
  });

  it.each([
    ['one plain pair', parts({ field: 'code' }), parts({ field: 'k' }), [['code', 'k', '=']]],
    ['a key function on the lookup side', parts({ field: 'code' }), parts({ field: 'k', fn: 'lower' }), [['code', 'k', 'ƒ']]],
    ['two source parts', parts({ field: 'code' }, { field: 'day' }), parts({ field: 'k' }), [['code', 'k', '1'], ['day', 'k', '2']]],
    ['two destination parts', parts({ field: 'code' }), parts({ field: 'k' }, { field: 'd' }), [['code', 'k', '1'], ['code', 'd', 'd2']]],
    ['no destination field yet', parts({ field: 'code' }), parts({ field: '' }), []],
  ])('join lines: %s', (_name, srcFields, dstFields, want) => {
    const lines = join_lines({ srcInputId: 'input_main', srcFields, dstFields }, 'input_b');
    expect(lines.map((l) => [l.from.field, l.to.field, l.mark])).toEqual(want);
    expect(lines.every((l) => l.from.inputId === 'input_main' && l.to.inputId === 'input_b')).toBe(true);
  });

  it('conditions edited in the dialog compile: a lookup reading from an earlier lookup, with a manual combination', () => {
    const tm = three_inputs();
    let c = choose_source(tm, new_join_condition(1), 'input_a', 2);
    c = update_key_part(c, 'src', 0, { field: 'rc', fn: 'upper' });
    c = update_key_part(add_key_part(c, 'dst', 3), 'dst', 0, { field: 'k' });
    c = update_key_part(c, 'dst', 1, { field: 'd', fn: 'substr', arg1: '1', arg2: '3' });
    c = set_combination(c, 'dst', '$1 + $0');
    const first = update_key_part(update_key_part(choose_source(tm, new_join_condition(4), 'input_main', 5), 'src', 0, { field: 'code' }), 'dst', 0, { field: 'rc' });
    tm.inputs[1].joinPairs = [first];
    tm.inputs[2].joinPairs = [c];
    const plan = compile_tmap(tm);
    const rates = (plan.lookups as { input_id: string; join_pairs: { src_key_expr: unknown; dst_key_expr: unknown; dst_field: string }[] }[])[1];
    expect(rates.input_id).toBe('input_b');
    expect(rates.join_pairs[0].src_key_expr).toEqual({ kind: 'FunctionCall', name: 'upper', args: [{ kind: 'FieldRef', input: 'input_a', field: 'rc' }] });
    expect(rates.join_pairs[0].dst_field).toBe('k');
    expect(rates.join_pairs[0].dst_key_expr).toMatchObject({ kind: 'BinaryOp', left: { kind: 'FunctionCall', name: 'substring' }, right: { kind: 'DirectFieldRef', field: 'k' } });
  });
});
