import { describe, expect, it } from 'vitest';
import { parse_expression } from '../kxel';
import {
  clause_to_kxel, condition_to_kxel, filter_case_sensitive, filter_exec_mode, kxel_identifier, kxel_number, template_param_problem, templates_by_category,
  CONDITION_TEMPLATES, type VisualClause,
} from './filter_conditions';

const clause = (field: string, operator: string, value = '', logic: string = 'AND'): VisualClause => ({ field, operator, value, logic });

describe('text helpers', () => {
  it.each([
    ['amount', 'amount'],
    ['order total', '`order total`'],
    ['End', '`End`'],
    ['città', 'città'],
    ['we`ird name', '`weird name`'],
    ['', 'field'],
  ])('identifier %j → %s', (name, text) => expect(kxel_identifier(name)).toBe(text));

  it.each([
    ['100', '100'],
    [' -2.5 ', '-2.5'],
    ['12,5', 'to_float("12,5")'],
    ['1e5', 'to_float("1e5")'],
    ['', 'to_float("")'],
  ])('number %j → %s', (text, out) => expect(kxel_number(text)).toBe(out));
});

describe('template conditions', () => {
  it.each([
    // Empty parameters stay empty (the placeholders are hints): the text is what runs.
    ['num_greater', {}, true, 'to_float(null) > to_float("")'],
    ['num_greater', { field: 'amount', threshold: '100' }, true, 'to_float(amount) > 100'],
    ['num_greater', { field: 'amount', threshold: '12,5' }, true, 'to_float(amount) > to_float("12,5")'],
    ['str_contains', { field: 'name', text: 'John' }, false, 'contains(lower(to_string(name)), "john")'],
    ['str_regex', { field: 'phone', pattern: '^a"b' }, false, 'regex_match(to_string(phone), "(?i)^a\\"b")'],
    ['date_range', { field: 'order date', from: '2024-01-01' }, true, 'is_before(`order date`, "2024-01-01") == false && is_after(`order date`, "") == false'],
    ['str_is_empty', { field: 'case' }, true, '`case` is null || trim(to_string(`case`)) == ""'],
    ['num_between', { field: 'score', min: '', max: '5' }, true, 'to_float(score) >= to_float("") && to_float(score) <= 5'],
  ])('%s %j', (templateId, templateParams, cs, text) => {
    expect(condition_to_kxel({ mode: 'template', templateId, templateParams }, cs)).toBe(text);
  });

  it('an unknown template gives no text; the catalogue groups by category in order', () => {
    expect(condition_to_kxel({ mode: 'template', templateId: 'nope' }, true)).toBe('');
    expect(templates_by_category().map((g) => [g.category, g.templates.length])).toEqual([
      ['Date', 5], ['Numbers', 5], ['Strings', 5], ['Null', 2],
    ]);
  });

  it('every template is valid KXEL with its placeholders as values and with empty parameters', () => {
    for (const t of CONDITION_TEMPLATES) {
      const filled = Object.fromEntries(t.params.map((p) => [p.key, p.placeholder]));
      for (const templateParams of [filled, {}]) {
        for (const cs of [true, false]) {
          const text = condition_to_kxel({ mode: 'template', templateId: t.id, templateParams }, cs);
          const r = parse_expression(text);
          expect(r.ok, `${t.id}: ${text} ${r.ok ? '' : r.error.message}`).toBe(true);
        }
      }
    }
  });

  it.each([
    ['num_greater', { field: 'amount' }, 'the parameter "Threshold" of the template "Greater than" is empty'],
    ['num_greater', { field: 'amount', threshold: '100' }, undefined],
    ['num_between', { field: 'score', min: '1', max: '' }, 'the parameter "Max" of the template "Between" is empty'],
    ['is_null', {}, 'the parameter "Field" of the template "Is null" is empty'],
    ['str_contains', { field: 'name', text: ' ' }, undefined],
    ['nope', {}, undefined],
  ])('template %s with %j: %s', (templateId, templateParams, problem) => {
    expect(template_param_problem({ mode: 'template', templateId, templateParams })).toBe(problem);
  });
});

describe('visual clauses', () => {
  it.each<[VisualClause, boolean, boolean, string]>([
    [clause('a', 'is_null'), true, true, 'a is null'],
    [clause('a', 'not_null'), true, true, 'a is not null'],
    [clause('a', '==', 'X'), false, true, 'lower(to_string(a)) == "x"'],
    [clause('a', '!=', 'x'), true, true, 'a is not null && to_string(a) != "x"'],
    [clause('a', '!=', 'x'), true, false, 'to_string(a) != "x"'],
    [clause('a', '>=', '10'), true, true, 'to_float(a) >= 10'],
    [clause('a', '<', 'ten'), true, true, 'to_float(a) < to_float("ten")'],
    [clause('a', 'starts', 'IT'), true, true, 'starts_with(to_string(a), "IT")'],
    [clause('a', 'ends', '.com'), true, true, 'ends_with(to_string(a), ".com")'],
    [clause('a', 'in', ' A, b ,c'), true, true, '(to_string(a) == "A" || to_string(a) == "b" || to_string(a) == "c")'],
    [clause('a', 'not_in', 'A,B'), false, true, 'a is not null && !(lower(to_string(a)) == "a" || lower(to_string(a)) == "b")'],
    [clause('a', 'not_in', 'A'), true, false, '!(to_string(a) == "A")'],
    [clause('a', 'regex', '\\d+'), false, true, 'regex_match(to_string(a), "(?i)\\\\d+")'],
    [clause('a', 'sounds_like', 'x'), true, true, 'true'],
  ])('%j cs=%s excludeNulls=%s', (c, cs, exclude, text) => {
    expect(clause_to_kxel(c, cs, exclude)).toBe(text);
    expect(parse_expression(text).ok).toBe(true);
  });
});

describe('chaining visual clauses', () => {
  const visual = (clauses: VisualClause[]) => ({ mode: 'visual', clauses });
  it.each<[string, VisualClause[], string | undefined, string]>([
    ['no clauses', [], undefined, 'true'],
    ['one clause keeps its null guard bare', [clause('a', '!=', '1')], undefined, 'a is not null && to_string(a) != "1"'],
    ['the first clause logic joins the two; the last one is not used', [clause('a', 'is_null', '', 'OR'), clause('b', 'is_null', '', 'AND')], undefined, 'a is null || b is null'],
    ['three clauses group from the left', [clause('a', 'is_null', '', 'OR'), clause('b', 'is_null'), clause('c', 'is_null', '', 'OR')], undefined, '(a is null || b is null) && c is null'],
    ['a guarded clause in a chain is parenthesised', [clause('a', '!=', '1', 'OR'), clause('b', 'not_null')], undefined, '(a is not null && to_string(a) != "1") || b is not null'],
    ['include drops the guard', [clause('a', '!=', '1', 'OR'), clause('b', 'not_null')], 'include', 'to_string(a) != "1" || b is not null'],
    ['four clauses', [clause('a', 'is_null', '', 'OR'), clause('b', 'is_null', '', 'OR'), clause('c', 'is_null'), clause('d', 'is_null')], undefined, '((a is null || b is null) || c is null) && d is null'],
  ])('%s', (_, clauses, nulls, text) => {
    expect(condition_to_kxel(visual(clauses), true, nulls)).toBe(text);
    expect(parse_expression(text).ok).toBe(true);
  });

  it('code conditions give their trimmed code, or true when empty; other modes give true', () => {
    expect(condition_to_kxel({ mode: 'code', code: '  a > 1 \n' }, true)).toBe('a > 1');
    expect(condition_to_kxel({ mode: 'code', code: '   ' }, true)).toBe('true');
    expect(condition_to_kxel({ mode: 'javascript' }, true)).toBe('true');
  });

  it('execution mode and case sensitivity', () => {
    expect([filter_exec_mode({ execMode: 'ordered_wait' }), filter_exec_mode({ execMode: 'x' }), filter_exec_mode(undefined)]).toEqual([
      'ordered_wait', 'parallel', 'parallel',
    ]);
    expect([filter_case_sensitive({ caseSensitive: false }), filter_case_sensitive({}), filter_case_sensitive(undefined)]).toEqual([false, true, true]);
  });
});
