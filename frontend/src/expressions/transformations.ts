// The catalogue of ready-made field transformations: KXEL templates over the source value ($value)
// with optional parameters ($param_<key>), offered by field type to transform rows, TMap, field
// chips, the script editor and the user-function editor.

export type ParamKind = 'number' | 'text' | 'select' | 'expr';

export interface TransformationParam {
  key: string;
  label: string;
  type: ParamKind;
  default: string;
  options?: string[];
}

export interface Transformation {
  id: string;
  label: string;
  description: string;
  expression: string;
  /** Field type of the result when it differs from the input. */
  outputType?: string;
  params?: TransformationParam[];
}

const t = (
  id: string,
  label: string,
  expression: string,
  description: string,
  outputType?: string,
  params?: TransformationParam[],
): Transformation => ({ id, label, description, expression, ...(outputType ? { outputType } : {}), ...(params ? { params } : {}) });

const num = (key: string, label: string, dflt: string): TransformationParam => ({ key, label, type: 'number', default: dflt });
const text = (key: string, label: string, dflt: string): TransformationParam => ({ key, label, type: 'text', default: dflt });
const select = (key: string, label: string, dflt: string, options: string[]): TransformationParam => ({ key, label, type: 'select', default: dflt, options });

export const GENERAL_TRANSFORMATIONS: readonly Transformation[] = [
  t('passthrough', 'Passthrough', '$value', 'Value unchanged'),
  t('null_if_empty', 'Null if empty', 'iif($value == "" or $value is null, null, $value)', 'null if empty string or null'),
  t('coalesce_empty', 'Empty string if null', 'coalesce($value, "")', 'Replaces null with the empty string', 'string'),
  t('expr', '{ } Custom expression…', '$value', 'Write an KXEL expression (e.g. upper(trim($value)))'),
];

export const DATETIME_EXTRA_TRANSFORMATIONS: readonly Transformation[] = [
  t('dt_locale_it', '→ Italian format', 'date_format($value, "DD/MM/YYYY HH:mm:ss")', 'dd/mm/yyyy hh:mm:ss', 'string'),
  t('dt_time_only', '→ Time only (HH:mm)', 'date_format($value, "HH:mm")', 'Extracts hour and minutes only', 'string'),
];

const DATE_PARSE_FORMATS = ['DD/MM/YYYY', 'YYYY-MM-DD', 'MM/DD/YYYY', 'DD-MM-YYYY', 'YYYYMMDD'];
const DATE_FORMATS = ['DD/MM/YYYY', 'YYYY-MM-DD', 'MM/DD/YYYY', 'DD MMMM YYYY', 'YYYY-MM-DDTHH:mm:ssZ', 'DD/MM/YYYY HH:mm', 'HH:mm:ss'];

export const TRANSFORMATIONS_BY_TYPE: Readonly<Record<string, readonly Transformation[]>> = {
  string: [
    t('str_trim', 'Trim', 'trim($value)', 'Removes leading and trailing spaces'),
    t('str_trim_left', 'Trim left', 'ltrim($value)', 'Removes leading spaces only'),
    t('str_trim_right', 'Trim right', 'rtrim($value)', 'Removes trailing spaces only'),
    t('str_upper', 'UPPERCASE', 'upper($value)', 'Convert to uppercase'),
    t('str_lower', 'lowercase', 'lower($value)', 'Convert to lowercase'),
    t('str_capitalize', 'Capitalize', 'capitalize($value)', 'First letter uppercase'),
    t('str_title_case', 'Title Case', 'title_case($value)', 'First letter of each word uppercase'),
    t('str_slug', 'Slug', 'to_slug($value)', 'Convert to url-friendly format', 'string'),
    t('str_pad_left', 'Pad left', 'pad_left($value, $param_length, $param_char)', 'Left-pad with a character', undefined, [num('length', 'Total length', '10'), text('char', 'Fill character', '0')]),
    t('str_pad_right', 'Pad right', 'pad_right($value, $param_length, $param_char)', 'Right-pad with a character', undefined, [num('length', 'Total length', '10'), text('char', 'Fill character', ' ')]),
    t('str_substr', 'Substring', 'substring($value, $param_start, $param_length)', 'Extracts a portion of the string', undefined, [num('start', 'Start (0-based)', '0'), num('length', 'Length', '10')]),
    t('str_replace', 'Replace', 'replace($value, $param_from, $param_to)', 'Replaces all occurrences', undefined, [text('from', 'Search', ''), text('to', 'Replace with', '')]),
    t('str_replace_regex', 'Replace regex', 'replace_regex($value, $param_pattern, $param_to)', 'Replaces using a regular expression', undefined, [text('pattern', 'Regex pattern', '[^\\d]'), text('to', 'Replace with', '')]),
    t('str_null_if_empty', 'Empty → null', 'iif($value == "" or $value is null, null, $value)', 'Returns null if the string is empty'),
    t('str_default', 'Default if null', 'coalesce($value, $param_default)', 'Uses a default value if null or empty', undefined, [text('default', 'Default value', 'N/A')]),
    t('str_concat', 'Concatenate', 'concat($value, $param_sep, $param_suffix)', 'Concatenates with another value or string', undefined, [text('sep', 'Separator', ' '), text('suffix', 'Suffix', '')]),
    t('str_join', 'Join with separator', 'concat_ws($param_sep, $value, $param_altro)', 'Joins the value with another field or text, using a separator written only once', undefined, [text('sep', 'Separator', ' '), { key: 'altro', label: 'With (field or "text")', type: 'expr', default: '""' }]),
    t('str_prefix', 'Add prefix', 'concat($param_prefix, "", $value)', 'Adds a prefix to the string', undefined, [text('prefix', 'Prefix', '')]),
    t('str_remove_accents', 'Remove accents', 'remove_accents($value)', 'Normalizes accented characters (è→e, à→a)'),
    t('str_only_digits', 'Digits only', 'replace_regex($value, "[^\\\\d]", "")', 'Removes everything except digits'),
    t('str_only_alpha', 'Letters only', 'replace_regex($value, "[^a-zA-Z]", "")', 'Removes everything except letters'),
    t('str_len', 'Length', 'length($value)', 'Returns the length of the string', 'integer'),
    t('str_to_int', '→ integer', 'to_int($value)', 'Converts the string to an integer', 'integer'),
    t('str_to_decimal', '→ decimal', 'to_float($value)', 'Converts the string to a decimal', 'decimal'),
    t('str_to_bool', '→ boolean', 'to_bool($value)', 'Converts true/false/1/0 to a boolean', 'boolean'),
    t('str_to_date', '→ date', 'parse_date($value, $param_format)', 'Parses a string as a date', 'date', [select('format', 'Input format', 'DD/MM/YYYY', DATE_PARSE_FORMATS)]),
    t('str_mask_email', 'Mask email', 'mask_email($value)', 'Obscures the local part of the email (ma***@example.com)'),
    t('str_mask_card', 'Mask card', 'mask_card($value)', 'Obscures the leading digits of the card (**** **** **** 1234)'),
    t('str_hash_sha256', 'Hash SHA-256', 'hash_sha256($value)', 'Computes the SHA-256 hash of the string'),
    t('str_hash_sha512', 'Hash SHA-512', 'hash_sha512($value)', 'Computes the SHA-512 hash of the string', 'string'),
    t('str_hash_sha1', 'Hash SHA-1 (deprecated)', 'hash_sha1($value)', 'Computes SHA-1 hash — only for compatibility with legacy systems', 'string'),
    t('str_base64_encode', 'Base64 encode', 'base64_encode($value)', 'Encodes to Base64'),
    t('str_base64_decode', 'Base64 decode', 'base64_decode($value)', 'Decodes from Base64'),
    t('str_url_encode', 'URL encode', 'url_encode($value)', 'Encodes for use in a URL'),
    t('str_contains', 'Contains?', 'contains($value, $param_search)', 'Checks whether the string contains a substring', 'boolean', [text('search', 'Search', '')]),
    t('str_starts_with', 'Starts with?', 'starts_with($value, $param_prefix)', 'Checks whether it starts with a prefix', 'boolean', [text('prefix', 'Prefix', '')]),
    t('str_ends_with', 'Ends with?', 'ends_with($value, $param_suffix)', 'Checks whether it ends with a suffix', 'boolean', [text('suffix', 'Suffix', '')]),
    t('str_matches', 'Matches regex?', 'regex_match($value, $param_pattern)', 'Tests the string against a regex pattern', 'boolean', [text('pattern', 'Regex pattern', '^\\d+$')]),
  ],
  number: [
    t('num_round', 'Round', 'round($value, $param_decimals)', 'Rounds to the specified number of decimals', undefined, [num('decimals', 'Decimals', '2')]),
    t('num_floor', 'Floor', 'floor($value)', 'Rounds down', 'integer'),
    t('num_ceil', 'Ceil', 'ceil($value)', 'Rounds up', 'integer'),
    t('num_abs', 'Absolute value', 'abs($value)', 'Removes the negative sign'),
    t('num_negate', 'Negate', 'negate($value)', 'Flips the sign'),
    t('num_pct', '× 100 (percentage)', '$value * 100', 'Multiplies by 100 (decimal to percentage)'),
    t('num_div_100', '÷ 100 (from pct)', '$value / 100', 'Divides by 100 (percentage to decimal)'),
    t('num_add', 'Add', '$value + $param_addend', 'Adds a fixed value', undefined, [num('addend', 'Addend', '0')]),
    t('num_multiply', 'Multiply', '$value * $param_factor', 'Multiplies by a fixed factor', undefined, [num('factor', 'Factor', '1')]),
    t('num_mod', 'Modulo', '$value % $param_divisor', 'Division remainder', undefined, [num('divisor', 'Divisor', '2')]),
    t('num_min', 'Minimum', 'max($value, $param_min)', 'Clamps the value to the specified minimum', undefined, [num('min', 'Minimum', '0')]),
    t('num_max', 'Maximum', 'min($value, $param_max)', 'Clamps the value to the specified maximum', undefined, [num('max', 'Maximum', '100')]),
    t('num_clamp', 'Clamp', 'clamp($value, $param_min, $param_max)', 'Clamps the value between min and max', undefined, [num('min', 'Minimum', '0'), num('max', 'Maximum', '100')]),
    t('num_null_zero', 'Null → 0', 'coalesce($value, 0)', 'Returns 0 if the value is null'),
    t('num_to_str', '→ string', 'to_string($value)', 'Converts the number to a string', 'string'),
    t('num_format_eu', 'EU format', 'format_number($value, $param_decimals, ",", ".")', 'Formats with European separators (1.234,56)', 'string', [num('decimals', 'Decimals', '2')]),
    t('num_format_us', 'US format', 'format_number($value, $param_decimals, ".", ",")', 'Formats with US separators (1,234.56)', 'string', [num('decimals', 'Decimals', '2')]),
    t('num_pow', 'Power', 'pow($value, $param_exp)', 'Raises the number to a power', undefined, [num('exp', 'Exponent', '2')]),
    t('num_sqrt', 'Square root', 'sqrt($value)', 'Computes the square root'),
    t('num_log', 'Natural logarithm', 'log($value)', 'Computes the natural logarithm'),
    t('num_is_positive', 'Is positive?', '$value > 0', 'Checks whether the number is positive', 'boolean'),
    t('num_is_negative', 'Is negative?', '$value < 0', 'Checks whether the number is negative', 'boolean'),
    t('num_is_zero', 'Is zero?', '$value == 0', 'Checks whether the number is zero', 'boolean'),
    t('num_sign', 'Sign', 'sign($value)', 'Returns 1, -1 or 0', 'integer'),
  ],
  integer: [
    t('int_to_str', '→ string', 'to_string($value)', 'Converts to a string', 'string'),
    t('int_pad', 'Pad zeros', 'pad_left(to_string($value), $param_length, "0")', 'Formats with zero-padding (e.g. 007)', 'string', [num('length', 'Total length', '3')]),
    t('int_to_bool', '→ boolean', '$value != 0', 'Converts 0/1 to false/true', 'boolean'),
    t('int_to_decimal', '→ decimal', 'to_float($value)', 'Converts to a decimal number', 'decimal'),
    t('int_mod', 'Modulo', '$value % $param_n', 'Integer division remainder', 'integer', [num('n', 'Divisor', '2')]),
    t('int_null_zero', 'Null → 0', 'coalesce($value, 0)', 'Returns 0 if null'),
    t('int_abs', 'Absolute value', 'abs($value)', 'Removes the sign'),
    t('int_add', 'Add', '$value + $param_n', 'Adds a fixed value', undefined, [num('n', 'Addend', '1')]),
    t('int_multiply', 'Multiply', '$value * $param_n', 'Multiplies by a factor', undefined, [num('n', 'Factor', '1')]),
    t('int_is_even', 'Is even?', '$value % 2 == 0', 'Checks whether the number is even', 'boolean'),
    t('int_is_odd', 'Is odd?', '$value % 2 != 0', 'Checks whether the number is odd', 'boolean'),
  ],
  decimal: [
    t('dec_round2', 'Round 2 dec', 'round($value, 2)', 'Rounds to 2 decimals'),
    t('dec_round4', 'Round 4 dec', 'round($value, 4)', 'Rounds to 4 decimals'),
    t('dec_floor', 'Floor', 'floor($value)', 'Rounds down', 'integer'),
    t('dec_ceil', 'Ceil', 'ceil($value)', 'Rounds up', 'integer'),
    t('dec_abs', 'Absolute value', 'abs($value)', 'Removes the negative sign'),
    t('dec_format_eu', 'EU format', 'format_number($value, 2, ",", ".")', '1.234,56', 'string'),
    t('dec_format_us', 'US format', 'format_number($value, 2, ".", ",")', '1,234.56', 'string'),
    t('dec_pct', '× 100', '$value * 100', 'Convert from decimal to percentage'),
    t('dec_to_int', '→ integer', 'to_int($value)', 'Truncates the decimals', 'integer'),
    t('dec_to_str', '→ string', 'to_string($value)', 'Convert to a string', 'string'),
    t('dec_null_zero', 'Null → 0.0', 'coalesce($value, 0.0)', 'Returns 0.0 if null'),
  ],
  boolean: [
    t('bool_to_str', '→ string', 'to_string($value)', '"true" / "false"', 'string'),
    t('bool_to_int', '→ integer', '$value ? 1 : 0', '1 / 0', 'integer'),
    t('bool_to_yn', '→ Sì/No (Italian)', '$value ? "Sì" : "No"', '"Sì" / "No"', 'string'),
    t('bool_to_yn_en', '→ Y/N', '$value ? "Yes" : "No"', '"Yes" / "No"', 'string'),
    t('bool_negate', 'Negate', '!$value', 'Flips the boolean value'),
    t('bool_null_false', 'Null → false', 'coalesce($value, false)', 'Returns false if null'),
    t('bool_and', 'AND', '$value && $param_operand', 'Logical AND with a fixed value', undefined, [select('operand', 'Operand', 'true', ['true', 'false'])]),
    t('bool_or', 'OR', '$value || $param_operand', 'Logical OR with a fixed value', undefined, [select('operand', 'Operand', 'false', ['true', 'false'])]),
  ],
  date: [
    t('date_format', 'Format', 'date_format($value, $param_format)', 'Formats the date in the chosen format', 'string', [select('format', 'Format', 'DD/MM/YYYY', DATE_FORMATS)]),
    t('date_to_ts', '→ Timestamp unix', 'to_unix_timestamp($value)', 'Seconds since epoch (1970-01-01)', 'integer'),
    t('date_to_ts_ms', '→ Timestamp ms', 'to_unix_timestamp_ms($value)', 'Milliseconds since epoch', 'integer'),
    t('date_year', 'Year', 'year($value)', 'Extracts the year (YYYY)', 'integer'),
    t('date_month', 'Month', 'month($value)', 'Extracts the month (1-12)', 'integer'),
    t('date_day', 'Day', 'day($value)', 'Extracts the day of the month (1-31)', 'integer'),
    t('date_day_of_week', 'Day of week', 'day_of_week($value)', 'Day of the week (0=Sun, 6=Sat)', 'integer'),
    t('date_quarter', 'Quarter', 'quarter($value)', 'Quarter (1-4)', 'integer'),
    t('date_add_days', 'Add days', 'add_days($value, $param_days)', 'Adds N days to the date', undefined, [num('days', 'Days', '1')]),
    t('date_add_months', 'Add months', 'add_months($value, $param_months)', 'Adds N months to the date', undefined, [num('months', 'Months', '1')]),
    t('date_add_years', 'Add years', 'add_years($value, $param_years)', 'Adds N years to the date', undefined, [num('years', 'Years', '1')]),
    t('date_diff_days', 'Days from today', 'diff_days($value, now())', 'Difference in days from the current date', 'integer'),
    t('date_start_of_month', 'Start of month', 'start_of_month($value)', 'First day of the month of the date'),
    t('date_end_of_month', 'End of month', 'end_of_month($value)', 'Last day of the month of the date'),
    t('date_start_of_year', 'Start of year', 'start_of_year($value)', 'First day of the year of the date'),
    t('date_is_past', 'Is in the past?', 'is_before($value, now())', 'Checks whether the date is before today', 'boolean'),
    t('date_is_future', 'Is in the future?', 'is_after($value, now())', 'Checks whether the date is after today', 'boolean'),
    t('date_is_weekend', 'Is weekend?', 'is_weekend($value)', 'Checks whether the date falls on Saturday or Sunday', 'boolean'),
    t('date_now', 'Current date', 'now()', 'Replaces with the current date/time'),
    t('date_today', 'Today (date only)', 'date_format(now(), "YYYY-MM-DD")', 'Current date without time', 'string'),
    t('date_null_now', 'Null → now', 'coalesce($value, now())', 'Uses the current date if null'),
    t('date_to_str', '→ ISO string', 'date_format($value, "YYYY-MM-DD")', 'Convert to an ISO 8601 string', 'string'),
  ],
  datetime: [],
  object: [
    t('obj_to_json', '→ JSON string', 'to_json($value)', 'Serializes the object to a JSON string', 'string'),
    t('obj_get', 'Read property', 'get($value, $param_key)', 'Gets the value of a property', undefined, [text('key', 'Key', 'id')]),
    t('obj_get_nested', 'Nested property', 'get_path($value, $param_path)', 'Gets a nested property by path (e.g. a.b.c)', undefined, [text('path', 'Path', 'data.id')]),
    t('obj_keys', 'List keys', 'keys($value)', 'Array of the object keys'),
    t('obj_values', 'List values', 'values($value)', 'Array of the object values'),
    t('obj_merge', 'Merge', 'merge($value, $param_extra)', 'Merges two objects (the second overrides)', undefined, [text('extra', 'Object', '{}')]),
    t('obj_is_null', 'Is null?', '$value is null', 'Checks whether the object is null', 'boolean'),
  ],
  any: [
    t('any_to_str', '→ string', 'to_string($value)', 'Convert any value to a string', 'string'),
    t('any_to_int', '→ integer', 'to_int($value)', 'Convert to an integer', 'integer'),
    t('any_to_decimal', '→ decimal', 'to_float($value)', 'Convert to a decimal', 'decimal'),
    t('any_to_bool', '→ boolean', 'to_bool($value)', 'Convert to a boolean', 'boolean'),
    t('any_is_null', 'Is null?', '$value is null', 'Checks whether the value is null', 'boolean'),
    t('any_is_not_null', 'Is not null?', '$value is not null', 'Checks whether the value is not null', 'boolean'),
    t('any_coalesce', 'Coalesce', 'coalesce($value, $param_fallback)', 'First non-null value of the two', undefined, [text('fallback', 'Fallback', 'N/A')]),
    t('any_default', 'Default if null', 'coalesce($value, $param_default)', 'Uses a default value if null', undefined, [text('default', 'Default value', '')]),
    t('any_ternary', 'If/Else', '$value ? $param_then : $param_else', 'Ternary condition', undefined, [text('then', 'Then', 'Yes'), text('else', 'Else', 'No')]),
  ],
};

/** General entries, then the type's category (date for datetime), then the datetime extras. */
export function transformations_for_type(type: string): Transformation[] {
  const category = type === 'datetime' ? 'date' : type;
  return [
    ...GENERAL_TRANSFORMATIONS,
    ...(TRANSFORMATIONS_BY_TYPE[category] ?? []),
    ...(type === 'datetime' ? DATETIME_EXTRA_TRANSFORMATIONS : []),
  ];
}

/** The type's own entries (number reads decimal, datetime reads date), else those of any. */
export function quick_transformations(type: string): readonly Transformation[] {
  const category = type === 'number' ? 'decimal' : type === 'datetime' ? 'date' : type;
  const own = TRANSFORMATIONS_BY_TYPE[category];
  return own && own.length > 0 ? own : TRANSFORMATIONS_BY_TYPE.any;
}

export function find_transformation(id: string): Transformation | undefined {
  for (const list of [GENERAL_TRANSFORMATIONS, DATETIME_EXTRA_TRANSFORMATIONS, ...Object.values(TRANSFORMATIONS_BY_TYPE)]) {
    const found = list.find((x) => x.id === id);
    if (found) return found;
  }
  return undefined;
}

/** Thrown by expand_template for a missing source or a parameter that does not fit its kind. */
export class TemplateExpandError extends Error {}

function param_literal(param: TransformationParam | undefined, key: string, given: string | undefined): string {
  const raw = given ?? param?.default ?? '';
  const kind = param?.type ?? 'text';
  if (kind === 'expr') return raw.trim();
  if (kind === 'number') {
    const v = raw.trim();
    if (v === '') return '0';
    if (!/^-?\d+(\.\d+)?$/.test(v)) throw new TemplateExpandError(`parameter "${key}" must be numeric (got "${v}")`);
    return v;
  }
  const v = kind === 'text' ? raw : raw.trim();
  if (v === 'true' || v === 'false' || v === 'null') return v;
  return '"' + v.replace(/[\\"]/g, (c) => '\\' + c) + '"';
}

/**
 * The KXEL text of a transformation over `source` with the given parameter values (absent: the
 * default). One pass over the template, so a parameter text holding "$value" stays as typed.
 */
export function expand_template(
  transformation: Transformation,
  source: string,
  params: Readonly<Record<string, string | undefined>> = {},
): string {
  const literals = new Map<string, string>();
  for (const m of transformation.expression.matchAll(/\$param_(\w+)/g)) {
    const key = m[1];
    if (!literals.has(key)) literals.set(key, param_literal(transformation.params?.find((p) => p.key === key), key, params[key]));
  }
  if (source.trim() === '') throw new TemplateExpandError('no source field selected');
  return transformation.expression.replace(/\$param_(\w+)|\$value/g, (_, key?: string) =>
    key === undefined ? source : literals.get(key)!,
  );
}
