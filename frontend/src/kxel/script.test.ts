import { describe, expect, test } from 'vitest';
import {
  compile_script_expression, parse_script, script_output_fields, script_statement_kinds, script_variable_use, split_script_lines,
} from './script';
import { pretty_script_error } from './errors';
import { write_json } from './tree_json';
import { sx } from '../../tests/support/kxel_sx';
import type { ScriptStmt } from './tree';

const lines = (...l: string[]) => l.join('\n');

function parsed(text: string): ScriptStmt[] {
  const r = parse_script(text);
  if (!r.ok) throw new Error(pretty_script_error(r.error));
  return r.value;
}

// One line per statement: kind and its expressions, nested blocks indented.
function outline(list: ScriptStmt[], indent = ''): string[] {
  const out: string[] = [];
  for (const s of list) {
    switch (s.kind) {
      case 'Let': out.push(`${indent}Let ${s.name} = ${sx(s.expr)}`); break;
      case 'Assign': out.push(`${indent}Assign ${s.field} = ${sx(s.expr)}`); break;
      case 'SetVar': out.push(`${indent}SetVar ${s.name} = ${sx(s.expr)}`); break;
      case 'Do': case 'Log': case 'Error': out.push(`${indent}${s.kind} ${sx(s.expr)}`); break;
      case 'Reject': out.push(`${indent}Reject ${s.reason ? sx(s.reason) : 'null'}`); break;
      case 'Expect': out.push(`${indent}Expect ${sx(s.cond)} ${s.action} ${s.message ? sx(s.message) : 'null'} [${s.label}]`); break;
      case 'If':
        out.push(`${indent}If ${sx(s.cond)}`, ...outline(s.then, indent + '  '));
        if (s.else.length) out.push(`${indent}else`, ...outline(s.else, indent + '  '));
        break;
      case 'Repeat': out.push(`${indent}Repeat ${sx(s.count)} as ${s.varName}`, ...outline(s.body, indent + '  ')); break;
      case 'For': out.push(`${indent}For ${s.varName} in ${sx(s.list)}`, ...outline(s.body, indent + '  ')); break;
      default: out.push(`${indent}${s.kind}`);
    }
  }
  return out;
}

describe('statement lines', () => {
  test('braces, comments and strings', () => {
    expect(split_script_lines("if c { x = 1 }\n} else {\ny = 'a // b' // note\n\n  z = \"{\n}\"\nw = 1")).toEqual([
      { text: 'if c {', line: 1 },
      { text: 'x = 1', line: 1 },
      { text: '}', line: 1 },
      { text: '}', line: 2 },
      { text: 'else {', line: 2 },
      { text: "y = 'a // b'", line: 3 },
      { text: 'z = "{\n}"', line: 6 },
      { text: 'w = 1', line: 7 },
    ]);
    expect(split_script_lines(null)).toEqual([]);
  });
});

describe('statements', () => {
  test.each([
    [
      lines('let total = price * qty', 'if total > 100 { discount = 0.1 } else { discount = 0 }'),
      ['Let total = MUL(price, qty)', 'If GT(__local.total, 100)', '  Assign discount = 0.1', 'else', '  Assign discount = 0'],
    ],
    [
      lines('if a {', '  x = 1', '}', 'else if b {', '  x = 2', '}', 'else {', '  x = 3', '}'),
      ['If a', '  Assign x = 1', 'else', '  If b', '    Assign x = 2', '  else', '    Assign x = 3'],
    ],
    [
      lines('repeat 3 as i { n = i; emit }'.replace('; ', '\n')),
      ['Repeat 3 as i', '  Assign n = __local.i', '  Emit'],
    ],
    [lines('repeat 3 as i { emit }', 'x = i'), ['Repeat 3 as i', '  Emit', 'Assign x = i']],
    [lines('repeat n * 2 {', 'emit', '}'), ['Repeat MUL(n, 2) as null', '  Emit']],
    [lines('for item in items { total = total + item }'), ['For item in items', '  Assign total = ADD(total, __local.item)']],
    [lines('let x = x + 1', 'y = x'), ['Let x = ADD(x, 1)', 'Assign y = __local.x']],
    [lines('let k = 1', 'k = k + 1'), ['Let k = 1', 'Assign k = ADD(__local.k, 1)']],
    [lines('if a { let t = 1 }', 'u = t'), ['If a', '  Let t = 1', 'Assign u = t']],
    [
      lines("expect amount > 0 else warn 'Negative amount'", 'expect amount > 0 else reject', 'expect  a > 1  else error f"{a} bad"'),
      [
        "Expect GT(amount, 0) warn 'Negative amount' [Negative amount]",
        'Expect GT(amount, 0) reject null [amount > 0]',
        "Expect GT(a, 1) error concat(a, ' bad') [a > 1]",
      ],
    ],
    [lines("reset('n')", "next('n')", 'log total', "error 'bad row'", 'reject', "reject 'too old'", 'skip', 'emit'),
      ["Do reset('n')", "Do next('n')", 'Log total', "Error 'bad row'", 'Reject null', "Reject 'too old'", 'Skip', 'Emit']],
    [lines('var("count") = var(\'count\') + 1', "x = 1 // note", "y = '// kept'"),
      ["SetVar count = ADD(var('count'), 1)", 'Assign x = 1', "Assign y = '// kept'"]],
  ])('%s', (text, want) => {
    expect(outline(parsed(text))).toEqual(want);
  });

  test('the statement JSON carries fields in order, with nulls and empty else', () => {
    expect(write_json(parsed(lines('if a { log 1 }', 'repeat 2 { reject }')))).toBe(
      '[{"kind":"If","cond":{"kind":"DirectFieldRef","field":"a"},"then":[{"kind":"Log","expr":{"kind":"Literal","value":1},"level":"info"}],"else":[]},' +
        '{"kind":"Repeat","count":{"kind":"Literal","value":2},"varName":null,"body":[{"kind":"Reject","reason":null}]}]',
    );
  });
});

describe('script errors with their lines', () => {
  test.each([
    ['x = 1\n}', 2, '"}" without an "if" to close'],
    ['else {', 1, '"else" without an "if" to refer to'],
    ['x = 1\nelse if a {', 2, '"else" without an "if" to refer to'],
    ['if(x) {', 1, 'an "if" must be followed by the condition and "{" at end of line'],
    ['if = 1', 1, 'an "if" must be followed by the condition and "{" at end of line'],
    ['if a {\n}\nelse x', 3, 'an "else" must be followed by "{" (or "if … {")'],
    ['let x = 1\nlet x = 2', 2, '"x" is already declared: choose another name'],
    ['let i = 0\nrepeat 3 as i {\n}', 2, '"i" is already declared: choose another name'],
    ['let if = 1', 1, '"if" is a reserved word and cannot be a name'],
    ['for in in items {\n}', 1, '"in" is a reserved word and cannot be a name'],
    ['repeat {', 1, 'expected form: repeat <how many times> [as <name>] {'],
    ['for x of y {', 1, 'expected form: for <name> in <expression> {'],
    ['expect a', 1, 'expected form: expect <condition> else reject|warn|error ["message"]'],
    ["next('n') + next('m')", 1, `a line can start with reset(…) or next(…) only to act on a counter: "next('n') + next('m')"`],
    ['emit = 1', 1, '"emit" is a reserved word and cannot be a field name'],
    ["next('n') + 1", 1, 'unrecognized instruction. Expected: an assignment "field = ...", "let", "if", "repeat", "for", "emit", "skip", "reject", "expect", "log", "error"'],
    ['IF a {', 1, 'unrecognized instruction. Expected: an assignment "field = ...", "let", "if", "repeat", "for", "emit", "skip", "reject", "expect", "log", "error"'],
    ['if a {\nx = 1\n\ny = 2', 4, 'missing the "}" that closes an "if"'],
    ['x = 1\n\ny = (1 +', 3, 'expected an expression, found "end"\n  (1 +\n      ^'],
  ])('%s', (text, line, message) => {
    expect(parse_script(text)).toEqual({ ok: false, error: { line, message } });
  });

  test('expect followed by = is an assignment', () => {
    expect(outline(parsed('expect = 1'))).toEqual(['Assign expect = 1']);
  });

  test('pretty form', () => {
    const r = parse_script('\nlet if = 1');
    expect(!r.ok && pretty_script_error(r.error)).toBe('line 2: "if" is a reserved word and cannot be a name');
  });
});

describe('what the designer derives', () => {
  const list = parsed(
    lines(
      'let t = price * 2',
      'x = 1',
      "if var('limit') > t { x = 2.5 } else { y = 'a' }",
      'repeat 2 as i { z = i }',
      'for e in items { w = e }',
      "expect x > 0 else reject",
      'var("seen") = var("seen") + 1',
      'v = t',
    ),
  );

  test('statement kinds, nested blocks included', () => {
    expect([...script_statement_kinds(list)].sort()).toEqual(['Assign', 'Expect', 'For', 'If', 'Let', 'Reject', 'Repeat', 'SetVar']);
  });

  test('lane variables read and written', () => {
    expect(script_variable_use(list)).toEqual({ lette: ['limit', 'seen'], scritte: ['seen'] });
  });

  test('output fields with inferred types, in first-assignment order', () => {
    expect(script_output_fields(list, (n) => (n === 'price' ? 'decimal' : undefined))).toEqual([
      { name: 'x', type: 'number' },
      { name: 'y', type: 'string' },
      { name: 'z', type: 'integer' },
      { name: 'w', type: 'any' },
      { name: 'v', type: 'number' },
    ]);
    expect(script_output_fields(parsed(lines('x = 1', 'x = 2.5', "y = 'a'")), () => undefined)).toEqual([
      { name: 'x', type: 'number' },
      { name: 'y', type: 'string' },
    ]);
  });

  test('compile_script_expression binds locals and reports the line', () => {
    const r = compile_script_expression('a + b', 7, ['b']);
    expect(r.ok && sx(r.value)).toBe('ADD(a, __local.b)');
    expect(compile_script_expression('a +', 7, [])).toMatchObject({ ok: false, error: { line: 7 } });
  });
});
