import { describe, expect, it } from 'vitest';
import { engine_regex_problem } from './engine_regex';

describe('engine regex check', () => {
  it.each([
    // pattern, refused by the engine (RE2)
    ['^\\+39\\d+$', false],
    ['(?i)^abc', false],
    ['(?i:ab)c', false],
    ['(?P<year>\\d{4})-(?P<m>\\d\\d)', false],
    ['\\Qa.b(\\E+', false],
    ['[\\d\\s]\\A\\z\\x41', false],
    ['(?<m>\\d)', true],
    ['\\y', true],
    ['(?x)a', true],
    ['[(?=]x\\(?=', false],
    ['a{2,1000}', false],
    ['\\pL+', false],
    ['', false],
    ['([a-', true],
    ['a(b', true],
    ['*a', true],
    ['(?=a)b', true],
    ['(?<!a)b', true],
    ['(a)\\1', true],
    ['(?<n>a)\\k<n>', true],
    ['a{1001}', true],
  ])('%j refused: %s', (pattern, refused) => {
    expect(engine_regex_problem(pattern) !== undefined).toBe(refused);
  });
});
