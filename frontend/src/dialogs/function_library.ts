// Merging a .kvpel function library into the user-function editor text: examples are added unless
// the same line is already there, definitions unless their name (any case) is already defined.
import { parse_user_functions } from '../kxel';

const lines_of = (text: string): string[] => text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== '');

export function merge_function_library(editorText: string, library: string): string {
  const current = lines_of(editorText);
  const defined = new Set(parse_user_functions(current).functions.map((f) => f.name.toLowerCase()));
  const have = new Set(current);
  const added: string[] = [];
  for (const line of lines_of(library)) {
    if (/^(example|esempio)\s/i.test(line)) {
      if (!have.has(line)) { have.add(line); added.push(line); }
      continue;
    }
    const m = /(?:function|funzione)\s+([A-Za-z_][A-Za-z0-9_]*)/i.exec(line);
    if (!m || defined.has(m[1].toLowerCase())) continue;
    defined.add(m[1].toLowerCase());
    added.push(line);
  }
  return added.length === 0 ? editorText : [editorText.trim(), ...added].filter((l) => l !== '').join('\n');
}
