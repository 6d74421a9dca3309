// The node property window: a floating window for the node the store holds as `editingNodeId`,
// with six tabs each showing the panel the node kind registers for it, or a generic one (on
// Preview, the node's rows as its lane's run gives them).
// Panels edit the store field by field; there is no Apply.
import { useEffect, useRef, useState } from 'react';
import { node_kind } from '../catalogue/palette';
import { AdvancedTab, GeneralTab, GenericConfiguration, GenericMapping, GenericQuery } from '../panel_kit/common_tabs';
import { panel_for, TAB_ORDER, type Panel, type TabId } from '../panel_kit/registry';
import { useNode, usePanelStore, useProject } from '../panel_kit/store_context';
import { BridgeInSchema } from './kinds/bridge';
import { LanePreview } from './LanePreview';
import { channel_display_name } from '../catalogue/bridges';
import { read_schema } from '../model/fields';
import { useEscapeLayer } from '../ui/escape_layers';
import './all_panels';
import './panels.css';

const GENERIC: Record<TabId, Panel> = {
  connection: GenericConfiguration,
  mapping: GenericMapping,
  general: GeneralTab,
  query: GenericQuery,
  advanced: AdvancedTab,
  preview: LanePreview,
};

export function tab_label(tab: TabId, kind: string): string {
  switch (tab) {
    case 'connection': return 'Configuration';
    case 'mapping': return kind === 'error_handler' ? 'Nodes' : 'Mapping';
    case 'general': return 'General';
    case 'query': return 'Query';
    case 'advanced': return 'Advanced';
    case 'preview': return 'Preview';
  }
}

/** The panel shown for a node kind on a tab. */
export function tab_panel(kind: string, tab: TabId): Panel {
  if (tab === 'general' || tab === 'advanced') return GENERIC[tab];
  return panel_for(kind, tab) ?? GENERIC[tab];
}

const MIN_WIDTH = 480;

// A stored Bridge In card opens a window of its own: its schema is declared by hand there.
type WindowTab = TabId | 'schema';
const BRIDGE_IN_TABS: WindowTab[] = ['connection', 'schema', 'general', 'advanced'];

export function NodeWindow({ nodeId }: { nodeId: string }) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  const [tab, setTab] = useState<WindowTab>('connection');
  const nodes = useProject((s) => s.nodes);
  const [maximised, setMaximised] = useState(false);
  const [width, setWidth] = useState(760);
  const drag = useRef<{ x: number; w: number } | null>(null);
  useEffect(() => setTab('connection'), [nodeId]);
  useEscapeLayer(() => api.getState().closeNodeEditor());
  if (!node) return null;
  const kind = node.data.type;
  const entry = node_kind(kind);
  const bridgeIn = (node as { type?: string }).type === 'bridgeInNode';
  const title = node.data.config.displayName || (bridgeIn ? 'Bridge In' : entry?.label || node.data.label);
  const subtitle = bridgeIn ? `${node.id} · channel: ${channel_display_name(node, nodes)}` : `${node.id} · ${node.data.laneId}`;
  const tabs = bridgeIn ? BRIDGE_IN_TABS : TAB_ORDER;
  const schemaCount = bridgeIn ? read_schema(node.data.props.outputSchema).length : 0;
  const Body = tab === 'schema' ? BridgeInSchema : tab_panel(kind, tab);
  const startDrag = (e: React.MouseEvent) => {
    drag.current = { x: e.clientX, w: width };
    const move = (m: MouseEvent) => {
      if (!drag.current) return;
      const next = drag.current.w + (m.clientX - drag.current.x);
      setWidth(Math.max(MIN_WIDTH, Math.min(window.innerWidth - 48, next)));
    };
    const up = () => {
      drag.current = null;
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  return (
    <div
      className={`kp-window${maximised ? ' is-maximised' : ''}`}
      role="dialog"
      aria-label={title}
      data-testid="node-window"
      style={maximised ? undefined : { width }}
    >
      <header className="kp-window__header">
        <span className="kp-window__icon" style={{ color: entry?.color }}>{entry?.icon ?? '◆'}</span>
        <div className="kp-window__title">
          <strong data-testid="node-window-title">{title}</strong>
          <small>{subtitle}</small>
        </div>
        <button type="button" className="kp-btn" title={maximised ? 'Restore' : 'Maximise'} onClick={() => setMaximised(!maximised)}>
          {maximised ? '❐' : '□'}
        </button>
        <button type="button" className="kp-btn" title="Close" onClick={() => api.getState().closeNodeEditor()}>✕</button>
      </header>
      <nav className="kp-tabs" role="tablist">
        {tabs.map((t) => (
          <button key={t} type="button" role="tab" aria-selected={t === tab} className={`kp-tab${t === tab ? ' is-current' : ''}`} onClick={() => setTab(t)}>
            {t === 'schema' ? <>Schema output{schemaCount > 0 && <span className="kp-tab__badge">{schemaCount}</span>}</> : tab_label(t, kind)}
          </button>
        ))}
      </nav>
      <div className="kp-window__body" data-testid={`tab-${tab}`}>
        <Body key={`${nodeId}:${tab}`} nodeId={nodeId} />
      </div>
      <footer className="kp-window__footer">
        <span>Changes are saved automatically</span>
        <button type="button" className="kp-btn kp-btn--primary" onClick={() => api.getState().closeNodeEditor()}>Done</button>
      </footer>
      {maximised ? null : <div className="kp-window__grip" title="Drag to widen" onMouseDown={startDrag} />}
    </div>
  );
}
