// The values a guide check compares a node's setting with, each as what it is: a number as a
// number, a path as a path, a structured setting (JSON) by the members it must have, an
// expression as its compiled tree, a Script as its parsed statements. Pure functions.
import type { CanvasNode } from '../model/model';
import { shown_default } from '../catalogue/node_settings';
import { condition_to_kxel, filter_case_sensitive, type FilterConfig } from '../analysis/filter_conditions';
import { read_rows as read_transform_rows } from '../expressions/transform_field_rows';
import { compile_expression, parse_script, parse_user_functions, type ExprNode, type ScriptStmt } from '../kxel';

/** A JSON setting kept as text reads as its value; any other text stays text. */
export function json_value(v: unknown): unknown {
  if (typeof v !== 'string' || !/^\s*[[{]/.test(v)) return v;
  try { return JSON.parse(v); } catch { return v; }
}

/** A prop as the run takes it and its field shows it: the stored value, else the declared default. */
export function prop_value(n: CanvasNode, key: string): unknown {
  const v = n.data.props?.[key];
  return v === undefined || v === null ? shown_default(n.data.type, key, n.data.props) : v;
}

/** The value under a dotted path of keys into a setting's JSON value (the first key the setting). */
export function value_at(root: unknown, path: string[]): unknown {
  let v = root;
  for (const key of path) {
    v = json_value(v);
    if (v === null || typeof v !== 'object' || Array.isArray(v)) return undefined;
    v = (v as Record<string, unknown>)[key];
  }
  return json_value(v);
}

export const text_of = (v: unknown): string => (v === undefined || v === null ? '' : typeof v === 'object' ? JSON.stringify(v) : String(v));

const NUMBER = /^[+-]?\d+(\.\d+)?$/;

/** A wanted value: a JSON pattern when it is written as JSON, a number when it reads as one
 *  (then "3", "3.0" and " 3" are equal), else the text, trimmed. */
export function same_value(actual: unknown, wanted: string): boolean {
  const w = wanted.trim();
  if (/^[[{]/.test(w)) {
    try { return json_matches(json_value(actual), JSON.parse(w)); } catch { return false; }
  }
  const a = text_of(actual).trim();
  if (NUMBER.test(w)) return NUMBER.test(a) && Number(a) === Number(w);
  return a === w;
}

/** An object pattern is met by an object with those members (others may follow), an array
 *  pattern by an array of as many elements, each meeting its pattern; a number by the same
 *  number, written as a number or as text; anything else by the same value. */
export function json_matches(actual: unknown, pattern: unknown): boolean {
  if (Array.isArray(pattern)) return Array.isArray(actual) && actual.length === pattern.length && pattern.every((p, i) => json_matches(actual[i], p));
  if (pattern !== null && typeof pattern === 'object') {
    if (actual === null || typeof actual !== 'object' || Array.isArray(actual)) return false;
    return Object.entries(pattern).every(([k, p]) => json_matches(json_value((actual as Record<string, unknown>)[k]), p));
  }
  if (typeof pattern === 'number') return (typeof actual === 'number' || (typeof actual === 'string' && NUMBER.test(actual.trim()))) && Number(actual) === pattern;
  return actual === pattern;
}

/** Some element of the setting's list meets the pattern. */
export function list_has(actual: unknown, wanted: string): boolean {
  const list = json_value(actual);
  try {
    const pattern = JSON.parse(wanted);
    return Array.isArray(list) && list.some((x) => json_matches(json_value(x), pattern));
  } catch {
    return false;
  }
}

/** A path as the run opens it: separators as "/", "." and empty parts dropped, ".." applied, and
 *  a relative path taken from the project's folder. */
export function normal_path(path: string, folder: string): string {
  let p = path.trim().replaceAll('\\', '/');
  const absolute = p.startsWith('/') || /^[A-Za-z]:\//.test(p);
  if (!absolute && folder !== '') p = `${folder}/${p}`;
  const parts: string[] = [];
  for (const seg of p.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..' && parts.length > 0 && parts[parts.length - 1] !== '..') parts.pop();
    else parts.push(seg);
  }
  return (p.startsWith('/') ? '/' : '') + parts.join('/');
}

export const same_path = (actual: string, wanted: string, folder: string) => actual.trim() !== '' && normal_path(actual, folder) === normal_path(wanted, folder);

function filter_config(n: CanvasNode): FilterConfig | undefined {
  const f = json_value(n.data.config?.filter);
  return f && typeof f === 'object' ? (f as FilterConfig) : undefined;
}

/** A node's expression: its KXEL text and, for a TMap, the input labels its references name. */
export interface NodeExpression {
  text: string;
  labels?: Record<string, string>;
}

/** The expression of a node by name, as the run evaluates it: a Transform's field by its output, a
 *  Filter's condition by its name, a TMap's output field ("main_out.gross"), an output's routing
 *  filter ("big") or a transform ("gross"), a Join's custom condition ("condition"). Undefined
 *  when the node has none of that name. */
export function node_expression(n: CanvasNode, name: string): NodeExpression | undefined {
  const text = expression_text(n, name);
  if (text === undefined) return undefined;
  if (n.data.type !== 'tmap') return { text };
  const tmap = json_value(n.data.config?.tmap) as { inputs?: { id?: string; label?: string }[] } | undefined;
  return { text, labels: Object.fromEntries((tmap?.inputs ?? []).map((i) => [String(i.label ?? ''), String(i.id ?? '')])) };
}

function expression_text(n: CanvasNode, name: string): string | undefined {
  switch (n.data.type) {
    case 'transform': {
      const row = read_transform_rows(n.data.props?.transformFields, []).rows.find((r) => r.enabled && r.output.trim() === name);
      if (!row) return undefined;
      if (row.presetId === 'expr') return row.expression;
      if (row.presetId === 'passthrough' || row.presetId === '') return row.source;
      return undefined;
    }
    case 'filter': {
      const f = filter_config(n);
      const c = f?.conditions?.find((x) => (x.label ?? '').trim() === name);
      return c ? condition_to_kxel(c, filter_case_sensitive(f), f?.nullBehavior ?? 'exclude') : undefined;
    }
    case 'tmap': {
      const tmap = json_value(n.data.config?.tmap) as { outputs?: { label?: string; filter?: string; fields?: { name?: string; expression?: string }[] }[]; transforms?: { outputName?: string; expression?: string }[] } | undefined;
      const dot = name.indexOf('.');
      if (dot > 0) {
        const out = tmap?.outputs?.find((o) => o.label === name.slice(0, dot));
        return out?.fields?.find((f) => f.name === name.slice(dot + 1))?.expression;
      }
      const out = tmap?.outputs?.find((o) => o.label === name);
      if (out) return out.filter ?? '';
      return tmap?.transforms?.find((t) => t.outputName === name)?.expression;
    }
    case 'join':
      return name === 'condition' ? text_of(prop_value(n, 'customCondition')) : undefined;
    default:
      return undefined;
  }
}

// A visual clause compares `to_float(field)` with a number; written as code, `field` alone: the same condition.
const CASTS_DROPPED = new Set(['LT', 'LTE', 'GT', 'GTE', 'EQ', 'NE']);
const is_number = (e: ExprNode) => e.kind === 'Literal' && (typeof e.value === 'number' || typeof e.value === 'bigint');
const uncast = (e: ExprNode) =>
  e.kind === 'FunctionCall' && e.name.toLowerCase() === 'to_float' && e.args.length === 1 && (e.args[0].kind === 'DirectFieldRef' || e.args[0].kind === 'FieldRef') ? e.args[0] : e;

/** Deep equality of two trees (bigint literals included), with the numeric cast of a visual
 *  clause dropped; `skip` names members left out of the comparison. */
export function same_tree(a: unknown, b: unknown, skip: ReadonlySet<string> = new Set()): boolean {
  if (a === b) return true;
  if (typeof a === 'bigint' || typeof b === 'bigint') return (typeof a === 'bigint' || typeof a === 'number') && (typeof b === 'bigint' || typeof b === 'number') && Number(a) === Number(b);
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) || Array.isArray(b)) return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => same_tree(x, b[i], skip));
  let x = a as Record<string, unknown>;
  let y = b as Record<string, unknown>;
  if (x.kind === 'BinaryOp' && y.kind === 'BinaryOp' && CASTS_DROPPED.has(String(x.op))) {
    const fix = (e: Record<string, unknown>) => {
      const l = e.left as ExprNode, r = e.right as ExprNode;
      return { ...e, left: is_number(r) ? uncast(l) : l, right: is_number(l) ? uncast(r) : r };
    };
    x = fix(x);
    y = fix(y);
  }
  const keys = Object.keys(x).filter((k) => !skip.has(k));
  return keys.length === Object.keys(y).filter((k) => !skip.has(k)).length && keys.every((k) => Object.prototype.hasOwnProperty.call(y, k) && same_tree(x[k], y[k], skip));
}

/** Two KXEL texts compile to one tree, with the project's functions expanded in both. */
export function same_expression(actual: NodeExpression | undefined, wanted: string, functionLines: string[]): boolean {
  if (actual === undefined || actual.text.trim() === '') return false;
  const userFunctions = parse_user_functions(functionLines).functions;
  const options = { userFunctions, ...(actual.labels ? { labelToInputId: actual.labels } : {}) };
  const a = compile_expression(actual.text, options);
  const w = compile_expression(wanted, options);
  return a.ok && w.ok && same_tree(a.value, w.value);
}

// An expect's label is its condition as written: spacing aside, the same rule.
const SCRIPT_SKIP = new Set(['label']);

/** The statements of a Script's code: all of `wanted`'s (`whole`), or `wanted`'s as its first ones. */
export function same_script(actual: unknown, wanted: string, whole: boolean): boolean {
  const a = parse_script(text_of(actual));
  const w = parse_script(wanted);
  if (!a.ok || !w.ok || w.value.length === 0) return false;
  const head: ScriptStmt[] = whole ? a.value : a.value.slice(0, w.value.length);
  return same_tree(head, w.value, SCRIPT_SKIP);
}

/** A project function of that name with those parameters whose body compiles to `body`'s tree. */
export function has_function(lines: string[], name: string, params: string[], body: string): boolean {
  const f = parse_user_functions(lines).functions.find((x) => x.name === name.toLowerCase());
  if (!f || f.params.join(',') !== params.join(',')) return false;
  const w = parse_user_functions([`function ${name}(${params.join(', ')}) { return ${body} }`]).functions[0];
  return !!w && same_tree(f.body, w.body);
}

/** A project example whose tree is `text`'s. */
export function has_example(lines: string[], text: string): boolean {
  const parsed = parse_user_functions(lines);
  const w = parse_user_functions([...lines.filter((l) => !/^\s*example\b/i.test(l)), `example ${text}`]).examples[0];
  return !!w && parsed.examples.some((e) => same_tree(e.tree, w.tree));
}
