// Static type inference of expression trees, used to type output fields before anything runs.
import { find_function, type KxelType } from './catalogue';
import { walk_expr, type ExprNode } from './tree';

export interface TypeEnvironment {
  field(name: string): KxelType | undefined;
  qualified?(input: string, field: string): KxelType | undefined;
}

const NUMERIC = new Set<KxelType>(['integer', 'decimal', 'number']);

export function merge_types(a: KxelType, b: KxelType): KxelType {
  if (a === b) return a;
  if (a === 'any') return b;
  if (b === 'any') return a;
  if (NUMERIC.has(a) && NUMERIC.has(b)) return 'number';
  return 'any';
}

export function merge_type_list(types: KxelType[]): KxelType {
  if (types.length === 0) return 'any';
  return types.reduce(merge_types);
}

const CAST_TYPES: Record<string, KxelType> = {
  integer: 'integer', int: 'integer', float: 'decimal', double: 'decimal', decimal: 'decimal',
  string: 'string', text: 'string', bool: 'boolean', boolean: 'boolean', date: 'date', datetime: 'datetime', timestamp: 'datetime',
};

export function infer_expression_type(node: ExprNode, env: TypeEnvironment): KxelType {
  const t = (n: ExprNode | undefined): KxelType => (n ? infer_expression_type(n, env) : 'any');
  switch (node.kind) {
    case 'Literal': {
      const v = node.value;
      if (v === null) return 'any';
      if (typeof v === 'string') return 'string';
      if (typeof v === 'boolean') return 'boolean';
      if (typeof v === 'bigint' || Number.isInteger(v)) return 'integer';
      return 'decimal';
    }
    case 'DirectFieldRef':
      return env.field(node.field) ?? 'any';
    case 'FieldRef':
      return env.qualified?.(node.input, node.field) ?? 'any';
    case 'UnaryOp':
      return node.op === 'NOT' ? 'boolean' : 'number';
    case 'BinaryOp': {
      if (['EQ', 'NE', 'GT', 'LT', 'GTE', 'LTE', 'AND', 'OR'].includes(node.op)) return 'boolean';
      if (node.op !== 'ADD') return 'number';
      const l = t(node.left);
      const r = t(node.right);
      if (l === 'string' || r === 'string') return 'string';
      return l === 'integer' && r === 'integer' ? 'integer' : 'number';
    }
    case 'IsNull':
    case 'IsNotNull':
      return 'boolean';
    case 'Cast':
      return CAST_TYPES[node.target_type.toLowerCase()] ?? 'any';
    case 'Coalesce':
      return merge_type_list(node.args.map(t));
    case 'CaseWhen': {
      const types = node.branches.map((b) => t(b.value));
      if (node.default) types.push(t(node.default));
      return merge_type_list(types);
    }
    case 'FieldAccess':
      return 'any';
    case 'FunctionCall': {
      const a = node.args;
      if (node.name === 'decode' || node.name === 'decode_map') return a.length >= 3 ? merge_types('string', t(a[2])) : 'string';
      const f = find_function(node.name);
      if (!f || node.name === 'lambda' || node.name === 'lambda_arg') return 'any';
      if (f.returns !== 'polimorfo') return f.returns;
      switch (f.name) {
        case 'nullif':
        case 'clamp':
          return t(a[0]);
        case 'iif':
          return merge_types(t(a[1]), t(a[2]));
        case 'coalesce':
          return merge_type_list(a.map(t));
        case 'min':
        case 'max':
          return a.length === 1 ? 'any' : merge_type_list(a.map(t));
        case 'split':
          return a.length === 3 ? 'string' : 'object';
        default:
          return 'any';
      }
    }
  }
}

// Types that the arithmetic operators never compute with: the engine gives null for them.
const NOT_NUMBERS = new Set<KxelType>(['string', 'boolean', 'date', 'datetime', 'object']);
const SYMBOLS: Partial<Record<string, string>> = { ADD: '+', SUB: '-', MUL: '*', DIV: '/', MOD: '%', NEG: '-' };

function operand_name(node: ExprNode): { text: string; field?: string } {
  switch (node.kind) {
    case 'DirectFieldRef':
    case 'FieldRef':
      return { text: `field "${node.field}"`, field: node.field };
    case 'Literal':
      return { text: typeof node.value === 'string' ? `the text "${node.value}"` : String(node.value) };
    case 'FunctionCall':
      return { text: `${node.name}(…)` };
    case 'Cast':
      return { text: `cast(… as ${node.target_type})` };
    default:
      return { text: 'an operand' };
  }
}

export interface TypeProblem {
  message: string;
  field?: string; // the field the message names, when it names one
}

function operand_problem(symbol: string, operand: ExprNode, type: KxelType): TypeProblem {
  const { text, field } = operand_name(operand);
  const convert = type === 'string' ? `convert it with to_float(${field ?? '…'})` : '';
  const retype = field !== undefined ? 'give the field a number type' : '';
  const hint = [convert, retype].filter((h) => h !== '').join(', or ');
  return { message: `${text} is ${type === 'object' ? 'an object' : `a ${type}`}: "${symbol}" gives null with it on every row${hint ? ` — ${hint}` : ''}`, field };
}

/** The refusal of the first arithmetic operator (+ without a text side, -, *, /, %, unary -) that
 *  has an operand of a type arithmetic never takes, naming that operand; null when there is none.
 *  Operands of an undetermined type pass: only what the environment types is refused. */
export function arithmetic_type_problem(node: ExprNode, env: TypeEnvironment): TypeProblem | null {
  let problem: TypeProblem | null = null;
  const check = (symbol: string, operand: ExprNode, type: KxelType) => {
    if (problem === null && NOT_NUMBERS.has(type)) problem = operand_problem(symbol, operand, type);
  };
  walk_expr(node, (n) => {
    if (problem !== null) return;
    if (n.kind === 'UnaryOp' && n.op === 'NEG') check('-', n.expr, infer_expression_type(n.expr, env));
    if (n.kind !== 'BinaryOp') return;
    const symbol = SYMBOLS[n.op];
    if (symbol === undefined) return;
    const l = infer_expression_type(n.left, env);
    const r = infer_expression_type(n.right, env);
    if (n.op === 'ADD' && (l === 'string' || r === 'string')) return;
    check(symbol, n.left, l);
    check(symbol, n.right, r);
  });
  return problem;
}

const KNOWN_TYPES = new Set<string>(['string', 'integer', 'decimal', 'number', 'boolean', 'date', 'datetime', 'object']);

/** The environment of a field list: a field's declared type when it is one of the type names,
 *  else undetermined. */
export function fields_type_environment(fields: readonly { name: string; type?: string }[]): TypeEnvironment {
  const types = new Map<string, KxelType>();
  for (const f of fields) if (f.type !== undefined && KNOWN_TYPES.has(f.type) && !types.has(f.name)) types.set(f.name, f.type as KxelType);
  return { field: (name) => types.get(name) };
}
