// KXEL tokenizer: cuts formula text into tokens with their UTF-16 positions. Pure.
import { fail_at, catch_fault, type ExprParseError, type Result } from './errors';

export type TokenKind =
  | 'identifier' | 'string' | 'fstring' | 'number'
  | 'lparen' | 'rparen' | 'lbracket' | 'rbracket' | 'comma' | 'dot' | 'operator' | 'end';

export interface Token {
  kind: TokenKind;
  text: string; // source text of the token
  pos: number;
  value?: string; // string: decoded content; fstring: raw content
  contentPos?: number; // fstring: where the content starts (pos + 2)
  number?: bigint | number; // integral numbers as bigint
  quoted?: boolean; // identifier written between backquotes
}

// Two-character operators first.
const OPERATORS = ['??', '->', '==', '!=', '>=', '<=', '&&', '||', '+', '-', '*', '/', '%', '>', '<', '!', '?', ':'];

const INT64_MAX = 9223372036854775807n;

const WHITE_SPACE = /[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/;
const IDENT_START = /^[\p{L}_$]$/u;
const IDENT_PART = /^[\p{L}\p{N}_$]$/u;

function code_point_at(text: string, i: number): string {
  return String.fromCodePoint(text.codePointAt(i)!);
}

// The literal value of a number text (digits and at most one dot, underscores removed), or
// undefined when it is not a number a tree can carry exactly.
export function number_value(clean: string): bigint | number | undefined {
  if (!/^(\d+\.?\d*|\.\d+)$/.test(clean)) return undefined;
  const [intPart, frac = ''] = clean.split('.');
  if (/^0*$/.test(frac)) {
    const v = BigInt(intPart === '' ? '0' : intPart);
    return v <= INT64_MAX ? v : undefined;
  }
  const n = Number(clean);
  // Overflow to infinity and underflow of a non-zero text to zero are both beyond a double.
  return Number.isFinite(n) && n !== 0 ? n : undefined;
}

function lex(text: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (WHITE_SPACE.test(c)) {
      i++;
      continue;
    }
    const start = i;
    if (c === '`') {
      const close = text.indexOf('`', i + 1);
      if (close < 0) fail_at('unterminated identifier: missing `', start);
      if (close === i + 1) fail_at('empty identifier: ``', start);
      tokens.push({ kind: 'identifier', text: text.slice(start, close + 1), pos: start, value: text.slice(i + 1, close), quoted: true });
      i = close + 1;
      continue;
    }
    if ((c === 'f' || c === 'F') && (text[i + 1] === '"' || text[i + 1] === "'")) {
      const q = text[i + 1];
      let j = i + 2;
      while (j < text.length && text[j] !== q) j += text[j] === '\\' ? 2 : 1;
      if (j >= text.length) fail_at('unterminated string', start);
      tokens.push({ kind: 'fstring', text: text.slice(start, j + 1), pos: start, value: text.slice(i + 2, j), contentPos: start + 2 });
      i = j + 1;
      continue;
    }
    if (c === '"' || c === "'") {
      let j = i + 1;
      let content = '';
      while (j < text.length && text[j] !== c) {
        if (text[j] === '\\' && j + 1 < text.length) {
          const e = text[j + 1];
          content += e === 'n' ? '\n' : e === 't' ? '\t' : e;
          j += 2;
        } else content += text[j++];
      }
      if (j >= text.length) fail_at('unterminated string', start);
      tokens.push({ kind: 'string', text: text.slice(start, j + 1), pos: start, value: content });
      i = j + 1;
      continue;
    }
    if (/[0-9]/.test(c) || (c === '.' && /[0-9]/.test(text[i + 1] ?? ''))) {
      let j = i;
      while (j < text.length && /[0-9._]/.test(text[j])) j++;
      const clean = text.slice(i, j).replaceAll('_', '');
      const n = number_value(clean);
      if (n === undefined) fail_at(`invalid number: "${clean}"`, start);
      tokens.push({ kind: 'number', text: text.slice(i, j), pos: start, number: n });
      i = j;
      continue;
    }
    const cp = code_point_at(text, i);
    if (IDENT_START.test(cp)) {
      let j = i + cp.length;
      for (;;) {
        if (j >= text.length) break;
        const next = code_point_at(text, j);
        if (!IDENT_PART.test(next)) break;
        j += next.length;
      }
      const word = text.slice(i, j);
      tokens.push({ kind: 'identifier', text: word, pos: start, value: word, quoted: false });
      i = j;
      continue;
    }
    const single: Record<string, TokenKind> = { '(': 'lparen', ')': 'rparen', '[': 'lbracket', ']': 'rbracket', ',': 'comma', '.': 'dot' };
    if (c in single) {
      tokens.push({ kind: single[c], text: c, pos: start });
      i++;
      continue;
    }
    const op = OPERATORS.find((o) => text.startsWith(o, i));
    if (op) {
      tokens.push({ kind: 'operator', text: op, pos: start });
      i += op.length;
      continue;
    }
    fail_at(`unrecognized character: "${cp}"`, start);
  }
  tokens.push({ kind: 'end', text: '', pos: text.length });
  return tokens;
}

// Tokens of text ending with the end token. Raising variant for the parser.
export function tokenize_or_fail(text: string): Token[] {
  return lex(text);
}

export function tokenize_expression(text: string): Result<Token[], ExprParseError> {
  return catch_fault(text, () => lex(text));
}
