// The union's merged columns from its flows' fields: the flows in run order (with the labels the
// run writes as their source) and the columns their fields merge into, the Mapping tab's renames,
// and the refusal of flows that do not all feed every column. Pure functions.
type F = { name: string; type: string };

export interface UnionFlow { handle: string; label: string; fields: F[] }
export interface UnionColumn { name: string; type: string; from: Record<string, string> }

export function union_columns(flows: UnionFlow[], overrides: Record<string, string>): UnionColumn[] {
  const cols: UnionColumn[] = [];
  const byKey = new Map<string, UnionColumn>();
  const taken = (n: string) => cols.some((c) => c.name === n);
  flows.forEach((flow, N) => {
    for (const f of flow.fields) {
      if (!f.name) continue;
      const type = f.type || 'string';
      const over = overrides[`${flow.handle}::${f.name}`];
      if (over) {
        cols.push({ name: over, type, from: { [flow.handle]: f.name } });
        continue;
      }
      const key = `${f.name}::${type}`;
      const hit = byKey.get(key);
      if (hit) { hit.from[flow.handle] = f.name; continue; }
      let name = f.name;
      if (taken(name)) {
        name = `${f.name}_${N + 1}`;
        for (let k = 2; taken(name); k++) name = `${f.name}_${N + 1}_${k}`;
      }
      const col = { name, type, from: { [flow.handle]: f.name } };
      cols.push(col);
      byKey.set(key, col);
    }
  });
  return cols;
}

/** The connected flows of a union, in run order: "input_main", the added handles in their order
 *  (`config.unionInputs`), then any other connected handle; `fieldsOf` gives a handle's fields. */
export function union_flow_list(unionInputs: unknown, handles: string[], fieldsOf: (handle: string) => F[]): UnionFlow[] {
  const inputs = (Array.isArray(unionInputs) ? unionInputs : []) as { id: string; label: string }[];
  const flows: UnionFlow[] = [];
  if (handles.includes('input_main')) flows.push({ handle: 'input_main', label: 'flow 1', fields: fieldsOf('input_main') });
  for (const i of inputs) if (handles.includes(i.id)) flows.push({ handle: i.id, label: i.label, fields: fieldsOf(i.id) });
  for (const h of handles) if (!flows.some((f) => f.handle === h)) flows.push({ handle: h, label: h, fields: fieldsOf(h) });
  return flows;
}

/** The start refusal of missing field "error" (the engine's words): each column some flow does not
 *  feed, in column order, then flow order; none when every flow feeds every column. */
export function union_missing_fields(columns: UnionColumn[], flows: UnionFlow[]): string | undefined {
  const gaps = columns.flatMap((c) => flows.filter((f) => c.from[f.handle] === undefined).map((f) => `'${c.name}' (not in ${f.label})`));
  return gaps.length ? `the flows do not all have the same fields (missing field = error): ${gaps.join(', ')}` : undefined;
}

/** The renames of the Mapping tab (`unionOverrides`); unreadable text reads as none. */
export function union_overrides(text: unknown): Record<string, string> {
  try {
    const v = JSON.parse(typeof text === 'string' && text !== '' ? text : '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}
