import { describe, expect, it } from 'vitest';
import { PROGRESS_KEY, read_help_tab, read_progress, system_text, write_progress } from './progress';

function store(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
}

describe('guide progress and help tab', () => {
  it.each([['{"a":{"step":2,"projectPath":"/p","finished":false}}', { a: { step: 2, projectPath: '/p', finished: false } }], ['not json', {}], ['[1]', {}], ['null', {}]])('reads %s', (raw, expected) => {
    expect(read_progress(store({ [PROGRESS_KEY]: raw }))).toEqual(expected);
  });
  it('a write replaces one guide entry and keeps the others', () => {
    const s = store({ [PROGRESS_KEY]: '{"a":{"step":1,"projectPath":"/a","finished":true}}' });
    write_progress('b', { step: 0, projectPath: '/b', finished: false }, s);
    expect(Object.keys(read_progress(s))).toEqual(['a', 'b']);
    const failing = { getItem: () => null, setItem: () => { throw new Error('full'); } };
    expect(() => write_progress('c', { step: 0, projectPath: '', finished: false }, failing)).not.toThrow();
  });
  it.each([['assistant', 'assistant'], ['manuals', 'manuals'], ['other', 'guides'], [undefined, 'guides']])('stored tab %s opens %s', (v, tab) => {
    expect(read_help_tab(store(v === undefined ? {} : { 'kestrel.help.tab': v }))).toBe(tab);
  });
});

describe('details line', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0', 'Windows NT 10.0 · WebView2 120.0.0.0'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120 Safari/537.36', 'Linux · WebKit 537.36'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'Mac OS X 10.15.7 · WebKit 605.1.15'],
    ['curl/8.0', 'unknown OS'],
  ])('%s', (ua, expected) => {
    expect(system_text(ua)).toBe(expected);
  });
});
