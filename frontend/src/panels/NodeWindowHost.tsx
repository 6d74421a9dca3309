// Shows the node window for the store's `editingNodeId`; the window and its panels load on first use.
import { Suspense, lazy } from 'react';
import { useStore } from 'zustand';
import { project_store } from '../project/store';

const NodeWindow = lazy(() => import('./NodeWindow').then((m) => ({ default: m.NodeWindow })));

export function NodeWindowHost() {
  const id = useStore(project_store, (s) => s.editingNodeId);
  return id ? <Suspense fallback={null}><NodeWindow nodeId={id} /></Suspense> : null;
}
