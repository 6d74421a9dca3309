// The union's flows and columns on the canvas: each flow with the fields of its source's port.
// The Mapping and Preview tabs show them; the plan compiler sends them and the field lineage
// follows them.
import type { CanvasEdge, CanvasNode } from '../project/model';
import { json_list } from './fields';
import { output_fields } from './port_fields';
import { union_columns, union_flow_list, union_overrides, type UnionColumn, type UnionFlow } from './union_columns';

export { union_columns, union_flow_list, union_missing_fields, union_overrides, type UnionColumn, type UnionFlow } from './union_columns';

/** The flows of a union on the canvas, each with the fields of its source's port. */
export function union_flows(nodeId: string, nodes: CanvasNode[], edges: CanvasEdge[]): UnionFlow[] {
  const node = nodes.find((n) => n.id === nodeId);
  const into = edges.filter((e) => e.target === nodeId);
  const fieldsOf = (handle: string) => {
    const e = into.find((x) => (x.targetHandle || 'input_main') === handle);
    const src = e && nodes.find((n) => n.id === e.source);
    return src ? output_fields({ nodes, edges }, src.id, e.sourceHandle || 'output').fields : [];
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

