import { expect, test } from 'vitest';
import { number_text, read_json, write_json } from './tree_json';

test.each([
  [2, '2'],
  [-0, '0'],
  [2.5, '2.5'],
  [1e21, '1000000000000000000000'],
  [1.5e300, '15' + '0'.repeat(299)],
  [1e-7, '0.0000001'],
  [-1.25e-10, '-0.000000000125'],
  [123456789.123, '123456789.123'],
  [Infinity, 'null'],
  [NaN, 'null'],
])('number %s', (n, text) => {
  expect(number_text(n)).toBe(text);
  if (Number.isFinite(n)) expect(Number(text)).toBe(n === 0 ? 0 : n);
});

test('writes bigint digits, escapes strings and drops undefined members like JSON.stringify', () => {
  const value = { a: 9223372036854775807n, s: 'q"\\\n\t\u0001é😀\ud800', u: undefined, l: [undefined, null, true], o: {} };
  expect(write_json(value)).toBe('{"a":9223372036854775807,"s":"q\\"\\\\\\n\\t\\u0001é😀\\ud800","l":[null,null,true],"o":{}}');
  const plain = { x: [1, { y: 'z' }], e: [] };
  expect(write_json(plain, 2)).toBe(JSON.stringify(plain, null, 2));
});

test('reads integers exactly', () => {
  expect(read_json('{"a": [9007199254740993, 2, 2.0, -1e2, "x\\u00e9"]}')).toEqual({
    ok: true,
    value: { a: [9007199254740993n, 2, 2, -100, 'xé'] },
  });
  expect(read_json('[2]', true)).toEqual({ ok: true, value: [2n] });
  expect(read_json('{"a":1} x')).toEqual({ ok: false, error: 'trailing characters at offset 8' });
  const tree = { kind: 'Literal', value: 9007199254740993n };
  expect(read_json(write_json(tree), true)).toEqual({ ok: true, value: tree });
});
