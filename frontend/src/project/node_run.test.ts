import { describe, expect, it } from 'vitest';
import { node_run, watch_node_run } from './node_run';
import { create_project_store } from './store';

describe('a node\'s run state, followed per node', () => {
  it('wakes only the watchers of the node whose figures or status changed, and keeps its object until then', () => {
    const api = create_project_store();
    const [a, b] = api.getState().nodes.map((n) => n.id);
    const heard: string[] = [];
    const stop_a = watch_node_run(a, () => heard.push('a'), api);
    watch_node_run(b, () => heard.push('b'), api);
    const first = node_run(a, api);
    expect(first).toEqual({ stats: undefined, status: 'idle', statusMessage: undefined });

    // An edit of another kind, and of node b's props: no run state changed.
    api.getState().updateNodeProp(b, 'label', 'renamed');
    api.getState().setRunning(true);
    expect(heard).toEqual([]);
    expect(node_run(a, api)).toBe(first);

    api.getState().setNodeStats(a, { status: 'running', rowsIn: 3 });
    expect(heard).toEqual(['a']);
    expect(node_run(a, api).stats).toMatchObject({ status: 'running', rowsIn: 3 });

    api.getState().applyRunChanges({ statuses: new Map([[b, { status: 'error', message: 'no file' }]]) });
    expect(heard).toEqual(['a', 'b']);
    expect(node_run(b, api)).toMatchObject({ status: 'error', statusMessage: 'no file' });

    // A watcher that stopped hears nothing more.
    stop_a();
    api.getState().resetNodeStats();
    expect(heard).toEqual(['a', 'b']);
    expect(node_run(a, api).stats).toBeUndefined();
  });
});
