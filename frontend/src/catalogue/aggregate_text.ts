// The aggregation functions of an Aggregate node (`aggFunctions`, a JSON list of rows) as the one
// line of text the side panel and the Query tab show and take:
//   count(*) AS n, sum(amount), STRING_AGG(name, '; ') AS names, sum(amount) FILTER (WHERE paid) AS total
// A function name in any case, `*` or nothing for all rows, the separator of string_agg in single
// quotes ('' for a quote), FILTER (WHERE ...) and AS only where the row has them. The rows stay the
// one setting: the text is made from them and read back into them.
import { AGGREGATE_FUNCTIONS } from '../kxel';
import { json_list } from '../model/fields';
import type { QuickFieldText } from './node_kinds';

export interface AggRow { id: string; fn: string; field?: string; alias?: string; filter?: string; separator?: string }

const quoted = (text: string) => `'${text.replace(/'/g, "''")}'`;

export function aggregate_rows_text(rows: AggRow[]): string {
  return rows.map((r) => {
    const field = r.field || '*';
    const call = r.fn === 'string_agg'
      ? `STRING_AGG(${field}${r.separator === undefined ? '' : ', ' + quoted(r.separator)})`
      : `${r.fn}(${field})`;
    const filter = (r.filter ?? '').trim() ? ` FILTER (WHERE ${r.filter!.trim()})` : '';
    const alias = (r.alias ?? '').trim() ? ` AS ${r.alias!.trim()}` : '';
    return call + filter + alias;
  }).join(', ');
}

/** The rows of a stored `aggFunctions`; undefined when absent or not a list. */
export const stored_agg_rows = (stored: unknown): AggRow[] | undefined => json_list(stored) as AggRow[] | undefined;

/** Cuts `text` at the commas outside brackets and quotes. */
function top_level_parts(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quote = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "'") quote = !quote;
    else if (quote) continue;
    else if (c === '(') depth++;
    else if (c === ')') depth--;
    else if (c === ',' && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

/** Position of the ")" closing the "(" at `open`, or -1. */
function closing(text: string, open: number): number {
  let depth = 0;
  let quote = false;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === "'") quote = !quote;
    else if (quote) continue;
    else if (c === '(') depth++;
    else if (c === ')' && --depth === 0) return i;
  }
  return -1;
}

type Parsed = { rows: AggRow[] } | { error: string };

function parse_item(item: string): Omit<AggRow, 'id'> | string {
  const head = /^([A-Za-z_][A-Za-z0-9_]*)\s*\(/.exec(item);
  if (!head) return `"${item}": write a function as name(field), e.g. sum(amount)`;
  const fn = head[1].toLowerCase();
  if (!AGGREGATE_FUNCTIONS.some((a) => a.value === fn)) {
    return `"${head[1]}" is not an aggregation function (${AGGREGATE_FUNCTIONS.map((a) => a.value).join(', ')})`;
  }
  const open = head[0].length - 1;
  const end = closing(item, open);
  if (end < 0) return `"${item}": a ")" is missing`;
  const args = top_level_parts(item.slice(open + 1, end)).map((a) => a.trim());
  const row: Omit<AggRow, 'id'> = { fn, field: args[0] === '*' ? '' : args[0], alias: '', filter: '' };
  if (args.length > 2 || (args.length === 2 && fn !== 'string_agg')) return `"${item}": ${fn} takes one field`;
  if (args.length === 2) {
    const sep = /^'((?:[^']|'')*)'$/.exec(args[1]);
    if (!sep) return `"${item}": the separator of STRING_AGG goes in single quotes, e.g. '; '`;
    row.separator = sep[1].replace(/''/g, "'");
  }
  let rest = item.slice(end + 1).trim();
  const filter = /^FILTER\s*\(\s*WHERE\b/i.exec(rest);
  if (filter) {
    const close = closing(rest, rest.indexOf('('));
    if (close < 0) return `"${item}": the FILTER (WHERE ...) has no closing ")"`;
    row.filter = rest.slice(filter[0].length, close).trim();
    rest = rest.slice(close + 1).trim();
  }
  const alias = /^AS\s+(\S+)$/i.exec(rest);
  if (alias) row.alias = alias[1];
  else if (rest !== '') return `"${item}": after ${fn}(...) only FILTER (WHERE ...) and AS name may follow`;
  return row;
}

/** The rows a typed text stands for, keeping the ids of `previous` by position; or what is wrong. */
export function parse_aggregate_rows_text(text: string, previous: AggRow[] = [], now = Date.now()): Parsed {
  const items = top_level_parts(text).map((x) => x.trim());
  if (items.length === 1 && items[0] === '') return { rows: [] };
  const rows: AggRow[] = [];
  for (const [i, item] of items.entries()) {
    if (item === '') return { error: 'an empty function between two commas' };
    const row = parse_item(item);
    if (typeof row === 'string') return { error: row };
    rows.push({ id: previous[i]?.id ?? String(now + i), ...row });
  }
  return { rows };
}

/** The rows an old project kept only in `functions`: the side panel's JSON object
 *  ({"count": "*", "sum": "amount"}) or the text the editor derived; undefined when unreadable. */
export function rows_of_old_functions(functions: unknown, now = Date.now()): AggRow[] | undefined {
  if (typeof functions !== 'string' || functions.trim() === '') return undefined;
  try {
    const v = JSON.parse(functions);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return undefined;
    return Object.entries(v as Record<string, unknown>).map(([fn, field], i) => ({
      id: String(now + i), fn: fn.toLowerCase(), field: field === '*' ? '' : String(field ?? ''), alias: '', filter: '',
    }));
  } catch {
    const parsed = parse_aggregate_rows_text(functions, [], now);
    return 'rows' in parsed ? parsed.rows : undefined;
  }
}

/** The quick field of the functions: the rows as text, a typed text stored as rows. An unreadable
 *  stored value is shown as it is. */
export const AGGREGATE_FUNCTIONS_TEXT: QuickFieldText = {
  show: (stored) => {
    const rows = stored_agg_rows(stored);
    return rows ? aggregate_rows_text(rows) : stored == null ? '' : String(stored);
  },
  read: (typed, stored) => {
    const parsed = parse_aggregate_rows_text(typed, stored_agg_rows(stored) ?? []);
    return 'error' in parsed ? parsed : { value: JSON.stringify(parsed.rows) };
  },
};

/** What a new Aggregate stores: the count of its rows and the sum of `amount`. */
export const NEW_AGGREGATE_ROWS = JSON.stringify([
  { id: '1', fn: 'count', field: '', alias: '', filter: '' },
  { id: '2', fn: 'sum', field: 'amount', alias: '', filter: '' },
]);
