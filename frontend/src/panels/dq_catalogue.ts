// Data-quality rule catalogue: check types and repair strategies with their parameters.

export interface DqCheck { type: string; label: string; dimension: string; params: string[]; description: string }
export interface DqRepair { strategy: string; label: string; params: string[]; description: string }

const c = (type: string, label: string, dimension: string, params: string[], description: string): DqCheck => ({ type, label, dimension, params, description });
export const DQ_CHECKS: DqCheck[] = [
  c('not_null', 'Not null', 'completeness', [], 'The field must not be null'),
  c('not_empty', 'Not empty', 'completeness', [], 'The field must not be null or blank'),
  c('pattern', 'Regex pattern', 'conformity', ['pattern'], 'The value must match the regex'),
  c('is_numeric', 'Numeric', 'conformity', [], 'The value must be a number'),
  c('is_date', 'Valid date', 'conformity', [], 'The value must be a date: yyyy-MM-dd, dd/MM/yyyy, MM/dd/yyyy or yyyy/MM/dd, time optional'),
  c('is_email', 'Email', 'conformity', [], 'The value must look like an email address'),
  c('is_url', 'URL', 'conformity', [], 'The value must start with http:// or https://'),
  c('min_length', 'Min length', 'conformity', ['min'], 'Minimum number of characters'),
  c('max_length', 'Max length', 'conformity', ['max'], 'Maximum number of characters'),
  c('range', 'Numeric range', 'consistency', ['min', 'max'], 'Number between min and max (an empty bound is open)'),
  c('in_list', 'In list', 'consistency', ['list'], 'The value must be one of the list'),
  c('not_in_list', 'Not in list', 'consistency', ['list'], 'The value must not be one of the list'),
  c('compare_fields', 'Compare fields', 'consistency', ['compareField', 'compareOp'], 'Compares the field with another field of the row (numbers if both are numeric, otherwise text)'),
  c('referential', 'Referential', 'accuracy', ['matName', 'refField'], 'The value must exist in a column of a Materialize dataset'),
  c('custom', 'KXEL expression', 'accuracy', ['expression'], 'An KXEL condition: true = the row passes'),
];

const r = (strategy: string, label: string, params: string[], description: string): DqRepair => ({ strategy, label, params, description });
export const DQ_REPAIRS: DqRepair[] = [
  r('none', 'Report only', [], 'Leaves the value as it is — the problem goes in _dq.issues'),
  r('set_default', 'Default value', ['repairDefault'], 'Replaces the value with a fixed one'),
  r('set_null', 'Set null', [], 'Sets the field to null'),
  r('set_empty_string', 'Empty string', [], 'Sets the field to an empty string'),
  r('copy_from_field', 'Copy from field', ['repairField'], 'Copies the value of another field of the same row'),
  r('concat_fields', 'Concatenate fields', ['repairFields', 'repairSeparator'], 'Joins several fields with a separator (null fields are skipped)'),
  r('copy_from_previous', 'Previous row', [], 'Uses the value of the previous row (forward fill)'),
  r('lookup_from_materialize', 'Lookup in Materialize', ['matName', 'repairFileKey', 'repairFileValue'], 'Takes the value from a Materialize dataset, by key'),
  r('expression', 'KXEL expression', ['repairExpression'], 'Computes the new value with an KXEL expression'),
];

export const DQ_DIMENSIONS: [string, string, string][] = [
  ['completeness', 'Completeness', '#3ddc84'], ['conformity', 'Conformity', '#4a9eff'], ['consistency', 'Consistency', '#ffb347'], ['accuracy', 'Accuracy', '#a78bfa'],
];

export interface DqRule {
  id: string; field: string; label: string; dimension: string; severity: string; enabled?: boolean; checkType: string; repair: string;
  [k: string]: unknown;
}

export const new_rule = (now = Date.now()): DqRule => ({
  id: `dq_${now}`, field: '', label: '', dimension: 'completeness', severity: 'error', enabled: true, checkType: 'not_null', repair: 'none',
});

/** Short parameter summary of a rule in the Mapping view. */
export function rule_summary(rule: DqRule): string {
  const s = (k: string) => String(rule[k] ?? '');
  switch (rule.checkType) {
    case 'range': return `[${s('min') || '*'}, ${s('max') || '*'}]`;
    case 'min_length': return `≥ ${s('min')}`;
    case 'max_length': return `≤ ${s('max')}`;
    case 'pattern': return `/${s('pattern')}/`;
    case 'compare_fields': return `${s('compareOp') || '>'} ${s('compareField')}`;
    case 'referential': return `in ${s('matName')}.${s('refField')}`;
    case 'in_list': case 'not_in_list': {
      const items = s('list').split(',').map((x) => x.trim()).filter((x) => x);
      return `{${items.slice(0, 3).join(', ')}${items.length > 3 ? '…' : ''}}`;
    }
    default: return '';
  }
}
