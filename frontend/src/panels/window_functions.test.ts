// The SQL-like reading each window function shows of itself.
import { describe, expect, it } from 'vitest';
import { window_sql_reading } from './window_functions';
import type { WindowFn } from '../schema/derived_schemas';

const fn = (f: string, extra: Partial<WindowFn> = {}): WindowFn => ({ id: 'w1', fn: f, outputField: 'out', field: 'amount', offset: 1, n: 3, ...extra });

describe('window function readings', () => {
  it.each([
    [fn('row_number'), ['region', 'shop'], 'day ASC', 'ROW_NUMBER() OVER (PARTITION BY region, shop ORDER BY day ASC) AS out'],
    [fn('row_number', { outputField: '' }), [], '', 'ROW_NUMBER() OVER (ORDER BY ?) AS ?'],
    [fn('lag', { offset: 2 }), ['region'], 'day', 'LAG(amount, 2) OVER (... ORDER BY day) AS out'],
    [fn('lead', { field: '' }), [], 'day', 'LEAD(?, 1) OVER (... ORDER BY day) AS out'],
    [fn('cumsum'), [], 'day', 'SUM(amount) OVER (... ORDER BY day ROWS UNBOUNDED PRECEDING) AS out'],
    [fn('moving_avg', { n: 7 }), [], 'day', 'AVG(amount) OVER (... ROWS 6 PRECEDING) AS out'],
    [fn('ratio_to_report'), ['region'], '', 'amount / SUM(amount) OVER (PARTITION BY ...) AS out'],
    [fn('delta'), [], 'day', 'amount - LAG(amount, 1) OVER (...) AS out'],
    [fn('change_detect', { field: 'status' }), [], 'day', 'status != LAG(status, 1) OVER (...) AS out'],
    [fn('moving_sum'), [], 'day', 'MOVING_SUM(amount) OVER (... ORDER BY day) AS out'],
    [fn('ntile', { field: '', n: 4 }), [], 'score', 'NTILE(4) OVER (... ORDER BY score) AS out'],
    [fn('rank', { field: '' }), ['region'], 'score DESC', 'RANK(*) OVER (... ORDER BY score DESC) AS out'],
    [fn('streak', { field: '', expr: 'amount > 0' }), [], '', 'STREAK(*) OVER (... ORDER BY ?) AS out'],
  ].map(([w, ...rest]) => [(w as WindowFn).fn, w, ...rest] as const))('%s (case %#)', (_name, w, partition, order, text) =>
    expect(window_sql_reading(w as WindowFn, partition as string[], order as string)).toBe(text));
});
