import { describe, expect, it } from 'vitest';
import { AGGREGATE_FUNCTIONS_TEXT, aggregate_rows_text, parse_aggregate_rows_text, rows_of_old_functions, type AggRow } from './aggregate_text';

const rows = (text: string, previous: AggRow[] = []) => {
  const r = parse_aggregate_rows_text(text, previous, 100);
  if ('error' in r) throw new Error(r.error);
  return r.rows;
};

describe('the aggregate functions as text', () => {
  it.each([
    ['count(*), sum(amount)', [{ fn: 'count', field: '' }, { fn: 'sum', field: 'amount' }]],
    ['COUNT() AS n', [{ fn: 'count', field: '', alias: 'n' }]],
    ["STRING_AGG(name, '; ') AS names", [{ fn: 'string_agg', field: 'name', separator: '; ', alias: 'names' }]],
    ["string_agg(name, 'it''s')", [{ fn: 'string_agg', field: 'name', separator: "it's" }]],
    ["sum(amount) FILTER (WHERE status = 'a, b' AND (x > 1)) AS paid", [{ fn: 'sum', field: 'amount', filter: "status = 'a, b' AND (x > 1)", alias: 'paid' }]],
    ['', []],
  ])('%j reads as its rows and is written back as typed', (text, expected) => {
    const got = rows(text);
    expect(got).toMatchObject(expected);
    expect(parse_aggregate_rows_text(aggregate_rows_text(got), got, 100)).toEqual({ rows: got });
  });

  it('keeps the ids of the rows it replaces, by position', () => {
    const previous = [{ id: 'a', fn: 'count' }, { id: 'b', fn: 'sum', field: 'x' }];
    expect(rows('avg(x), min(x), max(x)', previous).map((r) => r.id)).toEqual(['a', 'b', '102']);
  });

  it.each([
    ['sum amount', '"sum amount": write a function as name(field), e.g. sum(amount)'],
    ['total(amount)', '"total" is not an aggregation function (count, count_distinct, sum, avg, min, max, first, last, std_dev, variance, median, array_agg, string_agg, json_agg)'],
    ['sum(amount', '"sum(amount": a ")" is missing'],
    ['sum(a, b)', '"sum(a, b)": sum takes one field'],
    ['string_agg(a, ;)', "\"string_agg(a, ;)\": the separator of STRING_AGG goes in single quotes, e.g. '; '"],
    ['sum(a) total', '"sum(a) total": after sum(...) only FILTER (WHERE ...) and AS name may follow'],
    ['count(*),, sum(a)', 'an empty function between two commas'],
  ])('%j is refused: %s', (text, error) => {
    expect(parse_aggregate_rows_text(text)).toEqual({ error });
  });

  it('the quick field shows the stored rows and stores a typed text as rows', () => {
    const stored = JSON.stringify([{ id: '1', fn: 'count', field: '', alias: '' }, { id: '2', fn: 'sum', field: 'amount', alias: 'total' }]);
    expect(AGGREGATE_FUNCTIONS_TEXT.show(stored)).toBe('count(*), sum(amount) AS total');
    expect(AGGREGATE_FUNCTIONS_TEXT.show(undefined)).toBe('');
    expect(AGGREGATE_FUNCTIONS_TEXT.show('{"count": "*"}')).toBe('{"count": "*"}');
    const read = AGGREGATE_FUNCTIONS_TEXT.read('count(*) AS n', stored);
    expect('value' in read && JSON.parse(read.value)).toEqual([{ id: '1', fn: 'count', field: '', alias: 'n', filter: '' }]);
    expect(AGGREGATE_FUNCTIONS_TEXT.read('sum(', stored)).toEqual({ error: '"sum(": a ")" is missing' });
  });

  it('reads the functions an old project kept only in `functions`', () => {
    expect(rows_of_old_functions('{"count": "*", "SUM": "amount"}', 1)).toEqual([
      { id: '1', fn: 'count', field: '', alias: '', filter: '' }, { id: '2', fn: 'sum', field: 'amount', alias: '', filter: '' },
    ]);
    expect(rows_of_old_functions('count(*) AS count, sum(amount) AS sum_amount', 1)?.map((r) => [r.fn, r.field, r.alias])).toEqual([['count', '', 'count'], ['sum', 'amount', 'sum_amount']]);
    expect(rows_of_old_functions('[1, 2]', 1)).toBeUndefined();
    expect(rows_of_old_functions('sum(', 1)).toBeUndefined();
    expect(rows_of_old_functions('', 1)).toBeUndefined();
  });
});
