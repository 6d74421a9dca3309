// Filter conditions as KXEL text: the template catalogue, visual clauses and their chaining, and
// the filter's execution mode and case sensitivity. The panels show this text as the condition's
// code equivalent and take it over when a condition switches to code mode; the plan carries
// template and visual conditions as they are.
import { string_literal } from '../expressions/print_expression';
import { is_keyword } from '../kxel';

export type ClauseLogic = 'AND' | 'OR';

export interface VisualClause {
  id?: string;
  field: string;
  operator: string;
  value: string;
  logic?: ClauseLogic | string;
}

export interface FilterCondition {
  id?: string;
  label?: string;
  mode?: 'code' | 'template' | 'visual' | string;
  code?: string;
  templateId?: string;
  templateParams?: Record<string, string | undefined>;
  clauses?: VisualClause[];
}

export interface FilterConfig {
  conditions?: FilterCondition[];
  execMode?: string;
  caseSensitive?: boolean;
  nullBehavior?: string;
}

export interface TemplateParam {
  key: string;
  label: string;
  placeholder: string;
}

export interface ConditionTemplate {
  id: string;
  category: 'Date' | 'Numbers' | 'Strings' | 'Null';
  label: string;
  description: string;
  params: TemplateParam[];
  kxel: (p: Record<string, string>, caseSensitive: boolean) => string;
}

// ---- text helpers ----

const BARE = /^[\p{L}_$][\p{L}\p{N}_$]*$/u;

/** A field name as a KXEL identifier; backticks when it is not a plain name or is a reserved word. */
export function kxel_identifier(name: string): string {
  if (name === '') return 'field';
  if (BARE.test(name) && !is_keyword(name)) return name;
  return '`' + name.replaceAll('`', '') + '`';
}

/** A double-quoted KXEL text. */
export function kxel_string(text: string | undefined | null): string {
  return string_literal(text ?? '');
}

/** The text as a KXEL number when it is written as one, else to_float of it as a text. */
export function kxel_number(text: string): string {
  const t = text.trim();
  // Only what the KXEL lexer reads as a number: "1e5" or "0x10" would not parse as one.
  return /^-?\d+(\.\d+)?$/.test(t) ? t : `to_float(${kxel_string(t)})`;
}

export function kxel_field_text(field: string, caseSensitive: boolean): string {
  const text = `to_string(${kxel_identifier(field)})`;
  return caseSensitive ? text : `lower(${text})`;
}

export function kxel_value_text(value: string, caseSensitive: boolean): string {
  return kxel_string(caseSensitive ? value : value.toLowerCase());
}

export function kxel_regex(pattern: string, caseSensitive: boolean): string {
  return kxel_string(caseSensitive ? pattern : '(?i)' + pattern);
}

// ---- templates ----

const field = (placeholder: string, label = 'Field'): TemplateParam => ({ key: 'field', label, placeholder });
const dateField = (placeholder: string) => field(placeholder, 'Date field');
// An empty field parameter names no field: the engine reads null for it.
const F = (p: Record<string, string>) => (p.field === '' ? 'null' : kxel_identifier(p.field));

export const CONDITION_TEMPLATES: readonly ConditionTemplate[] = [
  { id: 'date_is_today', category: 'Date', label: 'Is today', description: 'The date equals today', params: [dateField('created_at')], kxel: (p) => `diff_days(today(), ${F(p)}) == 0` },
  { id: 'date_is_past', category: 'Date', label: 'Is in the past', description: 'The date is before now', params: [dateField('created_at')], kxel: (p) => `is_before(${F(p)}, now())` },
  { id: 'date_is_future', category: 'Date', label: 'Is in the future', description: 'The date is after now', params: [dateField('expiry_at')], kxel: (p) => `is_after(${F(p)}, now())` },
  {
    id: 'date_range', category: 'Date', label: 'Date range', description: 'The date is between two dates (inclusive)',
    params: [dateField('created_at'), { key: 'from', label: 'Start date', placeholder: '2024-01-01' }, { key: 'to', label: 'End date', placeholder: '2024-12-31' }],
    kxel: (p) => `is_before(${F(p)}, ${kxel_string(p.from)}) == false && is_after(${F(p)}, ${kxel_string(p.to)}) == false`,
  },
  { id: 'date_is_weekend', category: 'Date', label: 'Is weekend', description: 'The date falls on Saturday or Sunday', params: [dateField('created_at')], kxel: (p) => `is_weekend(${F(p)})` },
  {
    id: 'num_greater', category: 'Numbers', label: 'Greater than', description: 'The numeric value is greater than the threshold',
    params: [field('amount'), { key: 'threshold', label: 'Threshold', placeholder: '100' }],
    kxel: (p) => `to_float(${F(p)}) > ${kxel_number(p.threshold)}`,
  },
  {
    id: 'num_less', category: 'Numbers', label: 'Less than', description: 'The numeric value is less than the threshold',
    params: [field('amount'), { key: 'threshold', label: 'Threshold', placeholder: '0' }],
    kxel: (p) => `to_float(${F(p)}) < ${kxel_number(p.threshold)}`,
  },
  {
    id: 'num_between', category: 'Numbers', label: 'Between', description: 'The value is between min and max (inclusive)',
    params: [field('score'), { key: 'min', label: 'Min', placeholder: '0' }, { key: 'max', label: 'Max', placeholder: '100' }],
    kxel: (p) => `to_float(${F(p)}) >= ${kxel_number(p.min)} && to_float(${F(p)}) <= ${kxel_number(p.max)}`,
  },
  { id: 'num_is_zero', category: 'Numbers', label: 'Is zero', description: 'The value is exactly 0', params: [field('quantity')], kxel: (p) => `to_float(${F(p)}) == 0` },
  { id: 'num_is_negative', category: 'Numbers', label: 'Is negative', description: 'The value is less than 0', params: [field('balance')], kxel: (p) => `to_float(${F(p)}) < 0` },
  {
    id: 'str_contains', category: 'Strings', label: 'Contains', description: 'The string field contains the text',
    params: [field('name'), { key: 'text', label: 'Text', placeholder: 'john' }],
    kxel: (p, cs) => `contains(${kxel_field_text(p.field, cs)}, ${kxel_value_text(p.text, cs)})`,
  },
  {
    id: 'str_starts', category: 'Strings', label: 'Starts with', description: 'The string field starts with the prefix',
    params: [field('code'), { key: 'prefix', label: 'Prefix', placeholder: 'IT' }],
    kxel: (p, cs) => `starts_with(${kxel_field_text(p.field, cs)}, ${kxel_value_text(p.prefix, cs)})`,
  },
  {
    id: 'str_ends', category: 'Strings', label: 'Ends with', description: 'The string field ends with the suffix',
    params: [field('email'), { key: 'suffix', label: 'Suffix', placeholder: '.com' }],
    kxel: (p, cs) => `ends_with(${kxel_field_text(p.field, cs)}, ${kxel_value_text(p.suffix, cs)})`,
  },
  {
    id: 'str_regex', category: 'Strings', label: 'Match regex', description: 'The string field matches the regular expression',
    params: [field('phone'), { key: 'pattern', label: 'Regex', placeholder: '^\\+39\\d+$' }],
    kxel: (p, cs) => `regex_match(to_string(${F(p)}), ${kxel_regex(p.pattern, cs)})`,
  },
  { id: 'str_is_empty', category: 'Strings', label: 'Is empty', description: 'The field is null or an empty/blank string', params: [field('notes')], kxel: (p) => `${F(p)} is null || trim(to_string(${F(p)})) == ""` },
  { id: 'is_null', category: 'Null', label: 'Is null', description: 'The field is null or missing', params: [field('deleted_at')], kxel: (p) => `${F(p)} is null` },
  { id: 'is_not_null', category: 'Null', label: 'Is not null', description: 'The field has a value', params: [field('email')], kxel: (p) => `${F(p)} is not null` },
];

/** The catalogue grouped by category, categories in order of first appearance. */
export function templates_by_category(): { category: string; templates: ConditionTemplate[] }[] {
  const groups: { category: string; templates: ConditionTemplate[] }[] = [];
  for (const t of CONDITION_TEMPLATES) {
    let g = groups.find((x) => x.category === t.category);
    if (!g) groups.push((g = { category: t.category, templates: [] }));
    g.templates.push(t);
  }
  return groups;
}

export function find_condition_template(id: string | undefined): ConditionTemplate | undefined {
  return CONDITION_TEMPLATES.find((t) => t.id === id);
}

// ---- clauses and conditions ----

/** KXEL text of one visual clause. */
export function clause_to_kxel(clause: VisualClause, caseSensitive: boolean, excludeNulls: boolean): string {
  const F = kxel_identifier(clause.field ?? '');
  const T = kxel_field_text(clause.field ?? '', caseSensitive);
  const value = clause.value ?? '';
  const V = () => kxel_value_text(value, caseSensitive);
  const guard = excludeNulls ? `${F} is not null && ` : '';
  const alternatives = () =>
    '(' + value.split(',').map((item) => `${T} == ${kxel_value_text(item.trim(), caseSensitive)}`).join(' || ') + ')';
  switch (clause.operator) {
    case 'is_null':
      return `${F} is null`;
    case 'not_null':
      return `${F} is not null`;
    case '==':
      return `${T} == ${V()}`;
    case '!=':
      return `${guard}${T} != ${V()}`;
    case '>':
    case '>=':
    case '<':
    case '<=':
      return `to_float(${F}) ${clause.operator} ${kxel_number(value)}`;
    case 'contains':
      return `contains(${T}, ${V()})`;
    case 'starts':
      return `starts_with(${T}, ${V()})`;
    case 'ends':
      return `ends_with(${T}, ${V()})`;
    case 'in':
      return alternatives();
    case 'not_in':
      return `${guard}!${alternatives()}`;
    case 'regex':
      return `regex_match(to_string(${F}), ${kxel_regex(value, caseSensitive)})`;
    default:
      return 'true';
  }
}

/** KXEL text of a condition; empty for a template condition whose template is unknown. */
export function condition_to_kxel(condition: FilterCondition, caseSensitive: boolean, nullBehavior = 'exclude'): string {
  switch (condition.mode) {
    case 'code':
      return (condition.code ?? '').trim() || 'true';
    case 'template': {
      // The parameters as stored: an empty one runs empty (the placeholders are only hints).
      const template = find_condition_template(condition.templateId);
      if (!template) return '';
      const params: Record<string, string> = {};
      for (const p of template.params) params[p.key] = condition.templateParams?.[p.key] ?? '';
      return template.kxel(params, caseSensitive);
    }
    case 'visual': {
      const clauses = condition.clauses ?? [];
      if (clauses.length === 0) return 'true';
      const excludeNulls = nullBehavior !== 'include';
      const texts = clauses.map((c) => {
        const text = clause_to_kxel(c, caseSensitive, excludeNulls);
        return clauses.length > 1 && text.includes(' && ') ? `(${text})` : text;
      });
      let chained = texts[0];
      for (let i = 1; i < texts.length; i++) {
        const op = clauses[i - 1].logic === 'OR' ? '||' : '&&';
        if (i >= 2) chained = `(${chained})`;
        chained = `${chained} ${op} ${texts[i]}`;
      }
      return chained;
    }
    default:
      return 'true';
  }
}

/** The empty parameter of a template condition, named by its label; none when every parameter is
 *  given (or the condition has no known template). */
export function template_param_problem(condition: FilterCondition): string | undefined {
  if (condition.mode !== 'template') return undefined;
  const template = find_condition_template(condition.templateId);
  const empty = template?.params.find((p) => (condition.templateParams?.[p.key] ?? '') === '');
  return empty ? `the parameter "${empty.label}" of the template "${template!.label}" is empty` : undefined;
}

export function filter_exec_mode(filter: FilterConfig | undefined): 'ordered_wait' | 'parallel' {
  return filter?.execMode === 'ordered_wait' ? 'ordered_wait' : 'parallel';
}

export function filter_case_sensitive(filter: FilterConfig | undefined): boolean {
  return filter?.caseSensitive !== false;
}
