// Compact text of a tree for test tables: SUB(ADD(a, MUL(b, c)), d), 'text', in1.field.
import type { ExprNode } from '../../src/kxel/tree';

export function sx(n: ExprNode): string {
  const list = (args: ExprNode[]) => args.map(sx).join(', ');
  switch (n.kind) {
    case 'Literal':
      return typeof n.value === 'string' ? `'${n.value}'` : String(n.value);
    case 'DirectFieldRef':
      return n.field;
    case 'FieldRef':
      return `${n.input}.${n.field}`;
    case 'BinaryOp':
      return `${n.op}(${sx(n.left)}, ${sx(n.right)})`;
    case 'UnaryOp':
      return `${n.op}(${sx(n.expr)})`;
    case 'IsNull':
    case 'IsNotNull':
    case 'FieldAccess':
      return `${n.kind}(${sx(n.expr)})`;
    case 'Cast':
      return `Cast(${sx(n.expr)}, ${n.target_type})`;
    case 'Coalesce':
      return `Coalesce(${list(n.args)})`;
    case 'FunctionCall':
      return `${n.name}(${list(n.args)})`;
    case 'CaseWhen':
      return `Case(${n.branches.map((b) => `${sx(b.condition)} => ${sx(b.value)}`).join(', ')}; ${n.default ? sx(n.default) : '-'})`;
  }
}
