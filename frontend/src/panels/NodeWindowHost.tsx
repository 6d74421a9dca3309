// Shows the node window for the store's `editingNodeId`; the window and its panels load on first use.
// TMap, parser and serializer nodes open their full-window structured editors instead.
import { Suspense, lazy } from 'react';
import { useStore } from 'zustand';
import { project_store } from '../project/store';

const NodeWindow = lazy(() => import('./NodeWindow').then((m) => ({ default: m.NodeWindow })));
const TMapEditor = lazy(() => import('../structured/TMapEditor').then((m) => ({ default: m.TMapEditor })));
const ParserEditor = lazy(() => import('../structured/ParserEditor').then((m) => ({ default: m.ParserEditor })));
const SerializerEditor = lazy(() => import('../structured/SerializerEditor').then((m) => ({ default: m.SerializerEditor })));

const STRUCTURED: Record<string, typeof TMapEditor> = {
  tmap: TMapEditor, json_parser: ParserEditor, xml_parser: ParserEditor, json_serializer: SerializerEditor, xml_serializer: SerializerEditor,
};

export function NodeWindowHost() {
  const id = useStore(project_store, (s) => s.editingNodeId);
  const type = useStore(project_store, (s) => s.nodes.find((n) => n.id === id)?.data.type ?? '');
  if (!id) return null;
  const Editor = STRUCTURED[type];
  const close = () => project_store.getState().closeNodeEditor();
  return <Suspense fallback={null}>{Editor ? <Editor nodeId={id} onClose={close} /> : <NodeWindow nodeId={id} />}</Suspense>;
}
