// JSON text for plans and trees. write_json writes bigint as its exact digits, integral numbers
// without a fraction and other numbers in plain decimal notation, so integer literals keep every
// digit; read_json reads integers that a double cannot hold exactly as bigint. Use these for
// every JSON text that carries expression trees (planJson, exprJson).

export type JsonValue = null | boolean | number | bigint | string | JsonValue[] | { [key: string]: JsonValue };

// Plain decimal digits of a finite double, shortest round-trip, never exponent form.
export function number_text(n: number): string {
  if (!Number.isFinite(n)) return 'null';
  if (Object.is(n, -0)) return '0';
  const s = String(n);
  const e = s.indexOf('e');
  if (e < 0) return s;
  const neg = s.startsWith('-');
  const mant = s.slice(neg ? 1 : 0, e);
  const exp = Number(s.slice(e + 1));
  const dot = mant.indexOf('.');
  const digits = mant.replace('.', '');
  const intLen = (dot < 0 ? mant.length : dot) + exp;
  let out: string;
  if (intLen <= 0) out = '0.' + '0'.repeat(-intLen) + digits;
  else if (intLen >= digits.length) out = digits + '0'.repeat(intLen - digits.length);
  else out = digits.slice(0, intLen) + '.' + digits.slice(intLen);
  return (neg ? '-' : '') + out;
}

// JSON.stringify writes strings exactly as the format wants them (escapes, lone surrogates as
// \uXXXX) and fast, which counts for a plan's text sent whole as one string.
const string_text = (s: string): string => JSON.stringify(s);

// Like JSON.stringify(value, null, space) without its number rounding: undefined and function
// members are left out of objects and written as null in arrays; non-finite numbers are null.
export function write_json(value: unknown, space: number | string = ''): string {
  const indent = typeof space === 'number' ? ' '.repeat(Math.min(10, space)) : space.slice(0, 10);
  const write = (v: unknown, depth: string): string | undefined => {
    if (v === null) return 'null';
    if (v !== null && typeof v === 'object' && typeof (v as { toJSON?: unknown }).toJSON === 'function')
      v = (v as { toJSON: () => unknown }).toJSON();
    switch (typeof v) {
      case 'boolean':
        return v ? 'true' : 'false';
      case 'number':
        return number_text(v);
      case 'bigint':
        return v.toString();
      case 'string':
        return string_text(v);
      case 'undefined':
      case 'function':
      case 'symbol':
        return undefined;
    }
    if (v === null) return 'null';
    const inner = depth + indent;
    const open = indent ? '\n' + inner : '';
    const close = indent ? '\n' + depth : '';
    const sep = indent ? ',\n' + inner : ',';
    if (Array.isArray(v)) {
      if (v.length === 0) return '[]';
      return '[' + open + v.map((x) => write(x, inner) ?? 'null').join(sep) + close + ']';
    }
    const parts: string[] = [];
    for (const [k, x] of Object.entries(v as Record<string, unknown>)) {
      const t = write(x, inner);
      if (t !== undefined) parts.push(string_text(k) + (indent ? ': ' : ':') + t);
    }
    if (parts.length === 0) return '{}';
    return '{' + open + parts.join(sep) + close + '}';
  };
  return write(value, '') ?? 'null';
}

export type JsonReadResult = { ok: true; value: JsonValue } | { ok: false; error: string };

// Strict JSON reader. With integersAsBigint every number written without fraction or exponent is a
// bigint (the tree model's integral literals); otherwise only integers beyond 2^53 are. With
// `number`, every number is what it makes of the number's text as written.
export function read_json(text: string, integersAsBigint = false, number?: (written: string) => JsonValue): JsonReadResult {
  let i = 0;
  const fail = (msg: string): never => {
    throw new Error(`${msg} at offset ${i}`);
  };
  const ws = () => {
    while (i < text.length && ' \t\n\r'.includes(text[i])) i++;
  };
  const value = (): JsonValue => {
    ws();
    const c = text[i];
    if (c === '{') {
      i++;
      const obj: { [k: string]: JsonValue } = {};
      ws();
      if (text[i] === '}') {
        i++;
        return obj;
      }
      for (;;) {
        ws();
        if (text[i] !== '"') fail('expected a key');
        const k = str();
        ws();
        if (text[i] !== ':') fail('expected ":"');
        i++;
        obj[k] = value();
        ws();
        if (text[i] === ',') {
          i++;
          continue;
        }
        if (text[i] === '}') {
          i++;
          return obj;
        }
        fail('expected "," or "}"');
      }
    }
    if (c === '[') {
      i++;
      const arr: JsonValue[] = [];
      ws();
      if (text[i] === ']') {
        i++;
        return arr;
      }
      for (;;) {
        arr.push(value());
        ws();
        if (text[i] === ',') {
          i++;
          continue;
        }
        if (text[i] === ']') {
          i++;
          return arr;
        }
        fail('expected "," or "]"');
      }
    }
    if (c === '"') return str();
    if (text.startsWith('true', i)) return (i += 4), true;
    if (text.startsWith('false', i)) return (i += 5), false;
    if (text.startsWith('null', i)) return (i += 4), null;
    const m = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(text.slice(i));
    if (!m) return fail('unexpected character');
    i += m[0].length;
    if (number) return number(m[0]);
    if (m[2] === undefined && m[3] === undefined) {
      const b = BigInt(m[0]);
      if (integersAsBigint) return b;
      const n = Number(m[0]);
      return Number.isSafeInteger(n) ? n : b;
    }
    return Number(m[0]);
  };
  const str = (): string => {
    i++;
    let out = '';
    for (;;) {
      if (i >= text.length) fail('unterminated string');
      const c = text[i++];
      if (c === '"') return out;
      if (c !== '\\') {
        out += c;
        continue;
      }
      const e = text[i++];
      const map: Record<string, string> = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' };
      if (e in map) out += map[e];
      else if (e === 'u' && /^[0-9a-fA-F]{4}$/.test(text.slice(i, i + 4))) {
        out += String.fromCharCode(parseInt(text.slice(i, i + 4), 16));
        i += 4;
      } else fail('invalid escape');
    }
  };
  try {
    const v = value();
    ws();
    if (i < text.length) fail('trailing characters');
    return { ok: true, value: v };
  } catch (e) {
    return { ok: false, error: (e as Error).message };
  }
}
