// What connecting and disconnecting do to the project: the verdict's configuration update, the edge,
// the schema pushed downstream; and, before an edge disappears, the target's inputs adjusted.
import { catch_fields } from '../catalogue/node_kinds';
import type { CanvasEdge, TMapConfig } from '../model/model';
import type { ProjectStoreApi } from '../project/store';
import { propagate_after_connect, union_merge_schema } from '../schema/live_propagation';
import { check_connection, make_edge, type Connection } from './connection_rules';

function lane_color(api: ProjectStoreApi, nodeId: string): string {
  const laneId = api.getState().nodes.find((n) => n.id === nodeId)?.data.laneId;
  return api.getState().pool.lanes.find((l) => l.id === laneId)?.color ?? '#888888';
}

function add_edge(api: ProjectStoreApi, edge: CanvasEdge): void {
  const same = (e: CanvasEdge) => e.source === edge.source && e.target === edge.target
    && (e.sourceHandle ?? '') === (edge.sourceHandle ?? '') && (e.targetHandle ?? '') === (edge.targetHandle ?? '');
  if (api.getState().edges.some(same)) return;
  api.getState().setEdges([...api.getState().edges, edge]);
}

/** Applies a released connection; a refusal is logged as a warning. Returns whether an edge was made. */
export function connect(api: ProjectStoreApi, c: Connection): boolean {
  const s = api.getState();
  const verdict = check_connection(c, s.nodes, s.edges);
  const laneId = s.nodes.find((n) => n.id === c.source)?.data.laneId;
  if (!verdict.valid) {
    s.addLog('warn', verdict.rejectionReason ?? 'Connection refused', c.target ?? undefined, laneId);
    return false;
  }
  const color = lane_color(api, String(c.source));
  if (c.sourceHandle === 'catch') {
    add_edge(api, make_edge(c, verdict.resolvedTargetHandle, color, '⚡ catch'));
    const fields = catch_fields().map((f) => ({ id: f.id, name: f.name, type: f.type, physicalName: f.name }));
    api.getState().updateNodeProp(String(c.target), 'incomingSchema', JSON.stringify(fields));
    return true;
  }
  if (verdict.unionUpdate) api.getState().updateNodeConfig(verdict.unionUpdate.targetNodeId, { unionInputs: verdict.unionUpdate.newInputs });
  if (verdict.serializerUpdate) {
    api.getState().updateNodeConfig(verdict.serializerUpdate.targetNodeId, { serializerInputs: verdict.serializerUpdate.newInputs });
  }
  const tu = verdict.tmapUpdate;
  if (tu?.newInput) {
    const node = api.getState().nodes.find((n) => n.id === tu.targetNodeId);
    const tmap = node?.data.config.tmap as TMapConfig | undefined;
    if (tmap) api.getState().updateNodeConfig(tu.targetNodeId, { tmap: { ...tmap, inputs: [...tmap.inputs, tu.newInput] } });
  } else if (tu?.updateInput) {
    api.getState().updateTMapInput(tu.targetNodeId, tu.updateInput.inputId, { fields: tu.updateInput.fields });
  }
  add_edge(api, make_edge(c, verdict.resolvedTargetHandle, color, verdict.edgeLabel));
  setTimeout(() => propagate_after_connect(api, String(c.source), c.sourceHandle, String(c.target)), 0);
  return true;
}

/** Adjusts the target of each edge about to be removed, then removes the edges. */
export function disconnect(api: ProjectStoreApi, edgeIds: string[]): void {
  const gone = new Set(edgeIds);
  for (const edge of api.getState().edges.filter((e) => gone.has(e.id))) {
    const target = api.getState().nodes.find((n) => n.id === edge.target);
    if (!target) continue;
    const h = edge.targetHandle ?? '';
    switch (target.data.type) {
      case 'tmap': {
        const input = (target.data.config.tmap as TMapConfig | undefined)?.inputs.find((i) => i.id === h);
        if (!input) break;
        if (input.isMain) api.getState().updateTMapInput(target.id, input.id, { fields: [] });
        else api.getState().deleteTMapInput(target.id, input.id);
        break;
      }
      case 'union': {
        if (h.startsWith('union_input_')) {
          const list = (target.data.config.unionInputs as { id: string }[] | undefined) ?? [];
          api.getState().updateNodeConfig(target.id, { unionInputs: list.filter((i) => i.id !== h) });
        }
        setTimeout(() => union_merge_schema(api, target.id), 50);
        break;
      }
      case 'json_serializer':
      case 'xml_serializer': {
        const list = (target.data.config.serializerInputs as { id: string }[] | undefined) ?? [];
        api.getState().updateNodeConfig(target.id, { serializerInputs: list.filter((i) => i.id !== h) });
        break;
      }
      case 'source_file':
        api.getState().updateNodeProp(target.id, 'outputSchema', '');
        break;
    }
  }
  api.getState().setEdges(api.getState().edges.filter((e) => !gone.has(e.id)));
}
