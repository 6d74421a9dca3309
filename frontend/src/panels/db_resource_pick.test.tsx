// A DB resource picked in a DB node's Configuration tab is the one its run connects to, and the
// node's tabs speak its dialect even when the node stored another one earlier.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { compile_plan } from '../compiler/plan';
import { open_node_window } from '../../tests/support/test_window';

afterEach(cleanup);
const tick = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe('the DB resource a node picks', () => {
  it.each(['source_db', 'sink_db'])('is sent to the run of a %s, and its dialect is the one shown', async (type) => {
    const w = await open_node_window(type, { table: 't', dialect: 'postgresql' });
    const lane = w.api.getState().pool.lanes[0].id;
    const shop = { dialect: 'mysql', host: 'db.shop', port: '3306', database: 'shop', user: 'u', schema: 'sales' };
    w.api.getState().addResource(lane, { kind: 'db', label: 'Other DB', config: { dialect: 'postgresql', host: 'other' } });
    w.api.getState().addResource(lane, { kind: 'db', label: 'Shop DB', config: shop });
    const [, picked] = w.api.getState().pool.lanes[0].resources;
    // The node stored another dialect before the resource's changed.
    w.api.getState().updateNodeProp(w.id, 'dialect', 'postgresql');
    await tick();
    fireEvent.click(within(screen.getByTestId('resource-picker')).getByRole('button'));
    fireEvent.mouseDown(screen.getByRole('option', { name: /^Shop DB/ }));
    await tick();
    w.api.getState().updateResourceConfig(lane, picked.id, 'dialect', 'sqlite');
    await tick();

    const s = w.api.getState();
    const upstream = s.nodes.find((n) => n.id !== w.id);
    const edges = type === 'sink_db' && upstream ? [{ id: 'e', source: upstream.id, target: w.id }] : [];
    const plan = compile_plan(s.nodes, edges, s.pool, 'run');
    const spec = plan.lanes.flatMap((l: Record<string, any>) => l.nodes).find((n: Record<string, any>) => n.node_id === w.id)!.spec;
    expect([spec.resourceId, spec.resource.host, spec.resource.dialect]).toEqual([picked.id, 'db.shop', 'sqlite']);
    // SQLite has no schemas: the Schema field is not offered and the run names none.
    expect(spec.props.querySchema).toBe('');
    expect(screen.queryByTestId('prop-querySchema')).toBeNull();
  });

  it('names its dialect in the DB Source\'s Query tab', async () => {
    const w = await open_node_window('source_db', { table: 't', dialect: 'postgresql' });
    const lane = w.api.getState().pool.lanes[0].id;
    w.api.getState().addResource(lane, { kind: 'db', label: 'Shop DB', config: { dialect: 'mysql' } });
    w.api.getState().updateNodeConfig(w.id, { resourceId: w.api.getState().pool.lanes[0].resources[0].id });
    fireEvent.click(screen.getByRole('tab', { name: 'Query' }));
    await tick();
    expect(screen.getByText('SQL Query — MySQL')).toBeTruthy();
  });
});
