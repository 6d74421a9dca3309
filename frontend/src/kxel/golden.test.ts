// @vitest-environment node
// The golden set shared with the engine's tests: the compiler must write exactly these trees
// (the engine's test evaluates the same trees and checks the values).
import { expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { compile_expression, fields_type_environment, parse_user_functions, read_json, write_json, type DecodeTable, type ExprNode } from './index';

interface GoldenCase {
  text: string;
  type: string;
  value: string;
  expanded?: boolean;
  types?: Record<string, string>; // the fields' declared types the compile is given
  tree: ExprNode;
}

const fixture = read_json(readFileSync(new URL('../../../tests/fixtures/kxel/golden.json', import.meta.url), 'utf8'), true);
if (!fixture.ok) throw new Error(fixture.error);
const golden = fixture.value as unknown as { userFunctions: string[]; decodeTables: DecodeTable[]; cases: GoldenCase[] };
const functions = parse_user_functions(golden.userFunctions);

test('the golden user functions parse cleanly', () => {
  expect(functions.errors).toEqual([]);
});

test.each(golden.cases.map((c) => [c.text, c]))('%s', (text, c) => {
  const declared = (c as GoldenCase).types;
  const types = declared ? fields_type_environment(Object.entries(declared).map(([name, type]) => ({ name, type }))) : undefined;
  const r = compile_expression(text as string, { userFunctions: functions.functions, decodeTables: golden.decodeTables, types });
  if (!r.ok) throw new Error(r.error.message);
  expect(r.value).toEqual((c as GoldenCase).tree);
});

test('9007199254740993 reaches the tree JSON with every digit', () => {
  const r = compile_expression('big == 9007199254740993');
  expect(r.ok && write_json(r.value)).toContain('"value":9007199254740993}');
});
