// Shows the node window for the store's `editingNodeId`; the window and its panels load on first use.
// TMap, parser and serializer nodes open their full-window structured editors instead; the XML
// serializer's editor also leads to its node window, whose panel holds the settings the editor lacks.
import { Suspense, lazy, useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { project_store } from '../project/store';

const NodeWindow = lazy(() => import('./NodeWindow').then((m) => ({ default: m.NodeWindow })));
const TMapEditor = lazy(() => import('../structured/TMapEditor').then((m) => ({ default: m.TMapEditor })));
const ParserEditor = lazy(() => import('../structured/ParserEditor').then((m) => ({ default: m.ParserEditor })));
const SerializerEditor = lazy(() => import('../structured/SerializerEditor').then((m) => ({ default: m.SerializerEditor })));

const STRUCTURED: Record<string, typeof SerializerEditor> = {
  tmap: TMapEditor, json_parser: ParserEditor, xml_parser: ParserEditor, json_serializer: SerializerEditor, xml_serializer: SerializerEditor,
};

// Kinds with a full-window editor whose node window also has a panel of their own.
const WINDOW_TOO = new Set(['xml_serializer']);

export function NodeWindowHost() {
  const id = useStore(project_store, (s) => s.editingNodeId);
  const type = useStore(project_store, (s) => s.nodes.find((n) => n.id === id)?.data.type ?? '');
  const [windowFor, setWindowFor] = useState<string | null>(null);
  // Opening a node again starts with its editor.
  useEffect(() => { if (!id) setWindowFor(null); }, [id]);
  if (!id) return null;
  const Editor = windowFor === id ? undefined : STRUCTURED[type];
  const close = () => project_store.getState().closeNodeEditor();
  const settings = WINDOW_TOO.has(type) ? () => setWindowFor(id) : undefined;
  return <Suspense fallback={null}>{Editor ? <Editor nodeId={id} onClose={close} onSettings={settings} /> : <NodeWindow nodeId={id} />}</Suspense>;
}
