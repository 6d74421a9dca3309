import { describe, expect, it } from 'vitest';
import { merge_function_library } from './function_library';

const IVA = 'function IVA(x, p) { return x * p / 100 }';

describe('merge_function_library', () => {
  it.each([
    ['skips a name already defined in another case, keeps its new examples', IVA,
      'function iva(a, b) { return a }\nexample iva(100, 22) == 22', `${IVA}\nexample iva(100, 22) == 22`],
    ['skips comments and examples already present', `${IVA}\nexample iva(100, 22) == 22`,
      '// helper\n\nexample iva(100, 22) == 22', `${IVA}\nexample iva(100, 22) == 22`],
    ['adds a new definition once even when the library repeats it', '  ',
      'function double(x) { return x * 2 }\nfunction DOUBLE(x) { return x + x }\nesempio double(2) == 4',
      'function double(x) { return x * 2 }\nesempio double(2) == 4'],
  ])('%s', (_t, editor, library, want) => {
    expect(merge_function_library(editor, library)).toBe(want);
  });
});
