// The shape of a laid-out card (handles, body lines, minimum height) and the small placement
// helpers every card layout uses.
import type { NodePorts } from '../catalogue/node_ports';

export interface CardHandle { id: string; top: number; color?: string; title?: string; badge?: string }
export interface CardLine { text: string; color?: string; dot?: string; title?: string; faint?: boolean }
export interface CardLayout {
  icon: string;
  defaultName: string;
  tag?: string;
  mark?: { text: string; title: string };
  editTitle?: string;
  ins: CardHandle[];
  outs: CardHandle[];
  newInput?: string;
  lines: CardLine[];
  minHeight: number;
}

/** n positions spread over [from, from + span]; `alone` when n is 1. */
export function spread(n: number, from: number, span: number, alone = 50): number[] {
  if (n === 1) return [alone];
  return Array.from({ length: n }, (_, i) => from + (i / (n - 1)) * span);
}

/** Ports the layout did not place (the catch port) go to the bottom. */
export function extra_outs(ports: NodePorts, placed: CardHandle[]): CardHandle[] {
  const ids = new Set(placed.map((h) => h.id));
  return ports.outputs.filter((p) => p.role === 'catch' && !ids.has(p.id)).map((p) => ({ id: p.id, top: 96, color: '#f97316', title: '⚡ catch' }));
}
