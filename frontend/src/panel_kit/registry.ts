// Registry of the node window's panels: one component per node kind and tab. Each file under
// panels/kinds calls `register_panel` when loaded; panels/all_panels.ts loads them all.
import type { ComponentType } from 'react';

export type TabId = 'connection' | 'mapping' | 'general' | 'query' | 'advanced' | 'preview';

export const TAB_ORDER: TabId[] = ['connection', 'mapping', 'general', 'query', 'advanced', 'preview'];

export interface PanelProps {
  nodeId: string;
}

export type Panel = ComponentType<PanelProps>;

const panels = new Map<string, Panel>();

const key = (kind: string, tab: TabId) => `${kind}::${tab}`;

/** Registers a panel for one or more node kinds on one tab; a later registration replaces an earlier one. */
export function register_panel(kinds: string | string[], tab: TabId, panel: Panel): void {
  for (const kind of Array.isArray(kinds) ? kinds : [kinds]) panels.set(key(kind, tab), panel);
}

/** The panel a node kind registers for a tab, or undefined for the generic one. */
export function panel_for(kind: string, tab: TabId): Panel | undefined {
  return panels.get(key(kind, tab));
}
