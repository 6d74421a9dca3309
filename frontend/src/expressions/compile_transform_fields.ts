// Transform rows → named expression trees: each enabled row's preset is expanded into KXEL (or its
// own expression or source is taken) and compiled with the user functions. A failing row gives a
// TemplateCompileError naming its field; the other rows still compile.
import { compile_expression, pretty_expr_error, scope_problems, type ExprNode, type ExprScope, type UserFunction } from '../kxel';
import { expand_template, find_transformation } from './transformations';

export interface TransformRow {
  output: string;
  presetId?: string;
  expression?: string;
  source?: string;
  params?: Record<string, string | undefined>;
  enabled?: boolean;
}

export interface CompiledField {
  name: string;
  expr: ExprNode;
}

export class TemplateCompileError extends Error {
  constructor(
    readonly field: string,
    readonly detail: string,
  ) {
    super(`field "${field}": ${detail}`);
    this.name = 'TemplateCompileError';
  }
}

/** The KXEL text a row stands for; throws with the reason when there is none. */
function row_text(row: TransformRow): string {
  const preset = row.presetId ?? '';
  if (preset === 'expr') {
    const text = row.expression ?? '';
    if (text.trim() === '') throw new Error('empty expression');
    return text;
  }
  if (preset === 'passthrough' || preset === '') {
    const source = row.source ?? '';
    if (source.trim() === '') throw new Error('no source field selected');
    return source;
  }
  const transformation = find_transformation(preset);
  if (!transformation) throw new Error(`unknown template: "${preset}"`);
  return expand_template(transformation, row.source ?? '', row.params ?? {});
}

/** Compiles one row; userFunctions defaults to the project's current functions; with the scope
 *  of the incoming fields, a name they lack or arithmetic on a field of a type it never computes
 *  with is refused (a row reads the incoming fields, never another row's output). */
export function compile_transform_field(row: TransformRow, userFunctions?: UserFunction[], scope?: ExprScope): CompiledField {
  const name = (row.output ?? '').trim();
  if (name === '') throw new TemplateCompileError('(unnamed)', 'missing output field name');
  let text: string;
  try {
    text = row_text(row);
  } catch (e) {
    throw new TemplateCompileError(name, e instanceof Error ? e.message : String(e));
  }
  const compiled = compile_expression(text, { ...(userFunctions ? { userFunctions } : {}), ...(scope ? { scope } : {}) });
  if (!compiled.ok) throw new TemplateCompileError(name, pretty_expr_error(compiled.error));
  return { name, expr: compiled.value };
}

/** The warnings of a row that compiles in its scope (names of fields known only at run time). */
export function transform_field_warnings(row: TransformRow, scope: ExprScope): string[] {
  let text: string;
  try {
    text = row_text(row);
  } catch {
    return [];
  }
  const compiled = compile_expression(text);
  if (!compiled.ok) return [];
  return scope_problems(text, compiled.value, scope).filter((p) => p.severity === 'warning').map((p) => `field "${(row.output ?? '').trim()}": ${p.message}`);
}

export function compile_transform_fields(
  rows: readonly TransformRow[],
  userFunctions?: UserFunction[],
  scope?: ExprScope,
): { compiled: CompiledField[]; errors: TemplateCompileError[] } {
  const compiled: CompiledField[] = [];
  const errors: TemplateCompileError[] = [];
  for (const row of rows) {
    if (row.enabled === false) continue;
    try {
      compiled.push(compile_transform_field(row, userFunctions, scope));
    } catch (e) {
      errors.push(
        e instanceof TemplateCompileError
          ? e
          : new TemplateCompileError((row.output ?? '').trim() || '?', e instanceof Error ? e.message : String(e)),
      );
    }
  }
  return { compiled, errors };
}
