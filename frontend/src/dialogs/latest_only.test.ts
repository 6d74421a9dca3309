import { describe, expect, it } from 'vitest';
import { latest_only } from './latest_only';

const deferred = <T,>() => {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => { resolve = r; });
  return { promise, resolve };
};
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('latest_only', () => {
  it('drops a superseded answer even when it arrives last, and any answer after cancel', async () => {
    const seen: string[] = [];
    const l = latest_only();
    const a = deferred<string>(), b = deferred<string>(), c = deferred<string>();
    l.run(a.promise, (v) => seen.push(v));
    l.run(b.promise, (v) => seen.push(v));
    b.resolve('new');
    await settle();
    a.resolve('old');
    await settle();
    l.run(c.promise, (v) => seen.push(v));
    l.cancel();
    c.resolve('in flight');
    await settle();
    expect(seen).toEqual(['new']);
  });
});
