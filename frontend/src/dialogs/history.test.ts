import { describe, expect, it } from 'vitest';
import { read_history, time_text } from './history';

describe('read_history', () => {
  it.each([
    ['numbers unlabelled entries newest first and keeps labels',
      { version: { id: 'v9', savedAt: '2024-05-01T10:00:00Z', label: 'now' }, history: [{ version: { savedAt: 'a' }, plan: 1 }, { version: { label: 'first cut' }, plan: 2 }, { version: {}, plan: 3 }] },
      { id: 'v9', savedAt: '2024-05-01T10:00:00Z', label: 'now' }, ['Version 3', 'first cut', 'Version 1']],
    ['an entry whose stamp keys stand beside its plan reads as one with a stamp',
      { version: { id: 'v9', savedAt: 'b', label: '' }, history: [{ id: 'v8', savedAt: 'a', label: 'flat', plan: 1 }, { id: 'v7', savedAt: 'a', label: '', plan: 2 }] },
      { id: 'v9', savedAt: 'b', label: '' }, ['flat', 'Version 1']],
    ['an old file without a version stamp uses its top-level time', { savedAt: '2023-01-01T00:00:00Z', history: 'junk' },
      { id: '', savedAt: '2023-01-01T00:00:00Z', label: '' }, []],
  ])('%s', (_t, file, current, titles) => {
    const h = read_history(JSON.stringify(file));
    expect(h.current).toEqual(current);
    expect(h.rows.map((r) => r.title)).toEqual(titles);
  });

  it('fails on text that is not JSON and shows odd times as they are', () => {
    expect(() => read_history('{nope')).toThrow();
    expect([time_text(''), time_text('yesterday')]).toEqual(['—', 'yesterday']);
  });
});
