// Log panel: the prefix it shows while none is set is the one the run writes, the node's name in brackets.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, screen } from '@testing-library/react';
import { open_node_window } from '../../tests/support/test_window';

afterEach(cleanup);

describe('log panel', () => {
  it('shows the name the run puts in the prefix: the display name, else the label', async () => {
    const n = await open_node_window('log');
    const prefix = () => (screen.getByTestId('prop-logPrefix') as HTMLInputElement).placeholder;
    const label = n.api.getState().nodes.find((x) => x.id === n.id)!.data.label;
    expect(prefix()).toBe(`[${label}]`);
    act(() => n.api.getState().updateNodeConfig(n.id, { displayName: 'Orders log' }));
    expect(prefix()).toBe('[Orders log]');
    // A node opened from a file with a label and no display name.
    act(() => n.api.setState({ nodes: n.api.getState().nodes.map((x) => (x.id === n.id ? { ...x, data: { ...x.data, label: 'Audit', config: { ...x.data.config, displayName: '' } } } : x)) }));
    expect(prefix()).toBe('[Audit]');
  });
});
