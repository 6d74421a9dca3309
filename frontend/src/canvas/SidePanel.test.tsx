// The Properties panel of a DB Sink: the key fields note names a default key the table lacks;
// a Join's Key field is the key of both sides.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { project_store } from '../project/store';
import { SidePanel } from './SidePanel';

afterEach(cleanup);

function sink_db_with(columns: string[]) {
  const s = project_store.getState();
  const lane = s.pool.lanes[0].id;
  s.addNode('sink_db', lane, 0, 0);
  const id = project_store.getState().nodes.at(-1)!.id;
  project_store.getState().updateNodeProp(id, 'table', 'orders');
  project_store.getState().updateNodeProp(id, 'sinkColumns', JSON.stringify(columns.map((dbColumn) => ({ dbColumn, enabled: true }))));
  project_store.getState().selectNode(id);
}

describe('DB Sink properties', () => {
  it('say that the default key is missing from the table', () => {
    sink_db_with(['order_no', 'total']);
    render(<SidePanel onClose={() => undefined} />);
    expect(screen.getByTestId('key-fields-note').textContent).toBe(
      'The default key "id" is not a column of table "orders": mark the key columns in the Mapping tab (update, upsert and merge need them).');
  });

  it('say nothing more when the table has the key', () => {
    sink_db_with(['id', 'total']);
    render(<SidePanel onClose={() => undefined} />);
    expect(screen.getByDisplayValue('id')).toBeTruthy();
    expect(screen.queryByTestId('key-fields-note')).toBeNull();
  });
});

describe('Join properties', () => {
  it('start with the key field on both sides, and the Key field edits both', () => {
    const s = project_store.getState();
    s.addNode('join', s.pool.lanes[0].id, 0, 0);
    const id = project_store.getState().nodes.at(-1)!.id;
    const props = () => project_store.getState().nodes.find((n) => n.id === id)!.data.props;
    expect(props()).toMatchObject({ leftKey: 'user_id', rightKey: 'user_id' });
    expect(props()).not.toHaveProperty('key');
    project_store.getState().selectNode(id);
    render(<SidePanel onClose={() => undefined} />);
    fireEvent.change(screen.getByDisplayValue('user_id'), { target: { value: 'customer_id' } });
    expect(props()).toMatchObject({ leftKey: 'customer_id', rightKey: 'customer_id' });
  });
});
