// Turning bridge answers into values and texts, and the pure steps of the wrappers.
import { describe, expect, it } from 'vitest';
import { decode_reply, token_from_fragment } from './transport';
import { sorted_manuals } from './wrappers';
import { first_path } from './dialogs';

function outcome(status: number, body: string): { value?: unknown; error?: unknown } {
  try {
    return { value: decode_reply(status, body) };
  } catch (e) {
    return { error: e };
  }
}

describe('decode_reply', () => {
  it.each([
    ['a value', 200, '{"ok":true,"value":{"cursor":3,"events":[]}}', { value: { cursor: 3, events: [] } }],
    ['null', 200, '{"ok":true,"value":null}', { value: null }],
    ['no value key', 200, '{"ok":true}', { value: null }],
    ['false', 200, '{"ok":true,"value":false}', { value: false }],
    ['an error text, unchanged', 200, '{"ok":false,"error":"Command engine_runx not found"}',
      { error: 'Command engine_runx not found' }],
    ['a refused call', 403, 'forbidden', { error: 'bridge call failed: HTTP 403: forbidden' }],
    ['an empty refusal', 404, '', { error: 'bridge call failed: HTTP 404' }],
    ['a body that is no envelope', 200, '<html>', { error: 'bridge call failed: HTTP 200: <html>' }],
  ])('%s', (_name, status, body, expected) => {
    expect(outcome(status, body)).toEqual(expected);
  });
});

describe('token_from_fragment', () => {
  it.each([
    ['#kx=AbC-_09', 'AbC-_09'],
    ['kx=tok', 'tok'],
    ['#other=1&kx=tok', 'tok'],
    ['#kx=', null],
    ['#', null],
    ['', null],
    ['#kxx=tok', null],
  ])('%s -> %s', (hash, expected) => {
    expect(token_from_fragment(hash)).toBe(expected);
  });
});

describe('sorted_manuals', () => {
  it('copies the manuals list and sorts it by order', () => {
    const answer = { manuals: [{ id: 'b', order: 2 }, { id: 'c', order: 10 }, { id: 'a', order: 1 }] };
    expect(sorted_manuals(answer).map((m) => m.id)).toEqual(['a', 'b', 'c']);
    expect(answer.manuals.map((m) => m.id)).toEqual(['b', 'c', 'a']);
  });

  it.each([[{}], [null], [{ manuals: 'x' }]])('answers an empty list for %j', (answer) => {
    expect(sorted_manuals(answer)).toEqual([]);
  });
});

describe('first_path', () => {
  it.each([
    [['/a.kvplan', '/b.kvplan'], '/a.kvplan'],
    [[], null],
    ['/c.kvplan', '/c.kvplan'],
    [null, null],
  ])('%j -> %j', (answer, expected) => {
    expect(first_path(answer as string | string[] | null)).toBe(expected);
  });
});
