// The names and types an expression reads, checked against what its node has before the run: the
// fields of its input (bare, row.x, or input.x), the variables of its lane (var("X")), arithmetic
// on operands it never computes with, and a date compared with a text that is no date. The run is
// lenient (a missing name reads null); these checks tell the designer first. One checker for every
// node kind: each kind says what its expressions may read as an ExprScope.
import { edit_distance } from './catalogue';
import type { ExprParseError } from './errors';
import { tokenize_expression } from './lexer';
import { LOCAL_INPUT, walk_expr, type ExprNode } from './tree';
import { arithmetic_type_problem, infer_expression_type, type TypeEnvironment } from './typing';

/** Field names an input carries; `runtime`: only the run knows them (unknown names are warnings). */
export interface FieldSet {
  names: readonly string[];
  runtime?: boolean;
  /** The input's name in messages, where it differs from its id. */
  label?: string;
}

/** What one expression may read. A part left undefined is not checked. */
export interface ExprScope {
  /** The fields a bare name (or row.x) reads. */
  fields?: FieldSet;
  /** The fields of each named input, by the input id of its qualified references. */
  inputs?: ReadonlyMap<string, FieldSet>;
  /** Other names a bare name may read: a TMap's transforms, fields a script sets. */
  names?: readonly string[];
  /** The variables var("X") may read. */
  variables?: readonly string[];
  types?: TypeEnvironment;
}

export interface ScopeProblem {
  severity: 'error' | 'warning';
  message: string;
  pos: number;
}

/** A known name close to `name`: the same but for letter case, one containing the other, or a few
 *  edits away; undefined when none is close. */
export function suggest_name(name: string, known: readonly string[]): string | undefined {
  const lower = name.toLowerCase();
  const same = known.find((k) => k.toLowerCase() === lower);
  if (same !== undefined) return same;
  let best = Math.max(2, Math.floor(name.length / 3)) + 1;
  let found: string | undefined;
  for (const k of known) {
    const kl = k.toLowerCase();
    const d = kl.length >= 3 && lower.length >= 3 && (lower.includes(kl) || kl.includes(lower)) ? 1 : edit_distance(lower, kl);
    if (d < best) {
      best = d;
      found = k;
    }
  }
  return found;
}

const did_you_mean = (name: string, known: readonly string[]) => {
  const s = suggest_name(name, known);
  return s === undefined ? '' : ` — did you mean "${s}"?`;
};

const quote = (list: readonly string[]) => (list.length > 8 ? [...list.slice(0, 8), '…'] : list).join(', ');

/** The message of a field its input does not carry. */
export function unknown_field_message(name: string, set: FieldSet, extra: readonly string[] = [], input?: string): string {
  const known = [...set.names, ...extra];
  const where = input === undefined ? '' : ` in input "${input}"`;
  if (set.runtime) return `field "${name}" is not among the fields known so far${where}: they arrive only at run time, and a missing field reads null`;
  const offer = known.length === 0 ? ' — no field arrives here' : `${did_you_mean(name, known)} (fields: ${quote(known)})`;
  return `unknown field "${name}"${where}${offer}`;
}

export function unknown_variable_message(name: string, variables: readonly string[]): string {
  const offer = variables.length === 0 ? ' — the lane, the pool and the environment declare none' : did_you_mean(name, variables);
  return `unknown variable "${name}"${offer}`;
}

const COMPARISONS = new Set(['EQ', 'NE', 'GT', 'LT', 'GTE', 'LTE']);
const DATE = /^\d{4}-\d{2}-\d{2}$/;
const DATETIME = /^\d{4}-\d{2}-\d{2}([T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?)?$/;

function date_compare_problem(node: ExprNode, env: TypeEnvironment): { message: string; field?: string } | null {
  if (node.kind !== 'BinaryOp' || !COMPARISONS.has(node.op)) return null;
  for (const [side, other] of [[node.left, node.right], [node.right, node.left]] as const) {
    const type = infer_expression_type(side, env);
    if (type !== 'date' && type !== 'datetime') continue;
    if (other.kind !== 'Literal' || typeof other.value !== 'string') continue;
    if ((type === 'date' ? DATE : DATETIME).test(other.value.trim())) continue;
    const what = side.kind === 'DirectFieldRef' || side.kind === 'FieldRef' ? `field "${side.field}"` : 'the value';
    const fn = type === 'date' ? 'to_date' : 'to_datetime';
    const example = type === 'date' ? '"2024-01-31"' : '"2024-01-31T08:00:00"';
    return {
      message: `${what} is a ${type}: compared with the text "${other.value}" it compares letters, not ${type}s — write the ${type} as ${example}, or convert the text with ${fn}(...)`,
      ...(side.kind === 'DirectFieldRef' || side.kind === 'FieldRef' ? { field: side.field } : {}),
    };
  }
  return null;
}

/** Where a name first stands in the text (0 when not found). */
function position_of(text: string, name: string): number {
  const tokens = tokenize_expression(text);
  const at = tokens.ok ? tokens.value.find((t) => (t.kind === 'identifier' && t.value === name) || (t.kind === 'string' && t.value === name)) : undefined;
  return at?.pos ?? Math.max(0, text.indexOf(name));
}

/** Every problem of a compiled tree in its scope, in the order they stand in the tree: unknown
 *  fields and variables (warnings where the fields are known only at run time), then the type
 *  refusals. */
export function scope_problems(text: string, tree: ExprNode, scope: ExprScope): ScopeProblem[] {
  const out: ScopeProblem[] = [];
  const seen = new Set<string>();
  const add = (severity: ScopeProblem['severity'], message: string, name: string) => {
    if (seen.has(message)) return;
    seen.add(message);
    out.push({ severity, message, pos: position_of(text, name) });
  };
  const extra = scope.names ?? [];
  const bare = (name: string) => {
    const set = scope.fields;
    if (!set || set.names.includes(name) || extra.includes(name)) return;
    add(set.runtime ? 'warning' : 'error', unknown_field_message(name, set, extra), name);
  };
  walk_expr(tree, (n) => {
    if (n.kind === 'DirectFieldRef') bare(n.field);
    else if (n.kind === 'FieldRef') {
      if (n.input === LOCAL_INPUT) return;
      if (n.input === 'row' && !scope.inputs?.has('row')) return bare(n.field);
      const set = scope.inputs?.get(n.input);
      if (set && !set.names.includes(n.field)) add(set.runtime ? 'warning' : 'error', unknown_field_message(n.field, set, [], set.label ?? n.input), n.field);
    } else if (n.kind === 'FunctionCall' && n.name.toLowerCase() === 'var' && scope.variables) {
      const a = n.args[0];
      if (a?.kind === 'Literal' && typeof a.value === 'string' && !scope.variables.includes(a.value))
        add('error', unknown_variable_message(a.value, scope.variables), a.value);
    }
  });
  if (scope.types) {
    const arithmetic = arithmetic_type_problem(tree, scope.types);
    if (arithmetic) add('error', arithmetic.message, arithmetic.field ?? '');
    let dated: { message: string; field?: string } | null = null;
    walk_expr(tree, (n) => { dated ??= date_compare_problem(n, scope.types!); });
    if (dated !== null) {
      const d = dated as { message: string; field?: string };
      add('error', d.message, d.field ?? '');
    }
  }
  return out;
}

/** The first error of scope_problems as a parse error over the text, or null. */
export function scope_error(text: string, tree: ExprNode, scope: ExprScope): ExprParseError | null {
  const e = scope_problems(text, tree, scope).find((p) => p.severity === 'error');
  return e ? { message: e.message, pos: e.pos, source: text } : null;
}

/** The `{field}` placeholders of a text template (a Log's message). The run fills in fields only,
 *  so in `${NAME}` the `$` is text and `{NAME}` a field. */
export function template_references(text: string): { name: string; pos: number }[] {
  return Array.from(text.matchAll(/\{([\p{L}\p{N}_]+)\}/gu), (m) => ({ name: m[1], pos: m.index! }));
}

/** The problems of a text template in its scope: each `{field}` against the fields. */
export function template_problems(text: string, scope: ExprScope): ScopeProblem[] {
  const out: ScopeProblem[] = [];
  const set = scope.fields;
  for (const f of template_references(text)) {
    if (!set || set.names.includes(f.name) || out.some((o) => o.pos === f.pos)) continue;
    out.push({ severity: set.runtime ? 'warning' : 'error', message: unknown_field_message(f.name, set), pos: f.pos });
  }
  return out;
}

/** What a setting's `${NAME}` references name at run time: a variable of the lane, or (`fields`)
 *  a field of the row, else a variable; `reserved` names the node fills in itself. */
export interface BraceReferences {
  fields?: boolean;
  reserved?: readonly string[];
}

/** The problems of the `${NAME}` references of a setting's text (names trimmed, as the run reads
 *  them): a name that is no variable (nor, where the row's fields count, a field) is an error, a
 *  warning where the fields are known only at run time. */
export function brace_reference_problems(text: string, scope: ExprScope, refs: BraceReferences = {}): ScopeProblem[] {
  const out: ScopeProblem[] = [];
  if (!scope.variables) return out;
  const fields = refs.fields ? scope.fields : undefined;
  for (const m of text.matchAll(/\$\{([^}]*)\}/g)) {
    const name = m[1].trim();
    if (refs.reserved?.includes(name) || scope.variables.includes(name) || fields?.names.includes(name)) continue;
    if (out.some((o) => o.message.includes(`"${name}"`))) continue;
    const known = [...scope.variables, ...(fields?.names ?? [])];
    const where = refs.fields ? ' (neither a field of the row nor a variable)' : '';
    const message = `unknown variable "${name}"${where}${known.length === 0 ? ' — the lane, the pool and the environment declare none' : did_you_mean(name, known)}`;
    out.push({ severity: fields?.runtime ? 'warning' : 'error', message, pos: m.index! });
  }
  return out;
}
