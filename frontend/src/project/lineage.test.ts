import { describe, expect, it } from 'vitest';
import { build_lineage, drawn_once, lineage_csv, lineage_rows, type BackStep } from './lineage';
import type { CanvasEdge, CanvasNode, TMapConfig } from './model';

const node = (id: string, type: string, props: Record<string, unknown> = {}, config: Record<string, unknown> = {}, laneId = 'L1'): CanvasNode => ({
  id, type: 'kestrel', position: { x: 0, y: 0 },
  data: { type, label: id, props, config, status: 'idle', laneId },
});
const edge = (source: string, target: string, sourceHandle?: string, targetHandle?: string): CanvasEdge => ({
  id: `${source}-${target}`, source, target, sourceHandle, targetHandle,
});
const schema = (...f: [string, string?][]) => JSON.stringify(f.map(([name, physicalName]) => ({ name, physicalName: physicalName ?? name, type: 'string' })));

const tmap: TMapConfig = {
  inputs: [{ id: 'in_1', label: 'main', isMain: true, joinType: 'none', fields: [{ id: 'id', name: 'id', type: 'integer' }, { id: 'score', name: 'score', type: 'integer' }] }],
  outputs: [{ id: 'out_1', label: 'out', fields: [
    { id: 'a', name: 'id', expression: 'main.id' },
    { id: 'b', name: 'bonus', expression: 'doubled + 1' },
  ] }],
  transforms: [{ id: 't1', outputName: 'doubled', outputType: 'integer', expression: 'main.score * 2' }],
};

// people.csv → bridge out ═channel═ bridge in → script → TMap → result.csv
const nodes = [
  node('src', 'source_file', { path: '/data/people.csv', outputSchema: schema(['id'], ['points', 'PTS']) }),
  node('bo', 'bridge_out', { channelId: 'ch1' }),
  node('bi', 'bridge_in', { channelId: 'ch1' }, {}, 'L2'),
  node('sc', 'script', { code: 'let base = points + 1\nscore = base * 10\nif id > 3 { points = 0 }' }, {}, 'L2'),
  node('tm', 'tmap', {}, { tmap }, 'L2'),
  node('out', 'sink_file', { path: '/out/result.csv' }, {}, 'L2'),
];
const edges = [edge('src', 'bo'), edge('bi', 'sc'), edge('sc', 'tm', 'output', 'in_1'), edge('tm', 'out', 'out_1')];

const path = (s: BackStep): string[] => [`${s.label}.${s.field}:${s.der?.come ?? '-'}`, ...(s.sorgenti[0] ? path(s.sorgenti[0]) : [])];

describe('field lineage', () => {
  const L = build_lineage(nodes, edges);

  it.each([
    ['a TMap field through a transformation, the script and the channel to the file column', 'tm', 'out_1', 'bonus',
      ['tm.bonus:expr', 'sc.score:expr', 'bi.points:pass', 'bo.points:pass', 'src.points:origin']],
    ['a plain TMap copy through the channel', 'tm', 'out_1', 'id', ['tm.id:pass', 'sc.id:pass', 'bi.id:pass', 'bo.id:pass', 'src.id:origin']],
    ['a field set only in a branch also depends on its incoming value', 'sc', 'output', 'points', ['sc.points:expr', 'bi.points:pass', 'bo.points:pass', 'src.points:origin']],
  ])('%s', (_t, n, h, f, want) => {
    expect(path(L.trace_back(n, h, f))).toEqual(want);
  });

  it('keeps the details of each derivation', () => {
    const bonus = L.derivation('tm', 'out_1', 'bonus')!;
    expect(bonus.passi?.map((p) => p.nome)).toEqual(['doubled']);
    expect(bonus.da).toEqual([{ handle: 'in_1', field: 'score' }]);
    const score = L.derivation('sc', 'output', 'score')!;
    expect(score.passi?.[0].nome).toBe('let base');
    expect(L.derivation('sc', 'output', 'points')?.condizionale).toBe(true);
    expect(L.trace_back('src', 'output', 'points').der?.testo).toBe('column "PTS" of people.csv');
    expect(L.fields_in('bi', '__channel')).toEqual(['id', 'points']);
  });

  it('follows a field forward to the target that writes it', () => {
    const fw = L.trace_forward('src', 'output', 'id');
    const flat = (s: { label: string; field: string; scritto?: string; usi: typeof fw }[]): string[] =>
      s.flatMap((x) => [`${x.label}.${x.field}${x.scritto ? ' → ' + x.scritto : ''}`, ...flat(x.usi)]);
    expect(flat(fw)).toContain('out.id → column "id" of result.csv');
  });

  it('writes the CSV, quoting values and naming non-origin kinds', () => {
    const csv = lineage_csv(lineage_rows(nodes, edges)).split('\n');
    expect(csv[0]).toBe('target;port;field;origin;path');
    expect(csv).toContain('"out";"input";"id";"src.id";"tm.id ← sc.id ← bi.id ← bo.id ← src.id = column ""id"" of people.csv"');
    expect(csv.find((l) => l.startsWith('"out";"input";"bonus"'))).toBe(
      '"out";"input";"bonus";"src.points";"tm.bonus = doubled + 1 [doubled = main.score * 2] ← sc.score = base * 10 [let base = points + 1] ← bi.points ← bo.points ← src.points = column ""PTS"" of people.csv"');
    expect(lineage_csv(lineage_rows([nodes[0]], []))).toBe('target;port;field;origin;path');
  });

  it('stays linear on a chain of diamonds and draws a repeated step once', () => {
    // s → (a|b) → m1 → (a|b) → m2 ... : 2^depth paths without sharing
    const chain: CanvasNode[] = [node('s0', 'source_file', { outputSchema: schema(['v']) })];
    const links: CanvasEdge[] = [];
    for (let i = 1; i <= 40; i++) {
      chain.push(node(`a${i}`, 'filter'), node(`b${i}`, 'filter'), node(`s${i}`, 'log'));
      links.push(edge(`s${i - 1}`, `a${i}`), edge(`s${i - 1}`, `b${i}`), edge(`a${i}`, `s${i}`), edge(`b${i}`, `s${i}`));
    }
    const D = build_lineage(chain, links);
    const top = D.trace_back('s40', 'output', 'v');
    expect(top.der?.come).toBe('pass');
    expect(top.sorgenti).toHaveLength(2);
    expect(top.sorgenti[0].sorgenti[0]).toBe(top.sorgenti[1].sorgenti[0]);
    const drawn = drawn_once([top]);
    expect(drawn[0].sorgenti[1].sorgenti[0].sorgenti).toEqual([]);
    expect(drawn[0].sorgenti[1].sorgenti[0].der?.come).toBe('pass');
  });

  it('ends a cycle with a cycle step', () => {
    const ring = [node('s', 'source_file', { outputSchema: schema(['v']) }), node('f', 'filter'), node('g', 'filter')];
    const C = build_lineage(ring, [edge('s', 'f'), edge('f', 'g'), edge('g', 'f')]);
    const flat = (s: BackStep): BackStep[] => [s, ...s.sorgenti.flatMap(flat)];
    expect(flat(C.trace_back('g', 'output', 'v')).some((s) => s.ciclo)).toBe(true);
  });
});

describe('port definitions by kind', () => {
  const src = (id: string, ...f: string[]) => node(id, 'source_db', { outputSchema: schema(...f.map((x) => [x] as [string])) });
  it.each([
    ['a join renames a right field that clashes with a left one',
      [src('l', 'id', 'name'), src('r', 'id', 'city'), node('j', 'join')], [edge('l', 'j', undefined, 'input_left'), edge('r', 'j', undefined, 'input_right')],
      'j', ['id', 'name', 'r_id', 'city'], 'r_id', 'right side, renamed (was id)'],
    ['a semi join keeps only the left side',
      [src('l', 'id'), src('r', 'x'), node('j', 'join', { join_type: 'semi' })], [edge('l', 'j', undefined, 'input_left'), edge('r', 'j', undefined, 'input_right')],
      'j', ['id'], 'id', 'left side'],
    ['an aggregate keeps its group keys and names its results',
      [src('s', 'country', 'amount'), node('a', 'aggregate', { group_by: ' country ', aggFunctions: '[{"function":"sum","field":"amount"},{"function":"count","field":"","alias":"n"}]' })], [edge('s', 'a')],
      'a', ['country', 'sum_amount', 'n'], 'sum_amount', 'sum(amount)'],
    ['a union merges the fields of its flows into the columns its run gets',
      [src('s', 'a', 'b'), src('t', 'a'), node('u', 'union', { addSourceField: 'true' })],
      [edge('s', 'u', undefined, 'input_main'), edge('t', 'u', undefined, 'in_2')], 'u', ['a', 'b', '_union_source'], 'a', 'one value per input stream'],
    ['a union whose flows\' fields are unknown follows its stored mapping',
      [node('s', 'source_db'), node('t', 'source_db'), node('u', 'union', { unionMapping: '[{"name":"v","from":{"input_main":"a","in_2":"b"}}]' })],
      [edge('s', 'u', undefined, 'input_main'), edge('t', 'u', undefined, 'in_2')], 'u', ['v'], 'v', 'one value per input stream'],
    ['a file sink in signal mode writes its own status row',
      [src('s', 'a'), node('f', 'sink_file')], [edge('s', 'f')],
      'f', ['status', 'rows_written', 'bytes_written', 'file_path', 'completed_at', 'error_message', 'duration_ms'], 'rows_written', 'status row of the write'],
    ['a transform computes from its input; unmapped fields are dropped',
      [src('s', 'a', 'b'), node('t', 'transform', { transformFields: '[{"output":"c","presetId":"expr","expression":"a + var(\\"bonus\\")"},{"output":"a","source":"a"}]' })], [edge('s', 't')],
      't', ['c', 'a'], 'c', 'a + var("bonus")'],
    ['a window adds its results to the passing fields',
      [src('s', 'a'), node('w', 'window', { windows: '[{"function":"rank","field":"a"}]' })], [edge('s', 'w')], 'w', ['a', 'win_rank'], 'win_rank', 'rank(a)'],
    ['a pivot\'s columns are values of the data',
      [src('s', 'a'), node('p', 'pivot', { identityField: 'a', pivotColumns: '[{"id":"1","value":"x"}]' })], [edge('s', 'p')], 'p', ['a', 'x'], 'x', 'pivoted column (values decided by the data)'],
  ])('%s', (_t, ns, es, id, fields, field, text) => {
    const L = build_lineage(ns as CanvasNode[], es as CanvasEdge[]);
    expect(L.fields_out(id as string, 'output')).toEqual(fields);
    expect(L.derivation(id as string, 'output', field as string)?.testo).toBe(text);
  });
});

it('a transform records the lane variables it reads and a row that does not compile', () => {
  const ns = [node('s', 'source_db', { outputSchema: schema(['a']) }), node('t', 'transform', { transformFields: '[{"output":"c","expression":"a + var(\\"bonus\\")"},{"output":"bad","presetId":"expr","expression":"a +"}]' })];
  const L = build_lineage(ns, [edge('s', 't')]);
  expect(L.derivation('t', 'output', 'c')).toMatchObject({ come: 'expr', da: [{ handle: 'input', field: 'a' }], variabili: ['bonus'] });
  expect(L.derivation('t', 'output', 'bad')?.errore).toMatch(/bad/);
});

describe('parsers, serializers and explode', () => {
  // orders (id, payload, tags) → JSON parser flow "items" → JSON serializer; orders → explode of tags
  const flow = { id: 'items', jsonPath: '$.items[*]', mergeParent: true, parentFields: ['id'], fields: [{ id: 'f1', name: 'sku', jsonPath: '$.sku' }] };
  const tree = [{ id: 'jn1', key: 'order', children: [{ id: 'jn2', key: 'sku', sourceHandle: 'in_a', sourceField: 'sku' }, { id: 'jn3', key: 'who', expr: 'upper(id)' }] }];
  const ns = [
    node('src', 'source_db', { outputSchema: schema(['id'], ['payload'], ['tags']) }),
    node('jp', 'json_parser', {}, { jsonParser: { sourceField: 'payload', flows: [flow] } }),
    node('js', 'json_serializer', { _treeNodes: JSON.stringify(tree) }, { jsonSerializer: { mappings: { in_a: { handle: 'in_a', mode: 'rows', fields: [], dedup: false } } } }),
    node('ex', 'explode', { explodeSource: 'flow', flowField: 'tags', includeParent: 'true',
      explodeMapping: JSON.stringify([{ sourceField: 'name', outputName: 'tag', include: true }, { sourceField: 'x', outputName: 'skipped', include: false }]) }),
    node('ds', 'explode', { materializeName: 'orders', explodeMapping: JSON.stringify([{ sourceField: 'k', outputName: 'k', include: true }]) }),
    node('mat', 'materialize', { matMode: 'buffer_signal' }),
  ];
  const es = [edge('src', 'jp'), edge('jp', 'js', 'items', 'in_a'), edge('src', 'ex'), edge('src', 'mat')];
  const L = build_lineage(ns, es);

  it.each([
    ['a parser flow: its own fields extracted from the source field, parent fields passed', 'jp', 'items', ['sku', 'id'], 'sku',
      { come: 'parsed', testo: '$.items[*] → $.sku', da: [{ handle: 'input', field: 'payload' }] }],
    ['a merged parent field', 'jp', 'items', ['sku', 'id'], 'id', { come: 'pass', testo: 'field of the parent row', da: [{ handle: 'input', field: 'id' }] }],
    ['a serializer builds one document from the fields its tree reads', 'js', 'output', ['content'], 'content',
      { come: 'serialized', testo: 'JSON document', da: [{ handle: 'in_a', field: 'sku' }, { handle: 'in_a', field: 'id' }] }],
    ['an explode of a flow field keeps the parent row and extracts the chosen elements', 'ex', 'output', ['id', 'payload', 'tags', 'tag'], 'tag',
      { come: 'parsed', testo: 'element of tags → name', da: [{ handle: 'input', field: 'tags' }] }],
    ['an explode of a dataset starts its rows there', 'ds', 'output', ['k'], 'k', { come: 'origin', testo: 'row of the dataset "orders"', da: [] }],
    ['a signalling materialize writes the dataset status row', 'mat', 'output', ['name', 'row_count', 'status', 'completed_at', 'elapsed_ms', 'truncated'], 'row_count',
      { come: 'generated', testo: 'status row of the dataset', da: [] }],
  ])('%s', (_t, id, h, fields, field, der) => {
    expect(L.fields_out(id, h)).toEqual(fields);
    expect(L.derivation(id, h, field)).toEqual(der);
  });

  it('traces a serialized document back through the parser to the source columns', () => {
    const leaves = (s: BackStep): string[] => (s.sorgenti.length ? s.sorgenti.flatMap(leaves) : [`${s.label}.${s.field}:${s.der?.come}`]);
    expect(leaves(L.trace_back('js', 'output', 'content'))).toEqual(['src.payload:origin', 'src.id:origin']);
  });
});
