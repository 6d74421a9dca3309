import { afterEach, describe, expect, it, vi } from 'vitest';
import { create_project_store, type ProjectStoreApi } from './store';
import { read_project } from './file';
import { load_project } from './load';
import { install_project_listeners } from './listeners';
import { current_user_functions } from '../kxel';
import { mk, ed } from '../../tests/support/canvas_graphs';

afterEach(() => vi.useRealTimers());

const lane = (id: string) => ({ id, label: id, color: '#185FA5', order: 0, collapsed: false, height: 200, variables: [], resources: [], transactions: [] });

describe('loading a project', () => {
  it('what the listeners derive from a file that lacks it (fields along a bridge and on to the next node) neither marks it modified nor makes an undo step', () => {
    vi.useFakeTimers();
    const api = create_project_store();
    const listeners = install_project_listeners(api);
    vi.advanceTimersByTime(1000);
    const fields = JSON.stringify([{ id: 'id', name: 'id', type: 'integer', physicalName: 'id' }]);
    const file = {
      formatVersion: 2,
      plan: {
        pool: { id: 'p', label: 'Bridged', variables: [], userFunctions: [], lanes: [lane('L1'), lane('L2')] },
        nodes: [mk('src', 'source_file', { outputSchema: fields }), mk('out', 'bridge_out', { channelId: 'ch_1', channelName: 'orders' }),
          mk('in', 'bridge_in', { channelId: 'ch_1' }, {}, 'L2'), mk('log', 'log', {}, {}, 'L2')],
        edges: [ed('src', 'out'), ed('in', 'log')],
      },
    };
    load_project(api, '/p/b.kvplan', file, read_project(file), { mark_loaded: listeners.dirty.mark_loaded, reset_undo: listeners.undo.reset_undo });
    vi.advanceTimersByTime(1000);
    expect(JSON.parse(String(api.getState().nodes.find((n) => n.id === 'log')!.data.props.incomingSchema))).toEqual(JSON.parse(fields));
    expect([listeners.dirty.is_modified(), listeners.dirty.state.getState().modificato, listeners.undo.flags.getState().puoAnnullare]).toEqual([false, false, false]);
    listeners.dispose();
  });

  it('puts the read plan into the store, marks it saved and starts the undo history afresh', () => {
    vi.useFakeTimers();
    const api = create_project_store();
    const listeners = install_project_listeners(api);
    vi.advanceTimersByTime(1000);
    api.getState().updatePool({ label: 'edited' });
    vi.advanceTimersByTime(1000);
    expect(listeners.dirty.state.getState().modificato).toBe(true);
    api.getState().selectNode('x');
    api.getState().addLog('info', 'kept');
    const file = {
      formatVersion: 3, studioVersion: '9.0',
      plan: { pool: { id: 'p', label: 'Loaded', variables: [], userFunctions: ['function twice(x) { return x * 2 }'], lanes: [{ id: 'L1', label: 'A', variables: [], resources: [], transactions: [] }] }, nodes: [mk('a', 'log')], edges: [] },
      environments: { active: 'prod' },
    };
    const read = read_project(file);
    load_project(api, '/p/x.kvplan', file, read, { mark_loaded: listeners.dirty.mark_loaded, reset_undo: listeners.undo.reset_undo });
    const s = api.getState();
    expect([s.pool.label, s.currentPath, s.selectedNodeId, s.logs.length]).toEqual(['Loaded', '/p/x.kvplan', null, 1]);
    expect(s.newerProject).toEqual({ formatVersion: 3, savedWith: '9.0', originalPath: '/p/x.kvplan' });
    expect(s.environments).toEqual({ active: 'prod', profiles: {}, profileRefs: {} });
    expect(current_user_functions().map((f) => f.name)).toEqual(['twice']);
    vi.advanceTimersByTime(1000);
    expect(listeners.dirty.state.getState().modificato).toBe(false);
    expect(listeners.undo.flags.getState().puoAnnullare).toBe(false);
    listeners.dispose();
  });

  // A change right after a load, before any quiet time has passed, is a change of the loaded project.
  it.each([
    ['a lane added', (api: ProjectStoreApi) => api.getState().addLane()],
    ['a card moved', (api: ProjectStoreApi) => api.getState().setNodes(api.getState().nodes.map((n) => ({ ...n, position: { x: 500, y: 9 } })))],
  ])('%s at once after the load is flagged and undone back to the loaded project', (_name, change) => {
    vi.useFakeTimers();
    const api = create_project_store();
    const listeners = install_project_listeners(api);
    vi.advanceTimersByTime(1000);
    const file = { plan: { pool: { id: 'p', label: 'Loaded', variables: [], userFunctions: [], lanes: [lane('L1')] }, nodes: [mk('a', 'log', {}, {}, 'L1')], edges: [] } };
    load_project(api, '/p/x.kvplan', file, read_project(file), { mark_loaded: listeners.dirty.mark_loaded, reset_undo: listeners.undo.reset_undo });
    const loaded = api.getState();
    vi.advanceTimersByTime(50);
    change(api);
    vi.advanceTimersByTime(2000);
    expect([listeners.dirty.state.getState().modificato, listeners.dirty.is_modified(), listeners.undo.flags.getState().puoAnnullare]).toEqual([true, true, true]);
    listeners.undo.undo();
    expect([api.getState().pool, api.getState().nodes.map((n) => n.position)]).toEqual([loaded.pool, loaded.nodes.map((n) => n.position)]);
    expect(listeners.undo.flags.getState().puoAnnullare).toBe(false);
    listeners.dispose();
  });

  it('what validation writes after a load is neither a change nor an undo step', () => {
    vi.useFakeTimers();
    const api = create_project_store();
    const listeners = install_project_listeners(api);
    const file = { plan: { pool: { id: 'p', label: 'Loaded', variables: [], userFunctions: [], lanes: [lane('L1')] }, nodes: [mk('a', 'log', {}, {}, 'L1')], edges: [] } };
    load_project(api, '/p/x.kvplan', file, read_project(file), { mark_loaded: listeners.dirty.mark_loaded, reset_undo: listeners.undo.reset_undo });
    vi.advanceTimersByTime(2000);
    expect(api.getState().nodes[0].data.uiState?.issues.length).toBeGreaterThan(0);
    expect([listeners.dirty.state.getState().modificato, listeners.dirty.is_modified(), listeners.undo.flags.getState().puoAnnullare]).toEqual([false, false, false]);
    listeners.dispose();
  });

  it('keeps a bridge_in in step with its bridge_out when the bridge signature changes', () => {
    vi.useFakeTimers();
    const api = create_project_store();
    const listeners = install_project_listeners(api);
    const nodes = [mk('a', 'source_file', {}, {}, 'L1'), mk('bo', 'bridge_out', { channelId: 'k' }, {}, 'L1'), mk('bi', 'bridge_in', { channelId: 'k' }, {}, 'L2')];
    api.setState({ nodes, edges: [ed('a', 'bo')] });
    api.getState().updateNodeProp('a', 'outputSchema', '[{"id":"1","name":"x","type":"integer"}]');
    const bi = api.getState().nodes.find((n) => n.id === 'bi')!;
    expect(JSON.parse(String(bi.data.props.outputSchema))).toEqual([{ id: '1', name: 'x', physicalName: 'x', type: 'integer' }]);
    listeners.dispose();
  });

  it('gives a TMap input without fields the fields of the node connected to it, and the project stays saved', () => {
    vi.useFakeTimers();
    const api = create_project_store();
    const listeners = install_project_listeners(api);
    vi.advanceTimersByTime(1000);
    const fields = JSON.stringify([{ id: 'f_a', name: 'a', type: 'integer', physicalName: 'a' }, { id: 'f_b', name: 'b', type: 'string', physicalName: 'b' }]);
    const own = [{ id: 'k', name: 'kept', type: 'string' }];
    const tmap = mk('t', 'tmap', {}, { tmap: { inputs: [{ id: 'input_main', label: 'main', isMain: true, fields: [] }, { id: 'in_2', label: 'other', fields: own }], outputs: [] } }, 'L1');
    const file = { plan: { pool: { id: 'p', label: 'P', variables: [], userFunctions: [], lanes: [lane('L1')] },
      nodes: [mk('s', 'source_file', { outputSchema: fields }, {}, 'L1'), mk('u', 'source_file', { outputSchema: fields }, {}, 'L1'), tmap],
      edges: [ed('s', 't', 'output', 'input_main'), ed('u', 't', 'output', 'in_2')] } };
    load_project(api, '/p/x.kvplan', file, read_project(file), { mark_loaded: listeners.dirty.mark_loaded, reset_undo: listeners.undo.reset_undo });
    const inputs = (api.getState().nodes.find((n) => n.id === 't')!.data.config.tmap as { inputs: { fields: { name: string; type: string }[] }[] }).inputs;
    expect(inputs.map((i) => i.fields.map((f) => `${f.name}:${f.type}`))).toEqual([['a:integer', 'b:string'], ['kept:string']]);
    vi.advanceTimersByTime(1000);
    expect(listeners.dirty.state.getState().modificato).toBe(false);
    expect(listeners.undo.flags.getState().puoAnnullare).toBe(false);
    listeners.dispose();
  });
});
