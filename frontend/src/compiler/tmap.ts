// The TMap compiler: turns the TMap editor's model into the engine's TMap plan keys (main input,
// lookups in load order with key expressions, transforms, outputs with filters and typed fields).
// Throws an Error whose message the plan compiler shows after 'TMap "<node>": '.
import { find_transformation, expand_template } from '../expressions/transformations';
import {
  compile_expression, fields_type_environment, infer_expression_type, kxel_quote_name, map_expr_children, pretty_expr_error, scope_error, walk_expr,
  type ExprNode, type ExprParseError, type ExprScope, type FieldSet, type KxelType, type UserFunction,
} from './kxel';
import type { TMapConfig, TMapField, TMapInput, TMapKeyPart } from '../model/model';

export class TMapCompileError extends Error {}

const fail = (message: string): never => {
  throw new TMapCompileError(message);
};

const lit = (value: unknown): ExprNode => ({ kind: 'Literal', value } as ExprNode);
const concat = (left: ExprNode, right: ExprNode): ExprNode => ({ kind: 'BinaryOp', op: 'CONCAT', left, right } as ExprNode);
const field_ref = (input: string, field: string): ExprNode => ({ kind: 'FieldRef', input, field } as ExprNode);
const direct = (field: string): ExprNode => ({ kind: 'DirectFieldRef', field } as ExprNode);

/** A plain identifier (Unicode letters, digits, "_") stays bare; anything else goes in backquotes. */
export function quote_field_name(name: string): string {
  return /^[\p{L}_][\p{L}\p{N}_]*$/u.test(name) ? name : '`' + name.replace(/`/g, '') + '`';
}

const whole = (v: unknown, dflt: number) => {
  const n = parseInt(String(v ?? ''), 10);
  return Number.isFinite(n) && n !== 0 ? n : dflt;
};
const kxel_string = (s: string) => '"' + s.replace(/[\\"]/g, (c) => '\\' + c) + '"';
const strip_row = (s: string) => s.replace(/\brow\.([\p{L}_][\p{L}\p{N}_]*)/gu, '$1');

/** KXEL text of one key part; undefined when the part has no field and is not free. */
export function key_function_text(part: TMapKeyPart): string | undefined {
  const fn = part.fn || 'none';
  if (fn === 'free') {
    const t = strip_row(String(part.arg1 ?? '').trim());
    if (t) return t;
  }
  if (!part.field) return undefined;
  const F = quote_field_name(part.field);
  switch (fn) {
    case 'trim': return `trim(${F})`;
    case 'lower': return `lower(${F})`;
    case 'upper': return `upper(${F})`;
    case 'year': return `year(${F})`;
    case 'month': return `month(${F})`;
    case 'day': return `day(${F})`;
    case 'date': return `substring(${F}, 0, 10)`;
    case 'substr': return `substring(${F}, ${whole(part.arg1, 0)}, ${whole(part.arg2, 8)})`;
    case 'regex': return `regex_extract(${F}, ${kxel_string(String(part.arg1 || '(.+)'))})`;
    default: return F;
  }
}

const usable = (p: TMapKeyPart) => !!p.field || p.fn === 'free';

/** An older, non-KXEL combination text; it counts as automatic. */
export const is_old_combination = (s: string) => ['row.', 'String(', '??', '.match(', 'new Date('].some((x) => s.includes(x));

/** A manual combination with each $N replaced by the N-th usable part's text in parentheses. */
export function expand_key_combination(text: string, parts: TMapKeyPart[]): string {
  const K = parts.filter(usable);
  return text.replace(/\$(\d+)/g, (m, n: string) => {
    const part = K[Number(n)];
    const t = part ? key_function_text(part) : undefined;
    return t === undefined ? m : `(${t})`;
  });
}

function bind_to_input(tree: ExprNode, input: string): ExprNode {
  if (tree.kind === 'DirectFieldRef') return field_ref(input, tree.field);
  if (tree.kind === 'FunctionCall' && tree.name.toLowerCase() === 'var') return tree;
  return map_expr_children(tree, (c) => bind_to_input(c, input));
}

interface Ctx {
  labels: Map<string, string>;
  userFunctions?: UserFunction[];
  /** The inputs' fields (input.x) with their types, and the lane's variables. */
  scope: ExprScope;
}

function compile_or(text: string, ctx: Ctx, onError: (e: ExprParseError) => string): ExprNode {
  const r = compile_expression(text, { labelToInputId: ctx.labels, userFunctions: ctx.userFunctions, scope: ctx.scope });
  if (!r.ok) fail(onError(r.error));
  return (r as { ok: true; value: ExprNode }).value;
}

function join_key(parts: TMapKeyPart[], combine: string | undefined, bound: string | undefined, ctx: Ctx, context: string): ExprNode {
  const K = parts.filter(usable);
  const onError = (e: ExprParseError) => `${context}: ${pretty_expr_error(e)}`;
  const c = String(combine ?? '').trim();
  let tree: ExprNode;
  if (K.length > 1 && c !== '' && !is_old_combination(c)) {
    tree = compile_or(expand_key_combination(c, K), ctx, onError);
  } else {
    const trees = K.map((p) => compile_or(key_function_text(p)!, ctx, onError));
    tree = trees.slice(1).reduce((acc, t) => concat(concat(acc, lit('-')), t), trees[0]);
  }
  return bound ? bind_to_input(tree, bound) : tree;
}

/** Lookups in load order; throws when one can never be loaded. */
export function order_tmap_lookups(inputs: TMapInput[], mainId: string): TMapInput[] {
  const lookups = inputs.filter((i) => i.id !== mainId);
  const deps = new Map(lookups.map((l) => [l.id, new Set((l.joinPairs ?? []).map((p) => p.srcInputId ?? '').filter((s) => s !== mainId))]));
  const queue = lookups.filter((l) => deps.get(l.id)!.size === 0);
  const order: TMapInput[] = [];
  while (queue.length > 0) {
    const l = queue.shift()!;
    order.push(l);
    for (const other of lookups) {
      const d = deps.get(other.id)!;
      if (d.delete(l.id) && d.size === 0 && !order.includes(other) && !queue.includes(other)) queue.push(other);
    }
  }
  const stuck = lookups.find((l) => !order.includes(l));
  if (stuck) fail(`lookup "${stuck.label}" cannot be loaded: its join reads from an unset, deleted or circular input`);
  return order;
}

function blank_strings(text: string): string {
  return text.replace(/"(?:[^"\\]|\\.)*"?|'(?:[^'\\]|\\.)*'?/g, (m) => ' '.repeat(m.length));
}

class Lint extends Error {
  constructor(readonly err: ExprParseError) {
    super(err.message);
  }
}
const lint_fail = (message: string, pos: number, source: string): never => {
  throw new Lint({ message, pos, source });
};

function check_tmap_text(text: string): void {
  const b = blank_strings(text);
  let m = /\$(\w+)\.(\w+)/.exec(b);
  if (m && m[1] !== 'value') lint_fail(`"$${m[1]}.${m[2]}" is not valid: write "${m[1]}.${m[2]}" (without the $)`, m.index, text);
  m = /\$value\b/.exec(b);
  if (m) lint_fail('"$value" is a snippet placeholder: replace it with the field name (e.g. "amount" or "Customers.amount")', m.index, text);
  m = /\browt?\.(\w+)/.exec(b);
  if (m) lint_fail(`"row.${m[1]}" is not valid: the field of the row is written "${m[1]}"`, m.index, text);
}

interface Tables {
  inputs: TMapInput[];
  transformNames: Map<string, { id: string; outputType?: string }>;
}

function check_bare_references(tree: ExprNode, text: string, t: Tables): void {
  walk_expr(tree, (n) => {
    if (n.kind !== 'DirectFieldRef') return;
    const name = n.field;
    if (t.transformNames.has(name) || name.startsWith('lane.')) return;
    const pos = Math.max(0, text.indexOf(name));
    const owners = t.inputs.filter((i) => i.fields.some((f) => f.name === name));
    if (owners.length > 0) {
      const refs = owners.map((i) => kxel_quote_name(i.label || i.id) + '.' + name).join('  or  ');
      lint_fail(`"${name}" is an incoming field: give its source — ${refs}`, pos, text);
    }
    lint_fail(`"${name}" is neither a transform nor a field of an input`, pos, text);
  });
}

const WORD = /^\w+$/;

function output_field_tree(f: TMapField, t: Tables, labels: Map<string, string>, ctx: Ctx): ExprNode {
  const text = String(f.expression ?? '').trim();
  if (text === '') return lit(null);
  if (text.includes('.')) {
    const i = text.lastIndexOf('.');
    const before = text.slice(0, i);
    const after = text.slice(i + 1);
    const lbl = before.startsWith('$') ? before.slice(1) : before;
    if (labels.has(lbl) && /^[A-Za-z0-9_]+$/.test(after)) return field_ref(labels.get(lbl)!, after);
  }
  if (WORD.test(text)) {
    if (t.transformNames.has(text)) return direct(text);
    if (f.sourceInputId && t.inputs.some((i) => i.id === f.sourceInputId)) return field_ref(f.sourceInputId, f.sourceFieldName || text);
    return direct(text);
  }
  return compile_or(text, ctx, (e) => e.message);
}

export interface TMapPlanKeys {
  main_input_id: string;
  lookups: unknown[];
  outputs: unknown[];
  transforms: unknown[];
  lane_variables: unknown[];
}

/** `variables`: the lane's, which var("X") may read (not checked without them). */
export function compile_tmap(model: TMapConfig, userFunctions?: UserFunction[], variables?: string[]): TMapPlanKeys {
  try {
    return compile_inner(model, userFunctions, variables);
  } catch (e) {
    if (e instanceof Lint) throw new TMapCompileError(e.err.message);
    throw e;
  }
}

function compile_inner(model: TMapConfig, userFunctions?: UserFunction[], variables?: string[]): TMapPlanKeys {
  const inputs = model.inputs ?? [];
  const main = inputs.find((i) => i.isMain);
  if (!main) fail('TMap: no main input found');
  const mainId = main!.id;
  const labels = new Map<string, string>();
  for (const i of inputs) labels.set(i.label, i.id);
  const transformNames = new Map<string, { id: string; outputType?: string }>();
  for (const t of model.transforms ?? []) if (t.outputName) transformNames.set(t.outputName, { id: t.id, outputType: t.outputType });
  const tables: Tables = { inputs, transformNames };
  const typed = new Map(inputs.map((i) => [i.id, fields_type_environment(i.fields)]));
  // An input whose fields the editor never loaded is not checked.
  const known = new Map<string, FieldSet>(inputs.filter((i) => i.fields.length > 0).map((i) => [i.id, { names: i.fields.map((f) => f.name), label: i.label }]));
  const scope: ExprScope = {
    inputs: known, types: { field: () => undefined, qualified: (input, name) => typed.get(input)?.field(name) }, ...(variables ? { variables } : {}),
  };
  const ctx: Ctx = { labels, userFunctions, scope };

  const lookups = order_tmap_lookups(inputs, mainId).map((l) => ({
    input_id: l.id,
    label: l.label,
    join_type: l.joinType === 'inner' || l.joinType === 'first' ? l.joinType : 'left',
    join_pairs: (l.joinPairs ?? []).map((p, k) => {
      const C = `lookup "${l.label}", join ${k + 1}`;
      const dst: TMapKeyPart[] = p.dstFields && p.dstFields.length > 0 ? p.dstFields
        : p.dstField ? [{ field: p.dstField, fn: p.dstFn || 'none', arg1: p.dstArg1 ?? '', arg2: p.dstArg2 ?? '' }] : [];
      const src = p.srcFields ?? [];
      if (!src.some(usable) || !dst.some(usable)) fail(`${C}: both sides need a field`);
      return {
        src_key_expr: join_key(src, p.combineExpr, p.srcInputId, ctx, C + ', source side'),
        dst_field: dst.find(usable)?.field ?? dst[0]?.field ?? '',
        dst_key_expr: join_key(dst, p.dstCombineExpr, undefined, ctx, C + ', lookup side'),
      };
    }),
  }));

  const transforms = (model.transforms ?? []).map((t) => {
    let text = String(t.expression ?? '').trim();
    if (t.finalFn && t.finalFn !== 'none' && text !== '') {
      const tr = find_transformation(t.finalFn);
      if (tr) {
        const plainText = /^[\w.]+\s*\(.*\)$/s.test(text) || /^"[^"]*"\.\w+$/.test(text) || /^[\w.]+$/.test(text);
        try {
          text = expand_template(tr, plainText ? text : `(${text})`, (t.finalParams ?? {}) as Record<string, string>);
        } catch (e) {
          fail((e as Error).message);
        }
      }
    }
    let expr: ExprNode;
    const counter = /^lane\.([A-Za-z0-9_]+)\+\+$/.exec(text);
    if (text === '') expr = lit(null);
    else if (counter) expr = { kind: 'FunctionCall', name: 'next', args: [lit(counter[1])] } as ExprNode;
    else {
      check_tmap_text(text);
      expr = compile_or(text, ctx, (e) => e.message);
      check_bare_references(expr, text, tables);
    }
    const out: Record<string, unknown> = { id: t.id, output_name: t.outputName, output_type: t.outputType, expr };
    if (t.oncePerMainRow) out.once_per_main_row = true;
    return out;
  });

  const env = {
    field: (name: string): KxelType | undefined => {
      for (const i of inputs) {
        const f = i.fields.find((x) => x.name === name);
        if (f) return (f.type || 'string') as KxelType;
      }
      return transformNames.get(name)?.outputType as KxelType | undefined;
    },
    qualified: (input: string, name: string): KxelType | undefined =>
      inputs.find((i) => i.id === input)?.fields.find((x) => x.name === name)?.type as KxelType | undefined,
  };

  const outputs = (model.outputs ?? []).map((o) => {
    const ft = String(o.filter ?? '').trim();
    let filter_expr: ExprNode | null = null;
    if (ft !== '') {
      filter_expr = compile_or(ft, ctx, (e) => e.message);
      check_bare_references(filter_expr, ft, tables);
    }
    const fields = o.fields.map((f) => {
      const expr = output_field_tree(f, tables, labels, ctx);
      const text = String(f.expression ?? '') || f.name;
      check_bare_references(expr, text, tables);
      const wrong = scope_error(text, expr, ctx.scope);
      if (wrong) lint_fail(`output "${o.label}", field "${f.name}": ${wrong.message}`, wrong.pos, text);
      const inferred = infer_expression_type(expr, env);
      return { name: f.name, type: inferred !== 'any' ? inferred : f.type || 'string', expr };
    });
    return { output_id: o.id, label: o.label, filter_expr, fields };
  });

  return { main_input_id: mainId, lookups, outputs, transforms, lane_variables: [] };
}
