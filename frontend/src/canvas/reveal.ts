// How far the view pans sideways to show a card whole inside a canvas, the zoom left alone.

/** Space kept between a revealed card and the canvas's edge. */
export const REVEAL_MARGIN = 24;

/** The shift of the view that brings [left, left + size] inside [margin, span - margin]: none when
 *  it already lies there, else the least one; a card wider than the room gets its left edge shown. */
export function shift_into_view(left: number, size: number, span: number, margin = REVEAL_MARGIN): number {
  const room = span - 2 * margin;
  if (size > room) return margin - left;
  if (left < margin) return margin - left;
  if (left + size > span - margin) return span - margin - (left + size);
  return 0;
}
