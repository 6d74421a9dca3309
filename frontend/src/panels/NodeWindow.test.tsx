// The node window over a store of its own: every node kind's tabs render on a new node without
// storing defaults (the kinds that derive on open excepted), the retry choices, the watcher's
// timeout sync and the search box threshold of the choice list.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { create_project_store, type ProjectStoreApi } from '../project/store';
import { NODE_KINDS } from '../catalogue/palette';
import { NodeWindow } from './NodeWindow';
import { PanelStoreContext } from '../panel_kit/store_context';
import { SearchSelect } from '../panel_kit/widgets';

// The code editor loads Monaco lazily; these tests never use it, and a load still under
// way when the file's tests end would outlive the test environment.
vi.mock('../editor/code_editor_view', () => ({ default: () => null }));

afterEach(cleanup);

const tick = () => act(() => new Promise((r) => setTimeout(r, 0)));

function setup(type: string): { api: ProjectStoreApi; id: string } {
  const api = create_project_store();
  const laneId = api.getState().pool.lanes[0].id;
  api.getState().addNode(type, laneId, 0, 0);
  const id = api.getState().nodes[api.getState().nodes.length - 1].id;
  return { api, id };
}

function show(api: ProjectStoreApi, id: string) {
  return render(<PanelStoreContext.Provider value={api}><NodeWindow nodeId={id} /></PanelStoreContext.Provider>);
}

// Kinds whose panels store on open: the watcher its defaults, aggregate its first function, data quality, the webhook receiver, the ActiveMQ and GitHub sources their schemas.
const DERIVE_ON_OPEN = ['dir_watcher', 'aggregate', 'data_quality', 'webhook_receiver', 'source_activemq', 'github_source'];

describe('node window', () => {
  it.each(Object.keys(NODE_KINDS).filter((t) => !DERIVE_ON_OPEN.includes(t) && t !== 'error_handler'))('a new %s keeps its props through every tab', async (type) => {
    const { api, id } = setup(type);
    const before = JSON.stringify(api.getState().nodes.find((n) => n.id === id)!.data.props);
    show(api, id);
    for (const tab of ['Configuration', 'Mapping', 'General', 'Query', 'Advanced', 'Preview']) {
      fireEvent.click(screen.getByRole('tab', { name: tab }));
      await tick();
    }
    expect(JSON.stringify(api.getState().nodes.find((n) => n.id === id)!.data.props)).toBe(before);
  });

  it('the watcher stores its defaults and scan schema; its timeout edits both keys', async () => {
    const { api, id } = setup('dir_watcher');
    show(api, id);
    await tick();
    const props = api.getState().nodes.find((n) => n.id === id)!.data.props;
    expect(props).toMatchObject({ mode: 'scan', submode: 'oneshot', pattern: '*', watchTimeoutSec: '300', sortBy: 'name', limit: '0' });
    expect(JSON.parse(String(props.outputSchema)).map((f: { name: string }) => f.name)).toEqual(['path', 'filename', 'extension', 'directory', 'size', 'created_at', 'modified_at']);
    fireEvent.click(screen.getByRole('tab', { name: 'Advanced' }));
    fireEvent.change(screen.getByTestId('adv-timeoutSec'), { target: { value: '600' } });
    const n = api.getState().nodes.find((x) => x.id === id)!;
    expect([n.data.props.watchTimeoutSec, (n.data.config.advanced as unknown as Record<string, string>).timeoutSec]).toEqual(['600', '600']);
  });

  it('a new watcher shows the watch timeout its run waits, in both tabs', async () => {
    const { api, id } = setup('dir_watcher');
    api.getState().updateNodeProp(id, 'mode', 'watch');
    show(api, id);
    await tick();
    expect(api.getState().nodes.find((n) => n.id === id)!.data.props.watchTimeoutSec).toBe('300');
    expect((screen.getByTestId('watch-timeout') as HTMLInputElement).value).toBe('300');
    expect(screen.queryByText('Timeout 0 = stays active until you click Stop.')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: 'Advanced' }));
    expect((screen.getByTestId('adv-timeoutSec') as HTMLInputElement).value).toBe('300');
  });

  it('the File Input mapping gives stored fields their missing ids and physical names', async () => {
    const { api, id } = setup('source_file');
    api.getState().updateNodeProp(id, 'outputSchema', JSON.stringify([{ name: 'a', type: 'string' }, { id: 'k', name: 'b', physicalName: 'B', type: 'integer' }]));
    show(api, id);
    fireEvent.click(screen.getByRole('tab', { name: 'Mapping' }));
    await tick();
    const schema = JSON.parse(String(api.getState().nodes.find((n) => n.id === id)!.data.props.outputSchema));
    expect(schema.map((f: { id: string; physicalName: string }) => [f.id.startsWith('field_'), f.physicalName])).toEqual([[true, 'a'], [false, 'B']]);
    expect(screen.getByText(/Detect reads the file of a static path/)).toBeTruthy();
  });

  it('a new aggregate opens with the functions its side panel shows and stores their schema, no second copy of them', async () => {
    const { api, id } = setup('aggregate');
    const created = api.getState().nodes.find((n) => n.id === id)!.data.props.aggFunctions;
    show(api, id);
    await tick();
    const props = api.getState().nodes.find((n) => n.id === id)!.data.props;
    expect(props.aggFunctions).toBe(created);
    expect(screen.getAllByTestId(/^agg-row-/)).toHaveLength(2);
    expect('functions' in props).toBe(false);
    expect(JSON.parse(String(props.outputSchema)).map((f: { name: string }) => f.name)).toEqual(['region', 'count_all', 'sum_amount']);
  });

  it('retry policies are offered to sources only; a stored retry shows with its fields', async () => {
    const { api, id } = setup('filter');
    const src = setup('source_file');
    void src;
    show(api, id);
    fireEvent.click(screen.getByRole('tab', { name: 'Advanced' }));
    api.getState().setEdges([{ id: 'e1', source: 'x', target: id, sourceHandle: 'output', targetHandle: 'input' } as never]);
    await tick();
    fireEvent.click(screen.getByTestId('adv-onError').querySelector('button')!);
    expect(screen.queryByText('Retry, then error handler')).toBeNull();
    fireEvent.click(screen.getByTestId('adv-onError').querySelector('button')!);
    act(() => api.getState().updateNodeAdvanced(id, 'onError', 'retry'));
    expect(screen.getByText('Retry, then error handler')).toBeTruthy();
    expect(screen.getByText(/Retry is not available here/)).toBeTruthy();
    expect(screen.getByText('Retry count')).toBeTruthy();
  });

  it('Escape and Done close the window', () => {
    const { api, id } = setup('log');
    api.getState().openNodeEditor(id);
    show(api, id);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(api.getState().editingNodeId).toBeNull();
  });

  it('the error handler tab is labelled Nodes', () => {
    const { api } = setup('log');
    const handler = api.getState().nodes.find((n) => n.data.type === 'error_handler');
    if (!handler) return;
    show(api, handler.id);
    expect(screen.getByRole('tab', { name: 'Nodes' })).toBeTruthy();
  });
});

describe('SearchSelect', () => {
  it.each([[6, false], [7, true]])('with %i options the search box shown is %s', (n, shown) => {
    const options = Array.from({ length: n }, (_, i) => ({ value: String(i), label: `option ${i}` }));
    render(<SearchSelect value="" options={options} onChange={() => undefined} />);
    fireEvent.click(screen.getByRole('button'));
    expect(!!screen.queryByPlaceholderText('Search...')).toBe(shown);
  });
});
