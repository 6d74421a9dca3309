// KXEL parser: precedence climbing over the tokens, rewriting the surface syntax (ternary, in,
// between, like, is null, f-strings, lists, lambdas) into plain tree nodes and checking every call
// against the catalogue. Stops at the first error. Pure.
import { check_function_call, canonical_function_name } from './catalogue';
import { catch_fault, fail_at, KxelFault, type ExprParseError, type Result } from './errors';
import { tokenize_or_fail, type Token } from './lexer';
import {
  binary, call, case_when, clone_expr, cast, coalesce, direct_field, field_ref, is_not_null, is_null, lambda, lambda_arg, lit, unary,
  type BinaryOperator, type CaseBranch, type ExprNode,
} from './tree';

export interface ParseOptions {
  // Input label → input id; enables qualified references label.field.
  labelToInputId?: Record<string, string> | Map<string, string>;
  // Lower-case user-function name → number of parameters.
  userFunctions?: Record<string, number> | Map<string, number>;
}

const KEYWORDS = new Set(['true', 'false', 'null', 'and', 'or', 'is', 'not', 'case', 'when', 'then', 'else', 'end', 'cast', 'as']);
export const LIST_FUNCTIONS = new Set(['any', 'all', 'filter', 'map', 'sum', 'count']);

export function is_keyword(word: string): boolean {
  return KEYWORDS.has(word.toLowerCase());
}

const BINARY_LEVELS: Record<string, [number, BinaryOperator | 'COALESCE_NODE']> = {
  '??': [1, 'COALESCE_NODE'], '||': [1, 'OR'], or: [1, 'OR'],
  '&&': [2, 'AND'], and: [2, 'AND'],
  '==': [3, 'EQ'], '!=': [3, 'NE'],
  '<': [4, 'LT'], '<=': [4, 'LTE'], '>': [4, 'GT'], '>=': [4, 'GTE'],
  '+': [5, 'ADD'], '-': [5, 'SUB'],
  '*': [6, 'MUL'], '/': [6, 'DIV'], '%': [6, 'MOD'],
};

const CAST_TYPES: Record<string, string> = {
  integer: 'integer', int: 'integer', float: 'float', double: 'float', decimal: 'decimal',
  string: 'string', text: 'string', boolean: 'boolean', bool: 'boolean', date: 'date', datetime: 'datetime',
};

function lookup<V>(m: Record<string, V> | Map<string, V> | undefined, key: string): V | undefined {
  if (!m) return undefined;
  if (m instanceof Map) return m.get(key);
  return Object.prototype.hasOwnProperty.call(m, key) ? m[key] : undefined;
}

const is_null_literal = (n: ExprNode) => n.kind === 'Literal' && n.value === null;

// Writes a name so that the parser reads it back as the same label or field.
export function kxel_quote_name(name: string): string {
  if (/^[A-Za-z_][A-Za-z0-9_]*$/.test(name)) return name;
  return '"' + name.replaceAll('\\', '\\\\').replaceAll('"', '\\"') + '"';
}

class Parser {
  private i = 0;
  private readonly tokens: Token[];

  constructor(
    text: string,
    private readonly options: ParseOptions,
    private readonly params: string[],
  ) {
    this.tokens = tokenize_or_fail(text);
  }

  private peek(k = 0): Token {
    return this.tokens[Math.min(this.i + k, this.tokens.length - 1)];
  }
  private next(): Token {
    const t = this.peek();
    if (t.kind !== 'end') this.i++;
    return t;
  }
  private found(t: Token): string {
    return t.kind === 'end' ? 'end' : t.text;
  }
  private expected(expectation: string, t: Token = this.peek()): never {
    fail_at(`${expectation} (found "${this.found(t)}")`, t.pos);
  }
  // A plain identifier equal to word in any letter case.
  private word(t: Token, word: string): boolean {
    return t.kind === 'identifier' && !t.quoted && t.text.toLowerCase() === word;
  }
  private op(t: Token, text: string): boolean {
    return t.kind === 'operator' && t.text === text;
  }

  parse_complete(): ExprNode {
    const e = this.expression(0);
    if (this.peek().kind !== 'end') this.expected('incomplete expression');
    return e;
  }

  private expression(m: number): ExprNode {
    let left = this.prefix();
    for (;;) {
      const t = this.peek();
      if (this.word(t, 'is')) {
        this.next();
        const negated = this.word(this.peek(), 'not');
        if (negated) this.next();
        const w = this.peek();
        if (this.word(w, 'null')) left = negated ? is_not_null(left) : is_null(left);
        else if (this.word(w, 'empty')) {
          left = call('is_empty', [left]);
          if (negated) left = unary('NOT', left);
        } else fail_at('expected "null" or "empty" after "is"', w.pos);
        this.next();
        continue;
      }
      if (this.op(t, '?')) {
        if (m !== 0) return left;
        this.next();
        const a = this.expression(0);
        if (!this.op(this.peek(), ':')) fail_at('expected ":" in the ternary', this.peek().pos);
        this.next();
        const b = this.expression(0);
        left = call('iif', [left, a, b]);
        continue;
      }
      const negated = this.word(t, 'not') && ['in', 'between', 'like'].some((w) => this.word(this.peek(1), w));
      const special = negated ? this.peek(1) : t;
      if (['in', 'between', 'like'].some((w) => this.word(special, w))) {
        if (m > 3) return left;
        if (negated) this.next();
        this.next();
        let r: ExprNode;
        if (this.word(special, 'in')) r = this.in_rest(left);
        else if (this.word(special, 'between')) {
          const lo = this.expression(4);
          if (!this.word(this.peek(), 'and')) this.expected('expected "and" in "between … and …"');
          this.next();
          const hi = this.expression(4);
          r = binary('AND', binary('GTE', left, lo), binary('LTE', clone_expr(left), hi));
        } else r = call('like', [left, this.expression(4)]);
        left = negated ? unary('NOT', r) : r;
        continue;
      }
      const key = t.kind === 'operator' ? t.text : t.kind === 'identifier' && !t.quoted ? t.text.toLowerCase() : undefined;
      const entry = key === 'and' || key === 'or' || t.kind === 'operator' ? BINARY_LEVELS[key!] : undefined;
      if (!entry || entry[0] < m) return left;
      this.next();
      const right = this.expression(entry[0] + 1);
      const op = entry[1];
      if (op === 'COALESCE_NODE') left = left.kind === 'Coalesce' ? coalesce([...left.args, right]) : coalesce([left, right]);
      else if ((op === 'EQ' || op === 'NE') && (is_null_literal(left) || is_null_literal(right))) {
        const other = is_null_literal(left) ? right : left;
        left = op === 'EQ' ? is_null(other) : is_not_null(other);
      } else left = binary(op, left, right);
    }
  }

  private in_rest(left: ExprNode): ExprNode {
    if (this.peek().kind !== 'lparen') return call('contains', [this.expression(4), left]);
    this.next();
    const items: ExprNode[] = [];
    if (this.peek().kind !== 'rparen') {
      for (;;) {
        const at = this.peek();
        const item = this.expression(0);
        if (is_null_literal(item)) fail_at('null in an "in" list never matches anything: write "x is null or x in (…)"', at.pos);
        items.push(item);
        if (this.peek().kind === 'comma') {
          this.next();
          continue;
        }
        if (this.peek().kind !== 'rparen') this.expected('expected ")"');
        break;
      }
    }
    this.next();
    if (items.length === 0) return lit(false);
    let out = binary('EQ', left, items[0]);
    for (const item of items.slice(1)) out = binary('OR', out, binary('EQ', clone_expr(left), item));
    return out;
  }

  private prefix(): ExprNode {
    const t = this.peek();
    if (this.op(t, '!') || this.word(t, 'not')) {
      this.next();
      return unary('NOT', this.prefix());
    }
    if (this.op(t, '-')) {
      this.next();
      return unary('NEG', this.prefix());
    }
    return this.primary();
  }

  private primary(): ExprNode {
    const t = this.peek();
    switch (t.kind) {
      case 'number':
        this.next();
        return lit(t.number!);
      case 'string':
        this.next();
        if (this.peek().kind === 'dot' && this.peek(1).kind === 'identifier') return this.qualified(t, t.value!);
        return lit(t.value!);
      case 'fstring':
        this.next();
        return this.fstring(t);
      case 'lbracket': {
        this.next();
        const items: ExprNode[] = [];
        if (this.peek().kind !== 'rbracket') {
          for (;;) {
            items.push(this.expression(0));
            if (this.peek().kind === 'comma') {
              this.next();
              continue;
            }
            if (this.peek().kind !== 'rbracket') this.expected('expected "]" at the end of the list');
            break;
          }
        }
        this.next();
        return call('list', items);
      }
      case 'lparen': {
        this.next();
        const e = this.expression(0);
        if (this.peek().kind !== 'rparen') this.expected('expected ")"');
        this.next();
        return e;
      }
      case 'identifier':
        return t.quoted ? this.quoted_name(t) : this.name(t);
      default:
        fail_at(`expected an expression, found "${this.found(t)}"`, t.pos);
    }
  }

  private quoted_name(t: Token): ExprNode {
    this.next();
    if (this.peek().kind === 'dot') return this.qualified(t, t.value!);
    return direct_field(t.value!);
  }

  private name(t: Token): ExprNode {
    const name = t.text;
    if (this.op(this.peek(1), '->'))
      fail_at('a function "x -> …" can only be the second argument of any, all, filter, map, sum or count', t.pos);
    if (this.params.includes(name)) {
      this.next();
      let node = lambda_arg(name);
      while (this.peek().kind === 'dot') {
        this.next();
        node = call('get', [node, lit(this.field_after_dot())]);
      }
      return node;
    }
    const lower = name.toLowerCase();
    if (KEYWORDS.has(lower)) {
      if (lower === 'true' || lower === 'false' || lower === 'null') {
        this.next();
        return lit(lower === 'null' ? null : lower === 'true');
      }
      if (lower === 'case') return this.case_when();
      if (lower === 'cast') return this.cast();
      fail_at(`unexpected keyword: "${name}"`, t.pos);
    }
    if (this.peek(1).kind === 'lparen') return this.call(t);
    this.next();
    if (this.peek().kind === 'dot') return this.qualified(t, name);
    return direct_field(name);
  }

  private field_after_dot(): string {
    const f = this.peek();
    if (f.kind !== 'identifier') this.expected('expected a field name after "."');
    this.next();
    return f.value!;
  }

  // At the dot after a label.
  private qualified(labelToken: Token, label: string): ExprNode {
    this.next();
    const fieldName = this.field_after_dot();
    const map = this.options.labelToInputId;
    if (!map) fail_at(`qualified reference "${label}.${fieldName}" not allowed here`, labelToken.pos);
    const id = lookup(map, label);
    if (id === undefined) fail_at(`unknown input: "${label}"`, labelToken.pos);
    return field_ref(id, fieldName);
  }

  private case_when(): ExprNode {
    this.next();
    if (!this.word(this.peek(), 'when')) fail_at('"case" needs at least one "when"', this.peek().pos);
    const branches: CaseBranch[] = [];
    while (this.word(this.peek(), 'when')) {
      this.next();
      const condition = this.expression(0);
      if (!this.word(this.peek(), 'then')) this.expected('expected "then"');
      this.next();
      branches.push({ condition, value: this.expression(0) });
    }
    let dflt: ExprNode | null = null;
    if (this.word(this.peek(), 'else')) {
      this.next();
      dflt = this.expression(0);
    }
    if (!this.word(this.peek(), 'end')) this.expected('expected "end" to close "case"');
    this.next();
    return case_when(branches, dflt);
  }

  private cast(): ExprNode {
    this.next();
    if (this.peek().kind !== 'lparen') this.expected('expected "(" after cast');
    this.next();
    const e = this.expression(0);
    if (!this.word(this.peek(), 'as')) this.expected('expected "as" in cast(x as type)');
    this.next();
    const typeToken = this.peek();
    if (typeToken.kind !== 'identifier') this.expected('expected a type after "as"');
    const target = CAST_TYPES[typeToken.value!.toLowerCase()];
    if (target === undefined) fail_at(`unknown cast type: "${typeToken.value}"`, typeToken.pos);
    this.next();
    if (this.peek().kind !== 'rparen') this.expected('expected ")" at the end of cast');
    this.next();
    return cast(e, target);
  }

  private lambda(): ExprNode {
    const p = this.next();
    if (is_keyword(p.text)) fail_at(`"${p.text}" is a keyword and cannot be a parameter name`, p.pos);
    this.next(); // ->
    this.params.push(p.text);
    try {
      return lambda(p.text, this.expression(0));
    } finally {
      this.params.pop();
    }
  }

  private call(nameToken: Token): ExprNode {
    const written = nameToken.text;
    const lname = written.toLowerCase();
    this.next();
    this.next(); // (
    const userArity = lookup(this.options.userFunctions, lname);
    const listFn = LIST_FUNCTIONS.has(lname) && userArity === undefined;
    const args: ExprNode[] = [];
    const lambdas: boolean[] = [];
    if (this.peek().kind !== 'rparen') {
      for (;;) {
        const lambdaHere =
          listFn && args.length === 1 && this.peek().kind === 'identifier' && !this.peek().quoted && this.op(this.peek(1), '->');
        args.push(lambdaHere ? this.lambda() : this.expression(0));
        lambdas.push(lambdaHere);
        if (this.peek().kind === 'comma') {
          this.next();
          continue;
        }
        if (this.peek().kind !== 'rparen') this.expected(`expected ")" at the end of ${written}(...)`);
        break;
      }
    }
    this.next();
    if (listFn) {
      if ((lname === 'filter' || lname === 'map') && !lambdas[1]) {
        const body = lname === 'map' ? 'x * 2' : 'x > 0';
        fail_at(`${lname} needs a function as second argument — e.g. ${lname}(list, x -> ${body})`, nameToken.pos);
      }
      if (args.length >= 2 && !lambdas[1])
        fail_at(`the second argument of ${lname} must be a function "x -> …" — e.g. ${lname}(list, x -> x > 0)`, nameToken.pos);
    }
    if (userArity !== undefined) {
      if (args.length !== userArity)
        fail_at(`${lname} requires ${userArity} argument${userArity === 1 ? '' : 's'} (received ${args.length})`, nameToken.pos);
      return call(lname, args);
    }
    const problem = check_function_call(lname, args.length);
    if (problem !== undefined) fail_at(problem, nameToken.pos);
    const canonical = canonical_function_name(lname)!;
    return canonical === 'coalesce' ? coalesce(args) : call(canonical, args);
  }

  private fstring(t: Token): ExprNode {
    const raw = t.value!;
    const base = t.contentPos!;
    const quote = t.text[1];
    const parts: ExprNode[] = [];
    let textParts = 0;
    let text = '';
    const flush = () => {
      if (text !== '') parts.push(lit(text)), textParts++;
      text = '';
    };
    let i = 0;
    while (i < raw.length) {
      const c = raw[i];
      if (c === '\\' && i + 1 < raw.length) {
        const e = raw[i + 1];
        text += e === 'n' ? '\n' : e === 't' ? '\t' : e;
        i += 2;
      } else if (c === '{' && raw[i + 1] === '{') {
        text += '{';
        i += 2;
      } else if (c === '}' && raw[i + 1] === '}') {
        text += '}';
        i += 2;
      } else if (c === '}') {
        fail_at('unmatched "}" in f-string (write "}}" for a brace)', base + i);
      } else if (c === '{') {
        const open = i;
        // The expression text with \<quote> read as the quote, and the raw index of each character.
        const chars: string[] = [];
        const offsets: number[] = [];
        for (let k = i + 1; k < raw.length; k++) {
          offsets.push(k);
          if (raw[k] === '\\' && raw[k + 1] === quote) chars.push(raw[++k]);
          else if (raw[k] === '\\' && k + 1 < raw.length) {
            chars.push(raw[k], raw[k + 1]);
            offsets.push(++k);
          } else chars.push(raw[k]);
        }
        offsets.push(raw.length);
        let depth = 1;
        let n = 0;
        while (n < chars.length) {
          const d = chars[n];
          if (d === '"' || d === "'") {
            for (n++; n < chars.length && chars[n] !== d; n++) if (chars[n] === '\\') n++;
            n++;
            continue;
          }
          if (d === '{') depth++;
          if (d === '}' && --depth === 0) break;
          n++;
        }
        const j = offsets[Math.min(n, offsets.length - 1)];
        const expr = chars.slice(0, n).join('');
        if (j >= raw.length) fail_at('unterminated "{" in f-string', base + open);
        if (expr.trim() === '') fail_at('empty "{}" in f-string', base + open);
        flush();
        try {
          parts.push(new Parser(expr, this.options, [...this.params]).parse_complete());
        } catch (e) {
          if (!(e instanceof KxelFault)) throw e;
          fail_at(e.message, base + offsets[Math.min(Math.max(e.pos, 0), n)]);
        }
        i = j + 1;
      } else {
        text += c;
        i++;
      }
    }
    flush();
    if (parts.length === 0) return lit('');
    if (parts.length === 1 && textParts === 1) return parts[0];
    return call('concat', parts);
  }
}

// Raising variant used inside the compiler.
export function parse_or_fail(text: string, options: ParseOptions = {}): ExprNode {
  return new Parser(text, options, []).parse_complete();
}

export function parse_expression(text: string, options: ParseOptions = {}): Result<ExprNode, ExprParseError> {
  return catch_fault(text, () => parse_or_fail(text, options));
}
