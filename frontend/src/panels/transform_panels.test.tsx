// Panels of the transform kinds: what they show is what the run takes.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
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

describe('union panel', () => {
  it('shows its merged columns on the Mapping tab and stores nothing for them: the compiler sends the same columns', async () => {
    const n = await open_node_window('union', {}, [{ name: 'id', type: 'integer' }, { name: 'name', type: 'string' }]);
    const before = { ...n.props() };
    fireEvent.click(screen.getByRole('tab', { name: 'Mapping' }));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.getByTestId('union-columns').textContent).toContain('name');
    expect(n.props()).toEqual(before);
  });
});

describe('transform panel', () => {
  it('opens a stored row with an expression and no transformation as an expression row', async () => {
    const rows = [{ id: 'f1', output: 'gross', expression: 'amount * 1.22', type: 'decimal' }];
    await open_node_window('transform', { transformFields: JSON.stringify(rows) }, [{ name: 'amount', type: 'decimal' }]);
    fireEvent.click(screen.getByRole('tab', { name: 'Mapping' }));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.getByText('KXEL expression')).toBeTruthy();
    expect((screen.getByTestId('expression-0') as HTMLInputElement).value).toBe('amount * 1.22');
  });
});
