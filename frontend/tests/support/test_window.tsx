// Test helper: renders the node window of a new node of one kind with the given props on a fresh
// store, optionally fed by a source whose output holds the given incoming fields.
import { act, render } from '@testing-library/react';
import { create_project_store } from '../../src/project/store';
import { NodeWindow } from '../../src/panels/NodeWindow';
import { PanelStoreContext } from '../../src/panel_kit/store_context';

export async function open_node_window(type: string, props: Record<string, string> = {}, incoming?: { name: string; type: string }[]) {
  const api = create_project_store();
  const lane = api.getState().pool.lanes[0].id;
  api.getState().addNode(type, lane, 300, 0);
  const id = api.getState().nodes[api.getState().nodes.length - 1].id;
  if (incoming) {
    // a file source upstream whose output schema holds the incoming fields
    api.getState().addNode('source_file', lane, 0, 0);
    const src = api.getState().nodes[api.getState().nodes.length - 1].id;
    api.getState().updateNodeProp(src, 'outputSchema', JSON.stringify(incoming.map((f) => ({ id: f.name, ...f, physicalName: f.name }))));
    api.getState().setEdges([{ id: 'e1', source: src, target: id }]);
  }
  for (const [k, v] of Object.entries(props)) api.getState().updateNodeProp(id, k, v);
  render(<PanelStoreContext.Provider value={api}><NodeWindow nodeId={id} /></PanelStoreContext.Provider>);
  await act(() => new Promise((r) => setTimeout(r, 0)));
  return { api, id, props: () => api.getState().nodes.find((n) => n.id === id)!.data.props };
}
