// Expression and script trees as the engine reads them from plan JSON, with small builders.
// Integral literals are bigint so that every digit of a 64-bit integer survives; other numbers
// are finite doubles. Write these trees to JSON with write_json (tree_json.ts), never with
// JSON.stringify, which cannot hold bigint and rounds large integers.

export type LiteralValue = null | boolean | bigint | number | string;

export type BinaryOperator =
  | 'ADD' | 'SUB' | 'MUL' | 'DIV' | 'MOD'
  | 'EQ' | 'NE' | 'LT' | 'LTE' | 'GT' | 'GTE'
  | 'AND' | 'OR' | 'CONCAT' | 'COALESCE';
export type UnaryOperator = 'NOT' | 'NEG';

export interface CaseBranch {
  condition: ExprNode;
  value: ExprNode;
}

// Field order of each kind is the order the writer puts them in.
export type ExprNode =
  | { kind: 'Literal'; value: LiteralValue }
  | { kind: 'FieldRef'; input: string; field: string }
  | { kind: 'DirectFieldRef'; field: string }
  | { kind: 'BinaryOp'; op: BinaryOperator; left: ExprNode; right: ExprNode }
  | { kind: 'UnaryOp'; op: UnaryOperator; expr: ExprNode }
  | { kind: 'FunctionCall'; name: string; args: ExprNode[] }
  | { kind: 'CaseWhen'; branches: CaseBranch[]; default: ExprNode | null }
  | { kind: 'Cast'; expr: ExprNode; target_type: string }
  | { kind: 'FieldAccess'; expr: ExprNode; field: string }
  | { kind: 'IsNull'; expr: ExprNode }
  | { kind: 'IsNotNull'; expr: ExprNode }
  | { kind: 'Coalesce'; args: ExprNode[] };

export type ExprKind = ExprNode['kind'];
export type NodeOf<K extends ExprKind> = Extract<ExprNode, { kind: K }>;

// Script statements; fields in the order the script parser writes them.
export type ScriptStmt =
  | { kind: 'Let'; name: string; expr: ExprNode }
  | { kind: 'Assign'; field: string; expr: ExprNode }
  | { kind: 'SetVar'; name: string; expr: ExprNode }
  | { kind: 'Do'; expr: ExprNode }
  | { kind: 'If'; cond: ExprNode; then: ScriptStmt[]; else: ScriptStmt[] }
  | { kind: 'Skip' }
  | { kind: 'Reject'; reason: ExprNode | null }
  | { kind: 'Expect'; cond: ExprNode; action: string; message: ExprNode | null; label: string }
  | { kind: 'Log'; expr: ExprNode; level: 'info' }
  | { kind: 'Error'; expr: ExprNode }
  | { kind: 'Emit' }
  | { kind: 'Repeat'; count: ExprNode; varName: string | null; body: ScriptStmt[] }
  | { kind: 'For'; varName: string; list: ExprNode; body: ScriptStmt[] };

export type ScriptStmtKind = ScriptStmt['kind'];

// The input name of script locals inside FieldRef nodes.
export const LOCAL_INPUT = '__local';

export const lit = (value: LiteralValue): ExprNode => ({ kind: 'Literal', value });
export const field_ref = (input: string, field: string): ExprNode => ({ kind: 'FieldRef', input, field });
export const direct_field = (field: string): ExprNode => ({ kind: 'DirectFieldRef', field });
export const binary = (op: BinaryOperator, left: ExprNode, right: ExprNode): ExprNode => ({ kind: 'BinaryOp', op, left, right });
export const unary = (op: UnaryOperator, expr: ExprNode): ExprNode => ({ kind: 'UnaryOp', op, expr });
export const call = (name: string, args: ExprNode[]): ExprNode => ({ kind: 'FunctionCall', name, args });
export const is_null = (expr: ExprNode): ExprNode => ({ kind: 'IsNull', expr });
export const is_not_null = (expr: ExprNode): ExprNode => ({ kind: 'IsNotNull', expr });
export const coalesce = (args: ExprNode[]): ExprNode => ({ kind: 'Coalesce', args });
export const cast = (expr: ExprNode, target_type: string): ExprNode => ({ kind: 'Cast', expr, target_type });
export const case_when = (branches: CaseBranch[], dflt: ExprNode | null): ExprNode => ({ kind: 'CaseWhen', branches, default: dflt });
export const lambda = (param: string, body: ExprNode): ExprNode => call('lambda', [lit(param), body]);
export const lambda_arg = (param: string): ExprNode => call('lambda_arg', [lit(param)]);

// The direct children of a node, in field order.
export function expr_children(node: ExprNode): ExprNode[] {
  switch (node.kind) {
    case 'Literal':
    case 'FieldRef':
    case 'DirectFieldRef':
      return [];
    case 'BinaryOp':
      return [node.left, node.right];
    case 'UnaryOp':
    case 'Cast':
    case 'FieldAccess':
    case 'IsNull':
    case 'IsNotNull':
      return [node.expr];
    case 'FunctionCall':
    case 'Coalesce':
      return node.args;
    case 'CaseWhen': {
      const out: ExprNode[] = [];
      for (const b of node.branches) out.push(b.condition, b.value);
      if (node.default) out.push(node.default);
      return out;
    }
  }
}

// Rebuilds a node with every direct child passed through f; leaves are returned as they are.
export function map_expr_children(node: ExprNode, f: (child: ExprNode) => ExprNode): ExprNode {
  switch (node.kind) {
    case 'Literal':
    case 'FieldRef':
    case 'DirectFieldRef':
      return node;
    case 'BinaryOp':
      return { kind: 'BinaryOp', op: node.op, left: f(node.left), right: f(node.right) };
    case 'UnaryOp':
      return { kind: 'UnaryOp', op: node.op, expr: f(node.expr) };
    case 'Cast':
      return { kind: 'Cast', expr: f(node.expr), target_type: node.target_type };
    case 'FieldAccess':
      return { kind: 'FieldAccess', expr: f(node.expr), field: node.field };
    case 'IsNull':
    case 'IsNotNull':
      return { kind: node.kind, expr: f(node.expr) };
    case 'FunctionCall':
      return { kind: 'FunctionCall', name: node.name, args: node.args.map(f) };
    case 'Coalesce':
      return { kind: 'Coalesce', args: node.args.map(f) };
    case 'CaseWhen':
      return {
        kind: 'CaseWhen',
        branches: node.branches.map((b) => ({ condition: f(b.condition), value: f(b.value) })),
        default: node.default ? f(node.default) : null,
      };
  }
}

// Every node of the tree, parents before children, children in field order.
export function walk_expr(node: ExprNode, visit: (n: ExprNode) => void): void {
  visit(node);
  for (const c of expr_children(node)) walk_expr(c, visit);
}

// A deep copy, so that a subtree used twice is never shared.
export function clone_expr(node: ExprNode): ExprNode {
  return map_expr_children({ ...node } as ExprNode, clone_expr);
}
