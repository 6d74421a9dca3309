import { describe, expect, it } from 'vitest';
import { completion_entries, editor_language, set_completion_names, completion_context, wrap_text } from './harrier_language';

describe('KXEL completion list', () => {
  it('orders fields, variables, user functions, statement words, then catalogue functions by their sort keys', () => {
    const entries = completion_entries(
      [{ name: 'abs', usage: 'abs(x)', desc: 'Absolute value' }, { name: 'upper' }],
      [{ name: 'net', params: ['x', 'r$'] }],
      { fields: ['zeta', 'amount'], variables: ['rate'] },
    );
    expect(entries.map((e) => [e.label, e.sortText])).toEqual([
      ['amount', '0amount'],
      ['zeta', '0zeta'],
      ['var("rate")', '1rate'],
      ['net', '25net'],
      ...['as', 'else', 'emit', 'error', 'expect', 'for', 'if', 'in', 'let', 'log', 'reject', 'repeat', 'skip', 'warn'].map((w) => [w, '2' + w]),
      ['abs', '3abs'],
      ['upper', '3upper'],
    ]);
    const byLabel = Object.fromEntries(entries.map((e) => [e.label, e]));
    expect(byLabel['var("rate")']).toMatchObject({ insertText: 'var("rate")', kind: 'variable', detail: 'lane variable (read-only)', snippet: false });
    expect(byLabel.net).toMatchObject({ insertText: 'net(${1:x}, ${2:r\\$})', snippet: true, detail: 'net(x, r$)', documentation: 'User function' });
    expect(byLabel.abs).toMatchObject({ insertText: 'abs($0)', detail: 'abs(x)', documentation: 'Absolute value', kind: 'function' });
    expect(byLabel.upper.detail).toBe('upper(…)');
    expect(byLabel.amount).toMatchObject({ kind: 'field', detail: 'incoming field' });
  });

  it('the shared names are those set last', () => {
    set_completion_names(['a'], ['v']);
    set_completion_names(['b'], []);
    expect(completion_context()).toEqual({ fields: ['b'], variables: [] });
  });
});

describe('editor helpers', () => {
  it.each([
    ['harrier', 'harrier'],
    ['python', 'python'],
    ['groovy', 'java'],
    ['mojo', 'python'],
    ['sql', 'plaintext'],
    [undefined, 'plaintext'],
  ])('language %s → %s', (name, id) => expect(editor_language(name)).toBe(id));

  it.each([
    ['upper($selection)', 'name', 'upper(name)'],
    ['upper($selection)', '', 'upper($value)'],
    ['concat($selection, "-", $selection)', 'a', 'concat(a, "-", a)'],
  ])('wrap %s around %j', (template, selected, text) => expect(wrap_text(template, selected)).toBe(text));
});
