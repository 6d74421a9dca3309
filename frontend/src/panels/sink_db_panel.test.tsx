// DB Sink's table options say which columns "Create table" gives the table: the mapped ones, or
// without a mapping the incoming fields the run creates it with.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, screen } from '@testing-library/react';
import { open_node_window } from './test_window';

afterEach(cleanup);

describe('DB Sink table options', () => {
  it.each([
    ['no mapping: the incoming fields', {}, [{ name: 'order_id', type: 'integer' }, { name: 'note', type: 'string' }],
      'No column mapped: the table is created with the incoming fields — order_id int8, note text — and no primary key.'],
    ['no mapping and no incoming field: nothing to create', {}, undefined, 'No column mapped and no incoming field: no table can be created.'],
    ['a mapping with a key', { sinkColumns: JSON.stringify([{ dbColumn: 'id', dbType: 'int8', isPk: true }]) }, [{ name: 'id', type: 'integer' }], 'PRIMARY KEY (id)'],
  ])('%s', async (_name, props, incoming, note) => {
    await open_node_window('sink_db', { table: 'orders', createIfNotExists: 'true', ...props }, incoming);
    expect(screen.getByText((_t, e) => e?.classList.contains('kp-note') === true && (e.textContent ?? '').startsWith(note))).toBeTruthy();
  });
});
