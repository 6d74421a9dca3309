// The script node's declared outputs kept in step with its code, and the rewrite of row
// references after an upstream rename or removal.
import { parse_script, script_output_fields } from '../kxel';
import type { SchemaField } from '../model/fields';

/** The new output list, or undefined when it does not change (or the code does not parse). */
export function next_script_outputs(code: string, generate: boolean, inputs: SchemaField[], stored: SchemaField[]): SchemaField[] | undefined {
  const ins = generate ? [] : inputs;
  const parsed = parse_script(code);
  if (!parsed.ok) return undefined;
  const assigned = script_output_fields(parsed.value, (n) => ins.find((f) => f.name === n)?.type as never);
  const names = [...ins.map((f) => f.name), ...assigned.map((a) => a.name).filter((n) => !ins.some((f) => f.name === n))];
  const list = names.map((name) => {
    const own = stored.find((f) => f.name === name);
    if (own) return own;
    const type = ins.find((f) => f.name === name)?.type ?? assigned.find((a) => a.name === name)?.type ?? 'any';
    return { id: 'sf_' + name, name, type, physicalName: name };
  });
  const same = list.length === stored.length && list.every((f, i) => f.name === stored[i].name && f.type === stored[i].type);
  return same ? undefined : list;
}

const esc = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Rewrites row.NAME, row['NAME'], row["NAME"], row.get('NAME') and row.get("NAME") of renamed inputs; marks removed ones. */
export function rewrite_row_references(code: string, renames: [string, string][], removed: string[]): string {
  let out = code;
  for (const [from, to] of renames) {
    const f = esc(from);
    out = out
      .replace(new RegExp(`\\brow\\.${f}\\b`, 'g'), `row.${to}`)
      .replace(new RegExp(`\\brow\\[(['"])${f}\\1\\]`, 'g'), (_m, q) => `row[${q}${to}${q}]`)
      .replace(new RegExp(`\\brow\\.get\\((['"])${f}\\1\\)`, 'g'), (_m, q) => `row.get(${q}${to}${q})`);
  }
  for (const name of removed) {
    const f = esc(name);
    out = out.replace(new RegExp(`(\\brow\\.${f}\\b|\\brow\\[(['"])${f}\\2\\])(?! /\\* ⚠)`, 'g'), `$1 /* ⚠ '${name}' removed */`);
  }
  return out;
}
