// A number written with a point next to an exact decimal is read as a decimal, as SQL does:
// `amount * 1.22` with a decimal amount stays exact (115.90, not 115.89999999999999). Trees
// carry no decimal constants, so such a literal becomes a cast of its text to decimal.
import { cast, lit, map_expr_children, unary, type ExprNode } from './tree';
import { number_text } from './tree_json';
import type { TypeEnvironment } from './typing';

const ARITHMETIC = new Set(['ADD', 'SUB', 'MUL', 'DIV', 'MOD']);

// A literal with a fraction (a double in the tree), or its negation.
function is_point_literal(n: ExprNode): boolean {
  if (n.kind === 'UnaryOp' && n.op === 'NEG') return is_point_literal(n.expr);
  return n.kind === 'Literal' && typeof n.value === 'number' && !Number.isInteger(n.value);
}

function as_decimal(n: ExprNode): ExprNode {
  if (n.kind === 'UnaryOp') return unary('NEG', as_decimal(n.expr));
  return cast(lit(number_text((n as { value: number }).value)), 'decimal');
}

function field_type(n: ExprNode, env: TypeEnvironment) {
  if (n.kind === 'DirectFieldRef') return env.field(n.field);
  if (n.kind === 'FieldRef') return env.qualified?.(n.input, n.field);
  return undefined;
}

function is_integral(n: ExprNode, env: TypeEnvironment): boolean {
  if (n.kind === 'Literal') return typeof n.value === 'bigint';
  return field_type(n, env) === 'integer';
}

// Whether a node yields an exact decimal: a field typed decimal, a cast to decimal, or
// arithmetic of those with each other or with integers.
function is_exact_decimal(n: ExprNode, env: TypeEnvironment): boolean {
  switch (n.kind) {
    case 'DirectFieldRef':
    case 'FieldRef':
      return field_type(n, env) === 'decimal';
    case 'Cast':
      return n.target_type.toLowerCase() === 'decimal';
    case 'UnaryOp':
      return n.op === 'NEG' && is_exact_decimal(n.expr, env);
    case 'BinaryOp': {
      if (!ARITHMETIC.has(n.op)) return false;
      const l = is_exact_decimal(n.left, env);
      const r = is_exact_decimal(n.right, env);
      return (l && (r || is_integral(n.right, env))) || (r && is_integral(n.left, env));
    }
    default:
      return false;
  }
}

/** The tree with every point literal that meets an exact decimal operand in arithmetic made a
 *  decimal; everything else as it was. */
export function exact_decimal_literals(node: ExprNode, env: TypeEnvironment): ExprNode {
  const n = map_expr_children(node, (c) => exact_decimal_literals(c, env));
  if (n.kind !== 'BinaryOp' || !ARITHMETIC.has(n.op)) return n;
  if (is_point_literal(n.left) && is_exact_decimal(n.right, env)) return { ...n, left: as_decimal(n.left) };
  if (is_point_literal(n.right) && is_exact_decimal(n.left, env)) return { ...n, right: as_decimal(n.right) };
  return n;
}
