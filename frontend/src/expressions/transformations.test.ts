import { describe, expect, it } from 'vitest';
import { binary, call, direct_field, lit, parse_user_functions } from '../kxel';
import { compile_transform_field, compile_transform_fields, TemplateCompileError } from './compile_transform_fields';
import { chip_expansion } from './FieldChip';
import { function_reference, group_by_category, search_functions } from './function_reference';
import {
  DATETIME_EXTRA_TRANSFORMATIONS, GENERAL_TRANSFORMATIONS, TRANSFORMATIONS_BY_TYPE, expand_template, find_transformation, quick_transformations,
  transformations_for_type,
} from './transformations';

const T = (id: string) => find_transformation(id)!;

describe('expand_template', () => {
  it.each<[string, string, Record<string, string>, string]>([
    ['str_pad_left', 'qty', { length: '5', char: '0' }, 'pad_left(qty, 5, "0")'],
    ['str_pad_left', 'qty', { length: '', char: '0' }, 'pad_left(qty, 0, "0")'],
    ['str_pad_left', 'qty', {}, 'pad_left(qty, 10, "0")'],
    ['str_pad_right', 'qty', {}, 'pad_right(qty, 10, " ")'],
    ['num_add', 'x', { addend: ' -2.5 ' }, 'x + -2.5'],
    ['str_default', 'name', { default: 'null' }, 'coalesce(name, null)'],
    ['str_default', 'name', {}, 'coalesce(name, "N/A")'],
    ['str_default', 'name', { default: 'say "hi" \\o/' }, 'coalesce(name, "say \\"hi\\" \\\\o/")'],
    ['str_default', 'name', { default: ' $value ' }, 'coalesce(name, " $value ")'],
    ['str_join', 'a', { altro: '  b  ' }, 'concat_ws(" ", a, b)'],
    ['str_join', 'a', {}, 'concat_ws(" ", a, "")'],
    ['bool_and', 'ok', { operand: ' false ' }, 'ok && false'],
    ['str_to_date', 'd', {}, 'parse_date(d, "DD/MM/YYYY")'],
    ['num_pct', '`unit price`', {}, '`unit price` * 100'],
  ])('%s over %s with %j', (id, source, params, text) => {
    expect(expand_template(T(id), source, params)).toBe(text);
  });

  it.each<[string, string, Record<string, string>, string]>([
    ['str_pad_left', 'qty', { length: '5x' }, 'parameter "length" must be numeric (got "5x")'],
    ['num_round', 'qty', { decimals: '1e3' }, 'parameter "decimals" must be numeric (got "1e3")'],
    ['str_trim', '  ', {}, 'no source field selected'],
  ])('%s over %j with %j fails', (id, source, params, message) => {
    expect(() => expand_template(T(id), source, params)).toThrow(message);
  });
});

describe('the catalogue', () => {
  it('holds 130 entries by type; lists and lookups follow their orders', () => {
    expect(Object.values(TRANSFORMATIONS_BY_TYPE).flat()).toHaveLength(130);
    const datetime = transformations_for_type('datetime').map((t) => t.id);
    expect(datetime.slice(0, 5)).toEqual(['passthrough', 'null_if_empty', 'coalesce_empty', 'expr', 'date_format']);
    expect(datetime.slice(-2)).toEqual(DATETIME_EXTRA_TRANSFORMATIONS.map((t) => t.id));
    expect(quick_transformations('number')[0].id).toBe('dec_round2');
    expect(quick_transformations('datetime')[0].id).toBe('date_format');
    expect(quick_transformations('unknown')[0].id).toBe('any_to_str');
    expect(find_transformation('null_if_empty')).toBe(GENERAL_TRANSFORMATIONS[1]);
    expect(find_transformation('nope')).toBeUndefined();
  });

  it('every entry expands with its defaults into a formula the compiler accepts', () => {
    for (const t of [...GENERAL_TRANSFORMATIONS, ...DATETIME_EXTRA_TRANSFORMATIONS, ...Object.values(TRANSFORMATIONS_BY_TYPE).flat()]) {
      const row = { output: 'out', presetId: t.id, source: 'v', expression: 'v' };
      expect(() => compile_transform_field(row, []), t.id).not.toThrow();
    }
  });

  it('a field chip fills $value with its text and every parameter with an empty text', () => {
    expect(chip_expansion(T('str_replace'), 'orders.name')).toBe('replace(orders.name, "", "")');
  });
});

describe('compile_transform_fields', () => {
  const net = parse_user_functions(['function net(x, r) { return x / (1 + r / 100) }']).functions;

  it('compiles the enabled rows in order and collects each failure with its field', () => {
    const { compiled, errors } = compile_transform_fields(
      [
        { output: ' total ', presetId: 'expr', expression: 'net(amount, 22)' },
        { output: 'skipped', presetId: 'expr', expression: '', enabled: false },
        { output: 'empty', presetId: 'expr', expression: '  ' },
        { output: 'copy', presetId: 'passthrough', source: 'qty' },
        { output: 'nosource', presetId: '' },
        { output: '', presetId: 'passthrough', source: 'qty' },
        { output: 'pad', presetId: 'str_pad_left', source: 'code', params: { length: 'x' } },
        { output: 'odd', presetId: 'no_such' },
        { output: 'bad', presetId: 'expr', expression: 'upper(name' },
        { output: 'up', presetId: 'str_upper', source: 'name' },
      ],
      net,
    );
    expect(compiled).toEqual([
      { name: 'total', expr: binary('DIV', direct_field('amount'), binary('ADD', lit(1n), binary('DIV', lit(22n), lit(100n)))) },
      { name: 'copy', expr: direct_field('qty') },
      { name: 'up', expr: call('upper', [direct_field('name')]) },
    ]);
    expect(errors.every((e) => e instanceof TemplateCompileError)).toBe(true);
    expect(errors.map((e) => [e.field, e.message])).toEqual([
      ['empty', 'field "empty": empty expression'],
      ['nosource', 'field "nosource": no source field selected'],
      ['(unnamed)', 'field "(unnamed)": missing output field name'],
      ['pad', 'field "pad": parameter "length" must be numeric (got "x")'],
      ['odd', 'field "odd": unknown template: "no_such"'],
      ['bad', expect.stringMatching(/^field "bad": .+\n {2}upper\(name\n {2} {10}\^$/)],
    ]);
  });
});

describe('function reference', () => {
  it('starts with the general entries, then the type; then constructs, catalogue and user functions', () => {
    const refs = function_reference('integer');
    expect(refs.slice(0, 3).map((e) => e.id)).toEqual(['t:null_if_empty', 't:coalesce_empty', 't:int_to_str']);
    expect(refs[2]).toMatchObject({ code: 'to_string($sel)', usage: 'to_string(value)', returns: 'string', category: 'built-in transforms' });
    const cats = group_by_category(refs).map(([c]) => c);
    expect(cats.slice(0, 3)).toEqual(['built-in transforms', 'constructs', 'string']);
    expect(refs.find((e) => e.id === 'f:trim')?.code).toBe('trim($sel)');
    expect(search_functions(refs, 'UPPERCASE').map((e) => e.id)).toContain('f:upper');
    expect(search_functions(refs, 'zzz')).toEqual([]);
  });
});
