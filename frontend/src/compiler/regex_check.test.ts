import { describe, expect, it } from 'vitest';
import { regex_problem } from './regex_check';

describe('regular expressions the engine compiles', () => {
  it.each([
    ['^\\d{3}-\\d{4}$', undefined],
    ['(?i)^abc', undefined],
    ['a(?s:.)b', undefined],
    ['(?P<year>\\d{4})', undefined],
    ['\\Qa.b(\\E+', undefined],
    ['[\\d\\s]\\A\\z\\x41', undefined],
    ['a{2,1000}', undefined],
    ['(?<year>\\d{4})', '(?<name> groups are not supported: write (?P<name>'],
    ['\\y', 'the escape \\y is not supported'],
    ['(?x)a', 'the flags (?x are not supported'],
    ['a{1001}', 'the repeat count {1001} is above 1000'],
    ['\\\\1', undefined],
    ['[(?=]', undefined],
    ['\\p{L}+', undefined],
    ['([a-', 'Unterminated character class'],
    ['(ab', 'Unterminated group'],
    ['*a', 'Nothing to repeat'],
    ['(?=a)b', 'look-ahead and look-behind are not supported'],
    ['(?<!a)b', 'look-ahead and look-behind are not supported'],
    ['(a)\\1', 'back-references are not supported'],
  ])('%j: %s', (pattern, problem) => {
    expect(regex_problem(pattern)).toBe(problem);
  });
});
