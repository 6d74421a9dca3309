import { expect, test } from 'vitest';
import { compile_expression } from './compile';
import { fields_type_environment } from './typing';
import { sx } from '../../tests/support/kxel_sx';

const types = fields_type_environment([
  { name: 'amount', type: 'decimal' },
  { name: 'qty', type: 'integer' },
  { name: 'rate', type: 'number' },
  { name: 'name', type: 'string' },
]);

test.each([
  // A point literal beside an exact decimal becomes a decimal, on either side and in chains.
  ['amount * 1.22', "MUL(amount, Cast('1.22', decimal))"],
  ['1.5 + amount', "ADD(Cast('1.5', decimal), amount)"],
  ['amount * -0.5', "MUL(amount, NEG(Cast('0.5', decimal)))"],
  ['amount * qty * 1.1', "MUL(MUL(amount, qty), Cast('1.1', decimal))"],
  ['(amount * 1.22) - 0.01', "SUB(MUL(amount, Cast('1.22', decimal)), Cast('0.01', decimal))"],
  ['cast(name as decimal) / 2.5', "DIV(Cast(name, decimal), Cast('2.5', decimal))"],
  // Integers, doubles and fields of no exact type keep their literals.
  ['amount * 2', 'MUL(amount, 2)'],
  ['qty * 1.22', 'MUL(qty, 1.22)'],
  ['rate * 1.22', 'MUL(rate, 1.22)'],
  ['unknown * 1.22', 'MUL(unknown, 1.22)'],
  ['1.5 * 2.5', 'MUL(1.5, 2.5)'],
  ['amount > 1.5', 'GT(amount, 1.5)'],
])('%s', (text, tree) => {
  const r = compile_expression(text, { types });
  if (!r.ok) throw new Error(r.error.message);
  expect(sx(r.value)).toBe(tree);
});

test('without the fields\' types nothing is retyped', () => {
  const r = compile_expression('amount * 1.22');
  expect(r.ok && sx(r.value)).toBe('MUL(amount, 1.22)');
});
