import { describe, expect, test } from 'vitest';
import { parse_expression, kxel_quote_name, type ParseOptions } from './parser';
import { tokenize_expression } from './lexer';
import { pretty_expr_error } from './errors';
import { write_json } from './tree_json';
import { sx } from '../../tests/support/kxel_sx';

const labels: ParseOptions = { labelToInputId: { price: 'in1', 'Order lines': 'in2', lines: 'in3' } };
const userFns: ParseOptions = { userFunctions: { net: 2, half: 1 } };

function parsed(text: string, options: ParseOptions = {}): string {
  const r = parse_expression(text, options);
  if (!r.ok) throw new Error(`${text}: ${r.error.message}`);
  return sx(r.value);
}

function failure(text: string, options: ParseOptions = {}): [string, number] {
  const r = parse_expression(text, options);
  if (r.ok) throw new Error(`${text} parsed as ${sx(r.value)}`);
  return [r.error.message, r.error.pos];
}

describe('every parse error with its position', () => {
  const cases: [string, string, string, number, ParseOptions?][] = [
    ['E1', 'a + `abc', 'unterminated identifier: missing `', 4],
    ['E2', 'a + ``', 'empty identifier: ``', 4],
    ['E3', "x + 'abc", 'unterminated string', 4],
    ['E3', "x + f'abc", 'unterminated string', 4],
    ['E4', 'x + 1_0.2.3', 'invalid number: "10.2.3"', 4],
    ['E5', 'a = 1', 'unrecognized character: "="', 2],
    ['E5', 'a + 😀', 'unrecognized character: "😀"', 4],
    ['E6/E7', 'a b', 'incomplete expression (found "b")', 2],
    ['E8', 'x is 5', 'expected "null" or "empty" after "is"', 5],
    ['E9', 'a ? b', 'expected ":" in the ternary', 5],
    ['E10', '[1, 2', 'expected "]" at the end of the list (found "end")', 5],
    ['E11', '(a + b', 'expected ")" (found "end")', 6],
    ['E11', 'x in (1, 2 3)', 'expected ")" (found "3")', 11],
    ['E12', 'a + THEN', 'unexpected keyword: "THEN"', 4],
    ['E13', 'a +', 'expected an expression, found "end"', 3],
    ['E13', 'upper(a,)', 'expected an expression, found ")"', 8],
    ['E14', 'orders.qty', 'unknown input: "orders"', 0, labels],
    ['E15', 'x + price.net', 'qualified reference "price.net" not allowed here', 4],
    ['E16', 'price.(', 'expected a field name after "." (found "(")', 6, labels],
    ['E17', 'UPPER(a b', 'expected ")" at the end of UPPER(...) (found "b")', 8],
    ['E18', 'x + MAP(items)', 'map needs a function as second argument — e.g. map(list, x -> x * 2)', 4],
    ['E18', 'filter(items, 1)', 'filter needs a function as second argument — e.g. filter(list, x -> x > 0)', 0],
    ['E19', 'any(items, 5)', 'the second argument of any must be a function "x -> …" — e.g. any(list, x -> x > 0)', 0],
    ['E20', 'net(amount)', 'net requires 2 arguments (received 1)', 0, userFns],
    ['E20', '1 + HALF(1, 2)', 'half requires 1 argument (received 2)', 4, userFns],
    ['E21', 'upper(x -> 1)', 'a function "x -> …" can only be the second argument of any, all, filter, map, sum or count', 6],
    ['E21', 'filter(x -> 1, items)', 'a function "x -> …" can only be the second argument of any, all, filter, map, sum or count', 7],
    ['E22', 'filter(items, not -> 1)', '"not" is a keyword and cannot be a parameter name', 14],
    ['E23', "f'a}b'", 'unmatched "}" in f-string (write "}}" for a brace)', 3],
    ['E24', "f'a{b'", 'unterminated "{" in f-string', 3],
    ['E25', "f'{ }'", 'empty "{}" in f-string', 2],
    ['E26', 'case when a 1 end', 'expected "then" (found "1")', 12],
    ['E27', 'case else 1 end', '"case" needs at least one "when"', 5],
    ['E28', 'case when a then 1', 'expected "end" to close "case" (found "end")', 18],
    ['E29', 'cast x as int', 'expected "(" after cast (found "x")', 5],
    ['E30', 'cast(x int)', 'expected "as" in cast(x as type) (found "int")', 7],
    ['E31', 'cast(x as 5)', 'expected a type after "as" (found "5")', 10],
    ['E32', 'cast(x as int', 'expected ")" at the end of cast (found "end")', 13],
    ['E33', 'cast(x as timestamp)', 'unknown cast type: "timestamp"', 10],
    ['E34', 'x in (1, null)', 'null in an "in" list never matches anything: write "x is null or x in (…)"', 9],
    ['E35', 'x between 1 or 2', 'expected "and" in "between … and …" (found "or")', 12],
  ];
  test.each(cases)('%s: %s', (_no, text, message, pos, options) => {
    expect(failure(text, options)).toEqual([message, pos]);
  });

  test('positions count UTF-16 code units', () => {
    expect(failure("'é😀' + `x")).toEqual(['unterminated identifier: missing `', 8]);
  });

  test('errors inside an f-string point into the whole text', () => {
    expect(failure("f'ab{x +}'")).toEqual(['expected an expression, found "end"', 8]);
    expect(failure('f"n: {a ? b}"')).toEqual(['expected ":" in the ternary', 11]);
  });

  test('pretty puts a caret under the fault', () => {
    const r = parse_expression('a b');
    expect(r.ok).toBe(false);
    if (!r.ok) expect(pretty_expr_error(r.error)).toBe('incomplete expression (found "b")\n  a b\n    ^');
  });
});

describe('precedence and surface rewrites', () => {
  const cases: [string, string, ParseOptions?][] = [
    ['a + b * c - d', 'SUB(ADD(a, MUL(b, c)), d)'],
    ['a - b - c', 'SUB(SUB(a, b), c)'],
    ['a % b / c * d', 'MUL(DIV(MOD(a, b), c), d)'],
    ['a < b == c > d', 'EQ(LT(a, b), GT(c, d))'],
    ['a || b && c or d and e', 'OR(OR(a, AND(b, c)), AND(d, e))'],
    ['not a == b', 'EQ(NOT(a), b)'],
    ['not (a == b)', 'NOT(EQ(a, b))'],
    ['!!a', 'NOT(NOT(a))'],
    ['-2', 'NEG(2)'],
    ['- -x * 3', 'MUL(NEG(NEG(x)), 3)'],
    ['x == null', 'IsNull(x)'],
    ['null == x', 'IsNull(x)'],
    ['x != null', 'IsNotNull(x)'],
    ['x is null', 'IsNull(x)'],
    ['x IS NOT NULL', 'IsNotNull(x)'],
    ['x is empty', 'is_empty(x)'],
    ['x is not empty', 'NOT(is_empty(x))'],
    ['a + b is null', 'ADD(a, IsNull(b))'],
    ['not x is null', 'IsNull(NOT(x))'],
    ['x in (1, 2, 3)', 'OR(OR(EQ(x, 1), EQ(x, 2)), EQ(x, 3))'],
    ['x in ()', 'false'],
    ['x not in (1)', 'NOT(EQ(x, 1))'],
    ['x not in [1, 2]', 'NOT(contains(list(1, 2), x))'],
    ['x in tags', 'contains(tags, x)'],
    ['a == b in (1, 2)', 'OR(EQ(EQ(a, b), 1), EQ(EQ(a, b), 2))'],
    ['x between 1 and 2 + 3', 'AND(GTE(x, 1), LTE(x, ADD(2, 3)))'],
    ['x not between lo and hi and ok', 'AND(NOT(AND(GTE(x, lo), LTE(x, hi))), ok)'],
    ["name like 'A%'", "like(name, 'A%')"],
    ["name not like 'A%' or z", "OR(NOT(like(name, 'A%')), z)"],
    ['in + between', 'ADD(in, between)'],
    ["a > 1 ? 'big' : 'small'", "iif(GT(a, 1), 'big', 'small')"],
    ['a ? b : c ? d : e', 'iif(a, b, iif(c, d, e))'],
    ['f(a ? b : c)'.replace('f', 'upper'), 'upper(iif(a, b, c))'],
    ['a ?? b ?? c', 'Coalesce(a, b, c)'],
    ['a ?? b || c', 'OR(Coalesce(a, b), c)'],
    ['nvl(a, b)', 'Coalesce(a, b)'],
    ['LEN(name) + Name', 'ADD(length(name), Name)'],
    ['NULL == True', 'IsNull(true)'],
    ['`order id` + `case`', 'ADD(order id, case)'],
    ['[]', 'list()'],
    ["[1, 'a', [x]]", "list(1, 'a', list(x))"],
    ['price.net', 'in1.net', labels],
    ["'Order lines'.qty", 'in2.qty', labels],
    ['`Order lines`.`the qty`', 'in2.the qty', labels],
    ['filter(items, x -> x.qty > 0)', "filter(items, lambda('x', GT(get(lambda_arg('x'), 'qty'), 0)))"],
    ['map(xs, x -> any(x.tags, t -> t == x.main))', "map(xs, lambda('x', any(get(lambda_arg('x'), 'tags'), lambda('t', EQ(lambda_arg('t'), get(lambda_arg('x'), 'main'))))))"],
    ['count(xs, X -> x)', "count(xs, lambda('X', x))"],
    ["f'Total: {amount} EUR'", "concat('Total: ', amount, ' EUR')"],
    ["f'{{x}}'", "'{x}'"],
    ["f''", "''"],
    ["f'{x}'", 'concat(x)'],
    ["f'a\\tb'", "'a\tb'"],
    ['f"{a + \'}\'} {{ {b}"', "concat(ADD(a, '}'), ' { ', b)"],
    ['f\'{upper(\\\'x\\\')}\'', "concat(upper('x'))"],
    ["f'{len(\\'}\\')}'", "concat(length('}'))"],
    ['f"{a + \'\\\\\'}"', "concat(ADD(a, '\\'))"],
    ["filter(xs, s -> f'{s}!' != '')", "filter(xs, lambda('s', NE(concat(lambda_arg('s'), '!'), '')))"],
    ['case when a then 1 when b then 2 else 3 end', 'Case(a => 1, b => 2; 3)'],
    ['CASE WHEN a THEN x ? 1 : 2 END', 'Case(a => iif(x, 1, 2); -)'],
    ['cast(x as INT)', 'Cast(x, integer)'],
    ['cast(x + 1 as Double)', 'Cast(ADD(x, 1), float)'],
    ['cast(x as text)', 'Cast(x, string)'],
    ["'a\\'b\\\\c\\n'", "'a'b\\c\n'"],
    ['1_000.5', '1000.5'],
    ['.5 + 1.', 'ADD(0.5, 1)'],
    ['1e5', 'incomplete'],
  ];
  test.each(cases.filter((c) => c[1] !== 'incomplete'))('%s', (text, want, options) => {
    expect(parsed(text, options)).toBe(want);
  });

  test('1e5 is the number 1 followed by the identifier e5', () => {
    expect(failure('1e5')).toEqual(['incomplete expression (found "e5")', 1]);
  });

  test('white space is Unicode White_Space', () => {
    expect(parsed('a\u00a0+\u2003b\u0085')).toBe('ADD(a, b)');
    expect(failure('a\ufeff')).toEqual(['unrecognized character: "\ufeff"', 1]);
  });

  test('tokens carry kinds, positions and decoded values', () => {
    const r = tokenize_expression("`a b` f'x{y}' 'q\\n' 1_0 ->");
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.value.map((t) => [t.kind, t.pos])).toEqual([
      ['identifier', 0], ['fstring', 6], ['string', 14], ['number', 20], ['operator', 24], ['end', 26],
    ]);
    expect(r.value[0]).toMatchObject({ value: 'a b', quoted: true });
    expect(r.value[1]).toMatchObject({ value: 'x{y}', contentPos: 8 });
    expect(r.value[2].value).toBe('q\n');
    expect(r.value[3].number).toBe(10n);
  });
});

describe('aliases and did-you-mean', () => {
  const ok: [string, string][] = [
    ['Trim(a)', 'trim(a)'],
    ['TRIMLEFT(a)', 'ltrim(a)'],
    ['ltrim(a)', 'ltrim(a)'],
    ['if(a, 1, 2)', 'iif(a, 1, 2)'],
    ['IfNull(a, 0)', 'Coalesce(a, 0)'],
    ['try(to_int(a), 0)', 'Coalesce(to_int(a), 0)'],
    ['current_timestamp()', 'now()'],
    ['todecimal(a)', 'to_float(a)'],
    ['concat(a, b, c, d)', 'concat(a, b, c, d)'],
  ];
  test.each(ok)('%s', (text, want) => expect(parsed(text)).toBe(want));

  const bad: [string, string][] = [
    ['lenght(x)', 'unknown function: "lenght" — did you mean "length"?'],
    ['trimlef(a)', 'unknown function: "trimlef" — did you mean "trimleft"?'],
    // pow and power are both two edits away; the earlier name in catalogue order wins
    ['pwr(2, 3)', 'unknown function: "pwr" — did you mean "power"?'],
    ['frobnicate(x)', 'unknown function: "frobnicate"'],
    ['round()', 'round requires at least 1 arguments (received 0) — round(x [, decimals])'],
    ['trim(a, b)', 'trim accepts at most 1 arguments (received 2) — trim(s)'],
    ['today(1)', 'today accepts at most 0 arguments (received 1) — today()'],
  ];
  test.each(bad)('%s', (text, message) => expect(failure(`x + ${text}`)).toEqual([message, 4]));
});

describe('integer literals keep their digits', () => {
  const cases: [string, string][] = [
    ['9007199254740993', '{"kind":"Literal","value":9007199254740993}'],
    ['9223372036854775807', '{"kind":"Literal","value":9223372036854775807}'],
    ['2.0', '{"kind":"Literal","value":2}'],
    ['2.50', '{"kind":"Literal","value":2.5}'],
    ['1_000_000', '{"kind":"Literal","value":1000000}'],
    ['0.000001', '{"kind":"Literal","value":0.000001}'],
    ['123456789012345678901.5', '{"kind":"Literal","value":123456789012345680000}'],
    ['-9223372036854775807', '{"kind":"UnaryOp","op":"NEG","expr":{"kind":"Literal","value":9223372036854775807}}'],
  ];
  test.each(cases)('%s', (text, json) => {
    const r = parse_expression(text);
    expect(r.ok && write_json(r.value)).toBe(json);
  });

  test.each([
    ['9223372036854775808', 'invalid number: "9223372036854775808"', 0],
    ['x + 18_446_744_073_709_551_616.0', 'invalid number: "18446744073709551616.0"', 4],
    [`x + 1${'0'.repeat(400)}.5`, `invalid number: "1${'0'.repeat(400)}.5"`, 4],
    [`0.${'0'.repeat(400)}1`, `invalid number: "0.${'0'.repeat(400)}1"`, 0],
  ])('%s fails', (text, message, pos) => expect(failure(text)).toEqual([message, pos]));
});

test('kxel_quote_name quotes what is not a plain identifier', () => {
  expect(['orders', '_a1', 'Order lines', 'say "hi"', 'città', 'a\\b'].map(kxel_quote_name)).toEqual([
    'orders', '_a1', '"Order lines"', '"say \\"hi\\""', '"città"', '"a\\\\b"',
  ]);
  expect(parsed(`${kxel_quote_name('a\\b')}.x`, { labelToInputId: { 'a\\b': 'in8' } })).toBe('in8.x');
  expect(parsed(`${kxel_quote_name('say "hi"')}.x`, { labelToInputId: { 'say "hi"': 'in9' } })).toBe('in9.x');
});
