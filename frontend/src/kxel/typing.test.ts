import { expect, test } from 'vitest';
import { infer_expression_type, merge_types } from './typing';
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
