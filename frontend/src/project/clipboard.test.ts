import { describe, expect, it } from 'vitest';
import type { CanvasEdge, CanvasNode, Environments, Lane, PlanGraph, Pool } from '../model/model';
import { ed, mk, pool_of } from '../../tests/support/canvas_graphs';
import { copy_nodes, paste_nodes, read_clipboard, PASTE_OFFSET, type Missing, type ProjectParts } from './clipboard';

const ENV: Environments = { active: '', profiles: {}, profileRefs: {} };
const at = (n: CanvasNode, x: number, y: number): CanvasNode => ({ ...n, position: { x, y } });
const project = (nodes: CanvasNode[], edges: CanvasEdge[] = [], pool: Pool = pool_of(['L1', 'L2'])): ProjectParts => ({ pool, nodes, edges, environments: ENV });

/** The copy of `ids` read back as a paste would read the system clipboard's text. */
function clip(p: ProjectParts, ids: string[], text: 'text' | 'full' = 'text'): PlanGraph {
  const copy = copy_nodes(p, ids)!;
  const read = read_clipboard(copy[text]);
  if (!read.ok) throw new Error(read.error);
  return read.plan;
}

const names = (missing: Missing[]) => missing.map((m) => `${m.kind}:${m.name}`).sort();

describe('copying nodes', () => {
  const a = { ...at(mk('a', 'source_file', { path: 'in.csv' }), 100, 50), selected: true, measured: { width: 150 } };
  const b = { ...at(mk('b', 'filter', {}), 300, 80), data: { ...mk('b', 'filter').data, status: 'error', statusMessage: 'boom', uiState: { hasErrors: true } as never } };
  const c = at(mk('c', 'sink_file', { path: 'out.csv' }), 500, 50);
  const handler = mk('error_handler_L1', 'error_handler');
  const p = project([a, b, c, handler], [ed('a', 'b'), ed('b', 'c'), ed('error_handler_L1', 'c', 'output', 'input', 'eh')]);

  it('keeps the chosen nodes and only the connections between them, without view or run state', () => {
    const copy = copy_nodes(p, ['a', 'b', 'error_handler_L1'])!;
    const plan = copy.file.plan;
    expect(plan.nodes.map((n) => n.id)).toEqual(['a', 'b']);
    expect(plan.edges.map((e) => `${e.source}>${e.target}`)).toEqual(['a>b']);
    expect([copy.nodes, copy.edges]).toEqual([2, 1]);
    expect(plan.nodes[0]).not.toHaveProperty('selected');
    expect(plan.nodes[0]).not.toHaveProperty('measured');
    expect(plan.nodes[1].data).toMatchObject({ status: 'idle' });
    expect(plan.nodes[1].data).not.toHaveProperty('statusMessage');
    expect(plan.nodes[1].data).not.toHaveProperty('uiState');
    expect(plan.nodes[0].data.props).toEqual({ path: 'in.csv' });
  });

  it('copies nothing of a lane\'s own Error Handler', () => {
    expect(copy_nodes(p, ['error_handler_L1'])).toBeNull();
    expect(copy_nodes(p, [])).toBeNull();
  });

  it('leaves credentials written in clear out of the clipboard text, and keeps them in the page\'s copy', () => {
    const sink = mk('s', 'sink_db', { password: 'hunter2', table: 'orders' });
    const vault = mk('v', 'sink_db', { password: '${DB_PASS}' });
    const copy = copy_nodes(project([sink, vault]), ['s', 'v'])!;
    expect(copy.withheld).toEqual(['s (password)']);
    expect(copy.text).not.toContain('hunter2');
    const fromText = read_clipboard(copy.text);
    const fromPage = read_clipboard(copy.full);
    if (!fromText.ok || !fromPage.ok) throw new Error('unreadable');
    expect(fromText.plan.nodes.map((n) => n.data.props.password)).toEqual(['', '${DB_PASS}']);
    expect(fromText.plan.nodes[0].data.props.table).toBe('orders');
    expect(fromPage.plan.nodes.map((n) => n.data.props.password)).toEqual(['hunter2', '${DB_PASS}']);
  });
});

describe('pasting nodes', () => {
  const a = at(mk('a', 'source_file', { path: 'in.csv' }, { displayName: 'Orders' }), 100, 50);
  const b = at(mk('b', 'filter', { condition: 'amount > 10' }), 300, 80);
  const p = project([a, b], [ed('a', 'b', 'output', 'input', 'e_a_b')]);

  it('gives the nodes and their connections new ids in the target lane, settings kept', () => {
    const pasted = paste_nodes(p, clip(p, ['a', 'b']), 'L2', null, 1234);
    const [na, nb] = pasted.nodes;
    expect(na.id).toMatch(/^node_[0-9a-z]{8}$/);
    expect(new Set([na.id, nb.id, 'a', 'b']).size).toBe(4);
    expect(pasted.nodes.map((n) => n.data.laneId)).toEqual(['L2', 'L2']);
    expect([na.data.props, na.data.config, na.data.label]).toEqual([a.data.props, a.data.config, a.data.label]);
    expect(nb.data.props).toEqual(b.data.props);
    expect(pasted.edges).toEqual([{ id: `e_${na.id}_output_${nb.id}_input_1234`, source: na.id, sourceHandle: 'output', target: nb.id, targetHandle: 'input' }]);
    expect(pasted.missing).toEqual([]);
  });

  it('puts the copy\'s top-left corner at the point, or beside where it was copied', () => {
    const plan = clip(p, ['a', 'b']);
    expect(paste_nodes(p, plan, 'L1', { x: 10, y: 20 }).nodes.map((n) => n.position)).toEqual([{ x: 10, y: 20 }, { x: 210, y: 50 }]);
    expect(paste_nodes(p, plan, 'L1', null).nodes.map((n) => n.position)).toEqual([{ x: 100 + PASTE_OFFSET, y: 50 + PASTE_OFFSET }, { x: 300 + PASTE_OFFSET, y: 80 + PASTE_OFFSET }]);
  });

  it('keeps two connections of one pair of handles apart from the ids already in the lane', () => {
    const pasted = paste_nodes(p, clip(p, ['a', 'b']), 'L1', null, 5);
    const again = paste_nodes({ ...p, nodes: [...p.nodes, ...pasted.nodes], edges: [...p.edges, ...pasted.edges] },
      { ...clip(p, ['a', 'b']), nodes: pasted.nodes, edges: pasted.edges }, 'L1', null, 5);
    expect(again.edges[0].id).not.toBe(pasted.edges[0].id);
  });

  it('turns a node of a type this studio does not know into a placeholder, with the reason', () => {
    const text = JSON.stringify({ formatVersion: 2, plan: { pool: pool_of(['X']), nodes: [mk('q', 'quantum_sink', { qubits: '3' }, {}, 'X')], edges: [] } });
    const read = read_clipboard(text);
    if (!read.ok) throw new Error(read.error);
    const pasted = paste_nodes(p, read.plan, 'L1', null);
    expect(pasted.nodes[0].data.type).toBe('incompatible');
    expect((pasted.nodes[0].data.incompatible as { original: CanvasNode }).original.data.props).toEqual({ qubits: '3' });
    expect(read.report.map((r) => r.level)).toEqual(['rewrite']);
  });
});

describe('reading a clipboard text', () => {
  const plan = (nodes: unknown[], edges: unknown[] = []) => JSON.stringify({ formatVersion: 2, plan: { pool: pool_of(['L1']), nodes, edges } });
  it.each([
    ['plain text', 'hello', 'the clipboard text is not a Kestrel project text (it is not JSON).'],
    ['JSON of something else', '{"rows": [1, 2]}', 'Invalid file — pool, nodes or edges are missing.'],
    ['nodes that are not a list', JSON.stringify({ plan: { pool: {}, nodes: {}, edges: [] } }), 'Invalid file — pool, nodes or edges are missing.'],
    ['a node without an id', plan([{ data: { type: 'filter' } }]), 'node 1 is not a node record (an object with an id and its data).'],
    ['a node that is no record', plan([mk('a', 'filter'), 7]), 'node 2 is not a node record (an object with an id and its data).'],
    ['a connection without ends', plan([mk('a', 'filter')], [{ id: 'e' }]), 'connection 1 is not a connection record (an object with a source and a target).'],
  ])('refuses %s with the reason', (_name, text, error) => {
    expect(read_clipboard(text)).toEqual({ ok: false, error });
  });

  it('reads a project file of the earlier shape, and drops connections to nodes it does not hold', () => {
    const text = JSON.stringify({ pool: pool_of(['L1']), nodes: [mk('a', 'filter')], edges: [ed('a', 'gone')] });
    const read = read_clipboard(text);
    expect(read.ok && [read.plan.nodes.length, read.plan.edges.length, read.report.map((r) => r.message)]).toEqual([1, 0, ['1 connection pointing to missing nodes was removed.']]);
  });
});

describe('what the pasted nodes name', () => {
  const orders: Lane = {
    ...pool_of(['L1']).lanes[0],
    resources: [{ id: 'r1', kind: 'db', label: 'Orders DB', config: { host: 'db', password: 'hunter2' }, actions: [], status: 'ok' }],
    transactions: [{ id: 'tx1', name: 'orders_tx', mode: 'native' }],
    variables: [{ id: 'v1', name: 'LIMIT', type: 'number', value: '10', scope: 'lane' }],
  };
  const pool: Pool = {
    ...pool_of(), lanes: [orders, pool_of(['L2']).lanes[0]],
    variables: [{ id: 'v2', name: 'PREFIX', type: 'string', value: 'x', scope: 'pool' }, { id: 'v3', name: 'DB_PASS', type: 'secret', value: '', scope: 'pool' }],
  };
  const source = mk('s', 'source_db', { query: 'select * from t where n < ${LIMIT}' }, { resourceId: 'r1' });
  const sink = mk('k', 'sink_db', { transactionId: 'tx1', password: '${DB_PASS}', table: '${PREFIX}_out', token: '${API_TOKEN}' }, { resourceId: 'r1' });
  const p = project([source, sink], [ed('s', 'k')], pool);
  const plan = clip(p, ['s', 'k']);

  it('carries the names and kinds, never a resource\'s settings or a variable\'s value', () => {
    const copy = copy_nodes(p, ['s', 'k'])!;
    const lane = copy.file.plan.pool.lanes[0];
    expect(lane.resources).toEqual([{ id: 'r1', kind: 'db', label: 'Orders DB', config: {}, actions: [], status: 'untested' }]);
    expect(lane.variables.map((v) => [v.name, v.type, v.value])).toEqual([['LIMIT', 'number', '']]);
    expect(copy.file.plan.pool.variables.map((v) => [v.name, v.type, v.value])).toEqual([['PREFIX', 'string', ''], ['DB_PASS', 'secret', '']]);
    expect(copy.text).not.toContain('hunter2');
  });

  // A credential's `${NAME}` that no secret declares is missing wherever it goes.
  it.each([
    ['the same lane', p, 'L1', ['secret:API_TOKEN']],
    ['another lane of the project', p, 'L2', ['resource:Orders DB (db)', 'secret:API_TOKEN', 'transaction:orders_tx', 'variable:LIMIT']],
    ['another project', project([], [], pool_of(['N1'])), 'N1',
      ['resource:Orders DB (db)', 'secret:API_TOKEN', 'secret:DB_PASS', 'transaction:orders_tx', 'variable:LIMIT', 'variable:PREFIX']],
  ])('lists what %s lacks', (_name, target, laneId, expected) => {
    const pasted = paste_nodes(target, plan, laneId, null);
    expect(names(pasted.missing)).toEqual(expected);
    expect(pasted.missing.find((m) => m.kind === 'resource')?.nodes ?? []).toEqual(laneId === 'L1' ? [] : ['s', 'k']);
  });

  it('names each node as its card does: by the name given to it, not its short label', () => {
    const base = mk('n', 'source_db', { query: 'select 1' }, { resourceId: 'r1', displayName: 'Read orders', shortLabel: 'orders' });
    const named = project([{ ...base, data: { ...base.data, label: 'orders' } }], [], pool);
    const pasted = paste_nodes(named, clip(named, ['n']), 'L2', null);
    expect(pasted.missing.map((m) => [m.kind, m.nodes])).toEqual([['resource', ['Read orders']]]);
  });

  it('binds the nodes to the target lane\'s resource and transaction of the same kind and name', () => {
    const target: Lane = { ...pool_of(['L9']).lanes[0], resources: [{ ...orders.resources[0], id: 'r9', config: {} }], transactions: [{ id: 'tx9', name: 'orders_tx' }] };
    const there = project([], [], { ...pool, lanes: [target] });
    const pasted = paste_nodes(there, plan, 'L9', null);
    expect(pasted.nodes.map((n) => n.data.config.resourceId)).toEqual(['r9', 'r9']);
    expect(pasted.nodes[1].data.props.transactionId).toBe('tx9');
    expect(names(pasted.missing)).toEqual(['secret:API_TOKEN', 'variable:LIMIT']);
    expect(pasted.secrets).toEqual(['DB_PASS']);
  });
});

describe('pasted bridges', () => {
  const out = mk('o', 'bridge_out', { channelId: 'ch1', channelName: 'orders' }, {}, 'L1');
  const inn = mk('i', 'bridge_in', { channelId: 'ch1' }, {}, 'L2');
  const p = project([out, inn]);

  it('a copied Bridge Out gets a channel of its own, a copied Bridge In is unlinked; both are listed', () => {
    const pasted = paste_nodes(p, clip(p, ['o', 'i']), 'L2', null);
    const [o, i] = pasted.nodes;
    expect(o.data.props.channelId).not.toBe('ch1');
    expect(o.data.props.channelId).toMatch(/^ch_/);
    expect(i.data.props.channelId).toBe('');
    expect(pasted.missing.map((m) => m.kind)).toEqual(['bridge', 'bridge']);
  });

  it('a Bridge In cut and pasted into a third lane stays linked to its Bridge Out', () => {
    const plan = clip(p, ['i']);
    const cut = project([out], [], pool_of(['L1', 'L2', 'L3']));
    const pasted = paste_nodes(cut, plan, 'L3', null);
    expect([pasted.nodes[0].data.props.channelId, pasted.missing]).toEqual(['ch1', []]);
  });
});
