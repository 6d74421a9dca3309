// The point of a lane's canvas under the pointer, in that canvas's coordinates, while the pointer
// is over it: a paste by the keyboard lands there.
import type { PastePlace } from './clipboard_actions';

let over: PastePlace | null = null;

export function pointer_over(laneId: string, at: { x: number; y: number }): void {
  over = { laneId, at };
}

export function pointer_left(laneId: string): void {
  if (over?.laneId === laneId) over = null;
}

/** The lane and point under the pointer; null when it is over no canvas. */
export function pointer_place(): PastePlace | null {
  return over;
}
