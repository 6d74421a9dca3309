// Filter conditions in the panel: new conditions and clauses, the field carried over a mode
// change, the mode change itself and the legacy code test.
import { compile_expression, type ExprNode } from '../kxel';
import { condition_to_kxel, find_condition_template, kxel_identifier, type FilterCondition, type VisualClause } from '../analysis/filter_conditions';

export const CONDITION_COLORS = ['#4a9eff', '#3ddc84', '#ffb347', '#a78bfa', '#22d3ee', '#f472b6'];

export type PanelCondition = FilterCondition & { color?: string; lang?: string };

export function new_clause(field = '', now = Date.now()): VisualClause {
  return { id: `c_${now}`, field, operator: '==', value: '', logic: 'AND' };
}

export function new_condition(position: number, now = Date.now()): PanelCondition {
  return {
    id: `cond_${now}`, label: `output_${position + 1}`, color: CONDITION_COLORS[position % CONDITION_COLORS.length],
    mode: 'visual', clauses: [new_clause('', now)],
  };
}

/** Code of the former JavaScript code mode. */
export function is_legacy_code(code: string): boolean {
  return code.includes('=>') || code.includes('->') || /\blambda\b/.test(code) || /\bdef\s+[A-Za-z_]\w*\s*\(/.test(code);
}

function first_direct_field(node: unknown): string | undefined {
  if (!node || typeof node !== 'object') return undefined;
  if ((node as ExprNode).kind === 'DirectFieldRef') return (node as { field: string }).field;
  for (const v of Object.values(node)) {
    const hit = first_direct_field(v);
    if (hit) return hit;
  }
  return undefined;
}

/** The field a condition carries over a mode change. */
export function carried_field(c: PanelCondition): string {
  if (c.mode === 'template') return c.templateParams?.field ?? '';
  if (c.mode === 'code') {
    const r = compile_expression(c.code ?? '');
    return r.ok ? first_direct_field(r.value) ?? '' : '';
  }
  return (c.clauses ?? []).find((x) => x.field)?.field ?? '';
}

/** The condition after switching to another mode; the other modes' members are kept. */
export function switch_mode(c: PanelCondition, mode: string, caseSensitive: boolean, nullBehavior: string): PanelCondition {
  if (c.mode === mode) return c;
  const field = carried_field(c);
  if (mode === 'visual') {
    const clauses = c.clauses ?? [];
    return {
      ...c, mode,
      clauses: clauses.length === 0 ? [new_clause(field)] : clauses.map((x, i) => (i === 0 && field ? { ...x, field } : x)),
    };
  }
  if (mode === 'template') {
    const template = find_condition_template(c.templateId);
    const params = { ...(c.templateParams ?? {}) };
    if (field && (!template || template.params.some((p) => p.key === 'field'))) params.field = field;
    return { ...c, mode, templateId: c.templateId ?? '', templateParams: params };
  }
  const code = (c.code ?? '').trim();
  let next = code;
  if (code === '' || code === 'true' || is_legacy_code(code)) {
    const fromVisual = c.mode === 'visual' && (c.clauses ?? []).some((x) => x.field);
    const fromTemplate = c.mode === 'template' && !!find_condition_template(c.templateId);
    next = fromVisual || fromTemplate ? condition_to_kxel(c, caseSensitive, nullBehavior)
      : field ? `${kxel_identifier(field)} is not null` : 'true';
  }
  const out: PanelCondition = { ...c, mode: 'code', code: next };
  delete out.lang;
  return out;
}
