import { describe, expect, it } from 'vitest';
import { parse_expression } from '../kxel';
import {
  clause_to_kxel, condition_to_kxel, filter_case_sensitive, filter_exec_mode, kxel_identifier, kxel_number, templates_by_category,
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
    ['num_greater', {}, true, 'to_float(amount) > 100'],
    ['num_greater', { threshold: '12,5' }, true, 'to_float(amount) > to_float("12,5")'],
    ['str_contains', { field: 'name', text: 'John' }, false, 'contains(lower(to_string(name)), "john")'],
    ['str_regex', { pattern: '^a"b' }, false, 'regex_match(to_string(phone), "(?i)^a\\"b")'],
    ['date_range', { field: 'order date' }, true, 'is_before(`order date`, "2024-01-01") == false && is_after(`order date`, "2024-12-31") == false'],
    ['str_is_empty', { field: 'case' }, true, '`case` is null || trim(to_string(`case`)) == ""'],
    ['num_between', { min: '', max: '5' }, true, 'to_float(score) >= 0 && to_float(score) <= 5'],
  ])('%s %j', (templateId, templateParams, cs, text) => {
    expect(condition_to_kxel({ mode: 'template', templateId, templateParams }, cs)).toBe(text);
  });

  it('an unknown template gives no text; the catalogue groups by category in order', () => {
    expect(condition_to_kxel({ mode: 'template', templateId: 'nope' }, true)).toBe('');
    expect(templates_by_category().map((g) => [g.category, g.templates.length])).toEqual([
      ['Date', 5], ['Numbers', 5], ['Strings', 5], ['Null', 2],
    ]);
  });

  it('every template with its placeholders is valid KXEL', () => {
    for (const t of CONDITION_TEMPLATES) {
      for (const cs of [true, false]) {
        const text = condition_to_kxel({ mode: 'template', templateId: t.id }, cs);
        const r = parse_expression(text);
        expect(r.ok, `${t.id}: ${text} ${r.ok ? '' : r.error.message}`).toBe(true);
      }
    }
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
