// The modules of a source folder and the relative imports each one makes, for the tests that hold
// the front end's imports to an order (no loops, no import reaching up a layer).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

const EXTENSIONS = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

/** The .ts and .tsx files under a folder, tests left out. */
export function source_modules(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return source_modules(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

function resolve_import(from: string, target: string): string | null {
  const base = resolve(dirname(from), target);
  for (const ext of EXTENSIONS) {
    try {
      if (statSync(base + ext).isFile()) return base + ext;
    } catch { /* next form */ }
  }
  return null;
}

export interface SourceImport {
  line: number;
  /** As written, e.g. '../project/store'. */
  specifier: string;
  /** The file it leads to; null when it leads to none. */
  target: string | null;
}

/** Static imports (bare ones included), re-exports and dynamic import() calls with a relative
 *  specifier, type-only ones included. */
export function relative_imports(path: string): SourceImport[] {
  const text = readFileSync(path, 'utf8');
  const pattern = /(?:^|\n)\s*(?:import|export)\b[^'"]*?from\s*['"]([^'"]+)['"]|(?:^|\n)\s*import\s*['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g;
  return [...text.matchAll(pattern)]
    .map((m) => ({ at: m.index + m[0].length, specifier: m[1] ?? m[2] ?? m[3] }))
    .filter((m) => m.specifier.startsWith('.'))
    .map((m) => ({
      line: text.slice(0, m.at).split('\n').length,
      specifier: m.specifier,
      target: resolve_import(path, m.specifier),
    }));
}
