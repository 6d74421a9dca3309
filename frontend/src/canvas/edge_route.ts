// The path of a data edge between cards, from the source's right-hand handle to the target's
// left-hand handle. Forward (target to the right) it is the usual curve. Backward (target to the
// left) a curve would sweep back behind the source card and seem to leave from the card's
// corner; the edge is routed instead: out to the right of the handle, along a free lane between
// or around the two cards, and in from the left of the target.
import { getBezierPath, getSmoothStepPath, Position } from '@xyflow/react';

export interface Box { x: number; y: number; width: number; height: number }
export interface Point { x: number; y: number }

/** Gap kept between an edge's passage and a card. */
const CLEARANCE = 18;

/** Narrowest gap between two cards that a passage goes through. */
const MIN_GAP = 16;

/** The y of the horizontal passage of a backward edge: between the cards, else below both. */
export function backward_passage_y(source: Box, target: Box): number {
  const sBottom = source.y + source.height;
  const tBottom = target.y + target.height;
  if (target.y - sBottom >= MIN_GAP) return (sBottom + target.y) / 2;
  if (source.y - tBottom >= MIN_GAP) return (tBottom + source.y) / 2;
  return Math.max(sBottom, tBottom) + CLEARANCE;
}

/** [path, label x, label y] of an edge from `s` (a right handle) to `t` (a left handle). */
export function flow_edge_path(s: Point, t: Point, sourceBox?: Box, targetBox?: Box): [string, number, number] {
  if (t.x >= s.x || !sourceBox || !targetBox) {
    const [path, lx, ly] = getBezierPath({ sourceX: s.x, sourceY: s.y, sourcePosition: Position.Right, targetX: t.x, targetY: t.y, targetPosition: Position.Left });
    return [path, lx, ly];
  }
  const [path, lx, ly] = getSmoothStepPath({
    sourceX: s.x, sourceY: s.y, sourcePosition: Position.Right, targetX: t.x, targetY: t.y, targetPosition: Position.Left,
    centerY: backward_passage_y(sourceBox, targetBox), borderRadius: 8, offset: CLEARANCE,
  });
  return [path, lx, ly];
}
