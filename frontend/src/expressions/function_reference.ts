// The entries of the "Apply a function" dialog for a field type: the built-in transformations,
// the language constructs, every catalogue function and every user function. In `code`, "$sel"
// stands for the text the chosen entry wraps.
import { KXEL_FUNCTIONS, current_user_functions } from '../kxel';
import { expand_template, transformations_for_type } from './transformations';

export interface FunctionEntry {
  id: string;
  name: string;
  returns: string;
  usage: string;
  description: string;
  category: string;
  code: string;
}

export const TRANSFORMS_CATEGORY = 'built-in transforms';

const CONSTRUCTS: readonly Omit<FunctionEntry, 'category'>[] = [
  { id: 'c:isnull', name: 'is null', returns: 'boolean', usage: 'value is null', description: 'True if the value is empty', code: '$sel is null' },
  { id: 'c:notnull', name: 'is not null', returns: 'boolean', usage: 'value is not null', description: 'True if the value is set', code: '$sel is not null' },
  { id: 'c:iif', name: 'if… then… else', returns: '—', usage: 'iif(condition, a, b)', description: 'Chooses between two values', code: 'iif($sel is null, "empty", "full")' },
  { id: 'c:case', name: 'case when…', returns: '—', usage: 'case when … then … else … end', description: 'Multiple cascading conditions', code: 'case when $sel > 0 then "positive" else "other" end' },
  { id: 'c:var', name: 'lane variable', returns: '—', usage: 'var("name")', description: 'Reads a shared variable', code: 'var("variable_name")' },
  { id: 'c:in', name: 'in (…)', returns: 'boolean', usage: 'value in ("A", "B")  ·  value not in (…)', description: 'True if the value is one of those listed', code: '$sel in ("A", "B")' },
  { id: 'c:between', name: 'between … and …', returns: 'boolean', usage: 'value between 1 and 10', description: 'True if the value is within the bounds (included)', code: '$sel between 1 and 10' },
  { id: 'c:like', name: 'like', returns: 'boolean', usage: 'value like "A%"', description: 'SQL pattern: % any sequence, _ one character', code: '$sel like "A%"' },
  { id: 'c:coalesce', name: '?? (fallback)', returns: '—', usage: 'value ?? fallback', description: 'The value, or the fallback if it is null (also when a conversion fails)', code: '$sel ?? ""' },
  { id: 'c:fstring', name: 'f"…{ }…"', returns: 'string', usage: 'f"Order {id} of {customer}"', description: 'Text with placeholders: each {expression} is replaced by its value', code: 'f"{$sel}"' },
  { id: 'c:list', name: '[a, b, c]', returns: 'object', usage: '[1, 2, 3]', description: 'A list of values (see the list functions)', code: '[$sel]' },
];

export function function_reference(type?: string): FunctionEntry[] {
  const entries: FunctionEntry[] = [];
  for (const t of transformations_for_type(type || 'string')) {
    if (t.id === 'passthrough' || t.id === 'expr') continue;
    let code: string;
    try {
      code = expand_template(t, '$sel');
    } catch {
      continue;
    }
    entries.push({
      id: 't:' + t.id,
      name: t.label,
      returns: t.outputType ?? '—',
      usage: code.replaceAll('$sel', 'value'),
      description: t.description,
      category: TRANSFORMS_CATEGORY,
      code,
    });
  }
  for (const c of CONSTRUCTS) entries.push({ ...c, category: 'constructs' });
  for (const f of KXEL_FUNCTIONS) {
    entries.push({
      id: 'f:' + f.name,
      name: f.name,
      returns: f.returns === 'polimorfo' ? 'as its arguments' : f.returns || '—',
      usage: f.usage || `${f.name}(…)`,
      description: f.desc,
      category: f.category || 'other',
      code: f.insert ?? `${f.name}($sel)`,
    });
  }
  for (const u of current_user_functions()) {
    entries.push({
      id: 'u:' + u.name,
      name: u.name,
      returns: '—',
      usage: `${u.name}(${u.params.join(', ')})`,
      description: 'User function',
      category: 'user functions',
      code: `${u.name}(${u.params.length === 0 ? '' : ['$sel', ...u.params.slice(1)].join(', ')})`,
    });
  }
  return entries;
}

/** Entries whose name, description or usage contains the query (lower-cased). */
export function search_functions(entries: readonly FunctionEntry[], query: string): FunctionEntry[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...entries];
  return entries.filter((e) => [e.name, e.description, e.usage].some((t) => t.toLowerCase().includes(q)));
}

/** Entries grouped by category, categories in order of first appearance. */
export function group_by_category(entries: readonly FunctionEntry[]): [string, FunctionEntry[]][] {
  const groups = new Map<string, FunctionEntry[]>();
  for (const e of entries) {
    const list = groups.get(e.category);
    if (list) list.push(e);
    else groups.set(e.category, [e]);
  }
  return [...groups];
}
