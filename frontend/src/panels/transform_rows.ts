// Rows of the transform node's field editor: the preview request (their reading:
// expressions/transform_field_rows.ts; the fields they give: schema/port_fields.ts).
import { node_run_entry, type RunProject } from '../compiler/node_run_entry';
import { PlanCompileError, user_functions_refusal } from '../compiler/plan';
import type { CompiledField } from '../expressions/compile_transform_fields';
import { parse_user_functions, write_json, type ExprNode } from '../kxel';
import type { CanvasNode } from '../model/model';
import { incoming_fields } from '../schema/live_propagation';
import { read_test_rows } from '../schema/tagged_values';

export type PreviewRequest =
  | { ok: true; args: { nodeType: 'transform'; specJson: string; rowsJson: string; variablesJson: string }; trees: Record<string, ExprNode>; testRows: Record<string, unknown>[]; variables: Record<string, unknown> }
  | { ok: false; error: string };

/** The transform preview's request, or the error shown instead of sending it: the node as the run
 *  compiles it, with its lane's run variables, on the node's test rows (the compiler's refusal is
 *  the error). A text or number typed for a field the flow declares decimal or integer is sent as
 *  that number (a decimal in the tagged form, with the digits as written). Integer literals of the compiled trees and of the test
 *  rows keep every digit in the JSON texts. */
export function transform_preview_request(project: RunProject, node: CanvasNode): PreviewRequest {
  const mockText = String(node.data.props.previewMockRows ?? '').trim();
  const types = new Map(incoming_fields(project.nodes, project.edges, node.id).map((f) => [f.name, f.type]));
  const read = read_test_rows(mockText === '' ? '[]' : mockText, types);
  if (!read.ok) return { ok: false, error: `Invalid test rows: ${read.error}` };
  if (!Array.isArray(read.value)) return { ok: false, error: 'Invalid test rows: must be a JSON array of objects' };
  const testRows = read.value;
  const refusal = user_functions_refusal(parse_user_functions(project.pool.userFunctions ?? []).errors);
  if (refusal) return { ok: false, error: refusal };
  let run;
  try {
    run = node_run_entry(project, node);
  } catch (e) {
    if (e instanceof PlanCompileError) return { ok: false, error: e.message };
    throw e;
  }
  const fields = (run.entry.spec.config.fields ?? []) as CompiledField[];
  return {
    ok: true,
    args: { nodeType: 'transform', specJson: write_json(run.entry.spec), rowsJson: write_json(testRows), variablesJson: write_json(run.variables) },
    trees: Object.fromEntries(fields.map((f) => [f.name, f.expr])),
    testRows: testRows as Record<string, unknown>[],
    variables: run.variables,
  };
}

/** What the explanation of one computed value of the preview is asked for: the field's tree as the
 *  run computes it, on its test row, with the run's variables. */
export function preview_explanation(req: Extract<PreviewRequest, { ok: true }>, column: string, row: number) {
  return { tree: req.trees[column], inputs: { row: req.testRows[row] }, variables: req.variables };
}
