// The KXEL function catalogue: what the designer accepts as a call (names, aliases, argument
// counts), with the usage lines and help texts shown to users, and the aggregate node's catalogue.
// Order matters: suggestions and the editor's completion list follow it.

export type FunctionCategory = 'string' | 'number' | 'conversion' | 'date' | 'logic' | 'variable' | 'structure' | 'list';

// Result types of the static inference; "polimorfo" marks entries whose type follows the arguments.
export type KxelType = 'string' | 'integer' | 'decimal' | 'number' | 'boolean' | 'date' | 'datetime' | 'object' | 'any';

export interface KxelFunction {
  name: string;
  aliases?: string[];
  category: FunctionCategory;
  returns: KxelType | 'polimorfo';
  minArgs: number;
  maxArgs?: number; // absent: no upper limit
  usage: string;
  desc: string;
  insert?: string; // function picker template; "$sel" stands for the selected text
}

export const KXEL_FUNCTIONS: readonly KxelFunction[] = [
  { name: "trim", category: "string", returns: "string", minArgs: 1, maxArgs: 1, usage: "trim(s)", desc: "Removes leading and trailing spaces" },
  { name: "ltrim", aliases: ["trimleft"], category: "string", returns: "string", minArgs: 1, maxArgs: 1, usage: "ltrim(s)", desc: "Removes leading spaces" },
  { name: "rtrim", aliases: ["trimright"], category: "string", returns: "string", minArgs: 1, maxArgs: 1, usage: "rtrim(s)", desc: "Removes trailing spaces" },
  { name: "upper", aliases: ["touppercase"], category: "string", returns: "string", minArgs: 1, maxArgs: 1, usage: "upper(s)", desc: "Uppercase" },
  { name: "lower", aliases: ["tolowercase"], category: "string", returns: "string", minArgs: 1, maxArgs: 1, usage: "lower(s)", desc: "Lowercase" },
  { name: "length", aliases: ["len"], category: "string", returns: "integer", minArgs: 1, maxArgs: 1, usage: "length(s)", desc: "Number of characters; of a list, number of elements" },
  { name: "substring", aliases: ["substr"], category: "string", returns: "string", minArgs: 2, maxArgs: 3, usage: "substring(s, start [, length])", desc: "Substring (0-based index)" },
  { name: "replace", category: "string", returns: "string", minArgs: 3, maxArgs: 3, usage: "replace(s, search, replacement)", desc: "Replaces all occurrences" },
  { name: "concat", category: "string", returns: "string", minArgs: 1, usage: "concat(a, b, …)", desc: "Concatenates" },
  { name: "concat_ws", category: "string", returns: "string", minArgs: 2, usage: "concat_ws(sep, a, b, …)", desc: "Concatenates with a separator" },
  { name: "left", category: "string", returns: "string", minArgs: 2, maxArgs: 2, usage: "left(s, n)", desc: "First n characters" },
  { name: "right", category: "string", returns: "string", minArgs: 2, maxArgs: 2, usage: "right(s, n)", desc: "Last n characters" },
  { name: "contains", category: "string", returns: "boolean", minArgs: 2, maxArgs: 2, usage: "contains(s, sub)", desc: "True if the text contains sub; contains(list, x) = the list contains x (also: x in list)" },
  { name: "starts_with", aliases: ["startswith"], category: "string", returns: "boolean", minArgs: 2, maxArgs: 2, usage: "starts_with(s, p)", desc: "True if it starts with" },
  { name: "ends_with", aliases: ["endswith"], category: "string", returns: "boolean", minArgs: 2, maxArgs: 2, usage: "ends_with(s, p)", desc: "True if it ends with" },
  { name: "pad_left", aliases: ["lpad", "padleft"], category: "string", returns: "string", minArgs: 2, maxArgs: 3, usage: "pad_left(s, n [, char])", desc: "Pads on the left up to n" },
  { name: "pad_right", aliases: ["rpad", "padright"], category: "string", returns: "string", minArgs: 2, maxArgs: 3, usage: "pad_right(s, n [, char])", desc: "Pads on the right up to n" },
  { name: "regex_match", aliases: ["matches"], category: "string", returns: "boolean", minArgs: 2, maxArgs: 2, usage: "regex_match(s, pattern)", desc: "True if the pattern matches" },
  { name: "like", category: "string", returns: "boolean", minArgs: 2, maxArgs: 2, usage: "like(s, \"A%\")  ·  s like \"A%\"", desc: "SQL pattern: % any sequence, _ one character (\\% \\_ for the characters themselves). Case-sensitive" },
  { name: "is_empty", category: "string", returns: "boolean", minArgs: 1, maxArgs: 1, usage: "is_empty(x)  ·  x is empty  ·  x is not empty", desc: "True for null, an empty or blank text, or an empty list — the everyday \"is there anything?\" check. Never null" },
  { name: "split", category: "string", returns: "polimorfo", minArgs: 2, maxArgs: 3, usage: "split(s, sep [, position])", desc: "Splits into a list; with a position (from 0, negative from the end) returns that part" },
  { name: "index_of", aliases: ["indexof"], category: "string", returns: "integer", minArgs: 2, maxArgs: 3, usage: "index_of(s, sub [, from])", desc: "Position of sub in characters (from 0); -1 if absent" },
  { name: "abs", category: "number", returns: "number", minArgs: 1, maxArgs: 1, usage: "abs(x)", desc: "Absolute value" },
  { name: "round", category: "number", returns: "number", minArgs: 1, maxArgs: 2, usage: "round(x [, decimals])", desc: "Rounds" },
  { name: "ceil", category: "number", returns: "number", minArgs: 1, maxArgs: 1, usage: "ceil(x)", desc: "Rounds up" },
  { name: "floor", category: "number", returns: "number", minArgs: 1, maxArgs: 1, usage: "floor(x)", desc: "Rounds down" },
  { name: "sqrt", category: "number", returns: "number", minArgs: 1, maxArgs: 1, usage: "sqrt(x)", desc: "Square root" },
  { name: "power", aliases: ["pow"], category: "number", returns: "number", minArgs: 2, maxArgs: 2, usage: "power(base, exp)", desc: "Exponentiation" },
  { name: "min", category: "number", returns: "polimorfo", minArgs: 1, usage: "min(a, b, …)  ·  min(list)", desc: "The smaller value (null values are skipped); of a list, the smaller element" },
  { name: "max", category: "number", returns: "polimorfo", minArgs: 1, usage: "max(a, b, …)  ·  max(list)", desc: "The larger value (null values are skipped); of a list, the larger element" },
  { name: "to_string", aliases: ["str", "tostring"], category: "conversion", returns: "string", minArgs: 1, maxArgs: 1, usage: "to_string(x)", desc: "Converts to string" },
  { name: "to_int", aliases: ["int", "toint"], category: "conversion", returns: "integer", minArgs: 1, maxArgs: 1, usage: "to_int(x)", desc: "Converts to integer" },
  { name: "to_float", aliases: ["float", "todecimal"], category: "conversion", returns: "decimal", minArgs: 1, maxArgs: 1, usage: "to_float(x)", desc: "Converts to decimal" },
  { name: "to_bool", aliases: ["bool", "tobool"], category: "conversion", returns: "boolean", minArgs: 1, maxArgs: 1, usage: "to_bool(x)", desc: "Converts to boolean" },
  { name: "now", aliases: ["current_timestamp"], category: "date", returns: "datetime", minArgs: 0, maxArgs: 0, usage: "now()", desc: "Current date and time" },
  { name: "today", aliases: ["current_date"], category: "date", returns: "date", minArgs: 0, maxArgs: 0, usage: "today()", desc: "Current date" },
  { name: "date_format", aliases: ["formatdate"], category: "date", returns: "string", minArgs: 2, maxArgs: 2, usage: "date_format(d, format)", desc: "Formats a date" },
  { name: "year", aliases: ["getyear"], category: "date", returns: "integer", minArgs: 1, maxArgs: 1, usage: "year(d)", desc: "Year" },
  { name: "month", aliases: ["getmonth"], category: "date", returns: "integer", minArgs: 1, maxArgs: 1, usage: "month(d)", desc: "Month (1-12)" },
  { name: "day", aliases: ["getday"], category: "date", returns: "integer", minArgs: 1, maxArgs: 1, usage: "day(d)", desc: "Day of the month" },
  { name: "hour", category: "date", returns: "integer", minArgs: 1, maxArgs: 1, usage: "hour(d)", desc: "Hour (0-23)" },
  { name: "minute", category: "date", returns: "integer", minArgs: 1, maxArgs: 1, usage: "minute(d)", desc: "Minutes" },
  { name: "second", category: "date", returns: "integer", minArgs: 1, maxArgs: 1, usage: "second(d)", desc: "Seconds" },
  { name: "coalesce", aliases: ["ifnull", "nvl", "coalesceempty", "try"], category: "logic", returns: "polimorfo", minArgs: 2, usage: "coalesce(a, b, …)  ·  a ?? b  ·  try(a, b)", desc: "The first non-null value. A conversion or calculation that fails gives null, so try(to_int(x), 0) falls back to 0" },
  { name: "nullif", category: "logic", returns: "polimorfo", minArgs: 2, maxArgs: 2, usage: "nullif(a, b)", desc: "null if a == b, otherwise a" },
  { name: "iif", aliases: ["if"], category: "logic", returns: "polimorfo", minArgs: 3, maxArgs: 3, usage: "iif(cond, if_true, if_false)", desc: "Conditional (equivalent to cond ? a : b)" },
  { name: "var", category: "variable", returns: "any", minArgs: 1, maxArgs: 1, usage: "var(\"name\")", desc: "Reads a lane variable" },
  { name: "next", category: "variable", returns: "integer", minArgs: 1, maxArgs: 1, usage: "next(\"counter\")", desc: "Advances the counter and returns it: 1, 2, 3… (or from the start value of the variable with the same name). Each node has its own sequence" },
  { name: "current", category: "variable", returns: "integer", minArgs: 1, maxArgs: 1, usage: "current(\"counter\")", desc: "Last value given by next(), without advancing; null before the first next()" },
  { name: "reset", category: "variable", returns: "any", minArgs: 1, maxArgs: 2, usage: "reset(\"counter\" [, value])", desc: "Restarts the counter: the next next() returns the start value, or value" },
  { name: "quarter", aliases: ["getquarter"], category: "date", returns: "integer", minArgs: 1, maxArgs: 1, usage: "quarter(d)", desc: "Quarter (1-4)" },
  { name: "day_of_week", aliases: ["getdayofweek"], category: "date", returns: "integer", minArgs: 1, maxArgs: 1, usage: "day_of_week(d)", desc: "Day of week (0=Sunday)" },
  { name: "is_weekend", aliases: ["isweekend"], category: "date", returns: "boolean", minArgs: 1, maxArgs: 1, usage: "is_weekend(d)", desc: "True if Saturday or Sunday" },
  { name: "add_days", aliases: ["adddays"], category: "date", returns: "date", minArgs: 2, maxArgs: 2, usage: "add_days(d, n)", desc: "Adds n days" },
  { name: "add_months", aliases: ["addmonths"], category: "date", returns: "date", minArgs: 2, maxArgs: 2, usage: "add_months(d, n)", desc: "Adds n months" },
  { name: "add_years", aliases: ["addyears"], category: "date", returns: "date", minArgs: 2, maxArgs: 2, usage: "add_years(d, n)", desc: "Adds n years" },
  { name: "diff_days", aliases: ["diffdays"], category: "date", returns: "integer", minArgs: 2, maxArgs: 2, usage: "diff_days(a, b)", desc: "Days from a to b" },
  { name: "add_hours", category: "date", returns: "datetime", minArgs: 2, maxArgs: 2, usage: "add_hours(d, n)", desc: "Adds n hours (date and time)" },
  { name: "add_minutes", category: "date", returns: "datetime", minArgs: 2, maxArgs: 2, usage: "add_minutes(d, n)", desc: "Adds n minutes (date and time)" },
  { name: "add_seconds", category: "date", returns: "datetime", minArgs: 2, maxArgs: 2, usage: "add_seconds(d, n)", desc: "Adds n seconds (date and time)" },
  { name: "diff_hours", category: "date", returns: "integer", minArgs: 2, maxArgs: 2, usage: "diff_hours(a, b)", desc: "Whole hours from a to b" },
  { name: "diff_minutes", category: "date", returns: "integer", minArgs: 2, maxArgs: 2, usage: "diff_minutes(a, b)", desc: "Whole minutes from a to b" },
  { name: "diff_seconds", category: "date", returns: "integer", minArgs: 2, maxArgs: 2, usage: "diff_seconds(a, b)", desc: "Seconds from a to b" },
  { name: "to_timezone", category: "date", returns: "datetime", minArgs: 2, maxArgs: 2, usage: "to_timezone(d, \"Europe/Rome\")", desc: "The same instant in another time zone (a date-time without zone is taken as UTC)" },
  { name: "to_utc", category: "date", returns: "datetime", minArgs: 1, maxArgs: 2, usage: "to_utc(d [, \"Europe/Rome\"])", desc: "The same instant in UTC; the zone says how to read a date-time without zone (default UTC)" },
  { name: "start_of_month", aliases: ["startofmonth"], category: "date", returns: "date", minArgs: 1, maxArgs: 1, usage: "start_of_month(d)", desc: "First day of the month" },
  { name: "end_of_month", aliases: ["endofmonth"], category: "date", returns: "date", minArgs: 1, maxArgs: 1, usage: "end_of_month(d)", desc: "Last day of the month" },
  { name: "start_of_year", aliases: ["startofyear"], category: "date", returns: "date", minArgs: 1, maxArgs: 1, usage: "start_of_year(d)", desc: "First day of the year" },
  { name: "is_before", aliases: ["isbefore"], category: "date", returns: "boolean", minArgs: 2, maxArgs: 2, usage: "is_before(a, b)", desc: "True if a is before b" },
  { name: "is_after", aliases: ["isafter"], category: "date", returns: "boolean", minArgs: 2, maxArgs: 2, usage: "is_after(a, b)", desc: "True if a is after b" },
  { name: "to_unix_timestamp", aliases: ["tounixtimestamp"], category: "date", returns: "integer", minArgs: 1, maxArgs: 1, usage: "to_unix_timestamp(d)", desc: "Seconds since the epoch" },
  { name: "to_unix_timestamp_ms", aliases: ["tounixtimestampms"], category: "date", returns: "integer", minArgs: 1, maxArgs: 1, usage: "to_unix_timestamp_ms(d)", desc: "Milliseconds since the epoch" },
  { name: "parse_date", aliases: ["parsedate"], category: "date", returns: "datetime", minArgs: 1, maxArgs: 2, usage: "parse_date(text [, format])", desc: "Parses a text as a date" },
  { name: "sign", category: "number", returns: "number", minArgs: 1, maxArgs: 1, usage: "sign(x)", desc: "-1, 0 or 1 depending on the sign" },
  { name: "negate", category: "number", returns: "number", minArgs: 1, maxArgs: 1, usage: "negate(x)", desc: "Changes sign" },
  { name: "clamp", category: "number", returns: "polimorfo", minArgs: 3, maxArgs: 3, usage: "clamp(x, min, max)", desc: "Clamps x within the range" },
  { name: "format_number", aliases: ["formatnumber"], category: "number", returns: "string", minArgs: 2, maxArgs: 4, usage: "format_number(x, dec [, dec_sep [, thou_sep]])", desc: "Format: format_number(x,2,\",\",\".\") → 1.234,56" },
  { name: "capitalize", category: "string", returns: "string", minArgs: 1, maxArgs: 1, usage: "capitalize(s)", desc: "First letter uppercase" },
  { name: "title_case", aliases: ["titlecase"], category: "string", returns: "string", minArgs: 1, maxArgs: 1, usage: "title_case(s)", desc: "Each Word Capitalized" },
  { name: "remove_accents", aliases: ["removeaccents"], category: "string", returns: "string", minArgs: 1, maxArgs: 1, usage: "remove_accents(s)", desc: "Removes accents" },
  { name: "to_slug", aliases: ["toslug"], category: "string", returns: "string", minArgs: 1, maxArgs: 1, usage: "to_slug(s)", desc: "text-normalized-for-url" },
  { name: "regex_extract", aliases: ["regexextract"], category: "string", returns: "string", minArgs: 2, maxArgs: 2, usage: "regex_extract(s, pattern)", desc: "First captured group (or the whole match); null if no match" },
  { name: "replace_regex", aliases: ["replaceregex"], category: "string", returns: "string", minArgs: 3, maxArgs: 3, usage: "replace_regex(s, pattern, repl)", desc: "Replaces via regular expression" },
  { name: "mask_email", aliases: ["maskemail"], category: "string", returns: "string", minArgs: 1, maxArgs: 1, usage: "mask_email(s)", desc: "an example of a masked address: the first letter of the local part, four asterisks, the at sign and the domain" },
  { name: "mask_card", aliases: ["maskcard"], category: "string", returns: "string", minArgs: 1, maxArgs: 1, usage: "mask_card(s)", desc: "Shows only the last 4 digits" },
  { name: "url_encode", aliases: ["urlencode"], category: "conversion", returns: "string", minArgs: 1, maxArgs: 1, usage: "url_encode(s)", desc: "URL-encodes" },
  { name: "url_decode", aliases: ["urldecode"], category: "conversion", returns: "string", minArgs: 1, maxArgs: 1, usage: "url_decode(s)", desc: "URL-decodes" },
  { name: "base64_encode", aliases: ["base64encode"], category: "conversion", returns: "string", minArgs: 1, maxArgs: 1, usage: "base64_encode(s)", desc: "Base64-encodes" },
  { name: "base64_decode", aliases: ["base64decode"], category: "conversion", returns: "string", minArgs: 1, maxArgs: 1, usage: "base64_decode(s)", desc: "Base64-decodes" },
  { name: "hash_sha256", aliases: ["hashsha256"], category: "conversion", returns: "string", minArgs: 1, maxArgs: 1, usage: "hash_sha256(s)", desc: "SHA-256 digest (hexadecimal)" },
  { name: "to_json", aliases: ["tojson"], category: "conversion", returns: "string", minArgs: 1, maxArgs: 1, usage: "to_json(x)", desc: "Serializes to JSON" },
  { name: "log", aliases: ["ln"], category: "number", returns: "number", minArgs: 1, maxArgs: 1, usage: "log(x)", desc: "Natural logarithm" },
  { name: "log10", category: "number", returns: "number", minArgs: 1, maxArgs: 1, usage: "log10(x)", desc: "Base-10 logarithm" },
  { name: "hash_sha1", aliases: ["hashsha1"], category: "conversion", returns: "string", minArgs: 1, maxArgs: 1, usage: "hash_sha1(s)", desc: "SHA-1 (deprecated, compatibility only)" },
  { name: "hash_sha512", aliases: ["hashsha512"], category: "conversion", returns: "string", minArgs: 1, maxArgs: 1, usage: "hash_sha512(s)", desc: "SHA-512 digest" },
  { name: "get", category: "structure", returns: "any", minArgs: 2, maxArgs: 2, usage: "get(object, key)", desc: "Value of a key" },
  { name: "get_path", aliases: ["getpath"], category: "structure", returns: "any", minArgs: 2, maxArgs: 2, usage: "get_path(object, \"a.b.0.c\")", desc: "Nested value by path" },
  { name: "keys", category: "structure", returns: "object", minArgs: 1, maxArgs: 1, usage: "keys(object)", desc: "List of keys" },
  { name: "values", category: "structure", returns: "object", minArgs: 1, maxArgs: 1, usage: "values(object)", desc: "List of values" },
  { name: "merge", category: "structure", returns: "object", minArgs: 2, maxArgs: 2, usage: "merge(a, b)", desc: "Merges two objects (b wins)" },
  { name: "decode", category: "structure", returns: "polimorfo", minArgs: 2, maxArgs: 3, usage: "decode(\"table\", code [, fallback])", desc: "Looks the code up in a decode table of the project (toolbar → Tables); missing code → the fallback, or null", insert: "decode(\"table_name\", $sel, null)" },
  { name: "list", category: "list", returns: "object", minArgs: 0, usage: "list(a, b, …)  ·  [a, b, …]", desc: "A list of values" },
  { name: "any", category: "list", returns: "boolean", minArgs: 1, maxArgs: 2, usage: "any(list [, x -> condition])", desc: "True if at least one element satisfies the condition (or is true)", insert: "any($sel, x -> x > 0)" },
  { name: "all", category: "list", returns: "boolean", minArgs: 1, maxArgs: 2, usage: "all(list [, x -> condition])", desc: "True if every element satisfies the condition (or is true); true for an empty list", insert: "all($sel, x -> x > 0)" },
  { name: "filter", category: "list", returns: "object", minArgs: 2, maxArgs: 2, usage: "filter(list, x -> condition)", desc: "The elements that satisfy the condition", insert: "filter($sel, x -> x > 0)" },
  { name: "map", category: "list", returns: "object", minArgs: 2, maxArgs: 2, usage: "map(list, x -> expression)", desc: "Each element transformed", insert: "map($sel, x -> x)" },
  { name: "sum", category: "list", returns: "number", minArgs: 1, maxArgs: 2, usage: "sum(list [, x -> number])", desc: "Sum of the numeric values (non-numeric and null are skipped)", insert: "sum($sel, x -> x)" },
  { name: "count", category: "list", returns: "integer", minArgs: 1, maxArgs: 2, usage: "count(list [, x -> condition])", desc: "Elements that satisfy the condition; without it, the non-null elements", insert: "count($sel, x -> x > 0)" },
  { name: "join", category: "list", returns: "string", minArgs: 2, maxArgs: 2, usage: "join(list, sep)", desc: "Joins the elements into a text (null elements are skipped)" },
  { name: "first", category: "list", returns: "any", minArgs: 1, maxArgs: 1, usage: "first(list)", desc: "The first element (null if the list is empty)" },
  { name: "last", category: "list", returns: "any", minArgs: 1, maxArgs: 1, usage: "last(list)", desc: "The last element (null if the list is empty)" },
];

const by_name = new Map<string, KxelFunction>();
for (const f of KXEL_FUNCTIONS) {
  by_name.set(f.name, f);
  for (const a of f.aliases ?? []) by_name.set(a, f);
}

// Canonical name of the entry whose name or alias equals name in lower case.
export function canonical_function_name(name: string): string | undefined {
  return by_name.get(name.toLowerCase())?.name;
}

export function find_function(name: string): KxelFunction | undefined {
  return by_name.get(name.toLowerCase());
}

// Levenshtein distance over UTF-16 code units; no transpositions.
export function edit_distance(a: string, b: string): number {
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const cur = [i];
    for (let j = 1; j <= b.length; j++) {
      const sub = prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1);
      cur.push(Math.min(prev[j] + 1, cur[j - 1] + 1, sub));
    }
    prev = cur;
  }
  return prev[b.length];
}

// The first known name or alias (catalogue order, canonical before aliases) at distance 1 or 2,
// the closest winning.
export function suggest_function(name: string): string | undefined {
  const lower = name.toLowerCase();
  let best = 3;
  let found: string | undefined;
  for (const f of KXEL_FUNCTIONS) {
    for (const candidate of [f.name, ...(f.aliases ?? [])]) {
      const d = edit_distance(lower, candidate);
      if (d < best) {
        best = d;
        found = candidate;
      }
    }
  }
  return found;
}

// undefined when the call is acceptable, else the message for the user.
export function check_function_call(name: string, argCount: number): string | undefined {
  const f = find_function(name);
  if (!f) {
    const suggestion = suggest_function(name);
    const base = `unknown function: "${name}"`;
    return suggestion === undefined ? base : `${base} — did you mean "${suggestion}"?`;
  }
  if (argCount < f.minArgs) return `${f.name} requires at least ${f.minArgs} arguments (received ${argCount}) — ${f.usage}`;
  if (f.maxArgs !== undefined && argCount > f.maxArgs)
    return `${f.name} accepts at most ${f.maxArgs} arguments (received ${argCount}) — ${f.usage}`;
  return undefined;
}

export interface AggregateFunction {
  value: string;
  label: string;
  needsField: boolean;
  outputType: KxelType;
  help: string;
}

export const AGGREGATE_FUNCTIONS: readonly AggregateFunction[] = [
  { value: 'count', label: 'COUNT', needsField: false, outputType: 'integer', help: 'Counts the rows of the group' },
  { value: 'count_distinct', label: 'COUNT DISTINCT', needsField: true, outputType: 'integer', help: 'Counts the distinct values of the field' },
  { value: 'sum', label: 'SUM', needsField: true, outputType: 'decimal', help: 'Sums the values of the field' },
  { value: 'avg', label: 'AVG', needsField: true, outputType: 'decimal', help: 'Average of the field' },
  { value: 'min', label: 'MIN', needsField: true, outputType: 'any', help: 'Minimum value of the field' },
  { value: 'max', label: 'MAX', needsField: true, outputType: 'any', help: 'Maximum value of the field' },
  { value: 'first', label: 'FIRST', needsField: true, outputType: 'any', help: 'First value met' },
  { value: 'last', label: 'LAST', needsField: true, outputType: 'any', help: 'Last value met' },
  { value: 'std_dev', label: 'STD DEV', needsField: true, outputType: 'decimal', help: 'Standard deviation' },
  { value: 'variance', label: 'VARIANCE', needsField: true, outputType: 'decimal', help: 'Variance of the field' },
  { value: 'median', label: 'MEDIAN', needsField: true, outputType: 'decimal', help: 'Median value' },
  { value: 'array_agg', label: 'ARRAY AGG', needsField: true, outputType: 'object', help: 'Collects all the values into an array' },
  { value: 'string_agg', label: 'STRING AGG', needsField: true, outputType: 'string', help: 'Joins the values with a separator' },
  { value: 'json_agg', label: 'JSON AGG', needsField: true, outputType: 'object', help: 'Collects the values into a JSON array' },
];

// One aggregate setting of the aggregate node.
export interface AggregateSetting {
  fn: string;
  field?: string;
  alias?: string;
}

// The trimmed alias when not empty, else "<fn>_<field>", else "<fn>_all".
export function aggregate_output_name(setting: AggregateSetting): string {
  const alias = (setting.alias ?? '').trim();
  if (alias !== '') return alias;
  return setting.field ? `${setting.fn}_${setting.field}` : `${setting.fn}_all`;
}

export function aggregate_output_type(fn: string): KxelType {
  return AGGREGATE_FUNCTIONS.find((a) => a.value === fn)?.outputType ?? 'any';
}
