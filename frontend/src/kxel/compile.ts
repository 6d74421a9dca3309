// compile_expression: KXEL text → the tree that goes into the plan, with the project's user
// functions expanded like macros and decode tables turned into literal lookup lists. Also the
// checks of user-function definitions and decode tables. The current project functions and
// tables are process-wide and replaced by the project store whenever its lists change.
import { find_function } from './catalogue';
import { catch_fault, fail_at, KxelFault, type ExprParseError, type Result } from './errors';
import { tokenize_expression } from './lexer';
import { parse_or_fail, type ParseOptions } from './parser';
import { call, clone_expr, lit, map_expr_children, walk_expr, type ExprNode } from './tree';
import { exact_decimal_literals } from './exact_decimals';
import { scope_error, type ExprScope } from './scope_check';
import { arithmetic_type_problem, type TypeEnvironment } from './typing';

export interface UserFunction {
  name: string; // lower case
  params: string[];
  body: ExprNode;
}

export interface DecodeTable {
  name: string;
  entries: [string, string][];
}

export interface CompileOptions {
  labelToInputId?: ParseOptions['labelToInputId'];
  userFunctions?: UserFunction[];
  decodeTables?: DecodeTable[];
  /** The types of the fields the expression reads: arithmetic on a field of a type it never
   *  computes with is refused. Without it nothing is refused for its type. */
  types?: TypeEnvironment;
  /** What the expression may read: a field, variable or type refusal of scope_problems fails it. */
  scope?: ExprScope;
}

export interface UserFunctionsParse {
  functions: UserFunction[];
  errors: { name?: string; message: string }[];
  examples: { text: string; tree: ExprNode }[];
}

let project_functions: UserFunction[] = [];
let project_tables: DecodeTable[] = [];

export function set_project_user_functions(lines: string[]): void {
  project_functions = parse_user_functions(lines).functions;
}
export function set_project_decode_tables(tables: DecodeTable[]): void {
  project_tables = tables.map((t) => ({ name: t.name, entries: t.entries.map(([c, d]) => [c, d] as [string, string]) }));
}
export function current_user_functions(): UserFunction[] {
  return project_functions;
}
export function current_decode_tables(): DecodeTable[] {
  return project_tables;
}

function compile_or_fail(text: string, options: CompileOptions): ExprNode {
  const functions = options.userFunctions ?? project_functions;
  const arity = functions.length > 0 ? new Map(functions.map((f) => [f.name, f.params.length])) : undefined;
  let tree = parse_or_fail(text, { labelToInputId: options.labelToInputId, userFunctions: arity });
  if (functions.length > 0) {
    const inlined = inline_user_functions(tree, new Map(functions.map((f) => [f.name, f])));
    if (!inlined.ok) fail_at(inlined.error, 0);
    tree = inlined.value;
  }
  tree = inline_or_fail(tree, options.decodeTables ?? project_tables);
  if (options.scope) {
    const scope = options.types && !options.scope.types ? { ...options.scope, types: options.types } : options.scope;
    const problem = scope_error(text, tree, scope);
    if (problem) fail_at(problem.message, problem.pos);
    if (scope.types) tree = exact_decimal_literals(tree, scope.types);
  } else if (options.types) {
    const problem = arithmetic_type_error(text, tree, options.types);
    if (problem) fail_at(problem.message, problem.pos);
    tree = exact_decimal_literals(tree, options.types);
  }
  return tree;
}

/** The refusal of arithmetic on an operand of a type it never computes with (see
 *  arithmetic_type_problem), placed where the field it names first stands in the text. */
export function arithmetic_type_error(text: string, tree: ExprNode, types: TypeEnvironment): ExprParseError | null {
  const problem = arithmetic_type_problem(tree, types);
  if (!problem) return null;
  const tokens = problem.field === undefined ? undefined : tokenize_expression(text);
  const at = tokens?.ok ? tokens.value.find((t) => t.kind === 'identifier' && t.value === problem.field) : undefined;
  return { message: problem.message, pos: at?.pos ?? 0, source: text };
}

export function compile_expression(text: string, options: CompileOptions = {}): Result<ExprNode, ExprParseError> {
  return catch_fault(text, () => compile_or_fail(text, options));
}

const recursion_message = (cycle: string[]) => `recursion not allowed: ${cycle.join(' → ')}`;

// Expands every call of a user function. A cycle among the functions (possible in a project
// file edited by hand) stops the expansion with the recursion message.
export function inline_user_functions(tree: ExprNode, functions: Map<string, UserFunction>): Result<ExprNode, string> {
  try {
    return { ok: true, value: inline_calls(tree, functions, 1, []) };
  } catch (e) {
    if (e instanceof KxelFault) return { ok: false, error: e.message };
    throw e;
  }
}

function rename_lambdas(node: ExprNode, suffix: string): ExprNode {
  if (node.kind === 'FunctionCall' && (node.name === 'lambda' || node.name === 'lambda_arg')) {
    const [param, ...rest] = node.args;
    if (param?.kind === 'Literal' && typeof param.value === 'string')
      return call(node.name, [lit(param.value + suffix), ...rest.map((r) => rename_lambdas(r, suffix))]);
  }
  return map_expr_children(node, (c) => rename_lambdas(c, suffix));
}

function substitute(node: ExprNode, bindings: Map<string, ExprNode>): ExprNode {
  if (node.kind === 'DirectFieldRef' && bindings.has(node.field)) return clone_expr(bindings.get(node.field)!);
  return map_expr_children(node, (c) => substitute(c, bindings));
}

function inline_calls(node: ExprNode, functions: Map<string, UserFunction>, depth: number, stack: string[]): ExprNode {
  const rebuilt = map_expr_children(node, (c) => inline_calls(c, functions, depth, stack));
  if (rebuilt.kind !== 'FunctionCall') return rebuilt;
  const f = functions.get(rebuilt.name);
  if (!f) return rebuilt;
  const at = stack.indexOf(f.name);
  if (at >= 0) fail_at(recursion_message([...stack.slice(at), f.name]), 0);
  const bindings = new Map(f.params.map((p, i) => [p, rebuilt.args[i] ?? lit(null)]));
  const body = substitute(rename_lambdas(f.body, `#${f.name}${depth}`), bindings);
  return inline_calls(body, functions, depth + 1, [...stack, f.name]);
}

// ---- decode tables ----

function inline_or_fail(tree: ExprNode, tables: DecodeTable[]): ExprNode {
  const rebuilt = map_expr_children(tree, (c) => inline_or_fail(c, tables));
  if (rebuilt.kind !== 'FunctionCall' || rebuilt.name !== 'decode') return rebuilt;
  const [name, code, ...rest] = rebuilt.args;
  if (name?.kind !== 'Literal' || typeof name.value !== 'string')
    fail_at('decode: the first argument must be the name of a decode table, in quotes — e.g. decode("countries", code)', 0);
  const wanted = name.value.toLowerCase();
  const table = tables.find((t) => t.name.toLowerCase() === wanted);
  if (!table) {
    const hint = tables.length > 0
      ? ` — the project has: ${tables.map((t) => t.name).join(', ')}`
      : ' — the project has no decode tables (toolbar → Tables)';
    fail_at(`decode: unknown table "${name.value}"${hint}`, 0);
  }
  const pairs = table.entries.flatMap(([c, d]) => [lit(c), lit(d)]);
  return call('decode_map', [code ?? lit(null), call('list', pairs), ...rest]);
}

export function inline_decode_tables(tree: ExprNode, tables: DecodeTable[], source: string): Result<ExprNode, ExprParseError> {
  return catch_fault(source, () => inline_or_fail(tree, tables));
}

const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

export function check_decode_tables(tables: DecodeTable[]): { table: string; message: string }[] {
  const out: { table: string; message: string }[] = [];
  const seen = new Set<string>();
  for (const t of tables) {
    if (!IDENTIFIER.test(t.name)) out.push({ table: t.name, message: 'invalid name: letters, digits and _ only, not starting with a digit' });
    if (seen.has(t.name.toLowerCase())) out.push({ table: t.name, message: 'another table has the same name' });
    seen.add(t.name.toLowerCase());
    const codes = new Set<string>();
    const reported = new Set<string>();
    for (const [code] of t.entries) {
      if (codes.has(code) && !reported.has(code)) {
        out.push({ table: t.name, message: `key "${code}" appears more than once` });
        reported.add(code);
      }
      codes.add(code);
    }
  }
  return out;
}

export function parse_decode_table_text(text: string): [string, string][] {
  const out: [string, string][] = [];
  for (const raw of text.split('\n')) {
    const line = raw.replaceAll('\r', '');
    if (line.trim() === '') continue;
    const sep = line.includes('\t') ? '\t' : line.includes(';') ? ';' : line.includes(',') ? ',' : undefined;
    if (sep === undefined) {
      out.push([line.trim(), '']);
      continue;
    }
    const at = line.indexOf(sep);
    out.push([line.slice(0, at).trim(), line.slice(at + 1).trim()]);
  }
  return out;
}

export function format_decode_table_text(entries: [string, string][]): string {
  return entries.map(([c, d]) => `${c}\t${d}`).join('\n');
}

// ---- user functions ----

const DEFINITION = /^(?:function|funzione)\s+([A-Za-z_][A-Za-z0-9_]*)\s*\(([^)]*)\)\s*\{\s*(?:return|ritorna)\b([\s\S]*)\}$/i;
const EXAMPLE = /^(?:example|esempio)\b([\s\S]*)$/i;

// Names a body or example reads besides the given parameters, in order of first appearance.
function foreign_names(tree: ExprNode, params: string[]): string[] {
  const out: string[] = [];
  walk_expr(tree, (n) => {
    const name = n.kind === 'DirectFieldRef' ? (params.includes(n.field) ? undefined : n.field) : n.kind === 'FieldRef' ? `${n.input}.${n.field}` : undefined;
    if (name !== undefined && !out.includes(name)) out.push(name);
  });
  return out;
}

function user_calls(tree: ExprNode, names: Set<string>): string[] {
  const out: string[] = [];
  walk_expr(tree, (n) => {
    if (n.kind === 'FunctionCall' && names.has(n.name) && !out.includes(n.name)) out.push(n.name);
  });
  return out;
}

// The first cycle met by a depth-first walk over the calls, from its first function back to it.
function find_cycle(functions: UserFunction[]): string[] | undefined {
  const names = new Set(functions.map((f) => f.name));
  const calls = new Map(functions.map((f) => [f.name, user_calls(f.body, names)]));
  const done = new Set<string>();
  const path: string[] = [];
  const visit = (name: string): string[] | undefined => {
    const at = path.indexOf(name);
    if (at >= 0) return [...path.slice(at), name];
    if (done.has(name)) return undefined;
    path.push(name);
    for (const callee of calls.get(name) ?? []) {
      const cycle = visit(callee);
      if (cycle) return cycle;
    }
    path.pop();
    done.add(name);
    return undefined;
  };
  for (const f of functions) {
    const cycle = visit(f.name);
    if (cycle) return cycle;
  }
  return undefined;
}

export function parse_user_functions(lines: string[]): UserFunctionsParse {
  const errors: UserFunctionsParse['errors'] = [];
  const exampleTexts: string[] = [];
  const accepted: { name: string; params: string[]; body: string }[] = [];
  for (const raw of lines) {
    const line = raw.trim();
    if (line === '') continue;
    const ex = EXAMPLE.exec(line);
    if (ex) {
      exampleTexts.push(ex[1].trim());
      continue;
    }
    const m = DEFINITION.exec(line);
    if (!m) {
      errors.push({ message: `invalid definition: "${line.slice(0, 40)}…" — expected the form "function name(par) { return expression }"` });
      continue;
    }
    const name = m[1].toLowerCase();
    const params = m[2].trim() === '' ? [] : m[2].split(',').map((p) => p.trim());
    const before = errors.length;
    if (find_function(name)) errors.push({ name, message: `"${name}" is a built-in function: it cannot be redefined` });
    else if (accepted.some((a) => a.name === name)) errors.push({ name, message: `function "${name}" defined more than once` });
    for (const p of params) if (!IDENTIFIER.test(p)) errors.push({ name, message: `invalid parameter in "${name}": "${p}"` });
    if (new Set(params).size !== params.length) errors.push({ name, message: `duplicate parameters in "${name}"` });
    if (errors.length === before) accepted.push({ name, params, body: m[3].trim() });
  }
  const arity = new Map(accepted.map((a) => [a.name, a.params.length]));
  const functions: UserFunction[] = [];
  for (const a of accepted) {
    let body: ExprNode;
    try {
      body = parse_or_fail(a.body, { userFunctions: arity });
    } catch (e) {
      if (!(e instanceof KxelFault)) throw e;
      errors.push({ name: a.name, message: `body of "${a.name}": ${e.message}` });
      continue;
    }
    const foreign = foreign_names(body, a.params);
    if (foreign.length > 0) {
      errors.push({ name: a.name, message: `"${a.name}" uses names that are not its parameters: ${foreign.join(', ')} — the body can use only the parameters` });
      continue;
    }
    functions.push({ name: a.name, params: a.params, body });
  }
  const examples: UserFunctionsParse['examples'] = [];
  const cycle = find_cycle(functions);
  if (cycle) errors.push({ message: recursion_message(cycle) });
  else {
    for (const text of exampleTexts) {
      const r = compile_expression(text, { userFunctions: functions });
      if (!r.ok) {
        errors.push({ message: `example "${text}": ${r.error.message}` });
        continue;
      }
      const fields = foreign_names(r.value, []);
      if (fields.length > 0) {
        errors.push({ message: `example "${text}" uses fields (${fields.join(', ')}): an example works on written values, e.g. example vat(100, 22) == 22 for a function vat(amount, rate)` });
        continue;
      }
      examples.push({ text, tree: r.value });
    }
  }
  return { functions, errors, examples };
}
