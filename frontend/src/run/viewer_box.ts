// Geometry of the floating Log Viewer: moving by the header inside the window and resizing from
// any of the four edges and four corners, never below 320 × 200.
export interface Box { left: number; top: number; width: number; height: number }
export type Edge = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';

export const MIN_WIDTH = 320;
export const MIN_HEIGHT = 200;
export const EDGES: Edge[] = ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw'];

/** The box moved to (left, top), kept inside a window of the given inner size. */
export function move_box(b: Box, left: number, top: number, innerW: number, innerH: number): Box {
  return {
    ...b,
    left: Math.max(0, Math.min(left, innerW - b.width)),
    top: Math.max(0, Math.min(top, innerH - b.height)),
  };
}

/**
 * The box b0 resized from `edge` by a pointer move of (dx, dy): east and south grow with the pointer;
 * west and north shrink as it moves right or down and carry their edge with it.
 */
export function resize_box(b0: Box, edge: Edge, dx: number, dy: number): Box {
  const b = { ...b0 };
  if (edge.includes('e')) b.width = Math.max(MIN_WIDTH, b0.width + dx);
  if (edge.includes('s')) b.height = Math.max(MIN_HEIGHT, b0.height + dy);
  if (edge.includes('w')) {
    b.width = Math.max(MIN_WIDTH, b0.width - dx);
    b.left = b0.left + (b0.width - b.width);
  }
  if (edge.includes('n')) {
    b.height = Math.max(MIN_HEIGHT, b0.height - dy);
    b.top = b0.top + (b0.height - b.height);
  }
  return b;
}
