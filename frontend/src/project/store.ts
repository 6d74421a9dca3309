// The project store: the open project (pool, nodes, edges, environments) and the view and run state.
// Every operation replaces the collections it changes (`nodes`, `edges`, `pool`, `environments`) and
// leaves the others untouched, so listeners detect changes by identity. Follow-ups run on the next
// turn of the event loop against the state current then.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { node_kind, quick_field_props } from '../catalogue/palette';
import { find_bridge_partner, is_bridge, link_bridge, new_bridge_props } from '../catalogue/bridges';
import {
  error_handler_id, new_log_id, new_mapping_id, new_node_id, new_resource_id, new_tx_id, new_variable_id,
} from '../model/ids';
import {
  empty_environments,
  type CanvasEdge, type CanvasNode, type Environments, type Lane, type LaneResource, type LaneTransaction,
  type LogEntry, type NodeConfig, type NodeStats, type Pool, type ProjectVariable, type TMapConfig, type TMapInput,
  type TMapOutput, type TMapTransform, type TMapConnection, type TMapField, type FieldRename, type PlanGraph,
} from '../model/model';
import { component_type, default_config, default_tmap, error_handler_node, new_lane, new_project } from './new_project';
import { apply_tmap_renames, prune_connections, remove_field_from_transforms } from './tmap_upkeep';
import { filter_edges_after } from './filter_edges';
import * as env from '../model/environments';
import { derived_if, writing_derived } from './derived_writes';
import { forward_node_outputs, forward_port_schema, push_parser_flows, rename_tmap_input_labels } from '../schema/live_propagation';
import { copy_nodes, counted, paste_nodes, pastable_nodes, read_clipboard, type Missing } from './clipboard';
import { node_in } from './node_index';

export interface ProjectState {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  pool: Pool;
  environments: Environments;
  selectedNodeId: string | null;
  /** The nodes selected together on one lane; `selectedNodeId` is the one the panels show, null
   *  when several were selected at once. */
  selectedNodeIds: string[];
  focusRequest: { nodeId: string; nonce: number } | null;
  selectedLaneId: string | null;
  selectedResourceId: string | null;
  editingNodeId: string | null;
  currentPath: string | null;
  newerProject: { formatVersion: number; savedWith?: string; originalPath: string } | null;
  logs: LogEntry[];
  running: boolean;
  lastRun: { ok: boolean; at: number } | null;
  nodeStats: Record<string, NodeStats>;
}

export interface ProjectOps {
  addNode(type: string, laneId: string, x: number, y: number): void;
  deleteNode(id: string): void;
  updateNodeProp(id: string, key: string, value: unknown): void;
  updateNodeConfig(id: string, partial: Partial<NodeConfig>): void;
  updateNodeAdvanced(id: string, key: string, value: string): void;
  addNodeMapping(id: string): void;
  updateNodeMapping(id: string, rowId: string, key: string, value: string): void;
  deleteNodeMapping(id: string, rowId: string): void;
  setNodeStatus(id: string, status: string, message?: string): void;
  selectNode(id: string | null): void;
  /** Selects the nodes `ids` (those of one lane); `primary` is shown by the panels. */
  selectNodes(ids: string[], primary?: string | null): void;
  /** Removes the nodes (not an Error Handler) and every edge that touches them, in one change. */
  deleteNodes(ids: string[]): void;
  /** Adds a read clipboard plan's nodes to a lane, at `at` or beside where they were copied. */
  pasteNodes(plan: PlanGraph, laneId: string, at: { x: number; y: number } | null): PasteResult | null;
  /** Copies the nodes beside themselves in their lane. */
  duplicateNodes(ids: string[]): PasteResult | null;
  focusNode(id: string): void;
  openNodeEditor(id: string): void;
  closeNodeEditor(): void;
  linkBridge(id: string, partnerId: string | null): void;
  setNodes(nodes: CanvasNode[]): void;
  setEdges(edges: CanvasEdge[]): void;

  updateTMapInput(nodeId: string, inputId: string, partial: Partial<TMapInput>): void;
  addTMapInput(nodeId: string, isMain?: boolean): void;
  deleteTMapInput(nodeId: string, inputId: string): void;
  addTMapInputField(nodeId: string, inputId: string, field: TMapField): void;
  deleteTMapInputField(nodeId: string, inputId: string, fieldName: string): void;
  addTMapOutput(nodeId: string): void;
  deleteTMapOutput(nodeId: string, outputId: string): void;
  updateTMapOutput(nodeId: string, outputId: string, partial: Partial<TMapOutput>): void;
  addTMapOutputField(nodeId: string, outputId: string): void;
  updateTMapOutputField(nodeId: string, outputId: string, fieldId: string, partial: Partial<TMapField>): void;
  deleteTMapOutputField(nodeId: string, outputId: string, fieldId: string): void;
  setTMapConnections(nodeId: string, list: TMapConnection[]): void;
  addTMapTransform(nodeId: string, transform: TMapTransform): void;
  updateTMapTransform(nodeId: string, id: string, partial: Partial<TMapTransform>): void;
  deleteTMapTransform(nodeId: string, id: string): void;
  removeFieldFromTransforms(nodeId: string, inputId: string, fieldName: string): void;
  applyTMapRenames(nodeId: string, renames: FieldRename[]): void;

  addLane(): void;
  deleteLane(id: string): void;
  updateLane(id: string, partial: Partial<Lane>): void;
  selectLane(id: string | null): void;
  moveLane(id: string, direction: 'up' | 'down'): void;
  addResource(laneId: string, resource: Partial<LaneResource>): void;
  deleteResource(laneId: string, id: string): void;
  updateResource(laneId: string, id: string, partial: Partial<LaneResource>): void;
  updateResourceConfig(laneId: string, id: string, key: string, value: unknown): void;
  setResourceStatus(laneId: string, id: string, status: LaneResource['status']): void;
  selectResource(id: string | null): void;
  addTransaction(laneId: string, tx: Partial<LaneTransaction>): string;
  deleteTransaction(laneId: string, id: string): void;
  updateTransaction(laneId: string, id: string, partial: Partial<LaneTransaction>): void;
  _addLaneErrorHandler(laneId: string): void;

  setUserFunctions(list: string[]): void;
  setDecodeTables(list: unknown[]): void;
  updatePool(partial: Partial<Pool>): void;
  addVariable(scope: 'pool' | 'lane', laneId: string | null, variable: Partial<ProjectVariable>): void;
  updateVariable(scope: 'pool' | 'lane', laneId: string | null, id: string, partial: Partial<ProjectVariable>): void;
  deleteVariable(scope: 'pool' | 'lane', laneId: string | null, id: string): void;
  promuoviVariabile(laneId: string, variableId: string): string | null;
  setActiveProfile(name: string): void;
  addProfile(name: string): void;
  renameProfile(from: string, to: string): void;
  deleteProfile(name: string): void;
  setProfileValue(profile: string, variable: string, value: string): void;
  importProfile(name: string, values: Record<string, string>, path?: string): void;

  addLog(level: string, message: string, nodeId?: string, laneId?: string): void;
  clearLogs(): void;
  setRunning(running: boolean): void;
  setNodeStats(nodeId: string, partial: Partial<NodeStats>): void;
  resetNodeStats(): void;
  /** Node statuses, statistics, log rows and run state of a run in one update. */
  applyRunChanges(changes: RunChanges): void;
  clearCanvas(): void;
  newProject(): void;
}

export interface LogLine { level: string; message: string; nodeId?: string; laneId?: string; source?: string }

/** Changes that the run's events make together: statuses by node id (message cleared when absent),
 * the whole statistics map, log rows in order, and the run flags. */
export interface RunChanges {
  statuses?: Map<string, { status: string; message?: string }>;
  nodeStats?: Record<string, NodeStats>;
  logs?: LogLine[];
  running?: boolean;
  lastRun?: { ok: boolean; at: number } | null;
}

/** What a paste added, and what the pasted nodes name that the target lacks. */
export interface PasteResult {
  ids: string[];
  edges: number;
  laneId: string;
  missing: Missing[];
  /** The declared secrets the pasted nodes name. */
  secrets: string[];
}

/** The selected nodes that exist: several selected together, else the one the panels show. */
export function node_selection(s: Pick<ProjectState, 'nodes' | 'selectedNodeId' | 'selectedNodeIds'>): string[] {
  const many = s.selectedNodeIds.length > 1 && (s.selectedNodeId === null || s.selectedNodeIds.includes(s.selectedNodeId));
  const ids = many ? s.selectedNodeIds : s.selectedNodeId !== null ? [s.selectedNodeId] : [];
  return ids.filter((id) => node_in(s.nodes, id) !== undefined);
}

export type ProjectStore = ProjectState & ProjectOps;
export type ProjectStoreApi = StoreApi<ProjectStore>;

const LOG_KEEP = 200;

function log_entry({ level, message, nodeId, laneId, source }: LogLine): LogEntry {
  const entry: LogEntry = { id: new_log_id(), timestamp: Date.now(), level, message };
  if (nodeId !== undefined) entry.nodeId = nodeId;
  if (laneId !== undefined) entry.laneId = laneId;
  if (source !== undefined) entry.source = source;
  return entry;
}

function initial_state(): ProjectState {
  const { pool, nodes } = new_project();
  return {
    nodes, edges: [], pool, environments: empty_environments(),
    selectedNodeId: null, selectedNodeIds: [], focusRequest: null, selectedLaneId: null, selectedResourceId: null, editingNodeId: null,
    currentPath: null, newerProject: null, logs: [], running: false, lastRun: null, nodeStats: {},
  };
}

/** A follow-up on the next turn, derived when the write that schedules it is (derived_writes.ts). */
const next_tick = (fn: () => void) => {
  const was = writing_derived();
  setTimeout(() => derived_if(was, fn), 0);
};

/** Props the schema propagation writes itself. */
const PROPAGATION_KEYS = new Set(['incomingSchema', 'rightSchema', 'sourceFieldStale']);

export function create_project_store(): ProjectStoreApi {
  return createStore<ProjectStore>()((set, get, api) => {
    const mapNode = (id: string, fn: (n: CanvasNode) => CanvasNode) => {
      const nodes = get().nodes;
      const i = nodes.findIndex((n) => n.id === id);
      if (i < 0) return false;
      const copy = nodes.slice();
      copy[i] = fn(nodes[i]);
      set({ nodes: copy });
      return true;
    };
    const mapData = (id: string, fn: (d: CanvasNode['data']) => CanvasNode['data']) =>
      mapNode(id, (n) => ({ ...n, data: fn(n.data) }));
    const mapConfig = (id: string, fn: (c: NodeConfig) => NodeConfig) => mapData(id, (d) => ({ ...d, config: fn(d.config ?? {}) }));
    const mapTMap = (id: string, fn: (t: TMapConfig) => TMapConfig) => {
      const node = get().nodes.find((n) => n.id === id);
      if (!node?.data.config?.tmap) return false;
      return mapConfig(id, (c) => ({ ...c, tmap: fn(c.tmap as TMapConfig) }));
    };
    const mapLanes = (fn: (lanes: Lane[]) => Lane[]) => set({ pool: { ...get().pool, lanes: fn(get().pool.lanes) } });
    const mapLane = (laneId: string, fn: (l: Lane) => Lane) => {
      if (!get().pool.lanes.some((l) => l.id === laneId)) return false;
      mapLanes((lanes) => lanes.map((l) => (l.id === laneId ? fn(l) : l)));
      return true;
    };
    const log = (level: string, message: string, nodeId?: string, laneId?: string) => get().addLog(level, message, nodeId, laneId);
    const forwardFromOutput = (nodeId: string, portId: string) =>
      next_tick(() => forward_port_schema(api, nodeId, portId));
    const setEnv = (e: Environments) => set({ environments: e });
    /** Adds a read clipboard plan's nodes to a lane and selects them; logs what `verb` did. */
    const paste = (plan: PlanGraph, laneId: string, at: { x: number; y: number } | null, verb: string): PasteResult | null => {
      const s = get();
      const lane = s.pool.lanes.find((l) => l.id === laneId);
      if (!lane || pastable_nodes(plan).length === 0) return null;
      const pasted = paste_nodes(s, plan, laneId, at);
      const ids = pasted.nodes.map((n) => n.id);
      set({
        nodes: [...s.nodes, ...pasted.nodes], edges: [...s.edges, ...pasted.edges],
        selectedNodeIds: ids, selectedNodeId: ids.length === 1 ? ids[0] : null, selectedLaneId: laneId, selectedResourceId: null,
      });
      log('ok', `${verb} ${counted(ids.length, pasted.edges.length)} into lane "${lane.label}".`, undefined, laneId);
      return { ids, edges: pasted.edges.length, laneId, missing: pasted.missing, secrets: pasted.secrets };
    };

    return {
      ...initial_state(),

      addNode(type, laneId, x, y) {
        const kind = node_kind(type);
        if (!kind) return;
        let props: Record<string, unknown> = quick_field_props(kind.fields);
        const config: NodeConfig = default_config(kind.label);
        if (type === 'tmap') config.tmap = default_tmap();
        const id = new_node_id();
        let nodes = get().nodes;
        let paired = false;
        if (is_bridge(type)) {
          const made = new_bridge_props(type, laneId, nodes, props);
          props = made.props;
          if (made.link) {
            const { partnerId, partnerProps } = made.link;
            nodes = nodes.map((n) => (n.id === partnerId ? { ...n, data: { ...n.data, props: partnerProps } } : n));
            paired = true;
          }
        }
        const node: CanvasNode = {
          id, type: component_type(type), position: { x, y },
          data: { type, label: kind.label, props, config, status: 'idle', laneId },
        };
        set({ nodes: [...nodes, node] });
        log('info', paired ? `Added ${kind.label} — linked to the only free bridge of the pool` : `Added ${kind.label}`, id, laneId);
      },

      deleteNode(id) {
        const node = get().nodes.find((n) => n.id === id);
        if (!node) return;
        if (node.data.type === 'error_handler') {
          log('warn', 'The Error Handler node cannot be deleted.', id, node.data.laneId);
          return;
        }
        const s = get();
        set({
          nodes: s.nodes.filter((n) => n.id !== id),
          edges: s.edges.filter((e) => e.source !== id && e.target !== id),
          selectedNodeId: s.selectedNodeId === id ? null : s.selectedNodeId,
          selectedNodeIds: s.selectedNodeIds.filter((x) => x !== id),
          editingNodeId: s.editingNodeId === id ? null : s.editingNodeId,
        });
      },

      deleteNodes(ids) {
        const s = get();
        const gone = new Set(ids.filter((id) => node_in(s.nodes, id) && node_in(s.nodes, id)!.data.type !== 'error_handler'));
        if (gone.size === 0) return;
        set({
          nodes: s.nodes.filter((n) => !gone.has(n.id)),
          edges: s.edges.filter((e) => !gone.has(e.source) && !gone.has(e.target)),
          selectedNodeId: s.selectedNodeId !== null && gone.has(s.selectedNodeId) ? null : s.selectedNodeId,
          selectedNodeIds: s.selectedNodeIds.filter((x) => !gone.has(x)),
          editingNodeId: s.editingNodeId !== null && gone.has(s.editingNodeId) ? null : s.editingNodeId,
        });
      },

      pasteNodes(plan, laneId, at) { return paste(plan, laneId, at, 'Pasted'); },

      duplicateNodes(ids) {
        const copy = copy_nodes(get(), ids);
        const read = copy && read_clipboard(copy.full);
        if (!copy || !read?.ok) return null;
        return paste(read.plan, copy.file.plan.nodes[0].data.laneId, null, 'Duplicated');
      },

      updateNodeProp(id, key, value) {
        const before = get().nodes.find((n) => n.id === id);
        if (!before) return;
        // Renaming a Bridge Out's channel renames it on its partner too; the code keeps them paired.
        const partner = before.data.type === 'bridge_out' && key === 'channelName' ? find_bridge_partner(before, get().nodes) : undefined;
        set({
          nodes: get().nodes.map((n) =>
            n.id === id || n.id === partner?.id ? { ...n, data: { ...n.data, props: { ...n.data.props, [key]: value } } } : n),
        });
        next_tick(() => {
          const node = api.getState().nodes.find((n) => n.id === id);
          if (!node) return;
          // What the node emits follows from its settings: the nodes after it get its ports' fields again.
          // (A propagation that changes what arrives goes on by itself.)
          if (!PROPAGATION_KEYS.has(key) && !key.startsWith('_propagatedIds')) forward_node_outputs(api, id);
          if (node.data.type === 'json_parser' || node.data.type === 'xml_parser') push_parser_flows(api, id, 'props');
        });
      },

      updateNodeConfig(id, partial) {
        const before = get().nodes.find((n) => n.id === id);
        if (!before) return;
        mapData(id, (d) => {
          const label = partial.shortLabel !== undefined ? partial.shortLabel
            : partial.displayName !== undefined ? partial.displayName : d.label;
          return { ...d, label, config: { ...d.config, ...partial } };
        });
        if (before.data.type === 'json_parser' && partial.jsonParser !== undefined) {
          const flows = ((partial.jsonParser as { flows?: { id: string }[] })?.flows ?? []).map((f) => f.id);
          const keep = new Set([...flows, 'reject', 'output']);
          set({ edges: get().edges.filter((e) => e.source !== id || keep.has(e.sourceHandle ?? 'output')) });
          next_tick(() => push_parser_flows(api, id, 'config'));
        }
        if (before.data.type === 'filter' && partial.filter !== undefined) {
          const ids = (f: unknown) => ((f as { conditions?: { id: string }[] } | undefined)?.conditions ?? []).map((c) => String(c.id));
          const edges = filter_edges_after(get().edges, id, ids(before.data.config.filter), ids(partial.filter));
          if (edges !== get().edges) set({ edges });
        }
        if (partial.displayName !== undefined || partial.shortLabel !== undefined) {
          const text = partial.shortLabel || partial.displayName || before.data.label || id;
          rename_tmap_input_labels(api, id, text);
        }
      },

      updateNodeAdvanced(id, key, value) {
        mapConfig(id, (c) => ({ ...c, advanced: { ...(c.advanced ?? ({} as never)), [key]: value } }));
      },
      addNodeMapping(id) {
        mapConfig(id, (c) => ({ ...c, mappings: [...(c.mappings ?? []), { id: new_mapping_id(), sourceField: '', targetField: '', transform: '' }] }));
      },
      updateNodeMapping(id, rowId, key, value) {
        mapConfig(id, (c) => ({ ...c, mappings: (c.mappings ?? []).map((m) => (m.id === rowId ? { ...m, [key]: value } : m)) }));
      },
      deleteNodeMapping(id, rowId) {
        mapConfig(id, (c) => ({ ...c, mappings: (c.mappings ?? []).filter((m) => m.id !== rowId) }));
      },
      setNodeStatus(id, status, message) {
        mapData(id, (d) => ({ ...d, status, statusMessage: message }));
      },
      selectNode(id) { set({ selectedNodeId: id, selectedNodeIds: id === null ? [] : [id] }); },
      selectNodes(ids, primary) {
        const chosen = primary !== undefined && primary !== null && ids.includes(primary) ? primary : ids.length === 1 ? ids[0] : null;
        set({ selectedNodeIds: ids, selectedNodeId: chosen });
      },
      focusNode(id) { set({ selectedNodeId: id, selectedNodeIds: [id], focusRequest: { nodeId: id, nonce: Date.now() } }); },
      openNodeEditor(id) { set({ editingNodeId: id }); },
      closeNodeEditor() { set({ editingNodeId: null }); },
      linkBridge(id, partnerId) {
        const next = link_bridge(get().nodes, id, partnerId);
        if (next !== get().nodes) set({ nodes: next });
      },
      setNodes(nodes) { set({ nodes }); },
      setEdges(edges) { set({ edges }); },

      updateTMapInput(nodeId, inputId, partial) {
        mapTMap(nodeId, (t) => ({ ...t, inputs: t.inputs.map((i) => (i.id === inputId ? { ...i, ...partial } : i)) }));
      },
      addTMapInput(nodeId, isMain = false) {
        const ms = Date.now();
        const input: TMapInput = {
          id: 'input_' + ms, label: isMain ? 'main' : 'lookup_' + String(ms).slice(-4), isMain,
          joinType: isMain ? 'none' : 'left', joinKey: '', sourceJoinKey: '', fields: [],
        };
        mapTMap(nodeId, (t) => ({ ...t, inputs: [...t.inputs, input] }));
      },
      deleteTMapInput(nodeId, inputId) {
        mapTMap(nodeId, (t) => prune_connections({
          ...t,
          inputs: t.inputs.filter((i) => i.id !== inputId).map((i) =>
            i.joinPairs ? { ...i, joinPairs: i.joinPairs.filter((p) => p.srcInputId !== inputId) } : i),
        }));
      },
      addTMapInputField(nodeId, inputId, field) {
        mapTMap(nodeId, (t) => ({ ...t, inputs: t.inputs.map((i) => (i.id === inputId ? { ...i, fields: [...i.fields, field] } : i)) }));
      },
      deleteTMapInputField(nodeId, inputId, fieldName) {
        mapTMap(nodeId, (t) => prune_connections({
          ...t, inputs: t.inputs.map((i) => (i.id === inputId ? { ...i, fields: i.fields.filter((f) => f.name !== fieldName) } : i)),
        }));
      },
      addTMapOutput(nodeId) {
        const ms = Date.now();
        const colors = ['#4a9eff', '#ffb347', '#a78bfa', '#22d3ee'];
        const output: TMapOutput = {
          id: 'output_' + ms, label: 'out_' + String(ms).slice(-4), color: colors[Math.floor(Math.random() * colors.length)], filter: '', fields: [],
        };
        mapTMap(nodeId, (t) => ({ ...t, outputs: [...t.outputs, output] }));
      },
      deleteTMapOutput(nodeId, outputId) {
        mapTMap(nodeId, (t) => prune_connections({ ...t, outputs: t.outputs.filter((o) => o.id !== outputId) }));
      },
      updateTMapOutput(nodeId, outputId, partial) {
        mapTMap(nodeId, (t) => ({ ...t, outputs: t.outputs.map((o) => (o.id === outputId ? { ...o, ...partial } : o)) }));
      },
      addTMapOutputField(nodeId, outputId) {
        const field: TMapField = { id: 'field_' + Date.now(), name: '', type: 'string', expression: '' };
        if (mapTMap(nodeId, (t) => ({ ...t, outputs: t.outputs.map((o) => (o.id === outputId ? { ...o, fields: [...o.fields, field] } : o)) }))) {
          forwardFromOutput(nodeId, outputId);
        }
      },
      updateTMapOutputField(nodeId, outputId, fieldId, partial) {
        if (mapTMap(nodeId, (t) => ({
          ...t,
          outputs: t.outputs.map((o) => (o.id === outputId ? { ...o, fields: o.fields.map((f) => (f.id === fieldId ? { ...f, ...partial } : f)) } : o)),
        }))) forwardFromOutput(nodeId, outputId);
      },
      deleteTMapOutputField(nodeId, outputId, fieldId) {
        mapTMap(nodeId, (t) => prune_connections({
          ...t, outputs: t.outputs.map((o) => (o.id === outputId ? { ...o, fields: o.fields.filter((f) => f.id !== fieldId) } : o)),
        }));
      },
      setTMapConnections(nodeId, list) { mapTMap(nodeId, (t) => ({ ...t, connections: list })); },
      addTMapTransform(nodeId, transform) {
        mapTMap(nodeId, (t) => ({ ...t, transforms: [...(t.transforms ?? []), { mode: 'inline', ...transform }] }));
      },
      updateTMapTransform(nodeId, id, partial) {
        mapTMap(nodeId, (t) => ({ ...t, transforms: (t.transforms ?? []).map((x) => (x.id === id ? { ...x, ...partial } : x)) }));
      },
      deleteTMapTransform(nodeId, id) {
        mapTMap(nodeId, (t) => ({ ...t, transforms: (t.transforms ?? []).filter((x) => x.id !== id) }));
      },
      removeFieldFromTransforms(nodeId, inputId, fieldName) {
        const t = get().nodes.find((n) => n.id === nodeId)?.data.config?.tmap;
        if (!t?.transforms) return;
        mapTMap(nodeId, (tm) => remove_field_from_transforms(tm, inputId, fieldName));
      },
      applyTMapRenames(nodeId, renames) {
        const t = get().nodes.find((n) => n.id === nodeId)?.data.config?.tmap;
        if (!t?.transforms || renames.length === 0) return;
        mapTMap(nodeId, (tm) => apply_tmap_renames(tm, renames));
      },

      addLane() {
        const lanes = get().pool.lanes;
        const lane = new_lane(`Lane ${lanes.length + 1}`, '#3B6D11', lanes.length);
        set({ pool: { ...get().pool, lanes: [...lanes, lane] } });
        next_tick(() => {
          api.getState()._addLaneErrorHandler(lane.id);
          api.getState().addLog('info', `Lane "${lane.label}" added.`);
        });
      },
      deleteLane(id) {
        const s = get();
        if (!s.pool.lanes.some((l) => l.id === id)) return;
        const gone = new Set(s.nodes.filter((n) => n.data.laneId === id).map((n) => n.id));
        set({
          pool: { ...s.pool, lanes: s.pool.lanes.filter((l) => l.id !== id).map((l, i) => ({ ...l, order: i })) },
          nodes: s.nodes.filter((n) => !gone.has(n.id)),
          edges: s.edges.filter((e) => !gone.has(e.source) && !gone.has(e.target)),
          selectedLaneId: s.selectedLaneId === id ? null : s.selectedLaneId,
          selectedResourceId: null,
        });
        log('warn', 'Lane deleted.');
      },
      updateLane(id, partial) { mapLane(id, (l) => ({ ...l, ...partial })); },
      selectLane(id) { set({ selectedLaneId: id, selectedResourceId: null }); },
      moveLane(id, direction) {
        const sorted = get().pool.lanes.slice().sort((a, b) => a.order - b.order);
        const i = sorted.findIndex((l) => l.id === id);
        const j = direction === 'up' ? i - 1 : i + 1;
        if (i < 0 || j < 0 || j >= sorted.length) return;
        [sorted[i], sorted[j]] = [sorted[j], sorted[i]];
        mapLanes(() => sorted.map((l, k) => ({ ...l, order: k })));
      },
      addResource(laneId, resource) {
        const r = { ...resource, id: new_resource_id(), status: 'untested' } as LaneResource;
        if (mapLane(laneId, (l) => ({ ...l, resources: [...l.resources, r] }))) log('info', `Resource "${r.label}" added.`, undefined, laneId);
      },
      deleteResource(laneId, id) {
        if (mapLane(laneId, (l) => ({ ...l, resources: l.resources.filter((r) => r.id !== id) })) && get().selectedResourceId === id) {
          set({ selectedResourceId: null });
        }
      },
      updateResource(laneId, id, partial) {
        mapLane(laneId, (l) => ({ ...l, resources: l.resources.map((r) => (r.id === id ? { ...r, ...partial } : r)) }));
      },
      updateResourceConfig(laneId, id, key, value) {
        mapLane(laneId, (l) => ({
          ...l, resources: l.resources.map((r) => (r.id === id ? { ...r, config: { ...r.config, [key]: value }, status: 'untested' } : r)),
        }));
      },
      setResourceStatus(laneId, id, status) {
        mapLane(laneId, (l) => ({ ...l, resources: l.resources.map((r) => (r.id === id ? { ...r, status } : r)) }));
      },
      selectResource(id) { set({ selectedResourceId: id }); },
      addTransaction(laneId, tx) {
        const id = new_tx_id();
        mapLane(laneId, (l) => ({ ...l, transactions: [...l.transactions, { ...tx, id }] }));
        return id;
      },
      deleteTransaction(laneId, id) { mapLane(laneId, (l) => ({ ...l, transactions: l.transactions.filter((t) => t.id !== id) })); },
      updateTransaction(laneId, id, partial) {
        mapLane(laneId, (l) => ({ ...l, transactions: l.transactions.map((t) => (t.id === id ? { ...t, ...partial } : t)) }));
      },
      _addLaneErrorHandler(laneId) {
        if (get().nodes.some((n) => n.id === error_handler_id(laneId))) return;
        set({ nodes: [...get().nodes, error_handler_node(laneId)] });
      },

      setUserFunctions(list) { set({ pool: { ...get().pool, userFunctions: list } }); },
      setDecodeTables(list) { set({ pool: { ...get().pool, decodeTables: list } }); },
      updatePool(partial) { set({ pool: { ...get().pool, ...partial } }); },
      addVariable(scope, laneId, variable) {
        const v = { ...variable, id: new_variable_id(), scope } as ProjectVariable;
        if (scope === 'pool') set({ pool: { ...get().pool, variables: [...get().pool.variables, v] } });
        else if (laneId) mapLane(laneId, (l) => ({ ...l, variables: [...l.variables, v] }));
      },
      updateVariable(scope, laneId, id, partial) {
        const upd = (vs: ProjectVariable[]) => vs.map((v) => (v.id === id ? { ...v, ...partial } : v));
        if (scope === 'pool') set({ pool: { ...get().pool, variables: upd(get().pool.variables) } });
        else if (laneId) mapLane(laneId, (l) => ({ ...l, variables: upd(l.variables) }));
      },
      deleteVariable(scope, laneId, id) {
        const del = (vs: ProjectVariable[]) => vs.filter((v) => v.id !== id);
        if (scope === 'pool') set({ pool: { ...get().pool, variables: del(get().pool.variables) } });
        else if (laneId) mapLane(laneId, (l) => ({ ...l, variables: del(l.variables) }));
      },
      promuoviVariabile(laneId, variableId) {
        const lane = get().pool.lanes.find((l) => l.id === laneId);
        const v = lane?.variables.find((x) => x.id === variableId);
        if (!lane || !v) return 'Variable not found.';
        if (v.type === 'materialize') return 'Materialize variables are tied to a node: they cannot be promoted.';
        if (get().pool.variables.some((x) => x.name === v.name)) return `A shared variable called "${v.name}" already exists.`;
        const shared: ProjectVariable = { id: new_variable_id(), name: v.name, type: v.type, value: v.value, scope: 'pool' };
        const pool = get().pool;
        set({
          pool: {
            ...pool,
            variables: [...pool.variables, shared],
            lanes: pool.lanes.map((l) => (l.id === laneId ? { ...l, variables: l.variables.filter((x) => x.id !== variableId) } : l)),
          },
        });
        return null;
      },
      setActiveProfile(name) { setEnv(env.set_active_profile(get().environments, name)); },
      addProfile(name) { setEnv(env.add_profile(get().environments, name)); },
      renameProfile(from, to) { setEnv(env.rename_profile(get().environments, from, to)); },
      deleteProfile(name) { setEnv(env.delete_profile(get().environments, name)); },
      setProfileValue(profile, variable, value) { setEnv(env.set_profile_value(get().environments, profile, variable, value)); },
      importProfile(name, values, path) {
        setEnv(env.import_profile(get().environments, name, values, path));
        const pool = get().pool;
        const missing = Object.keys(values).filter((k) => !pool.variables.some((v) => v.name === k));
        if (missing.length > 0) {
          set({
            pool: {
              ...pool,
              variables: [...pool.variables, ...missing.map((name) => ({ id: new_variable_id(), name, type: 'string', value: '', scope: 'pool' as const }))],
            },
          });
        }
      },

      addLog(level, message, nodeId, laneId) {
        set({ logs: [...get().logs.slice(-LOG_KEEP), log_entry({ level, message, nodeId, laneId })] });
      },
      clearLogs() { set({ logs: [] }); },
      setRunning(running) { set({ running }); },
      setNodeStats(nodeId, partial) {
        const prev = get().nodeStats[nodeId] ?? { status: 'idle', rowsIn: 0, rowsOut: 0 };
        set({ nodeStats: { ...get().nodeStats, [nodeId]: { ...prev, ...partial } } });
      },
      resetNodeStats() { set({ nodeStats: {} }); },
      applyRunChanges(c) {
        const s = get();
        const patch: Partial<ProjectState> = {};
        if (c.statuses && c.statuses.size > 0) {
          let changed = false;
          const nodes = s.nodes.map((n) => {
            const to = c.statuses!.get(n.id);
            if (!to || (n.data.status === to.status && n.data.statusMessage === to.message)) return n;
            changed = true;
            return { ...n, data: { ...n.data, status: to.status, statusMessage: to.message } };
          });
          if (changed) patch.nodes = nodes;
        }
        if (c.nodeStats && c.nodeStats !== s.nodeStats) patch.nodeStats = c.nodeStats;
        // As many single additions would leave it: the last rows up to the kept number plus one.
        if (c.logs && c.logs.length > 0) patch.logs = [...s.logs, ...c.logs.map(log_entry)].slice(-(LOG_KEEP + 1));
        if (c.running !== undefined && c.running !== s.running) patch.running = c.running;
        if (c.lastRun !== undefined) patch.lastRun = c.lastRun;
        if (Object.keys(patch).length > 0) set(patch);
      },
      clearCanvas() {
        const keep = new Set(['error_handler', 'lane_start', 'lane_end']);
        set({
          nodes: get().nodes.filter((n) => keep.has(n.data.type)), edges: [],
          selectedNodeId: null, selectedNodeIds: [], editingNodeId: null, selectedResourceId: null, nodeStats: {},
        });
        log('info', 'Canvas cleared.');
      },
      newProject() {
        const { pool, nodes } = new_project();
        set({
          pool, nodes, edges: [], environments: empty_environments(), currentPath: null, newerProject: null,
          selectedNodeId: null, selectedNodeIds: [], selectedLaneId: null, selectedResourceId: null, focusRequest: null, editingNodeId: null, nodeStats: {},
        });
        log('info', 'New project.');
      },
    };
  });
}

/** The designer's one project store. */
export const project_store = create_project_store();
