// Panels of the transform kinds: what they show is what the run takes.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, screen } from '@testing-library/react';
import { open_node_window } from './test_window';

afterEach(cleanup);

describe('explode panel', () => {
  it.each([
    // source, label, hint: the limit of each mode as the engine applies it
    ['materialize', 'Output row limit', 'Rows emitted in all — 0 = no limit'],
    ['flow_field', 'Elements per row limit', 'At most this many elements of each incoming row — 0 = no limit'],
  ])('from %s says what its limit counts', async (explodeSource, label, hint) => {
    await open_node_window('explode', { explodeSource }, [{ name: 'items', type: 'object' }]);
    expect(screen.getByText(label)).toBeTruthy();
    expect(screen.getByText(hint)).toBeTruthy();
  });
});
