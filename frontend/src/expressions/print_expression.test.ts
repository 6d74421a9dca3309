import { describe, expect, it } from 'vitest';
import {
  binary, call, case_when, cast, coalesce, direct_field, field_ref, is_not_null, is_null, lambda, lambda_arg, lit, parse_expression, unary,
  type ExprNode,
} from '../kxel';
import { print_expression } from './print_expression';

const a = direct_field('a');
const b = direct_field('b');
const c = direct_field('c');

function parse(text: string): ExprNode {
  const r = parse_expression(text, { labelToInputId: { orders: 'orders', 'in 2': 'in 2' } });
  if (!r.ok) throw new Error(`${text}: ${r.error.message} at ${r.error.pos}`);
  return r.value;
}

describe('print_expression', () => {
  it.each<[string, ExprNode, string]>([
    ['right-nested subtraction keeps its parentheses', binary('SUB', a, binary('SUB', b, c)), 'a - (b - c)'],
    ['left-nested subtraction loses them', binary('SUB', binary('SUB', a, b), c), 'a - b - c'],
    ['division by a product', binary('DIV', a, binary('MUL', b, c)), 'a / (b * c)'],
    ['sum times c', binary('MUL', binary('ADD', a, b), c), '(a + b) * c'],
    ['product inside a sum', binary('ADD', a, binary('MUL', b, c)), 'a + b * c'],
    ['coalesce inside a comparison', binary('EQ', coalesce([a, b]), lit(1n)), '(a ?? b) == 1'],
    ['coalesce at the top', coalesce([a, b]), 'a ?? b'],
    ['field with a space', direct_field('order total'), '`order total`'],
    ['field with an accented letter', direct_field('città'), 'città'],
    ['field spelled like a keyword', direct_field('end'), '`end`'],
    ['field spelled like an operator word', direct_field('Like'), '`Like`'],
    ['qualified reference', field_ref('in 2', 'qty'), '`in 2`.qty'],
    ['script local', field_ref('__local', 'n'), 'n'],
    ['decode table of three pairs', call('decode_map', [a, call('list', ['k1', 'v1', 'k2', 'v2', 'k3', 'v3'].map(lit))]), 'decode(a, ‹table of 3›)'],
    ['decode with a fallback', call('decode_map', [a, call('list', []), lit('?')]), 'decode(a, ‹table of 0›, "?")'],
    ['is null over a sum', is_null(binary('ADD', a, b)), '(a + b) is null'],
    ['is not null over a field', is_not_null(a), 'a is not null'],
    ['not over is null', unary('NOT', is_null(a)), '!(a is null)'],
    ['minus over is not null', unary('NEG', is_not_null(a)), '-(a is not null)'],
    ['not over a comparison', unary('NOT', binary('EQ', a, b)), '!(a == b)'],
    ['not over coalesce', unary('NOT', coalesce([a, b])), '!(a ?? b)'],
    ['string escapes only backslash, quote, line feed and tab', lit('a\\b"c\nd\te\u0001é'), '"a\\\\b\\"c\\nd\\te\u0001é"'],
    ['large number without exponent', lit(1e21), '1000000000000000000000'],
    ['small number without exponent', lit(1.5e-7), '0.00000015'],
    ['64-bit integer keeps its digits', lit(9007199254740993n), '9007199254740993'],
    ['cast', cast(a, 'decimal'), 'cast(a as decimal)'],
    ['case with default', case_when([{ condition: a, value: lit(1n) }, { condition: b, value: lit(2n) }], lit(0n)), 'case when a then 1 when b then 2 else 0 end'],
    ['case without default', case_when([{ condition: a, value: lit(null) }], null), 'case when a then null end'],
    ['lambda with an inlined parameter name', call('any', [direct_field('items'), lambda('x#f1', binary('GT', lambda_arg('x#f1'), lit(0n)))]), 'any(items, x -> x > 0)'],
    ['property of a lambda parameter', call('map', [direct_field('items'), lambda('e', call('get', [call('get', [lambda_arg('e'), lit('a')]), lit('order id')]))]), 'map(items, e -> e.a.`order id`)'],
    ['list', call('list', [lit(1n), lit('x'), lit(true)]), '[1, "x", true]'],
    ['unknown operator prints its name', { kind: 'BinaryOp', op: 'COALESCE', left: a, right: b } as ExprNode, 'a COALESCE b'],
  ])('%s', (_, tree, text) => {
    expect(print_expression(tree)).toBe(text);
  });

  // Texts whose trees must come back unchanged from their printed form.
  it.each([
    'a - (b - c) * -d',
    '!(a is null) && (a + b) is not null',
    '-(x is null) == false',
    '(a ?? b) == 1 || c ?? d',
    'x in (1, 2, 3) && y between 1 and 10',
    'name like "A%" or name is not empty',
    'total ? "yes" : "no"',
    'cast(qty as int) * 1.22 + 0.000001',
    'f"Order {id} of {customer}"',
    'any(items, x -> x.price > 10) && filter(items, e -> e > 0) == []',
    '`order total` > 0 && `end` != "\\"q\\" \\\\ \\n\\t"',
    'orders.qty * `in 2`.price',
    'case when a > 1 then "big" when a is null then null else "small" end',
    'not a == b',
    '9223372036854775807 - 9007199254740993',
  ])('round trip: %s', (text) => {
    const tree = parse(text);
    const printed = print_expression(tree);
    expect(parse(printed), printed).toEqual(tree);
  });
});
