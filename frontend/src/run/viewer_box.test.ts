import { describe, expect, it } from 'vitest';
import { move_box, resize_box, type Box, type Edge } from './viewer_box';

const b0: Box = { left: 100, top: 60, width: 520, height: 400 };

describe('Log Viewer box', () => {
  it('resizes from every edge and corner, never below 320 × 200', () => {
    const cases: [Edge, number, number, Box][] = [
      ['e', 30, 99, { left: 100, top: 60, width: 550, height: 400 }],
      ['s', 99, -50, { left: 100, top: 60, width: 520, height: 350 }],
      ['w', 40, 0, { left: 140, top: 60, width: 480, height: 400 }],
      ['w', -40, 0, { left: 60, top: 60, width: 560, height: 400 }],
      ['n', 0, 30, { left: 100, top: 90, width: 520, height: 370 }],
      ['nw', 500, 500, { left: 300, top: 260, width: 320, height: 200 }],
      ['se', -500, -500, { left: 100, top: 60, width: 320, height: 200 }],
      ['ne', 10, -10, { left: 100, top: 50, width: 530, height: 410 }],
      ['sw', -10, 10, { left: 90, top: 60, width: 530, height: 410 }],
    ];
    for (const [edge, dx, dy, want] of cases) expect([edge, dx, dy, resize_box(b0, edge, dx, dy)]).toEqual([edge, dx, dy, want]);
  });

  it('cannot be dragged above the top, beyond the left edge or out of the window', () => {
    expect(move_box(b0, -50, -20, 1600, 1000)).toMatchObject({ left: 0, top: 0 });
    expect(move_box(b0, 1500, 900, 1600, 1000)).toMatchObject({ left: 1080, top: 600 });
  });
});
