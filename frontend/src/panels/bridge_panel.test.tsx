// The bridge Configuration tab: the link box names the partner's lane, renaming writes both ends,
// and a Bridge In without partner asks for one.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { create_project_store } from '../project/store';
import { NodeWindow } from './NodeWindow';
import { PanelStoreContext } from './store_context';

afterEach(cleanup);

describe('bridge panel', () => {
  it('a linked Bridge Out renames its channel on both ends and shows the target lane', () => {
    const api = create_project_store();
    if (api.getState().pool.lanes.length < 2) api.getState().addLane();
    const [a, b] = api.getState().pool.lanes;
    api.getState().addNode('bridge_out', a.id, 0, 0);
    api.getState().addNode('bridge_in', b.id, 0, 0);
    const out = api.getState().nodes.find((n) => n.data.type === 'bridge_out')!;
    render(<PanelStoreContext.Provider value={api}><NodeWindow nodeId={out.id} /></PanelStoreContext.Provider>);
    expect(screen.getByTestId('bridge-config').textContent).toContain(`Target lane (IN): ${b.label}`);
    fireEvent.change(screen.getByTestId('bridge-channel-name'), { target: { value: 'orders' } });
    const names = api.getState().nodes.filter((n) => n.data.type.startsWith('bridge_')).map((n) => n.data.props.channelName);
    expect(names).toEqual(['orders', 'orders']);
    expect(screen.getByText(/^code ch_/)).toBeTruthy();
  });

  it('a Bridge In without partner says it is not linked', () => {
    const api = create_project_store();
    api.getState().addNode('bridge_in', api.getState().pool.lanes[0].id, 0, 0);
    const inn = api.getState().nodes.find((n) => n.data.type === 'bridge_in')!;
    render(<PanelStoreContext.Provider value={api}><NodeWindow nodeId={inn.id} /></PanelStoreContext.Provider>);
    const text = screen.getByTestId('bridge-config').textContent;
    expect(text).toContain('Source lane (OUT): —');
    expect(text).toContain('Not linked: choose the Bridge Out below.');
    expect(text).toContain('No Bridge Out in the other lanes yet.');
  });
});
