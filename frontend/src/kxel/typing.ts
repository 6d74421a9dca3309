// Static type inference of expression trees, used to type output fields before anything runs.
import { find_function, type KxelType } from './catalogue';
import type { ExprNode } from './tree';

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
