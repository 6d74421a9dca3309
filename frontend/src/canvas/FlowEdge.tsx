// The canvas's data edge: drawn from its source handle to its target handle whatever the cards'
// positions (edge_route), with the edge's own marker, style and label.
import { BaseEdge, getBezierPath, Position, useInternalNode, type EdgeProps, type InternalNode } from '@xyflow/react';
import { flow_edge_path, type Box } from './edge_route';

function box(n: InternalNode | undefined): Box | undefined {
  if (!n?.measured?.width || !n.measured.height) return undefined;
  const p = n.internals.positionAbsolute;
  return { x: p.x, y: p.y, width: n.measured.width, height: n.measured.height };
}

export function FlowEdge(p: EdgeProps) {
  const source = useInternalNode(p.source);
  const target = useInternalNode(p.target);
  const sideways = p.sourcePosition === Position.Right && p.targetPosition === Position.Left;
  const [path, labelX, labelY] = sideways
    ? flow_edge_path({ x: p.sourceX, y: p.sourceY }, { x: p.targetX, y: p.targetY }, box(source), box(target))
    : getBezierPath(p);
  return (
    <BaseEdge id={p.id} path={path} labelX={labelX} labelY={labelY} label={p.label} labelStyle={p.labelStyle}
      labelShowBg={p.labelShowBg} labelBgStyle={p.labelBgStyle} labelBgPadding={p.labelBgPadding} labelBgBorderRadius={p.labelBgBorderRadius}
      style={p.style} markerStart={p.markerStart} markerEnd={p.markerEnd} interactionWidth={p.interactionWidth} />
  );
}
