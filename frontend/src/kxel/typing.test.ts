import { expect, test } from 'vitest';
import { arithmetic_type_problem, fields_type_environment, infer_expression_type, merge_types } from './typing';
import { compile_expression, pretty_expr_error } from './index';
import { parse_expression } from './parser';
import { aggregate_output_name, aggregate_output_type, type KxelType } from './catalogue';

const fields: Record<string, KxelType> = { price: 'decimal', qty: 'integer', name: 'string', when: 'date' };
const env = { field: (n: string) => fields[n], qualified: (input: string, f: string) => (input === 'in1' ? fields[f] : undefined) };

test.each([
  ['1 + 2', 'integer'],
  ['1 + 2.5', 'number'],
  ['3 - 1', 'number'],
  ["'a' + 1", 'string'],
  ['qty + qty', 'integer'],
  ['price * qty', 'number'],
  ['-qty', 'number'],
  ['not qty', 'boolean'],
  ['x is null', 'boolean'],
  ['qty between 1 and 2', 'boolean'],
  ['iif(c, 1, 2.5)', 'number'],
  ['coalesce(x, 0)', 'integer'],
  ['x ?? name', 'string'],
  ["case when a then 'a' when b then 1 end", 'any'],
  ["case when a then 'a' else name end", 'string'],
  ['cast(x as double)', 'decimal'],
  ['cast(x as datetime)', 'datetime'],
  ["decode('t', c, 'n/a')", 'string'],
  ["decode('t', c, 0)", 'any'],
  ["decode('t', c)", 'string'],
  ['nullif(name, 1)', 'string'],
  ['clamp(qty, 1, 2.5)', 'integer'],
  ['min(qty, price)', 'number'],
  ['max(list(1, 2))', 'any'],
  ["split(name, ',')", 'object'],
  ["split(name, ',', 0)", 'string'],
  ['upper(x)', 'string'],
  ['now()', 'datetime'],
  ['var("x")', 'any'],
  ['filter(xs, x -> x > 0)', 'object'],
  ['unknown_field', 'any'],
  ['null', 'any'],
  ['2.0', 'integer'],
  ['price.qty', 'integer'],
])('%s is %s', (text, want) => {
  const r = parse_expression(text, { labelToInputId: { price: 'in1' } });
  if (!r.ok) throw new Error(r.error.message);
  expect(infer_expression_type(r.value, env)).toBe(want);
});

test('merge_types', () => {
  expect(merge_types('integer', 'integer')).toBe('integer');
  expect(merge_types('any', 'date')).toBe('date');
  expect(merge_types('integer', 'decimal')).toBe('number');
  expect(merge_types('string', 'integer')).toBe('any');
});

test('aggregate output names and types', () => {
  expect(aggregate_output_name({ fn: 'count' })).toBe('count_all');
  expect(aggregate_output_name({ fn: 'sum', field: 'amount' })).toBe('sum_amount');
  expect(aggregate_output_name({ fn: 'sum', field: 'amount', alias: '  total ' })).toBe('total');
  expect(aggregate_output_type('avg')).toBe('decimal');
  expect(aggregate_output_type('mode')).toBe('any');
});

const typed = { ...fields_type_environment([{ name: 'price', type: 'decimal' }, { name: 'qty', type: 'integer' }, { name: 'name', type: 'string' },
  { name: 'day_one', type: 'date' }, { name: 'flag', type: 'boolean' }, { name: 'free', type: 'any' }, { name: 'odd', type: 'float' }]), qualified: env.qualified };

test.each([
  ['price * qty', null],
  ['name * 1.22', 'field "name" is a string: "*" gives null with it on every row — convert it with to_float(name), or give the field a number type'],
  ['round(qty * name, 2)', 'field "name" is a string: "*" gives null with it on every row — convert it with to_float(name), or give the field a number type'],
  ['-name', 'field "name" is a string: "-" gives null with it on every row — convert it with to_float(name), or give the field a number type'],
  ['name + 1', null],
  ['name + qty - 1', 'a string: "-"'],
  ['day_one + 1', 'field "day_one" is a date: "+" gives null with it on every row — give the field a number type'],
  ['flag % 2', 'field "flag" is a boolean: "%"'],
  ["upper(name) / 2", 'upper(…) is a string: "/" gives null with it on every row — convert it with to_float(…)'],
  ["'3' * 2", 'the text "3" is a string'],
  ['to_float(name) * 2', null],
  ['cast(name as decimal) * 2', null],
  ['free * 2 + odd * 2 + unknown * 2', null],
  ['var("rate") * qty', null],
  ['map(list(1, 2), x -> x * 2)', null],
  ['price.name * 2', 'field "name" is a string'],
])('arithmetic on %s: %s', (text, want) => {
  const r = parse_expression(text, { labelToInputId: { price: 'in1' } });
  if (!r.ok) throw new Error(r.error.message);
  const problem = arithmetic_type_problem(r.value, typed);
  if (want === null) expect(problem).toBeNull();
  else expect(problem?.message).toContain(want);
});

test('compiling with the field types refuses arithmetic on text at the field, also inside a user function', () => {
  const functions = [{ name: 'gross', params: ['a'], body: { kind: 'BinaryOp', op: 'MUL', left: { kind: 'DirectFieldRef', field: 'a' }, right: { kind: 'Literal', value: 1.22 } } as const }];
  const r = compile_expression('round(gross(name), 2)', { userFunctions: functions, types: typed });
  expect(r.ok).toBe(false);
  if (!r.ok) expect(pretty_expr_error(r.error)).toBe(
    'field "name" is a string: "*" gives null with it on every row — convert it with to_float(name), or give the field a number type\n  round(gross(name), 2)\n              ^');
  expect(compile_expression('round(gross(name), 2)', { userFunctions: functions }).ok).toBe(true);
  expect(compile_expression('round(gross(price), 2)', { userFunctions: functions, types: typed }).ok).toBe(true);
});
