// The bridge Configuration tab: the link box names the partner's lane, renaming writes both ends,
// and a Bridge In without partner asks for one.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { create_project_store } from '../project/store';
import { NodeWindow } from './NodeWindow';
import { PanelStoreContext } from '../panel_kit/store_context';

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

  it.each([
    [{}, 'As it arrives'],
    [{ syncMode: 'gate' }, 'All at once'],
    [{ syncMode: 'gate', delivery: 'stream' }, 'As it arrives'],
  ])('a Bridge In with %j shows the delivery the run applies: %s', (props, shown) => {
    const api = create_project_store();
    api.getState().addNode('bridge_in', api.getState().pool.lanes[0].id, 0, 0);
    const inn = api.getState().nodes.find((n) => n.data.type === 'bridge_in')!;
    // A node of an older project: no delivery key, unless the case gives one.
    const { delivery: _dropped, ...rest } = inn.data.props;
    api.setState({ nodes: api.getState().nodes.map((n) => (n.id === inn.id ? { ...n, data: { ...n.data, props: { ...rest, ...props } } } : n)) });
    render(<PanelStoreContext.Provider value={api}><NodeWindow nodeId={inn.id} /></PanelStoreContext.Provider>);
    expect(screen.getByRole('button', { pressed: true, name: new RegExp(shown) })).toBeTruthy();
  });

  it('a stored Bridge In card opens its own window whose Schema output tab declares fields and pushes them on', () => {
    const api = create_project_store();
    const lane = api.getState().pool.lanes[0].id;
    api.getState().addNode('bridge_in', lane, 0, 0);
    api.getState().addNode('filter', lane, 200, 0);
    const [inn, filter] = api.getState().nodes.slice(-2);
    api.getState().setNodes(api.getState().nodes.map((n) => (n.id === inn.id ? { ...n, type: 'bridgeInNode' } : n)));
    api.getState().setEdges([{ id: 'e1', source: inn.id, sourceHandle: 'output', target: filter.id, targetHandle: 'input' }]);
    render(<PanelStoreContext.Provider value={api}><NodeWindow nodeId={inn.id} /></PanelStoreContext.Provider>);
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['Configuration', 'Schema output', 'General', 'Advanced']);
    expect(screen.getByTestId('node-window-title').textContent).toBe('Bridge In');
    expect(screen.getByText(new RegExp(`^${inn.id} · channel:`))).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'Schema output' }));
    expect(screen.getByText('No field defined — add the fields that BridgeIn will emit')).toBeTruthy();
    fireEvent.click(screen.getByTestId('bridge-in-add-field'));
    fireEvent.click(screen.getByTestId('bridge-in-add-field'));
    fireEvent.change(screen.getAllByLabelText('Field name')[1], { target: { value: 'amount' } });
    fireEvent.change(screen.getAllByLabelText('Type')[1], { target: { value: 'decimal' } });
    fireEvent.click(screen.getAllByTitle('Move up')[1]);
    const props = (id: string) => api.getState().nodes.find((n) => n.id === id)!.data.props;
    const pairs = (text: unknown) => JSON.parse(String(text)).map((f: { name: string; physicalName: string; type: string }) => [f.name, f.physicalName, f.type]);
    expect(pairs(props(inn.id).outputSchema)).toEqual([['amount', 'amount', 'decimal'], ['field_1', 'field_1', 'string']]);
    expect(pairs(props(filter.id).incomingSchema)).toEqual([['amount', 'amount', 'decimal'], ['field_1', 'field_1', 'string']]);
    expect(screen.getByRole('tab', { name: /Schema output/ }).textContent).toBe('Schema output2');
  });

  it.each([
    ['no channel key', [], 'Not linked: choose the Bridge Out in the node panel.'],
    ['two Bridge Outs on the channel', ['ch_x', 'ch_x'], 'The channel orders has more than one BridgeOut: the producer is ambiguous and the schema cannot be derived. See the Validation panel.'],
    ['no Bridge Out on the channel', ['ch_other'], 'No BridgeOut on the channel orders: while the producer is missing there is nothing to derive.'],
    ['one Bridge Out without fields', ['ch_x'], 'The BridgeOut has no incoming schema yet — connect a source in its lane.'],
  ])('the Bridge In Mapping tab with %s says so', (_case, outs, text) => {
    const api = create_project_store();
    if (api.getState().pool.lanes.length < 2) api.getState().addLane();
    const [a, b] = api.getState().pool.lanes;
    api.getState().addNode('bridge_in', b.id, 0, 0);
    const inn = api.getState().nodes.at(-1)!;
    api.getState().updateNodeProp(inn.id, 'channelId', outs.length ? 'ch_x' : '');
    for (const code of outs) {
      api.getState().addNode('bridge_out', a.id, 0, 0);
      api.getState().updateNodeProp(api.getState().nodes.at(-1)!.id, 'channelId', code);
      api.getState().updateNodeProp(api.getState().nodes.at(-1)!.id, 'channelName', 'orders');
    }
    api.getState().updateNodeProp(inn.id, 'channelId', outs.length ? 'ch_x' : '');
    api.getState().updateNodeProp(inn.id, 'channelName', 'orders');
    render(<PanelStoreContext.Provider value={api}><NodeWindow nodeId={inn.id} /></PanelStoreContext.Provider>);
    fireEvent.click(screen.getByRole('tab', { name: 'Mapping' }));
    expect(screen.getByTestId('bridge-in-mapping').textContent).toContain(text);
  });
});
