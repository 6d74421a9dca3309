// print_expression: an expression tree back into KXEL text with the fewest parentheses that keep
// its meaning, so that parsing the text gives the same tree (except decode tables, which print as
// a placeholder). Strings escape only \\, \", \n and \t (the escapes KXEL reads); numbers are
// written in plain decimal notation, never in exponent form.
import type { ExprNode, LiteralValue } from '../kxel';
import { is_keyword, number_text } from '../kxel';

/** Words the parser reads after an operand (x in …, x between …, x like …, x is empty). */
const OPERATOR_WORDS = new Set(['in', 'between', 'like', 'empty']);

const BARE_IDENTIFIER = /^[\p{L}_$][\p{L}\p{N}_$]*$/u;

/** A field or input name as KXEL writes it: bare when it can be, else in backticks. */
export function quote_identifier(name: string): string {
  return BARE_IDENTIFIER.test(name) && !is_keyword(name) && !OPERATOR_WORDS.has(name.toLowerCase())
    ? name
    : '`' + name + '`';
}

/** A double-quoted KXEL string. */
export function string_literal(text: string): string {
  return '"' + text.replace(/[\\"\n\t]/g, (c) => (c === '\n' ? '\\n' : c === '\t' ? '\\t' : '\\' + c)) + '"';
}

export function literal_text(value: LiteralValue): string {
  if (value === null) return 'null';
  if (typeof value === 'string') return string_literal(value);
  if (typeof value === 'number') return number_text(value);
  return String(value);
}

const BINARY: Record<string, [string, number]> = {
  OR: ['||', 1],
  AND: ['&&', 2],
  EQ: ['==', 3],
  NE: ['!=', 3],
  LT: ['<', 4],
  LTE: ['<=', 4],
  GT: ['>', 4],
  GTE: ['>=', 4],
  ADD: ['+', 5],
  SUB: ['-', 5],
  CONCAT: ['+', 5],
  MUL: ['*', 6],
  DIV: ['/', 6],
  MOD: ['%', 6],
};

/** Binding strength given to the operand of NOT and NEG. */
const UNARY_STRENGTH = 7;

/** Text that a postfix operator can follow without parentheses. */
function is_primary(node: ExprNode): boolean {
  switch (node.kind) {
    case 'Literal':
      return !(typeof node.value === 'number' && node.value < 0) && !(typeof node.value === 'bigint' && node.value < 0n);
    case 'FieldRef':
    case 'DirectFieldRef':
    case 'Cast':
    case 'CaseWhen':
    case 'FieldAccess':
      return true;
    case 'FunctionCall':
      return node.name !== 'lambda';
    default:
      return false;
  }
}

function lambda_name(arg: ExprNode | undefined): string {
  if (arg?.kind !== 'Literal') return '?';
  const text = String(arg.value);
  const hash = text.indexOf('#');
  return hash < 0 ? text : text.slice(0, hash);
}

function print_call(node: Extract<ExprNode, { kind: 'FunctionCall' }>): string {
  const args = node.args;
  switch (node.name) {
    case 'lambda_arg':
      return lambda_name(args[0]);
    case 'lambda':
      return `${lambda_name(args[0])} -> ${args[1] ? print_expression(args[1]) : '?'}`;
    case 'get': {
      const [obj, key] = args;
      if (
        args.length === 2 &&
        key.kind === 'Literal' &&
        obj.kind === 'FunctionCall' &&
        (obj.name === 'lambda_arg' || obj.name === 'get')
      ) {
        return `${print_expression(obj)}.${quote_identifier(String(key.value))}`;
      }
      break;
    }
    case 'list':
      return `[${args.map((a) => print_expression(a)).join(', ')}]`;
    case 'decode_map': {
      const table = args[1];
      const pairs = table?.kind === 'FunctionCall' ? Math.floor(table.args.length / 2) : 0;
      const fallback = args.length > 2 ? `, ${print_expression(args[2])}` : '';
      return `decode(${args[0] ? print_expression(args[0]) : '?'}, ‹table of ${pairs}›${fallback})`;
    }
  }
  return `${node.name}(${args.map((a) => print_expression(a)).join(', ')})`;
}

/** KXEL text of `node` printed where the surrounding operator binds with strength `context`. */
export function print_expression(node: ExprNode, context = 0): string {
  switch (node.kind) {
    case 'Literal':
      return literal_text(node.value);
    case 'DirectFieldRef':
      return quote_identifier(node.field);
    case 'FieldRef':
      return node.input === '__local'
        ? quote_identifier(node.field)
        : `${quote_identifier(node.input)}.${quote_identifier(node.field)}`;
    case 'FieldAccess':
      return `${print_postfix_operand(node.expr)}.${quote_identifier(node.field)}`;
    case 'BinaryOp': {
      const [symbol, strength] = BINARY[node.op] ?? [node.op, 0];
      const text = `${print_expression(node.left, strength)} ${symbol} ${print_expression(node.right, strength + 1)}`;
      return strength < context ? `(${text})` : text;
    }
    case 'UnaryOp': {
      const operand = node.expr;
      const inner = print_expression(operand, UNARY_STRENGTH);
      // "!x is null" would read as "(!x) is null".
      const wrapped = operand.kind === 'IsNull' || operand.kind === 'IsNotNull' ? `(${inner})` : inner;
      return (node.op === 'NOT' ? '!' : '-') + wrapped;
    }
    case 'IsNull':
      return `${print_postfix_operand(node.expr)} is null`;
    case 'IsNotNull':
      return `${print_postfix_operand(node.expr)} is not null`;
    case 'Cast':
      return `cast(${print_expression(node.expr)} as ${node.target_type})`;
    case 'Coalesce': {
      const text = node.args.map((a) => print_expression(a, 2)).join(' ?? ');
      return context > 1 ? `(${text})` : text;
    }
    case 'CaseWhen': {
      const parts = ['case'];
      for (const b of node.branches) parts.push(`when ${print_expression(b.condition)} then ${print_expression(b.value)}`);
      if (node.default) parts.push(`else ${print_expression(node.default)}`);
      parts.push('end');
      return parts.join(' ');
    }
    case 'FunctionCall':
      return print_call(node);
  }
}

/** The operand of a postfix (is null, .field): parenthesised unless it is a primary. */
function print_postfix_operand(node: ExprNode): string {
  return is_primary(node) ? print_expression(node) : `(${print_expression(node)})`;
}
