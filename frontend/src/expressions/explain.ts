// explain_expression asks the engine (command kxel_explain) for the value of every sub-expression
// of a tree on given rows; check_function_examples has the engine evaluate the examples written
// beside the user functions and reports those that are not true.
import { invoke_command, is_desktop } from '../bridge';
import { expr_children, parse_user_functions, read_json, write_json, type ExprNode, type JsonValue } from '../kxel';

/** The engine's answer for one node: its value, its children's answers (null: not evaluated), and
 *  what went wrong in the node's own operation (an Int or Decimal result beyond its range). */
export interface Explanation {
  v: JsonValue;
  c: (Explanation | null)[];
  w?: string;
}

/** Children of a tree node in the order the engine answers them; a lambda has none. */
export function explain_children(node: ExprNode): ExprNode[] {
  return node.kind === 'FunctionCall' && (node.name === 'lambda' || node.name === 'lambda_arg') ? [] : expr_children(node);
}

/** The `kxel_explain` arguments: the tree, the rows by input name and the variables, as JSON texts. */
export function explain_args(
  tree: ExprNode,
  inputs: Record<string, Record<string, unknown>>,
  variables?: Record<string, unknown> | null,
  mainInput?: string | null,
) {
  return {
    exprJson: write_json(tree),
    inputsJson: write_json(inputs),
    variablesJson: variables ? write_json(variables) : null,
    mainInput: mainInput ?? null,
  };
}

export async function explain_expression(
  tree: ExprNode,
  inputs: Record<string, Record<string, unknown>>,
  variables?: Record<string, unknown> | null,
  mainInput?: string | null,
): Promise<Explanation> {
  const answer = await invoke_command<string>('kxel_explain', explain_args(tree, inputs, variables, mainInput));
  const parsed = read_json(answer);
  if (!parsed.ok) throw `kxel_explain: ${parsed.error}`;
  return parsed.value as unknown as Explanation;
}

/** A value as the explanation shows it: null, JSON text for strings and objects, else plain text. */
export function value_text(v: JsonValue): string {
  if (v === null) return 'null';
  if (typeof v === 'string' || typeof v === 'object') return write_json(v);
  return String(v);
}

export interface ExampleCheck {
  /** Whether the engine was reachable. */
  motore: boolean;
  /** One text per example that did not hold. */
  falliti: string[];
}

/** Evaluates every example of the user-function lines through the engine. */
export async function check_function_examples(lines: readonly string[]): Promise<ExampleCheck> {
  if (!is_desktop()) return { motore: false, falliti: [] };
  const { examples } = parse_user_functions([...lines]);
  const falliti: string[] = [];
  for (const example of examples) {
    let answer: Explanation;
    try {
      answer = await explain_expression(example.tree, {});
    } catch (error) {
      falliti.push(`${example.text} — ${typeof error === 'string' ? error : String(error)}`);
      continue;
    }
    if (answer.v === true) continue;
    const tree = example.tree;
    if (tree.kind === 'BinaryOp' && tree.op === 'EQ') {
      const [got, want] = answer.c;
      falliti.push(`${example.text} — gives ${write_json(got?.v ?? null)}, expected ${write_json(want?.v ?? null)}`);
    } else falliti.push(`${example.text} — is not true`);
  }
  return { motore: true, falliti };
}
