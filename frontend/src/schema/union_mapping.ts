// The union's merged columns: its flows in run order (with the labels the run writes as their
// source), and the columns their fields merge into. The Mapping and Preview tabs show them; the
// plan compiler sends them and the field lineage follows them.
import type { CanvasEdge, CanvasNode } from '../project/model';
import { json_list } from './fields';
import { port_schema } from './live_propagation';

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

/** The flows of a union on the canvas, each with the fields of its source's port. */
export function union_flows(nodeId: string, nodes: CanvasNode[], edges: CanvasEdge[]): UnionFlow[] {
  const node = nodes.find((n) => n.id === nodeId);
  const into = edges.filter((e) => e.target === nodeId);
  const fieldsOf = (handle: string) => {
    const e = into.find((x) => (x.targetHandle || 'input_main') === handle);
    const src = e && nodes.find((n) => n.id === e.source);
    return src ? port_schema(src, e.sourceHandle || 'output', false) : [];
  };
  return union_flow_list(node?.data.config.unionInputs, into.map((e) => e.targetHandle || 'input_main'), fieldsOf);
}

/** The columns a union's run gets: those of its flows as they are now (with the Mapping tab's
 *  renames), or, where the flows' fields are not known, a mapping stored in `unionMapping` by an
 *  older studio or by hand (unreadable: none). */
export function union_run_columns(nodeId: string, nodes: CanvasNode[], edges: CanvasEdge[]): { flows: UnionFlow[]; columns: UnionColumn[] } {
  const props = nodes.find((n) => n.id === nodeId)?.data.props ?? {};
  const flows = union_flows(nodeId, nodes, edges);
  const derived = union_columns(flows, union_overrides(props.unionOverrides));
  return { flows, columns: derived.length > 0 ? derived : (json_list(props.unionMapping) ?? []) as unknown as UnionColumn[] };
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
