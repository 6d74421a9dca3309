// The incoming flows of a serializer: one per edge ending on the node, keyed by its target handle,
// with the fields the source gives on that edge and a colour by position.
import type { CanvasEdge, CanvasNode } from '../model/model';
import { tmap_output_fields } from '../schema/live_propagation';
import { output_fields } from '../schema/port_fields';
import { read_schema, type SchemaField } from '../model/fields';

export const SERIALIZER_PALETTE = ['#22d3ee', '#3ddc84', '#ffb347', '#a78bfa', '#f472b6', '#84cc16', '#fb923c', '#4a9eff'];

export interface Flow { handle: string; color: string; fields: SchemaField[] }

/** One flow per edge ending on the node, keyed by its target handle, with the source's fields on that edge. */
export function serializer_flows(nodes: CanvasNode[], edges: CanvasEdge[], nodeId: string): Flow[] {
  const out: Flow[] = [];
  for (const e of edges.filter((x) => x.target === nodeId)) {
    const handle = e.targetHandle || 'input';
    if (out.some((f) => f.handle === handle)) continue;
    const src = nodes.find((n) => n.id === e.source);
    let fields: SchemaField[] = [];
    if (src?.data.type === 'tmap') fields = tmap_output_fields(src, e.sourceHandle || 'output');
    else if (src) {
      fields = output_fields({ nodes, edges }, src.id, e.sourceHandle || 'output').fields;
      if (fields.length === 0) fields = read_schema(src.data.props.incomingSchema);
    }
    out.push({ handle, color: SERIALIZER_PALETTE[out.length % SERIALIZER_PALETTE.length], fields });
  }
  return out;
}
