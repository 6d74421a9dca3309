import { describe, expect, it } from 'vitest';
import { shift_into_view } from './reveal';

describe('shift_into_view', () => {
  it.each([
    // left, size, span, margin, shift
    ['inside', 100, 200, 1000, 24, 0],
    ['touching both margins', 24, 952, 1000, 24, 0],
    ['past the right edge', 900, 200, 1000, 24, -124],
    ['partly behind the right edge', 700, 200, 800, 24, -124],
    ['past the left edge', -50, 200, 1000, 24, 74],
    ['wider than the room, from the left', 300, 1200, 1000, 24, -276],
    ['wider than the room, already at the margin', 24, 1200, 1000, 24, 0],
  ])('a card %s', (_what, left, size, span, margin, shift) => {
    expect(shift_into_view(left, size, span, margin)).toBe(shift);
  });
});
