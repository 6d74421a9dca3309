// The folders of src/ are layers: a file imports only from its own folder or a lower layer, so
// each folder can be read, tested and changed with what lies below it. Lowest first; the folders
// of one row are one layer and do not import one another. Type-only imports are held to the same
// rule: none reaches up. Tests may import from any layer; no file of the app imports from outside
// src/ (test support lives in tests/).
import { join, relative, sep } from 'node:path';
import { describe, expect, it } from 'vitest';
import { relative_imports, source_modules } from '../tests/support/source_imports';

const LAYERS: string[][] = [
  // the expression language: parser, compiler, function catalogue
  ['kxel'],
  // the plain project types, ids, environments and the field lists held in node props; the calls
  // to the studio's back end; React pieces that know no store (the modal frame, Escape layers);
  // the code editor
  ['model', 'bridge', 'ui', 'editor'],
  // node kinds, ports, settings declarations, the palette
  ['catalogue'],
  // transformations, printing and explaining expressions, the function dialog
  ['expressions'],
  // the fields of ports and their propagation; what the compiler, validation and the panels read
  // alike (the graph, filter conditions, SQL parameters)
  ['schema', 'analysis'],
  // the plan compiler
  ['compiler'],
  // the rules and the validation of a project
  ['validation'],
  // the project store and its upkeep: file, undo, dirty tracking, live validation, lineage
  ['project'],
  // the artifact's manifest and checks, the Compile and Signing dialogs
  ['artifact'],
  // the run poller, log and monitor
  ['run'],
  // the toolbar's commands: New, Open, Save, Run, Compile ...
  ['actions'],
  // the guides; the TMap's mapping operations; what the node panels and the structured editors
  // share (store context, common tabs, widgets, the panel registry)
  ['guides', 'tmap', 'panel_kit'],
  // the TMap, parser and serializer editors
  ['structured'],
  // the node window and each kind's panels
  ['panels'],
  // lanes, cards and the side panel; the designer's dialogs; the expression harness page
  ['canvas', 'dialogs', 'harness'],
  // the designer's frame
  ['shell'],
  // the files at the top of src/: the start page and the entry
  ['app'],
];

const SRC = __dirname;

/** The layer of a path relative to src/: its first folder, or app for the files at the top. */
function folder_of(path: string): string {
  const parts = path.split(sep);
  return parts.length > 1 ? parts[0] : 'app';
}

interface Import { file: string; line: number; specifier: string; target: string | null }

/** Each import (paths relative to src/) that reaches up or sideways, leads outside src/ or to no
 *  file, or starts in a folder that is in no layer. */
function layer_faults(imports: Import[], layers: string[][]): string[] {
  const rank = new Map(layers.flatMap((folders, i) => folders.map((f) => [f, i] as const)));
  return imports.flatMap(({ file, line, specifier, target }) => {
    const at = `${file}:${line}: '${specifier}'`;
    const own = folder_of(file);
    if (!rank.has(own)) return [`${file}: ${own} is in no layer`];
    if (target === null) return [`${at} leads to no file`];
    if (target.startsWith('..')) return [`${at} leads outside src/`];
    const to = folder_of(target);
    if (to === own) return [];
    if (!rank.has(to)) return [`${at}: ${to} is in no layer`];
    return rank.get(to)! < rank.get(own)! ? [] : [`${at}: ${own} imports ${to}, which is not below it`];
  });
}

describe('front-end layers', () => {
  it('finds an import that reaches up, sideways or out', () => {
    const layers = [['low'], ['mid_a', 'mid_b'], ['high'], ['app']];
    const at = (file: string, target: string | null): Import => ({ file, line: 3, specifier: 'x', target });
    expect(layer_faults([
      at(join('mid_a', 'a.ts'), join('low', 'l.ts')),
      at(join('mid_a', 'a.ts'), join('mid_a', 'sub', 'b.ts')),
      at('main.tsx', join('high', 'h.ts')),
      at(join('low', 'l.ts'), join('high', 'h.ts')),
      at(join('mid_a', 'a.ts'), join('mid_b', 'b.ts')),
      at(join('high', 'h.ts'), join('..', 'tests', 'support', 's.ts')),
      at(join('high', 'h.ts'), null),
      at(join('other', 'o.ts'), join('low', 'l.ts')),
    ], layers)).toEqual([
      `${join('low', 'l.ts')}:3: 'x': low imports high, which is not below it`,
      `${join('mid_a', 'a.ts')}:3: 'x': mid_a imports mid_b, which is not below it`,
      `${join('high', 'h.ts')}:3: 'x' leads outside src/`,
      `${join('high', 'h.ts')}:3: 'x' leads to no file`,
      `${join('other', 'o.ts')}: other is in no layer`,
    ]);
  });

  it('hold every import of the app to its own layer or a lower one', () => {
    const imports = source_modules(SRC).flatMap((path) => relative_imports(path).map((i) => ({
      file: relative(SRC, path), line: i.line, specifier: i.specifier, target: i.target && relative(SRC, i.target),
    })));
    expect(layer_faults(imports, LAYERS)).toEqual([]);
  });

  it('place every folder of src/ in a layer', () => {
    const folders = new Set(source_modules(SRC).map((path) => folder_of(relative(SRC, path))));
    expect([...folders].filter((f) => !LAYERS.flat().includes(f))).toEqual([]);
  });
});
