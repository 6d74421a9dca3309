// Join conditions of a TMap lookup as the join dialog edits them: new conditions, the source flow,
// key parts per side (older files keep one destination part in dst* keys), and the combination of
// several parts, automatic ($0 + "-" + $1 …) unless the user writes one.
import type { TMapConfig, TMapJoinPair, TMapKeyPart } from '../model/model';
import { expand_key_combination, is_old_combination, key_function_text } from '../compiler/tmap';
import { input_color } from './mapper_ops';

export type Side = 'src' | 'dst';

export const KEY_FUNCTIONS: [string, string][] = [
  ['none', 'none'], ['trim', 'trim'], ['lower', 'lowercase'], ['upper', 'uppercase'], ['year', 'extract year'],
  ['month', 'extract month'], ['day', 'extract day'], ['date', 'extract date (first 10 chars)'],
  ['substr', 'substring(start, length)'], ['regex', 'regex extract'], ['free', 'KXEL expression'],
];

const empty_part = (id: string): TMapKeyPart => ({ id, field: '', fn: 'none', arg1: '', arg2: '' });

/** " Add join condition": one empty part per side, no source flow yet. */
export function new_join_condition(ms = Date.now()): TMapJoinPair {
  return {
    id: 'jp_' + ms, srcColor: '#4a9eff', srcInputId: '', srcFields: [empty_part('jf_' + ms)], combineExpr: '',
    dstFields: [empty_part('jf_' + (ms + 1))], dstCombineExpr: '',
  };
}

/** The key parts of one side; a single older destination part reads as the part "legacy". */
export function key_parts(pair: TMapJoinPair, side: Side): TMapKeyPart[] {
  if (side === 'src') return pair.srcFields ?? [];
  if (pair.dstFields) return pair.dstFields;
  if (pair.dstField === undefined) return [];
  return [{ id: 'legacy', field: pair.dstField, fn: pair.dstFn || 'none', arg1: pair.dstArg1 ?? '', arg2: pair.dstArg2 ?? '' }];
}

const with_parts = (pair: TMapJoinPair, side: Side, parts: TMapKeyPart[]): TMapJoinPair => {
  if (side === 'src') return { ...pair, srcFields: parts };
  const { dstField: _f, dstFn: _n, dstArg1: _a, dstArg2: _b, ...rest } = pair;
  return { ...rest, dstFields: parts };
};

/** Choosing the source flow starts its side over with one empty part, in that input's colour. */
export function choose_source(tm: TMapConfig, pair: TMapJoinPair, inputId: string, ms = Date.now()): TMapJoinPair {
  return { ...pair, srcInputId: inputId, srcColor: input_color(tm, inputId), srcFields: [empty_part('jf_' + ms)] };
}

export function add_key_part(pair: TMapJoinPair, side: Side, ms = Date.now()): TMapJoinPair {
  return with_parts(pair, side, [...key_parts(pair, side), empty_part('jf_' + ms)]);
}

export function remove_key_part(pair: TMapJoinPair, side: Side, index: number): TMapJoinPair {
  const parts = key_parts(pair, side);
  if (parts.length <= 1) return pair;
  return with_parts(pair, side, parts.filter((_, i) => i !== index));
}

export function update_key_part(pair: TMapJoinPair, side: Side, index: number, partial: Partial<TMapKeyPart>): TMapJoinPair {
  const parts = key_parts(pair, side);
  if (side === 'dst' && !pair.dstFields && parts.length === 1) {
    const p = { ...parts[0], ...partial };
    return { ...pair, dstField: p.field, dstFn: p.fn, dstArg1: p.arg1, dstArg2: p.arg2 };
  }
  return with_parts(pair, side, parts.map((p, i) => (i === index ? { ...p, ...partial } : p)));
}

const combine_key = (side: Side) => (side === 'src' ? 'combineExpr' : 'dstCombineExpr');

/** The automatic combination of n parts as the combination field shows it. */
export const auto_combination = (n: number): string => Array.from({ length: n }, (_, i) => '$' + i).join(' + "-" + ');

/** The stored manual combination, or '' when the side combines automatically. */
export function manual_combination(pair: TMapJoinPair, side: Side): string {
  const text = String(pair[combine_key(side)] ?? '').trim();
  return is_old_combination(text) ? '' : text;
}

/** Typing the automatic text (or nothing) keeps the side automatic. */
export function set_combination(pair: TMapJoinPair, side: Side, text: string): TMapJoinPair {
  const auto = auto_combination(key_parts(pair, side).length);
  return { ...pair, [combine_key(side)]: text.trim() === auto || text.trim() === '' ? '' : text };
}

/** KXEL text of a whole side: the manual combination expanded, else the parts joined by "-". */
export function side_key_text(pair: TMapJoinPair, side: Side): string {
  const parts = key_parts(pair, side);
  const manual = manual_combination(pair, side);
  if (parts.length > 1 && manual) return expand_key_combination(manual, parts);
  return parts.map(key_function_text).filter((t): t is string => t !== undefined).join(' + "-" + ');
}

/** "1 condition", "2 conditions". */
export const condition_count = (n: number) => `${n} ${n === 1 ? 'condition' : 'conditions'}`;

export interface JoinLineEnd {
  inputId: string;
  field: string;
}

export interface JoinLine {
  from: JoinLineEnd;
  to: JoinLineEnd;
  mark: string;
  fn: boolean;
}

/**
 * The lines of one condition of lookup `lookupId`: each source part with a field to the first
 * destination part, then the first source part to each further destination part. Several lines are
 * numbered ("1", "2", … and "d2", "d3", … for further destination parts); a single line is marked
 * "ƒ" when a key function is used on either side, else "=".
 */
export function join_lines(pair: TMapJoinPair, lookupId: string): JoinLine[] {
  const src = key_parts(pair, 'src').filter((p) => p.field);
  const dst = key_parts(pair, 'dst').filter((p) => p.field);
  if (src.length === 0 || dst.length === 0) return [];
  const fn = [...key_parts(pair, 'src'), ...key_parts(pair, 'dst')].some((p) => p.fn && p.fn !== 'none');
  const srcId = pair.srcInputId ?? '';
  const lines: JoinLine[] = [
    ...src.map((p, i) => ({ from: { inputId: srcId, field: p.field! }, to: { inputId: lookupId, field: dst[0].field! }, mark: String(i + 1), fn })),
    ...dst.slice(1).map((p, i) => ({ from: { inputId: srcId, field: src[0].field! }, to: { inputId: lookupId, field: p.field! }, mark: 'd' + (i + 2), fn })),
  ];
  if (lines.length === 1) lines[0].mark = fn ? 'ƒ' : '=';
  return lines;
}

/**
 * The bend of the i-th join line between two join handles at the left of their cards, and where its
 * marker goes: the curve's leftmost point lies 12 pixels (and 8 more per further line) left of the
 * cards' edge, so the marker drawn there, centred, stays clear of the cards.
 */
export function join_line_bend(a: { x: number; y: number }, b: { x: number; y: number }, cardsLeft: number, i: number): { bend: number; mx: number; my: number } {
  const mx = cardsLeft - 12 - 8 * i;
  // A cubic from a to b with both inner control points at x = bend reaches 1/8 a.x + 3/4 bend + 1/8 b.x at its middle.
  return { bend: (mx - (a.x + b.x) / 8) / 0.75, mx, my: (a.y + b.y) / 2 };
}
