// Script parser: the script node's statement language around KXEL expressions, one statement per
// line, turned into the statement list the engine runs; plus what the designer derives from a
// parsed script (statement kinds, lane variables read and written, fields written with types).
import type { KxelType } from './catalogue';
import { compile_expression } from './compile';
import { pretty_expr_error, type Result, type ScriptParseError } from './errors';
import { scope_problems, type ExprScope, type ScopeProblem } from './scope_check';
import { infer_expression_type, merge_types as merge } from './typing';
import { LOCAL_INPUT, map_expr_children, walk_expr, type ExprNode, type ScriptStmt } from './tree';

export interface ScriptLine {
  text: string; // trimmed
  line: number; // 1-based
}

const RESERVED = new Set(['let', 'if', 'else', 'skip', 'reject', 'log', 'error', 'emit', 'repeat', 'for', 'in', 'as']);

const S = {
  S1: '"}" without an "if" to close',
  S2: '"else" without an "if" to refer to',
  S3: 'an "if" must be followed by the condition and "{" at end of line',
  S4: 'an "else" must be followed by "{" (or "if … {")',
  S5: (n: string) => `"${n}" is already declared: choose another name`,
  S6: (n: string) => `"${n}" is a reserved word and cannot be a name`,
  S7: 'expected form: repeat <how many times> [as <name>] {',
  S8: 'expected form: for <name> in <expression> {',
  S9: 'expected form: expect <condition> else reject|warn|error ["message"]',
  S10: (l: string) => `a line can start with reset(…) or next(…) only to act on a counter: "${l}"`,
  S11: (n: string) => `"${n}" is a reserved word and cannot be a field name`,
  S12: 'unrecognized instruction. Expected: an assignment "field = ...", "let", "if", "repeat", "for", "emit", "skip", "reject", "expect", "log", "error"',
  S13: 'missing the "}" that closes an "if"',
};

class ScriptFault {
  constructor(
    readonly message: string,
    readonly line: number,
  ) {}
}
function fail(message: string, line: number): never {
  throw new ScriptFault(message, line);
}

// Statement lines: strings are kept whole, // starts a comment, "{" ends a statement and "}" is a
// statement of its own. Line breaks inside strings are counted, so numbers never lag.
export function split_script_lines(text: string | null | undefined): ScriptLine[] {
  const src = text ?? '';
  const out: ScriptLine[] = [];
  let cur = '';
  let line = 1;
  const end = () => {
    if (cur.trim() !== '') out.push({ text: cur.trim(), line });
    cur = '';
  };
  for (let i = 0; i < src.length; i++) {
    const c = src[i];
    if (c === '"' || c === "'") {
      cur += c;
      for (i++; i < src.length && src[i] !== c; i++) {
        if (src[i] === '\\' && i + 1 < src.length) cur += src[i++];
        if (src[i] === '\n') line++;
        cur += src[i];
      }
      if (i < src.length) cur += c;
      continue;
    }
    if (c === '/' && src[i + 1] === '/') {
      while (i + 1 < src.length && src[i + 1] !== '\n') i++;
      continue;
    }
    if (c === '\n') {
      end();
      line++;
    } else if (c === '{') {
      cur += c;
      end();
    } else if (c === '}') {
      end();
      cur = '}';
      end();
    } else cur += c;
  }
  end();
  return out;
}

function bind_locals(node: ExprNode, locals: Set<string>): ExprNode {
  if (node.kind === 'DirectFieldRef' && locals.has(node.field)) return { kind: 'FieldRef', input: LOCAL_INPUT, field: node.field };
  return map_expr_children(node, (c) => bind_locals(c, locals));
}

function compile_line_expression(text: string, line: number, locals: Set<string>): ExprNode {
  const r = compile_expression(text);
  if (!r.ok) fail(pretty_expr_error(r.error), line);
  return bind_locals(r.value, locals);
}

export function compile_script_expression(text: string, line: number, locals: Iterable<string>): Result<ExprNode, ScriptParseError> {
  return catch_script(() => compile_line_expression(text, line, new Set(locals)));
}

function catch_script<T>(step: () => T): Result<T, ScriptParseError> {
  try {
    return { ok: true, value: step() };
  } catch (e) {
    if (e instanceof ScriptFault) return { ok: false, error: { message: e.message, line: e.line } };
    throw e;
  }
}

const NAME = '[A-Za-z_][A-Za-z0-9_]*';
const IF = /^if\s+(.*?)\s*\{$/;
const ELSE_IF = /^else\s+if\s+(.*?)\s*\{$/;
const ELSE = /^else\s*\{$/;
const REPEAT = new RegExp(`^repeat\\s+(.+?)(?:\\s+as\\s+(${NAME}))?\\s*\\{$`);
const FOR = new RegExp(`^for\\s+(${NAME})\\s+in\\s+(.+?)\\s*\\{$`);
const EXPECT_SPLIT = /\s+else\s+(reject|warn|error)(?=\s|$)/g;
const LET = new RegExp(`^let\\s+(${NAME})\\s*=(?!=)\\s*(.*)$`, 's');
const SET_VAR = /^var\(\s*(["'])(.*?)\1\s*\)\s*=(?!=)\s*(.*)$/s;
const COUNTER = /^(reset|next)\s*\(.*\)$/s;
const ASSIGN = new RegExp(`^(${NAME})\\s*=(?!=)\\s*(.*)$`, 's');
const starts_with_word = (text: string, word: string) => new RegExp(`^${word}(?![A-Za-z0-9_])`).test(text);

class ScriptParser {
  private i = 0;
  constructor(private readonly lines: ScriptLine[]) {}

  parse(): ScriptStmt[] {
    return this.block(new Set(), true);
  }

  private expr(text: string, line: number, locals: Set<string>): ExprNode {
    return compile_line_expression(text, line, locals);
  }

  // Statements up to the closing "}" of the block (consumed), or to the end at top level.
  private block(locals: Set<string>, top: boolean): ScriptStmt[] {
    const out: ScriptStmt[] = [];
    while (this.i < this.lines.length) {
      const { text, line } = this.lines[this.i];
      if (text === '}') {
        if (top) fail(S.S1, line);
        this.i++;
        return out;
      }
      out.push(this.statement(text, line, locals));
    }
    if (!top) fail(S.S13, this.lines[this.lines.length - 1].line);
    return out;
  }

  private nested(locals: Set<string>): ScriptStmt[] {
    this.i++;
    return this.block(new Set(locals), false);
  }

  private if_statement(cond: string, line: number, locals: Set<string>): ScriptStmt {
    const c = this.expr(cond, line, locals);
    const then = this.nested(locals);
    let els: ScriptStmt[] = [];
    const next = this.lines[this.i];
    const elseIf = next && ELSE_IF.exec(next.text);
    if (next && elseIf) els = [this.if_statement(elseIf[1], next.line, locals)];
    else if (next && ELSE.test(next.text)) els = this.nested(locals);
    return { kind: 'If', cond: c, then, else: els };
  }

  private statement(text: string, line: number, locals: Set<string>): ScriptStmt {
    if (ELSE.test(text) || ELSE_IF.test(text)) fail(S.S2, line);
    const ifm = IF.exec(text);
    if (ifm && ifm[1] !== '') return this.if_statement(ifm[1], line, locals);
    if (starts_with_word(text, 'if')) fail(S.S3, line);
    if (starts_with_word(text, 'else')) fail(S.S4, line);
    const rep = REPEAT.exec(text);
    if (rep) {
      const name = rep[2] ?? null;
      if (name !== null && RESERVED.has(name)) fail(S.S6(name), line);
      if (name !== null && locals.has(name)) fail(S.S5(name), line);
      const count = this.expr(rep[1], line, locals);
      const inner = new Set(locals);
      if (name !== null) inner.add(name);
      this.i++;
      return { kind: 'Repeat', count, varName: name, body: this.block(inner, false) };
    }
    const form = FOR.exec(text);
    if (form) {
      if (RESERVED.has(form[1])) fail(S.S6(form[1]), line);
      const list = this.expr(form[2], line, locals);
      const inner = new Set(locals);
      inner.add(form[1]);
      this.i++;
      return { kind: 'For', varName: form[1], list, body: this.block(inner, false) };
    }
    if (starts_with_word(text, 'repeat')) fail(S.S7, line);
    if (starts_with_word(text, 'for')) fail(S.S8, line);
    this.i++;
    if (text === 'emit') return { kind: 'Emit' };
    if (text === 'skip') return { kind: 'Skip' };
    if (/^expect\s/.test(text)) {
      const splits = [...text.matchAll(EXPECT_SPLIT)];
      const last = splits[splits.length - 1];
      if (last) {
        const condText = text.slice(0, last.index).replace(/^expect\s+/, '').trim();
        const messageText = text.slice(last.index! + last[0].length).trim();
        const quoted = /^(["']).*\1$/s.exec(messageText);
        return {
          kind: 'Expect',
          cond: this.expr(condText, line, locals),
          action: last[1],
          message: messageText === '' ? null : this.expr(messageText, line, locals),
          label: messageText.length >= 2 && quoted ? messageText.slice(1, -1) : condText,
        };
      }
      if (!/^expect\s+=(?!=)/.test(text)) fail(S.S9, line);
    }
    if (text === 'reject') return { kind: 'Reject', reason: null };
    let m = /^reject\s+(.*)$/s.exec(text);
    if (m) return { kind: 'Reject', reason: this.expr(m[1], line, locals) };
    m = /^log\s+(.*)$/s.exec(text);
    if (m) return { kind: 'Log', expr: this.expr(m[1], line, locals), level: 'info' };
    m = /^error\s+(.*)$/s.exec(text);
    if (m) return { kind: 'Error', expr: this.expr(m[1], line, locals) };
    m = LET.exec(text);
    if (m) {
      if (RESERVED.has(m[1])) fail(S.S6(m[1]), line);
      if (locals.has(m[1])) fail(S.S5(m[1]), line);
      const expr = this.expr(m[2], line, locals);
      locals.add(m[1]);
      return { kind: 'Let', name: m[1], expr };
    }
    m = SET_VAR.exec(text);
    if (m) return { kind: 'SetVar', name: m[2], expr: this.expr(m[3], line, locals) };
    if (COUNTER.test(text)) {
      const e = this.expr(text, line, locals);
      if (e.kind !== 'FunctionCall' || (e.name !== 'reset' && e.name !== 'next')) fail(S.S10(text), line);
      return { kind: 'Do', expr: e };
    }
    m = ASSIGN.exec(text);
    if (m) {
      if (RESERVED.has(m[1])) fail(S.S11(m[1]), line);
      return { kind: 'Assign', field: m[1], expr: this.expr(m[2], line, locals) };
    }
    return fail(S.S12, line);
  }
}

export function parse_script(text: string | null | undefined): Result<ScriptStmt[], ScriptParseError> {
  return catch_script(() => new ScriptParser(split_script_lines(text)).parse());
}

// ---- what the designer derives from a statement list ----

function each_stmt(list: ScriptStmt[], visit: (s: ScriptStmt) => void): void {
  for (const s of list) {
    visit(s);
    if (s.kind === 'If') {
      each_stmt(s.then, visit);
      each_stmt(s.else, visit);
    } else if (s.kind === 'Repeat' || s.kind === 'For') each_stmt(s.body, visit);
  }
}

function stmt_exprs(s: ScriptStmt): ExprNode[] {
  switch (s.kind) {
    case 'Let': case 'Assign': case 'SetVar': case 'Do': case 'Log': case 'Error':
      return [s.expr];
    case 'If':
      return [s.cond];
    case 'Reject':
      return s.reason ? [s.reason] : [];
    case 'Expect':
      return s.message ? [s.cond, s.message] : [s.cond];
    case 'Repeat':
      return [s.count];
    case 'For':
      return [s.list];
    default:
      return [];
  }
}

export function script_statement_kinds(list: ScriptStmt[]): Set<ScriptStmt['kind']> {
  const kinds = new Set<ScriptStmt['kind']>();
  each_stmt(list, (s) => {
    kinds.add(s.kind);
    if (s.kind === 'Expect' && s.action === 'reject') kinds.add('Reject');
  });
  return kinds;
}

export function script_variable_use(list: ScriptStmt[]): { lette: string[]; scritte: string[] } {
  const lette: string[] = [];
  const scritte: string[] = [];
  each_stmt(list, (s) => {
    if (s.kind === 'SetVar' && !scritte.includes(s.name)) scritte.push(s.name);
    for (const e of stmt_exprs(s))
      walk_expr(e, (n) => {
        if (n.kind !== 'FunctionCall' || n.name.toLowerCase() !== 'var') return;
        const a = n.args[0];
        if (a?.kind === 'Literal' && typeof a.value === 'string' && !lette.includes(a.value)) lette.push(a.value);
      });
  });
  return { lette, scritte };
}

export function script_output_fields(list: ScriptStmt[], incoming: (name: string) => KxelType | undefined): { name: string; type: KxelType }[] {
  const localTypes = new Map<string, KxelType>();
  const assigned = new Map<string, KxelType>(); // insertion order = first assignment
  const env = {
    field: (name: string) => assigned.get(name) ?? incoming(name),
    qualified: (input: string, name: string) => (input === LOCAL_INPUT ? localTypes.get(name) : incoming(name)),
  };
  const walk = (stmts: ScriptStmt[]) => {
    for (const s of stmts) {
      if (s.kind === 'Let') localTypes.set(s.name, infer_expression_type(s.expr, env));
      else if (s.kind === 'Assign') {
        const t = infer_expression_type(s.expr, env);
        const old = assigned.get(s.field);
        assigned.set(s.field, old === undefined ? t : merge(old, t));
      } else if (s.kind === 'If') {
        walk(s.then);
        walk(s.else);
      } else if (s.kind === 'Repeat') {
        if (s.varName !== null) localTypes.set(s.varName, 'integer');
        walk(s.body);
      } else if (s.kind === 'For') {
        localTypes.set(s.varName, 'any');
        walk(s.body);
      }
    }
  };
  walk(list);
  return [...assigned].map(([name, type]) => ({ name, type }));
}

/** The problems of every expression of a statement list in the script's scope, each once. */
export function script_problems(list: ScriptStmt[], scope: ExprScope): ScopeProblem[] {
  const out: ScopeProblem[] = [];
  each_stmt(list, (s) => {
    for (const e of stmt_exprs(s)) for (const p of scope_problems('', e, scope)) if (!out.some((o) => o.message === p.message)) out.push(p);
  });
  return out;
}
