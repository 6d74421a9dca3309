// Edges start at their handle: a backward edge leaves to the right of the source handle and passes
// outside both cards instead of sweeping back behind the source card.
import { describe, expect, it } from 'vitest';
import { backward_passage_y, flow_edge_path, type Box } from './edge_route';

const FILTER: Box = { x: 300, y: 40, width: 150, height: 90 };

describe('edge routes', () => {
  it.each([
    ['target well below: between the cards', { x: 120, y: 200, width: 150, height: 50 }, 165],
    ['target well above: between the cards', { x: 120, y: -100, width: 150, height: 50 }, -5],
    ['target just below: through the narrow gap', { x: 120, y: 150, width: 150, height: 50 }, 140],
    ['target beside, overlapping rows: below both', { x: 100, y: 100, width: 150, height: 50 }, 168],
  ])('%s', (_what, target, y) => {
    expect(backward_passage_y(FILTER, target)).toBe(y);
  });

  it('a backward edge leaves its handle to the right and never passes inside the source card', () => {
    const s = { x: 450, y: 60 };
    const t = { x: 100, y: 125 };
    const [path] = flow_edge_path(s, t, FILTER, { x: 100, y: 100, width: 150, height: 50 });
    const points = [...path.matchAll(/(-?[\d.]+)[ ,](-?[\d.]+)/g)].map((m) => ({ x: Number(m[1]), y: Number(m[2]) }));
    expect(points[0]).toEqual(s);
    expect(points.at(-1)).toEqual(t);
    expect(points[1].y).toBe(s.y);
    expect(points[1].x).toBeGreaterThan(s.x);
    const inside = points.slice(1).filter((p) => p.x > FILTER.x && p.x < FILTER.x + FILTER.width && p.y > FILTER.y && p.y < FILTER.y + FILTER.height);
    expect(inside).toEqual([]);
  });

  it('a forward edge is the usual curve between its handles', () => {
    const [path] = flow_edge_path({ x: 100, y: 50 }, { x: 300, y: 80 });
    expect(path.startsWith('M100,50 C')).toBe(true);
    expect(path.endsWith('300,80')).toBe(true);
  });
});
