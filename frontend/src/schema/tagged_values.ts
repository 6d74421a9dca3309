// Values in the tagged form the engine's previews speak: an exact decimal is the one-member object
// {"$kx_decimal": "<text>"}; every other value is plain JSON (dates are their text). Also the test
// rows typed as the flow declares their fields, so that a text typed for a number field reaches
// the engine as that number.

export const DECIMAL_MARKER = '$kx_decimal';

const PLAIN_DECIMAL = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;
const PLAIN_INTEGER = /^[+-]?\d+$/;
const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;

/** The text of a tagged decimal, as the run writes it; null for any other value. */
export function tagged_decimal_text(v: unknown): string | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const keys = Object.keys(v);
  const text = (v as Record<string, unknown>)[DECIMAL_MARKER];
  return keys.length === 1 && typeof text === 'string' ? text : null;
}

/** A value typed as text for a field of `type`: a decimal as the tagged decimal of the text, an
 *  integer as that integer (every digit kept); any other value, or a text that is no such number,
 *  as it is. Dates stay text: the engine holds a date as its text and reads it as a date. */
export function typed_test_value(v: unknown, type: string | undefined): unknown {
  if (typeof v !== 'string') return v;
  const t = v.trim();
  if (type === 'decimal' && PLAIN_DECIMAL.test(t)) return { [DECIMAL_MARKER]: t };
  if (type === 'integer' && PLAIN_INTEGER.test(t)) {
    const n = BigInt(t);
    if (n >= INT64_MIN && n <= INT64_MAX) return n;
  }
  return v;
}

/** A test row with each field read as `types` (field name → declared type) declares it. */
export function typed_test_row(row: unknown, types: Map<string, string>): unknown {
  if (!row || typeof row !== 'object' || Array.isArray(row)) return row;
  return Object.fromEntries(Object.entries(row as Record<string, unknown>).map(([k, v]) => [k, typed_test_value(v, types.get(k))]));
}
