// Layout of the TMap canvas card: one handle per connectable input (main blue, lookups orange) and
// one per output in its colour, the input list with the lookups' join types and the output list
// with field counts. A node without a TMap shows the default main input and two outputs.
import type { NodePorts } from '../catalogue/node_ports';
import type { CanvasNode, TMapConfig } from '../model/model';
import { default_tmap } from '../project/new_project';
import { output_color } from '../tmap/mapper_ops';
import { extra_outs, spread, type CardHandle, type CardLayout, type CardLine } from './card_shape';

export function tmap_layout(node: CanvasNode, ports: NodePorts): CardLayout {
  const tm = (node.data.config.tmap as TMapConfig | undefined) ?? default_tmap();
  const ids = new Set(ports.inputs.filter((p) => p.connectable !== false).map((p) => p.id));
  const inputs = tm.inputs.filter((i) => ids.size === 0 || ids.has(i.id));
  const inPos = spread(inputs.length, 10, 80);
  const outPos = spread(tm.outputs.length, 10, 80);
  const ins: CardHandle[] = inputs.map((i, k) => ({ id: i.id, top: inPos[k], color: i.isMain ? '#4a9eff' : '#ffb347', title: i.label }));
  const outs: CardHandle[] = tm.outputs.map((o, k) => ({ id: o.id, top: outPos[k], color: output_color(tm, k), title: o.label }));
  const lines: CardLine[] = [
    { text: String(node.data.config.shortLabel || '') || `${tm.inputs.length} in · ${tm.outputs.length} out`, faint: true },
    ...tm.inputs.map((i) => ({ text: i.isMain ? `▶ ${i.label}` : `◆ ${i.label} · ${i.joinType || 'left'}`, dot: i.isMain ? '#4a9eff' : '#ffb347' })),
    ...tm.outputs.map((o, k) => ({ text: `${o.label} · ${o.fields.length} ${o.fields.length === 1 ? 'field' : 'fields'}`, dot: output_color(tm, k) })),
  ];
  return {
    icon: '⇌', defaultName: 'TMap', editTitle: 'Open the TMap editor', ins, outs: [...outs, ...extra_outs(ports, outs)],
    newInput: 'Drop here to add a new input', lines, minHeight: Math.max(100, 28 * Math.max(inputs.length, tm.outputs.length) + 60),
  };
}
