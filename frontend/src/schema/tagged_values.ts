// Values in the tagged form the engine's previews speak: an exact decimal is the one-member object
// {"$kx_decimal": "<text>"}; every other value is plain JSON (dates are their text). Also the test
// rows typed as the flow declares their fields, so that a text typed for a number field reaches
// the engine as that number, and a number written for a decimal field keeps its digits.
import { read_json } from '../kxel';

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

// A number of the test rows' text while they are read: its digits as written.
const WRITTEN = '$kx_written_number';

function written_number(v: unknown): string | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const text = (v as Record<string, unknown>)[WRITTEN];
  return typeof text === 'string' && Object.keys(v).length === 1 ? text : null;
}

// A number as plain JSON reads it: a double, or a bigint for an integer a double cannot hold.
function plain_number(text: string): number | bigint {
  const n = Number(text);
  return PLAIN_INTEGER.test(text) && !Number.isSafeInteger(n) ? BigInt(text) : n;
}

function plain_numbers(v: unknown): unknown {
  const written = written_number(v);
  if (written !== null) return plain_number(written);
  if (Array.isArray(v)) return v.map(plain_numbers);
  if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, plain_numbers(x)]));
  return v;
}

// A field's value read as its declared type: a number under a decimal field as the tagged decimal
// of its digits, an integer under an integer field as that integer.
function typed_field(v: unknown, type: string | undefined): unknown {
  const written = written_number(v);
  if (written === null) return typed_test_value(plain_numbers(v), type);
  if (type === 'decimal' && PLAIN_DECIMAL.test(written)) return { [DECIMAL_MARKER]: written };
  return typed_test_value(plain_number(written), type);
}

/** The test rows of a JSON text (a list of objects), each field read as `types` (field name →
 *  declared type) declares it; the reader's error when the text is no JSON. */
export function read_test_rows(text: string, types: Map<string, string>): { ok: true; value: unknown } | { ok: false; error: string } {
  const read = read_json(text, false, (written) => ({ [WRITTEN]: written }));
  if (!read.ok) return read;
  if (!Array.isArray(read.value)) return { ok: true, value: plain_numbers(read.value) };
  return { ok: true, value: read.value.map((row) => typed_row(row, types)) };
}

function typed_row(row: unknown, types: Map<string, string>): unknown {
  if (!row || typeof row !== 'object' || Array.isArray(row)) return plain_numbers(row);
  return Object.fromEntries(Object.entries(row as Record<string, unknown>).map(([k, v]) => [k, typed_field(v, types.get(k))]));
}
