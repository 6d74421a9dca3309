import { expect, test } from 'vitest';
import { KXEL_FUNCTIONS, canonical_function_name, check_function_call, edit_distance, find_function, suggest_function } from './catalogue';

test('111 entries under 178 distinct names, seven with an insert template', () => {
  const names = KXEL_FUNCTIONS.flatMap((f) => [f.name, ...(f.aliases ?? [])]);
  expect(KXEL_FUNCTIONS.length).toBe(111);
  expect(new Set(names).size).toBe(178);
  expect(KXEL_FUNCTIONS.filter((f) => f.insert).map((f) => f.insert)).toEqual([
    'decode("table_name", $sel, null)', 'any($sel, x -> x > 0)', 'all($sel, x -> x > 0)', 'filter($sel, x -> x > 0)',
    'map($sel, x -> x)', 'sum($sel, x -> x)', 'count($sel, x -> x > 0)',
  ]);
  expect(find_function('coalesce')?.maxArgs).toBeUndefined();
  expect(find_function('coalesce')).toMatchObject({ minArgs: 2, usage: 'coalesce(a, b, …)  ·  a ?? b  ·  try(a, b)' });
});

test('names resolve in any case, aliases to their entry', () => {
  expect(['Trim', 'TRIMLEFT', 'ltrim', 'NOW', 'current_timestamp', 'nope'].map(canonical_function_name)).toEqual([
    'trim', 'ltrim', 'ltrim', 'now', 'now', undefined,
  ]);
});

test('edit distance and suggestions', () => {
  expect(edit_distance('kitten', 'sitting')).toBe(3);
  expect(edit_distance('ab', 'ba')).toBe(2);
  expect(suggest_function('LENGHT')).toBe('length');
  expect(suggest_function('uper')).toBe('upper');
  expect(suggest_function('xyzzy')).toBeUndefined();
  expect(check_function_call('concat', 0)).toBe('concat requires at least 1 arguments (received 0) — concat(a, b, …)');
  expect(check_function_call('substr', 3)).toBeUndefined();
});
