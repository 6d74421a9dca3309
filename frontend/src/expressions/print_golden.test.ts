// @vitest-environment node
// Every tree of the shared golden set, printed and parsed again, comes back unchanged (except the
// trees with user functions or decode tables expanded, whose printed form is not their source).
import { expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { parse_expression, read_json, walk_expr, type ExprNode } from '../kxel';
import { print_expression } from './print_expression';

interface GoldenCase {
  text: string;
  expanded?: boolean;
  tree: ExprNode;
}

const fixture = read_json(readFileSync(new URL('../../../tests/fixtures/kxel/golden.json', import.meta.url), 'utf8'), true);
if (!fixture.ok) throw new Error(fixture.error);
const cases = (fixture.value as unknown as { cases: GoldenCase[] }).cases;

const has_decode = (tree: ExprNode) => {
  let found = false;
  walk_expr(tree, (n) => (found ||= n.kind === 'FunctionCall' && n.name === 'decode_map'));
  return found;
};
const printable = cases.filter((c) => !c.expanded && !has_decode(c.tree));

test('the golden set has trees to print', () => {
  expect(printable.length).toBeGreaterThan(40);
});

test.each(printable.map((c) => [c.text, c.tree] as const))('%s', (_, tree) => {
  const text = print_expression(tree);
  const back = parse_expression(text);
  if (!back.ok) throw new Error(`${text}: ${back.error.message} at ${back.error.pos}`);
  expect(back.value, text).toEqual(tree);
});
