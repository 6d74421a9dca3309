// Test helper: renders the node window of a new node of one kind with the given props on a fresh store.
import { act, render } from '@testing-library/react';
import { create_project_store } from '../project/store';
import { NodeWindow } from './NodeWindow';
import { PanelStoreContext } from './store_context';

export async function open_node_window(type: string, props: Record<string, string> = {}) {
  const api = create_project_store();
  api.getState().addNode(type, api.getState().pool.lanes[0].id, 0, 0);
  const id = api.getState().nodes[api.getState().nodes.length - 1].id;
  for (const [k, v] of Object.entries(props)) api.getState().updateNodeProp(id, k, v);
  render(<PanelStoreContext.Provider value={api}><NodeWindow nodeId={id} /></PanelStoreContext.Provider>);
  await act(() => new Promise((r) => setTimeout(r, 0)));
  return { api, id, props: () => api.getState().nodes.find((n) => n.id === id)!.data.props };
}
