// The union's flows and columns on the canvas: each flow with the fields of its source's port.
// The Mapping and Preview tabs show them; the plan compiler sends them and the field lineage
// follows them.
import { json_list } from '../model/fields';
import { union_flow_states, type FieldGraph } from './port_fields';
import { union_columns, union_overrides, type UnionColumn, type UnionFlow } from './union_columns';

export { union_columns, union_flow_list, union_missing_fields, union_overrides, type UnionColumn, type UnionFlow } from './union_columns';

/** The flows of a union on the canvas, each with the fields of its source's port. */
export function union_flows(nodeId: string, g: FieldGraph): UnionFlow[] {
  return union_flow_states(g, nodeId).flows;
}

/** The columns a union's run gets: those of its flows as they are now (with the Mapping tab's
 *  renames), or, where the flows' fields are not known, a mapping stored in `unionMapping` by an
 *  older studio or by hand (unreadable: none). */
export function union_run_columns(nodeId: string, g: FieldGraph): { flows: UnionFlow[]; columns: UnionColumn[] } {
  const props = g.nodes.find((n) => n.id === nodeId)?.data.props ?? {};
  const flows = union_flows(nodeId, g);
  const derived = union_columns(flows, union_overrides(props.unionOverrides));
  return { flows, columns: derived.length > 0 ? derived : (json_list(props.unionMapping) ?? []) as unknown as UnionColumn[] };
}

