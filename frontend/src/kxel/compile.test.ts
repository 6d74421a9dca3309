import { beforeEach, describe, expect, test } from 'vitest';
import {
  check_decode_tables, compile_expression, format_decode_table_text, parse_decode_table_text, parse_user_functions,
  set_project_decode_tables, set_project_user_functions, type DecodeTable,
} from './compile';
import { sx } from '../../tests/support/kxel_sx';

function compiled(text: string, options = {}): string {
  const r = compile_expression(text, options);
  if (!r.ok) throw new Error(`${text}: ${r.error.message}`);
  return sx(r.value);
}

const countries: DecodeTable = { name: 'countries', entries: [['IT', 'Italy'], ['FR', 'France']] };

beforeEach(() => {
  set_project_user_functions([]);
  set_project_decode_tables([]);
});

describe('user functions', () => {
  test('a call expands the body in place with the arguments substituted', () => {
    set_project_user_functions(['function net(x, r) { return x / (1 + r / 100) }']);
    expect(compiled('net(amount, 22)')).toBe('DIV(amount, ADD(1, DIV(22, 100)))');
    expect(compile_expression('net(amount)')).toMatchObject({ ok: false, error: { message: 'net requires 2 arguments (received 1)', pos: 0 } });
  });

  test('arguments are repeated, calls nest, and parameters keep their case', () => {
    set_project_user_functions([
      'FUNZIONE sq(V) { RITORNA V * V }',
      'function hyp(a, b) { return sqrt(sq(a) + sq(b)) }',
    ]);
    expect(compiled('hyp(x + 1, 2)')).toBe('sqrt(ADD(MUL(ADD(x, 1), ADD(x, 1)), MUL(2, 2)))');
  });

  test('lambda parameters of an inlined body get a suffix with the name and depth', () => {
    set_project_user_functions([
      'function pos(xs) { return filter(xs, e -> e > 0) }',
      'function npos(xs) { return count(pos(xs), e -> e != 0) }',
    ]);
    expect(compiled('map(items, e -> pos(e))')).toBe(
      "map(items, lambda('e', filter(lambda_arg('e'), lambda('e#pos1', GT(lambda_arg('e#pos1'), 0)))))",
    );
    expect(compiled('npos(v)')).toBe(
      "count(filter(v, lambda('e#pos2', GT(lambda_arg('e#pos2'), 0))), lambda('e#npos1', NE(lambda_arg('e#npos1'), 0)))",
    );
  });

  test('a cycle among functions handed to the compiler stops with the recursion message', () => {
    const f = { name: 'f', params: ['x'], body: { kind: 'FunctionCall' as const, name: 'g', args: [{ kind: 'DirectFieldRef' as const, field: 'x' }] } };
    const g = { name: 'g', params: ['x'], body: { kind: 'FunctionCall' as const, name: 'f', args: [{ kind: 'DirectFieldRef' as const, field: 'x' }] } };
    expect(compile_expression('1 + f(2)', { userFunctions: [f, g] })).toMatchObject({
      ok: false,
      error: { message: 'recursion not allowed: f → g → f', pos: 0 },
    });
  });

  test('definition errors', () => {
    const r = parse_user_functions([
      '',
      'function round(x) { return x }',
      'function Trim(x) { return x }',
      'function ok(x) { return x + 1 }',
      'function OK(y) { return y }',
      'function p(a, 1b) { return a }',
      'function d(a, a) { return a }',
      'function bad(x) { return x + }',
      'function f(x) { return x + y + in1.z }',
      'return x * 2 and this is long enough to be cut',
      'example ok(1) == 2',
    ]);
    expect(r.errors).toEqual([
      { name: 'round', message: '"round" is a built-in function: it cannot be redefined' },
      { name: 'trim', message: '"trim" is a built-in function: it cannot be redefined' },
      { name: 'ok', message: 'function "ok" defined more than once' },
      { name: 'p', message: 'invalid parameter in "p": "1b"' },
      { name: 'd', message: 'duplicate parameters in "d"' },
      { message: 'invalid definition: "return x * 2 and this is long enough to …" — expected the form "function name(par) { return expression }"' },
      { name: 'bad', message: 'body of "bad": expected an expression, found "end"' },
      { name: 'f', message: 'body of "f": qualified reference "in1.z" not allowed here' },
    ]);
    expect(r.functions.map((f) => f.name)).toEqual(['ok']);
    expect(r.examples.map((e) => [e.text, sx(e.tree)])).toEqual([['ok(1) == 2', 'EQ(ADD(1, 1), 2)']]);
  });

  test('a body naming something but its parameters', () => {
    expect(parse_user_functions(['function f(x) { return x + y * `z z` + y }']).errors).toEqual([
      { name: 'f', message: '"f" uses names that are not its parameters: y, z z — the body can use only the parameters' },
    ]);
  });

  test('recursion is reported once and examples are then not compiled', () => {
    const r = parse_user_functions([
      'function f(x) { return g(x) }',
      'function g(x) { return f(x) }',
      'function h(x) { return h(x) }',
      'example f(1) == 1',
    ]);
    expect(r.errors).toEqual([{ message: 'recursion not allowed: f → g → f' }]);
    expect(r.examples).toEqual([]);
    expect(parse_user_functions(['function h(x) { return 1 + h(x) }']).errors).toEqual([{ message: 'recursion not allowed: h → h' }]);
  });

  test('example errors', () => {
    const r = parse_user_functions(['function iva(x, p) { return x * p / 100 }', 'esempio iva(100)', 'example iva(amount, 22) == 22', 'example iva(100, 22) == 22']);
    expect(r.errors).toEqual([
      { message: 'example "iva(100)": iva requires 2 arguments (received 1)' },
      { message: 'example "iva(amount, 22) == 22" uses fields (amount): an example works on written values, e.g. example vat(100, 22) == 22 for a function vat(amount, rate)' },
    ]);
    expect(r.examples.map((e) => e.text)).toEqual(['iva(100, 22) == 22']);
  });
});

describe('decode tables', () => {
  test('a call becomes decode_map with the table as a literal list', () => {
    set_project_decode_tables([countries]);
    expect(compiled("decode('Countries', code)")).toBe("decode_map(code, list('IT', 'Italy', 'FR', 'France'))");
    expect(compiled("decode('countries', code, 'n/a')")).toBe("decode_map(code, list('IT', 'Italy', 'FR', 'France'), 'n/a')");
  });

  test('tables reach calls inside user functions', () => {
    set_project_decode_tables([countries]);
    set_project_user_functions(["function country(c) { return decode('countries', upper(c), '?') }"]);
    expect(compiled('country(x)')).toBe("decode_map(upper(x), list('IT', 'Italy', 'FR', 'France'), '?')");
  });

  test.each([
    ['x + decode(table_name, code)', [countries], 'decode: the first argument must be the name of a decode table, in quotes — e.g. decode("countries", code)'],
    ["decode('regions', code)", [countries, { name: 'Units', entries: [] }], 'decode: unknown table "regions" — the project has: countries, Units'],
    ["decode('regions', code)", [], 'decode: unknown table "regions" — the project has no decode tables (toolbar → Tables)'],
  ])('%s fails at position 0', (text, tables, message) => {
    expect(compile_expression(text, { decodeTables: tables as DecodeTable[] })).toMatchObject({ ok: false, error: { message, pos: 0, source: text } });
  });

  test('table checks', () => {
    expect(
      check_decode_tables([
        { name: '1st', entries: [] },
        { name: 'units', entries: [['a', '1'], ['a', '2'], ['b', ''], ['a', '3']] },
        { name: 'Units', entries: [] },
      ]),
    ).toEqual([
      { table: '1st', message: 'invalid name: letters, digits and _ only, not starting with a digit' },
      { table: 'units', message: 'key "a" appears more than once' },
      { table: 'Units', message: 'another table has the same name' },
    ]);
  });

  test('table text', () => {
    expect(parse_decode_table_text('IT;Italy\r\n\n A\tB;C \nABC\nx, y, z')).toEqual([['IT', 'Italy'], ['A', 'B;C'], ['ABC', ''], ['x', 'y, z']]);
    expect(format_decode_table_text([['IT', 'Italy'], ['FR', '']])).toBe('IT\tItaly\nFR\t');
  });
});
