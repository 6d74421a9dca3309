// The modules of the front end import each other without loops: a loop makes the order in
// which modules start depend on who imports first, and hides which layer depends on which.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = resolve(__dirname);
const EXTENSIONS = ['.ts', '.tsx', '/index.ts', '/index.tsx'];

function modules(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return modules(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

function resolve_import(from: string, target: string): string | null {
  if (!target.startsWith('.')) return null;
  const base = resolve(dirname(from), target);
  for (const ext of ['', ...EXTENSIONS]) {
    try {
      if (statSync(base + ext).isFile()) return base + ext;
    } catch { /* next form */ }
  }
  return null;
}

/** Static imports, re-exports and dynamic import() calls, type-only ones included. */
function imports_of(path: string): string[] {
  const text = readFileSync(path, 'utf8');
  const found = [...text.matchAll(/(?:^|\n)\s*(?:import|export)\b[^'"]*?from\s*['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g)];
  return found.map((m) => resolve_import(path, m[1] ?? m[2])).filter((p): p is string => p !== null);
}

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
    const files = modules(SRC);
    const graph = new Map(files.map((f) => [f, imports_of(f)]));
    const loops = import_loops(files, (f) => graph.get(f) ?? []);
    expect(loops.map((loop) => loop.map((f) => relative(SRC, f)).join(' -> '))).toEqual([]);
  });
});
