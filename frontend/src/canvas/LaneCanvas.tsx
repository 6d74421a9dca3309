// One lane's node-graph canvas: a working copy of the lane's nodes and edges for the graph view,
// palette drops, moves, deletions, and connections under the connection rules. A lane that holds
// only its Error Handler shows it in its top-right corner, leaving the rest free for drops; any
// other lane is fitted to its nodes at first, and keeps the user's zoom afterwards.
import {
  Background, BackgroundVariant, ReactFlow, ReactFlowProvider, useNodesInitialized, useReactFlow,
  type Connection as FlowConnection, type Edge, type EdgeChangeset, type Node, type NodeChangeset,
} from '@xyflow/react';
import { useCallback, useContext, useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent as ReactMouseEvent } from 'react';
import { useStore } from 'zustand';
import type { CanvasEdge, CanvasNode, Lane } from '../model/model';
import { edges_of_lane, node_in, nodes_of_lane } from '../project/node_index';
import { node_selection, project_store } from '../project/store';
import { copy_selection, cut_selection, delete_selection, duplicate_selection, paste_clipboard } from './clipboard_actions';
import { dragged_kind, PALETTE_MIME } from '../catalogue/Palette';
import { NODE_TYPES } from './cards';
import { FlowEdge } from './FlowEdge';
import { connect, disconnect } from './connect';
import { can_connect } from './connection_rules';
import { flow_edges, flow_nodes, take_sizes, type FlowCache } from './flow_items';
import { shift_into_view } from './reveal';
import { CanvasMenu, type MenuEntry } from './CanvasMenu';
import { ClipboardCommands, chord } from './clipboard_commands';
import { dialog_open } from './clipboard_keys';
import { pointer_left, pointer_over } from './pointer';

const EDGE_TYPES = { default: FlowEdge };

// A margin of 0.3 of the view: 15% on each side (a bare number would be read as pixels).
const FIT = { padding: '15%', maxZoom: 0.8 } as const;

/** Space kept between the Error Handler of an empty lane and the canvas's corner. */
const CORNER_MARGIN = 16;

/** Keys held while clicking to add a card to the selection, or take it out. */
const MULTI_SELECT_KEYS = ['Control', 'Meta', 'Shift'];
const adds_to_selection = (e: ReactMouseEvent) => e.ctrlKey || e.metaKey || e.shiftKey;

/** A context menu open at a point of the window, for a node or for the pane at `at` (canvas coordinates). */
interface OpenMenu { x: number; y: number; at: { x: number; y: number }; node: boolean }

/** The lane's Error Handler when it is the lane's only node. */
function lone_handler(flow: ReturnType<typeof useReactFlow>): Node | undefined {
  const all = flow.getNodes();
  return all.length === 1 && (all[0].data as CanvasNode['data']).type === 'error_handler' ? all[0] : undefined;
}

/** Puts a lone Error Handler in the top-right corner of a canvas `width` wide, at `zoom`. */
function corner_view(flow: ReturnType<typeof useReactFlow>, handler: Node, width: number, zoom: number, duration = 0): void {
  const w = flow.getInternalNode(handler.id)?.measured.width ?? 180;
  void flow.setViewport({ x: width - CORNER_MARGIN - (handler.position.x + w) * zoom, y: CORNER_MARGIN - handler.position.y * zoom, zoom }, { duration });
}

/** Fits the view to the nodes, or puts a lone Error Handler in the top-right corner of the canvas. */
function place_view(flow: ReturnType<typeof useReactFlow>, width: number, duration = 0): void {
  if (flow.getNodes().length === 0) return;
  const handler = lone_handler(flow);
  if (handler) corner_view(flow, handler, width, FIT.maxZoom, duration);
  else void flow.fitView({ ...FIT, duration });
}

function LaneFlow({ lane }: { lane: Lane }) {
  const api = project_store;
  // Each lane follows only its own nodes and edges: a change in another lane renders nothing here.
  const laneNodes = useStore(api, (s) => nodes_of_lane(s.nodes, lane.id));
  const ids = useMemo(() => new Set(laneNodes.map((n) => n.id)), [laneNodes]);
  const laneEdges = useStore(api, (s) => edges_of_lane(s.nodes, s.edges, lane.id));
  // The lane's part of the selection, as a text so that a selection elsewhere renders nothing here.
  const selectedKey = useStore(api, (s) => node_selection(s).filter((id) => ids.has(id)).join('\n'));
  const selected = useMemo(() => new Set(selectedKey === '' ? [] : selectedKey.split('\n')), [selectedKey]);
  const clipboard = useContext(ClipboardCommands);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const nodeStats = useStore(api, (s) => s.nodeStats);
  const focus = useStore(api, (s) => s.focusRequest);
  const flow = useReactFlow();
  const [over, setOver] = useState(false);
  const [nodes, setNodes] = useState<Node[]>([]);
  const measured = useRef(new Map<string, unknown>());
  const nodeCache = useRef<FlowCache<CanvasNode, Node>>(new Map());
  const edgeCache = useRef<FlowCache<CanvasEdge, Edge>>(new Map());
  const lastEdges = useRef<Edge[]>([]);
  const box = useRef<HTMLDivElement>(null);

  // When the canvas's width changes (the side panel opens or closes), the zoom stays and the view
  // pans sideways only as far as the selected card needs to be seen whole; a lone Error Handler
  // keeps its corner. Not while a node editor is open: its card is brought into view when the
  // editor closes.
  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const reveal = (nodeId: string | null) => {
      const n = nodeId ? flow.getInternalNode(nodeId) : undefined;
      if (!n) return;
      const v = flow.getViewport();
      const dx = shift_into_view(n.position.x * v.zoom + v.x, (n.measured.width ?? 160) * v.zoom, el.clientWidth);
      if (dx !== 0) void flow.setViewport({ ...v, x: v.x + dx }, { duration: 200 });
    };
    let width = el.clientWidth;
    const ro = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      const handler = lone_handler(flow);
      if (handler) { corner_view(flow, handler, width, flow.getViewport().zoom, 200); return; }
      const s = project_store.getState();
      if (!s.editingNodeId) reveal(s.selectedNodeId);
    });
    ro.observe(el);
    const unsubscribe = project_store.subscribe((s, prev) => {
      if (prev.editingNodeId && !s.editingNodeId) reveal(s.selectedNodeId ?? prev.editingNodeId);
    });
    return () => { ro.disconnect(); unsubscribe(); };
  }, [flow]);

  // The first view, once the cards have their sizes.
  const initialized = useNodesInitialized();
  const placed = useRef(false);
  useEffect(() => {
    if (!initialized || placed.current || !box.current) return;
    placed.current = true;
    place_view(flow, box.current.clientWidth);
  }, [initialized, flow]);

  // Bumped when cards were measured for the first time: the lane's copies then take their sizes.
  const [sized, setSized] = useState(0);
  useEffect(() => {
    setNodes((prev) => flow_nodes(prev, laneNodes, selected, measured.current, nodeCache.current));
  }, [laneNodes, selected, sized]);

  // Edge selection lives here: the store keeps no selection of edges, and Delete removes the selected ones.
  const [selectedEdges, setSelectedEdges] = useState<ReadonlySet<string>>(new Set());
  const edges = useMemo(() => (lastEdges.current = flow_edges(lastEdges.current, laneEdges,
    (id) => nodeStats[id]?.status === 'running', selectedEdges, edgeCache.current)), [laneEdges, nodeStats, selectedEdges]);
  const onEdgesChange = useCallback((changeset: EdgeChangeset<Edge>) => {
    const picks = changeset.toArray().filter((c) => c.type === 'select' || c.type === 'remove');
    if (picks.length === 0) return;
    setSelectedEdges((prev) => {
      const next = new Set(prev);
      for (const c of picks) if (c.type === 'select' && c.selected) next.add(c.id); else next.delete(c.id);
      return next;
    });
  }, []);

  useEffect(() => {
    if (!focus || !ids.has(focus.nodeId)) return;
    const t = setTimeout(() => {
      const n = flow.getNode(focus.nodeId);
      if (!n) return;
      const size = flow.getInternalNode(focus.nodeId)?.measured;
      const w = size?.width ?? 160;
      const h = size?.height ?? 60;
      void flow.setCenter(n.position.x + w / 2, n.position.y + h / 2, { zoom: 1, duration: 400 });
    }, 60);
    return () => clearTimeout(t);
  }, [focus, ids, flow]);

  const onNodesChange = useCallback((changeset: NodeChangeset<Node>) => {
    const sizes = take_sizes(changeset, measured.current);
    // A moment later, outside the graph's measuring: lanes that measure their cards in the same
    // frame must not each leave an update of their list waiting (React's nested update limit).
    if (sizes.first) setTimeout(() => setSized((x) => x + 1), 0);
    if (!sizes.others) return;
    const changes = changeset.toArray();
    // The graph's selection becomes the store's: a selection on this lane ends any on another.
    const picks = changes.filter((c) => c.type === 'select');
    if (picks.length > 0) {
      const s = api.getState();
      const here = new Set(node_selection(s).filter((id) => node_in(s.nodes, id)?.data.laneId === lane.id));
      for (const c of picks) if (c.selected) here.add(c.id); else here.delete(c.id);
      s.selectNodes([...here], s.selectedNodeId);
    }
    setNodes((prev) => {
      const next = changeset.applyTo(prev);
      for (const n of next) if (n.measured) measured.current.set(n.id, n.measured);
      return next;
    });
    const moved = changes.filter((c) => c.type === 'position' && c.position);
    if (moved.length > 0) {
      const pos = new Map(moved.map((c) => [(c as { id: string }).id, (c as { position: { x: number; y: number } }).position]));
      api.getState().setNodes(api.getState().nodes.map((n) => (pos.has(n.id) ? { ...n, position: pos.get(n.id)! } : n)));
    }
  }, [api, lane.id]);

  const onNodesDelete = useCallback((removed: Node[]) => {
    api.getState().deleteNodes(removed.map((n) => n.id));
  }, [api]);

  const onDrop = useCallback((e: DragEvent) => {
    e.preventDefault();
    setOver(false);
    const type = e.dataTransfer.getData(PALETTE_MIME) || dragged_kind();
    if (!type) return;
    // The card's corner lands up-left of the drop point, but not beyond the canvas's visible top-left.
    const p = flow.screenToFlowPosition({ x: e.clientX, y: e.clientY });
    const rect = box.current?.getBoundingClientRect();
    const corner = rect ? flow.screenToFlowPosition({ x: rect.left, y: rect.top }) : { x: 0, y: 0 };
    api.getState().addNode(type, lane.id, Math.max(corner.x, p.x - 65), Math.max(corner.y, p.y - 30));
  }, [api, flow, lane.id]);

  const onNodeClick = useCallback((e: ReactMouseEvent, n: Node) => {
    const s = api.getState();
    s.selectLane(lane.id);
    if (!adds_to_selection(e)) s.selectNode(n.id);
    else if (node_selection(s).includes(n.id)) s.selectNodes(node_selection(s), n.id);
  }, [api, lane.id]);

  const openMenu = (e: ReactMouseEvent | MouseEvent, node: boolean) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, at: flow.screenToFlowPosition({ x: e.clientX, y: e.clientY }), node });
  };
  const onNodeContextMenu = (e: ReactMouseEvent, n: Node) => {
    const s = api.getState();
    if (!node_selection(s).includes(n.id)) { s.selectLane(lane.id); s.selectNode(n.id); }
    openMenu(e, true);
  };
  const menuEntries = (m: OpenMenu): MenuEntry[] => {
    if (!clipboard) return [];
    const paste: MenuEntry = { label: 'Paste here', keys: chord('V'), run: () => void paste_clipboard(clipboard, { laneId: lane.id, at: m.at }) };
    if (!m.node) return [paste];
    return [
      { label: 'Copy', keys: chord('C'), run: () => copy_selection(clipboard) },
      { label: 'Cut', keys: chord('X'), run: () => cut_selection(clipboard) },
      { label: 'Duplicate', keys: chord('D'), run: () => void duplicate_selection(clipboard) },
      paste,
      { label: 'Delete', keys: 'Del', run: () => delete_selection(clipboard) },
    ];
  };

  return (
    <div ref={box} className={`lane-canvas${over ? ' is-drop-target' : ''}`} style={{ height: lane.height, outlineColor: lane.color }}
      data-testid={`canvas-${lane.id}`}
      onMouseMove={(e) => pointer_over(lane.id, flow.screenToFlowPosition({ x: e.clientX, y: e.clientY }))}
      onMouseLeave={() => pointer_left(lane.id)}
      onDragOver={(e) => { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; setOver(true); }}
      onDragLeave={() => setOver(false)}
      onDrop={onDrop}>
      <ReactFlow
        nodes={nodes}
        edges={edges}
        nodeTypes={NODE_TYPES}
        edgeTypes={EDGE_TYPES}
        onNodesChange={onNodesChange}
        onNodesDelete={onNodesDelete}
        onEdgesChange={onEdgesChange}
        onEdgesDelete={(removed) => disconnect(api, removed.map((x) => x.id))}
        onEdgeClick={() => api.getState().selectNode(null)}
        isValidConnection={(c) => can_connect(c as FlowConnection, api.getState().nodes, api.getState().edges)}
        onConnect={(c) => connect(api, c)}
        onNodeClick={onNodeClick}
        onPaneClick={() => { api.getState().selectNode(null); api.getState().selectLane(lane.id); }}
        onNodeContextMenu={onNodeContextMenu}
        onSelectionContextMenu={(e) => openMenu(e, true)}
        onPaneContextMenu={(e) => { api.getState().selectLane(lane.id); openMenu(e, false); }}
        multiSelectionKeyCode={MULTI_SELECT_KEYS}
        minZoom={0.2}
        deleteKeyCode="Delete"
        onBeforeDelete={async () => !dialog_open()}
        proOptions={{ hideAttribution: true }}
      >
        <Background variant={BackgroundVariant.Dots} gap={20} />
      </ReactFlow>
      {menu && <CanvasMenu x={menu.x} y={menu.y} entries={menuEntries(menu)} onClose={() => setMenu(null)} />}
    </div>
  );
}

export function LaneCanvas({ lane }: { lane: Lane }) {
  return (
    <ReactFlowProvider>
      <LaneFlow lane={lane} />
    </ReactFlowProvider>
  );
}
