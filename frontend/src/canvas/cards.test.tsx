// A card follows its node's run state and its lane's transaction from the store, while the graph
// keeps handing it the same copy of the node.
import { act, cleanup, render, screen } from '@testing-library/react';
import { ReactFlowProvider, type NodeProps } from '@xyflow/react';
import { afterEach, describe, expect, it } from 'vitest';
import { project_store } from '../project/store';
import { NodeCard } from './cards';

afterEach(cleanup);

function card_props(id: string): NodeProps {
  const n = project_store.getState().nodes.find((x) => x.id === id)!;
  return { id, type: n.type, data: n.data, selected: false } as unknown as NodeProps;
}

describe('a node card', () => {
  it('shows its node\'s run status and figures and its transaction as they change', () => {
    const s = project_store.getState();
    const lane = s.pool.lanes[0].id;
    s.addNode('sink_file', lane, 0, 0);
    const id = project_store.getState().nodes.at(-1)!.id;
    const tx = project_store.getState().addTransaction(lane, { name: 'T', mode: 'native' });
    project_store.getState().updateNodeProp(id, 'transactionId', tx);
    render(<ReactFlowProvider><NodeCard {...card_props(id)} /></ReactFlowProvider>);
    expect(screen.getByTestId(`status-${id}`).dataset.status).toBe('idle');
    expect(screen.getByText('TX native')).toBeTruthy();

    act(() => project_store.getState().setNodeStats(id, { status: 'running', rowsIn: 1200, rowsOut: 1200 }));
    expect(screen.getByTestId(`status-${id}`).dataset.status).toBe('running');
    act(() => project_store.getState().resetNodeStats());
    expect(screen.getByTestId(`status-${id}`).dataset.status).toBe('idle');
    act(() => project_store.getState().applyRunChanges({ statuses: new Map([[id, { status: 'error' }]]) }));
    expect(screen.getByTestId(`status-${id}`).dataset.status).toBe('error');

    act(() => project_store.getState().updateTransaction(lane, tx, { mode: 'xa' }));
    expect(screen.getByText('XA xa')).toBeTruthy();
    act(() => project_store.getState().deleteTransaction(lane, tx));
    expect(screen.queryByText('XA xa')).toBeNull();
  });
});
