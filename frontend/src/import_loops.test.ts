// The modules of the front end import each other without loops: a loop makes the order in
// which modules start depend on who imports first, and hides which layer depends on which.
import { relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { relative_imports, source_modules } from '../tests/support/source_imports';

const SRC = __dirname;

export function import_loops(files: string[], edges: (file: string) => string[]): string[][] {
  const state = new Map<string, 'open' | 'done'>();
  const stack: string[] = [];
  const loops: string[][] = [];
  const visit = (file: string) => {
    state.set(file, 'open');
    stack.push(file);
    for (const next of edges(file)) {
      if (state.get(next) === 'open') loops.push([...stack.slice(stack.indexOf(next)), next]);
      else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(file, 'done');
  };
  for (const file of files) if (!state.has(file)) visit(file);
  return loops;
}

describe('front-end modules', () => {
  it('finds a loop when there is one', () => {
    const graph: Record<string, string[]> = { a: ['b'], b: ['c'], c: ['a'], d: ['a'] };
    expect(import_loops(Object.keys(graph), (f) => graph[f])).toEqual([['a', 'b', 'c', 'a']]);
  });

  it('import each other without loops', () => {
    const files = source_modules(SRC);
    const graph = new Map(files.map((f) => [f, relative_imports(f).flatMap((i) => (i.target ? [i.target] : []))]));
    const loops = import_loops(files, (f) => graph.get(f) ?? []);
    expect(loops.map((loop) => loop.map((f) => relative(SRC, f)).join(' -> '))).toEqual([]);
  });
});
