// The Properties panel of a DB Sink: the key fields note names a default key the table lacks; an
// empty Schema of a DB node hints the schema it takes; a Join's Key field is the key of both sides;
// an Aggregate's Functions field shows and edits the functions the editor and the run take. The
// resource editor of a DB resource: its Port takes digits or a variable.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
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

describe('DB node Schema field', () => {
  it.each(['source_db', 'sink_db'])('%s: empty, it hints the schema the node takes (its resource\'s, else the database\'s default)', (type) => {
    const s = project_store.getState();
    const lane = s.pool.lanes[0].id;
    s.addResource(lane, { kind: 'db', label: 'Shop', config: { dialect: 'postgresql', schema: 'sales' }, actions: [] });
    const r = project_store.getState().pool.lanes[0].resources.at(-1)!;
    project_store.getState().addNode(type, lane, 0, 0);
    const id = project_store.getState().nodes.at(-1)!.id;
    project_store.getState().updateNodeProp(id, 'querySchema', '');
    project_store.getState().selectNode(id);
    render(<SidePanel onClose={() => undefined} />);
    const schema = () => screen.getByLabelText('Schema') as HTMLInputElement;
    expect(schema().placeholder).toBe("the database's default");
    act(() => project_store.getState().updateNodeConfig(id, { resourceId: r.id }));
    expect([schema().value, schema().placeholder]).toEqual(['', "sales (the resource's)"]);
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

describe('Aggregate properties', () => {
  const added = () => {
    const s = project_store.getState();
    s.addNode('aggregate', s.pool.lanes[0].id, 0, 0);
    const id = project_store.getState().nodes.at(-1)!.id;
    project_store.getState().selectNode(id);
    return id;
  };
  const rows = (id: string) => JSON.parse(String(project_store.getState().nodes.find((n) => n.id === id)!.data.props.aggFunctions));

  it('show the stored functions as text; a typed text is stored as them, a wrong one says why and stores nothing', () => {
    const id = added();
    render(<SidePanel onClose={() => undefined} />);
    const field = screen.getByTestId('quick-aggFunctions') as HTMLTextAreaElement;
    expect(field.value).toBe('count(*), sum(amount)');
    fireEvent.change(field, { target: { value: 'count(*) AS n, avg(amount' } });
    expect(screen.getByRole('alert').textContent).toBe('"avg(amount": a ")" is missing');
    expect(rows(id).map((r: { fn: string }) => r.fn)).toEqual(['count', 'sum']);
    fireEvent.change(field, { target: { value: 'count(*) AS n, avg(amount)' } });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(rows(id).map((r: { fn: string; field: string; alias: string }) => [r.fn, r.field, r.alias])).toEqual([['count', '', 'n'], ['avg', 'amount', '']]);
    expect(field.value).toBe('count(*) AS n, avg(amount)');
    // The editor's change shows here.
    act(() => project_store.getState().updateNodeProp(id, 'aggFunctions', JSON.stringify([{ id: '1', fn: 'max', field: 'amount' }])));
    expect((screen.getByTestId('quick-aggFunctions') as HTMLTextAreaElement).value).toBe('max(amount)');
  });
});

describe('DB resource editor', () => {
  it('takes a number or a variable as the Port and refuses other text', () => {
    const lane = project_store.getState().pool.lanes[0].id;
    project_store.getState().addResource(lane, { kind: 'db', label: 'Shop', config: { dialect: 'postgresql' }, actions: [] });
    const r = project_store.getState().pool.lanes[0].resources.at(-1)!;
    project_store.getState().selectLane(lane);
    project_store.getState().selectResource(r.id);
    render(<SidePanel onClose={() => undefined} />);
    const port = () => screen.getByPlaceholderText('5432') as HTMLInputElement;
    const port_setting = () => project_store.getState().pool.lanes[0].resources.find((x) => x.id === r.id)!.config.port;
    for (const [typed, stored] of [['6432', '6432'], ['${', '${'], ['${DB_PORT}', '${DB_PORT}'], ['64a', '${DB_PORT}'], ['x${DB_PORT}', '${DB_PORT}'], ['', '']]) {
      fireEvent.change(port(), { target: { value: typed } });
      expect(port_setting(), typed).toBe(stored);
    }
  });
});

describe('File Input properties', () => {
  const added = (props: Record<string, string> = {}) => {
    const s = project_store.getState();
    s.addNode('source_file', s.pool.lanes[0].id, 0, 0);
    const id = project_store.getState().nodes.at(-1)!.id;
    for (const [k, v] of Object.entries(props)) project_store.getState().updateNodeProp(id, k, v);
    project_store.getState().selectResource(null);
    project_store.getState().selectNode(id);
    return id;
  };
  const props = (id: string) => project_store.getState().nodes.find((n) => n.id === id)!.data.props;

  it('offer the formats the editor offers, and a choice stores the format with its columns', () => {
    const id = added();
    render(<SidePanel onClose={() => undefined} />);
    const format = screen.getByDisplayValue('CSV') as HTMLSelectElement;
    expect([...format.options].map((o) => o.value)).toEqual(['csv', 'tsv', 'excel', 'json', 'jsonl', 'xml', 'text', 'binary', 'pdf_binary']);
    fireEvent.change(format, { target: { value: 'text' } });
    expect(props(id).format).toBe('text');
    expect(JSON.parse(String(props(id).outputSchema)).map((f: { name: string }) => f.name)).toEqual(['line', 'line_number']);
  });

  it('show the glob the run reads in place of the path it ignores', () => {
    added({ path: '/data/one.csv', glob: '/data/in/*.csv' });
    render(<SidePanel onClose={() => undefined} />);
    expect((screen.getByDisplayValue('/data/in/*.csv') as HTMLInputElement).disabled).toBe(false);
    expect((screen.getByDisplayValue('/data/one.csv') as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByText('Path — IGNORED')).toBeTruthy();
    expect(document.querySelector('.quick-form__path')!.textContent).toBe('/data/in/*.csv');
  });
});

describe('Lane tab', () => {
  it('heads the pool\'s shared variables only when there are some', () => {
    project_store.getState().newProject();
    const lane = project_store.getState().pool.lanes[0].id;
    project_store.getState().addVariable('lane', lane, { name: 'READY', type: 'string', value: 'false' });
    project_store.getState().selectLane(lane);
    render(<SidePanel onClose={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Lane' }));
    expect(screen.getByTestId('lane-tab').textContent).not.toContain('from the pool');
    act(() => project_store.getState().addVariable('pool', '', { name: 'THRESHOLD', type: 'string', value: '100' }));
    expect(screen.getByTestId('lane-tab-shared').textContent).toBe('from the pool — readable here, edited in "Environments"THRESHOLD 100 ');
  });
});
