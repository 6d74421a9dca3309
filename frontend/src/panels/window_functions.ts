// The window node's functions (id, label, category, the inputs each uses, description), their
// categories, and the SQL-like reading each function shows of itself (display only).
import type { WindowFn } from '../schema/derived_schemas';

export type WindowUses = 'field' | 'offset' | 'n' | 'cond';
export const WINDOW_FUNCTIONS: [string, string, string, WindowUses[], string][] = [
  ['row_number', 'ROW_NUMBER', 'ranking', [], 'Progressive row number within the partition — unique for each row'],
  ['rank', 'RANK', 'ranking', [], 'Rank with gaps on ties (1,1,3...) — Olympic style'],
  ['dense_rank', 'DENSE_RANK', 'ranking', [], 'Rank without gaps (1,1,2...) — preferable for top-N'],
  ['percent_rank', 'PERCENT_RANK', 'ranking', [], 'Percentage rank 0.0→1.0 — relative position in the group'],
  ['cume_dist', 'CUME_DIST', 'ranking', [], 'Cumulative distribution — fraction of rows ≤ current value'],
  ['ntile', 'NTILE', 'ranking', ['n'], 'Splits into N buckets — e.g. quartiles (N=4), deciles (N=10)'],
  ['topn_flag', 'TOP-N FLAG', 'ranking', ['n'], 'true if the row is among the first N of the partition'],
  ['lag', 'LAG', 'navigation', ['field', 'offset'], 'Value of the row N positions earlier — compare with previous period'],
  ['lead', 'LEAD', 'navigation', ['field', 'offset'], 'Value of the row N positions later — anticipate next period'],
  ['first_value', 'FIRST_VALUE', 'navigation', ['field'], 'First value in the partition — comparison baseline'],
  ['last_value', 'LAST_VALUE', 'navigation', ['field'], 'Last value in the partition'],
  ['nth_value', 'NTH_VALUE', 'navigation', ['field', 'n'], 'N-th value in the partition — generalization of FIRST/LAST'],
  ['cumsum', 'CUMSUM', 'cumulative', ['field'], 'Growing cumulative sum — YTD sales, running total'],
  ['cumcount', 'CUMCOUNT', 'cumulative', [], 'Cumulative count — number of events up to this row'],
  ['cumprod', 'CUMPROD', 'cumulative', ['field'], 'Cumulative product — compound return, multiplicative growth'],
  ['moving_avg', 'MOVING AVG', 'analytical', ['field', 'n'], 'Moving average over N rows — time-series smoothing, SMA'],
  ['moving_sum', 'MOVING SUM', 'analytical', ['field', 'n'], 'Moving sum over N rows — sliding total'],
  ['moving_min', 'MOVING MIN', 'analytical', ['field', 'n'], 'Moving minimum over N rows — technical support in price analysis'],
  ['moving_max', 'MOVING MAX', 'analytical', ['field', 'n'], 'Moving maximum over N rows — technical resistance in price analysis'],
  ['moving_stddev', 'MOVING STDDEV', 'analytical', ['field', 'n'], 'Moving standard deviation — volatility, Bollinger Bands'],
  ['ratio_to_report', 'RATIO TO REPORT', 'analytical', ['field'], 'Percentage of the partition total — market share'],
  ['delta', 'DELTA', 'analytical', ['field'], 'Difference from the previous row — absolute daily change'],
  ['change_detect', 'CHANGE DETECT', 'etl', ['field'], 'true when the value changes from the previous row — light CDC'],
  ['sessionize', 'SESSIONIZE', 'etl', ['field', 'n'], 'Assigns a session ID when the time gap exceeds N seconds'],
  ['streak', 'STREAK', 'etl', ['cond'], 'Counts consecutive rows that satisfy a condition'],
  ['interpolate', 'INTERPOLATE', 'etl', ['field'], 'Fills nulls by linearly interpolating between the previous and next value'],
];
export const WINDOW_CATEGORIES: [string, string][] = [['ranking', 'Ranking'], ['navigation', 'Navigation'], ['cumulative', 'Cumulative'], ['analytical', 'Analytical / Moving'], ['etl', 'ETL / Advanced']];


/** The SQL-like reading of a window function: "?" for a missing field, ordering or output name, "..." for an omitted clause. */
export function window_sql_reading(w: WindowFn, partition: string[], order: string): string {
  const f = w.field || '?';
  const out = w.outputField || '?';
  const ord = order.trim() || '?';
  const n = w.n ?? 3;
  switch (w.fn) {
    case 'row_number': return `ROW_NUMBER() OVER (${partition.length ? `PARTITION BY ${partition.join(', ')} ` : ''}ORDER BY ${ord}) AS ${out}`;
    case 'lag': case 'lead': return `${w.fn.toUpperCase()}(${f}, ${w.offset ?? 1}) OVER (... ORDER BY ${ord}) AS ${out}`;
    case 'cumsum': return `SUM(${f}) OVER (... ORDER BY ${ord} ROWS UNBOUNDED PRECEDING) AS ${out}`;
    case 'moving_avg': return `AVG(${f}) OVER (... ROWS ${n - 1} PRECEDING) AS ${out}`;
    case 'ratio_to_report': return `${f} / SUM(${f}) OVER (PARTITION BY ...) AS ${out}`;
    case 'delta': return `${f} - LAG(${f}, 1) OVER (...) AS ${out}`;
    case 'change_detect': return `${f} != LAG(${f}, 1) OVER (...) AS ${out}`;
    default: {
      const usesN = WINDOW_FUNCTIONS.find((x) => x[0] === w.fn)?.[3].includes('n') ?? false;
      return `${w.fn.toUpperCase()}(${w.field || (usesN ? n : '*')}) OVER (... ORDER BY ${ord}) AS ${out}`;
    }
  }
}
