// The project store the panels edit: the application's store, or another one given by a test.
// Hooks that read a node and its neighbourhood, and the setters every panel writes through.
import { createContext, useContext, useEffect } from 'react';
import { useStore } from 'zustand';
import { project_store, type ProjectStore, type ProjectStoreApi } from '../project/store';
import type { CanvasNode } from '../model/model';
import { incoming_fields, materialize_fields, push_schema_downstream } from '../schema/live_propagation';
import { incoming_state, type PortFields } from '../schema/port_fields';
import type { SchemaField } from '../model/fields';
import { shown_default } from '../catalogue/node_settings';
import { derived } from '../project/derived_writes';

export const PanelStoreContext = createContext<ProjectStoreApi>(project_store);

export function usePanelStore(): ProjectStoreApi {
  return useContext(PanelStoreContext);
}

export function useProject<T>(select: (s: ProjectStore) => T): T {
  return useStore(usePanelStore(), select);
}

export function useNode(nodeId: string): CanvasNode | undefined {
  return useProject((s) => s.nodes.find((n) => n.id === nodeId));
}

export type PropReadWatch = (node: CanvasNode | undefined, key: string, fallback: string | undefined) => void;
let read_watch: PropReadWatch | null = null;

/** Hands every read through prop_text, with the fallback its caller gave, to a watcher (a test's). */
export function watch_prop_reads(watch: PropReadWatch | null): void {
  read_watch = watch;
}

/** Text of a stored prop; while the key is absent or null, the caller's fallback, else the kind's declared default. */
export function prop_text(node: CanvasNode | undefined, key: string, fallback?: string): string {
  if (read_watch) read_watch(node, key, fallback);
  const v = node?.data.props[key];
  if (v === undefined || v === null) return fallback ?? (node ? shown_default(node.data.type, key, node.data.props) : '');
  return typeof v === 'string' ? v : String(v);
}

/** Reader and writer of one node's props. */
export function useProps(nodeId: string) {
  const api = usePanelStore();
  const node = useNode(nodeId);
  return {
    node,
    api,
    get: (key: string, fallback?: string) => prop_text(node, key, fallback),
    set: (key: string, value: string) => api.getState().updateNodeProp(nodeId, key, value),
  };
}

/** Fields arriving at a node's main input. */
export function useIncomingFields(nodeId: string): SchemaField[] {
  return useIncomingState(nodeId).fields;
}

/** Fields arriving at a node's main input, and whether only the run knows them. */
export function useIncomingState(nodeId: string): PortFields {
  const nodes = useProject((s) => s.nodes);
  const edges = useProject((s) => s.edges);
  const pool = useProject((s) => s.pool);
  return incoming_state({ nodes, edges, pool }, nodeId);
}

/** The lane variables of kind materialize in a node's lane. */
export function useMaterializeNames(nodeId: string): string[] {
  const node = useNode(nodeId);
  const lanes = useProject((s) => s.pool.lanes);
  const lane = lanes.find((l) => l.id === node?.data.laneId);
  return (lane?.variables ?? []).filter((v) => v.type === 'materialize').map((v) => v.name);
}

export function useHasIncomingEdge(nodeId: string): boolean {
  return useProject((s) => s.edges.some((e) => e.target === nodeId));
}

/** Writes a derived `outputSchema` when its text differs from the stored one, and optionally pushes it downstream. */
export function useDerivedSchema(nodeId: string, fields: SchemaField[] | undefined, push: boolean, when = true): void {
  const api = usePanelStore();
  const text = fields === undefined ? undefined : JSON.stringify(fields);
  useEffect(() => {
    if (text === undefined || !when) return;
    const node = api.getState().nodes.find((n) => n.id === nodeId);
    if (!node || (prop_text(node, 'outputSchema') || '[]') === text) return;
    derived(() => {
      api.getState().updateNodeProp(nodeId, 'outputSchema', text);
      if (push) push_schema_downstream(api, nodeId, JSON.parse(text));
    });
  }, [api, nodeId, text, push, when]);
}

/** Fields a node reads: a Materialize dataset of its lane when `materialize`, else its incoming fields. */
export function useSourceFields(nodeId: string, fromMaterialize: boolean, name: string): SchemaField[] {
  const nodes = useProject((s) => s.nodes);
  const edges = useProject((s) => s.edges);
  const pool = useProject((s) => s.pool);
  return fromMaterialize ? materialize_fields(nodes, pool, nodeId, name) : incoming_fields(nodes, edges, nodeId);
}
