// DB source Detect: the probe and connection sent to `db_infer_schema`, the columns stored from its
// answer, and the messages that leave the declared columns as they were. The command is answered by a
// recorder standing in for the back end.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { open_node_window } from '../../tests/support/test_window';

type Answer = { name: string; db_type: string; nullable: boolean; position: number }[];
const calls: { cmd: string; args: Record<string, unknown> }[] = [];
let reply: () => Promise<Answer> = async () => [];
vi.mock('../bridge', async (original) => ({
  ...(await original<typeof import('../bridge')>()),
  invoke_command: (cmd: string, args: Record<string, unknown>) => { calls.push({ cmd, args }); return reply(); },
}));

afterEach(() => { cleanup(); calls.length = 0; });
const tick = () => act(() => new Promise((r) => setTimeout(r, 0)));
const KEPT = JSON.stringify([{ id: 'k', name: 'kept', type: 'string', dbType: 'text', nullable: true }]);

async function open_detect(props: Record<string, string>, resource: Record<string, string> | null) {
  const w = await open_node_window('source_db', props);
  if (resource) {
    const lane = w.api.getState().pool.lanes[0].id;
    w.api.getState().addResource(lane, { kind: 'db', label: 'DB', config: resource });
    const id = w.api.getState().pool.lanes[0].resources.at(-1)!.id;
    w.api.getState().updateNodeConfig(w.id, { resourceId: id });
  }
  fireEvent.click(screen.getByRole('tab', { name: 'Mapping' }));
  await tick();
  fireEvent.click(screen.getByTestId('detect-db'));
  await tick();
  return w;
}

describe('DB source Detect', () => {
  it.each([
    ['oracle', 'HR', 'SELECT * FROM HR.T WHERE 1=0'],
    ['oracle', 'public', 'SELECT * FROM T WHERE 1=0'],
    ['oracle', '', 'SELECT * FROM T WHERE 1=0'],
    ['mysql', '', 'SELECT * FROM T WHERE 1=0'],
    ['postgresql', '', 'SELECT * FROM T WHERE 1=0'],
    ['postgresql', 'sales', 'SELECT * FROM sales.T WHERE 1=0'],
  ])('a %s resource with schema "%s" probes %s', async (dialect, schema, probe) => {
    // The node's own Schema empty: the resource's schema applies.
    await open_detect({ query: '', querySchema: '', table: 'T', dialect }, { dialect, host: 'dbhost', schema });
    expect(calls).toHaveLength(1);
    expect(calls[0].cmd).toBe('db_infer_schema');
    expect(calls[0].args.request).toMatchObject({ query: probe, connection: { dialect, host: 'dbhost' } });
  });

  it('a new node that keeps its starter query and names only a table probes the table', async () => {
    const w = await open_detect({ table: 'orders' }, { dialect: 'postgresql' });
    expect(w.props().query).toBe('SELECT * FROM ');
    expect((calls[0].args.request as { query: string }).query).toBe('SELECT * FROM orders WHERE 1=0');
    expect(screen.getByText('Table: orders')).toBeTruthy();
  });

  it('sends a query without its final ";" and stores the answer as typed columns and schema', async () => {
    reply = async () => [
      { name: 'ID', db_type: 'NUMBER(10)', nullable: false, position: 1 },
      { name: 'AMT', db_type: 'NUMBER(12,2)', nullable: true, position: 2 },
      { name: 'AT', db_type: 'timestamp with time zone', nullable: true, position: 3 },
      { name: 'TAGS', db_type: '_int4', nullable: true, position: 4 },
    ];
    const w = await open_detect({ query: '  SELECT 1 ;  ', dialect: 'postgresql', outputFields: KEPT }, { dialect: 'postgresql' });
    expect((calls[0].args.request as { query: string }).query).toBe('SELECT 1');
    const cols = JSON.parse(String(w.props().outputFields));
    expect(cols.map((c: { name: string; type: string; dbType: string; nullable: boolean }) => [c.name, c.type, c.dbType, c.nullable])).toEqual([
      ['ID', 'integer', 'NUMBER(10)', false], ['AMT', 'decimal', 'NUMBER(12,2)', true], ['AT', 'datetime', 'timestamp with time zone', true], ['TAGS', 'object', '_int4', true],
    ]);
    expect(cols[0].id).toMatch(/^df_\d+_1$/);
    expect(JSON.parse(String(w.props().outputSchema)).map((f: { name: string }) => f.name)).toEqual(['ID', 'AMT', 'AT', 'TAGS']);
  });

  it.each([
    ['an empty answer', async () => [] as Answer, 'No column detected — check the query and the connection.'],
    ['a failure', () => Promise.reject('relation "t" does not exist'), 'relation "t" does not exist'],
  ])('%s shows its message and keeps the declared columns', async (_case, answer, text) => {
    reply = answer;
    const w = await open_detect({ query: '', table: 't', outputFields: KEPT }, { dialect: 'postgresql' });
    expect(screen.getByText(text, { exact: false })).toBeTruthy();
    expect(w.props().outputFields).toBe(KEPT);
  });

  it.each([
    ['postgresql', 'SELECT * FROM p WHERE id = $1'],
    ['mysql', 'SELECT * FROM p WHERE id = ?'],
  ])('a %s query with a row parameter is described with the parameter as a marker', async (dialect, probe) => {
    await open_detect({ query: 'SELECT * FROM p WHERE id = ${id}', dialect: 'postgresql' }, { dialect });
    expect((calls[0].args.request as { query: string }).query).toBe(probe);
  });

  it('a node whose Schema is empty detects, heads and shows its resource\'s schema', async () => {
    await open_detect({ table: 't' }, { dialect: 'postgresql', schema: 'sales' });
    expect((calls[0].args.request as { query: string }).query).toBe('SELECT * FROM sales.t WHERE 1=0');
    expect(screen.getByText('Table: sales.t')).toBeTruthy();
  });

  it('without table or query it asks for one and calls nothing', async () => {
    await open_detect({ query: '' }, null);
    expect(screen.getByText('Configure a table or a custom query before detecting the schema.', { exact: false })).toBeTruthy();
    expect(calls).toHaveLength(0);
  });
});
