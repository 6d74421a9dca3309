import { describe, expect, it } from 'vitest';
import { build_ir } from '../analysis/ir';
import { propagate_schema } from './propagate_schema';
import { ed, mk, pool_of } from '../../tests/support/canvas_graphs';
import type { CanvasEdge, CanvasNode } from '../model/model';

const fields = (...pairs: [string, string][]) => JSON.stringify(pairs.map(([name, type]) => ({ id: 'id_' + name, name, type })));
const propagate = (nodes: CanvasNode[], edges: CanvasEdge[]) => propagate_schema(build_ir(nodes, edges, 'p', 'n', pool_of()), { nodes, edges, pool: pool_of() });
const out = (nodes: CanvasNode[], edges: CanvasEdge[], id: string) => {
  const p = propagate(nodes, edges);
  return p.ir.nodes.find((n) => n.id === 'ln_' + id)!.schema.output.map((f) => `${f.name}:${f.type}`);
};

describe('schema propagation', () => {
  it('derives output lists by operation', () => {
    const a = mk('a', 'source_file', { outputSchema: fields(['a', 'integer'], ['b', 'string']) });
    const c = mk('c', 'source_file', { outputSchema: fields(['a', 'string'], ['c', 'date']) });
    const sales = mk('s', 'source_db', { outputSchema: fields(['region', 'string'], ['year', 'integer'], ['amount', 'decimal']) });
    const cases: [string, CanvasNode[], CanvasEdge[], string, string[]][] = [
      ['union columns as the run writes them', [a, c, mk('u', 'union')], [ed('a', 'u', 'output', 'input_main'), ed('c', 'u', 'output', 'x')], 'u', ['a:integer', 'b:string', 'a_2:string', 'c:date']],
      ['aggregate groups and functions', [sales, mk('g', 'aggregate', { group_by: 'region, year', aggFunctions: JSON.stringify([{ fn: 'sum', field: 'amount' }, { fn: 'count' }]) })], [ed('s', 'g')], 'g',
        ['region:string', 'year:integer', 'sum_amount:decimal', 'count_all:integer']],
      ['file sink signal', [a, mk('f', 'sink_file')], [ed('a', 'f')], 'f', ['status:string', 'rows_written:integer', 'bytes_written:integer', 'file_path:string', 'completed_at:date', 'error_message:string', 'duration_ms:integer']],
      ['file sink replay', [a, mk('f', 'sink_file', { outputMode: 'replay' })], [ed('a', 'f')], 'f', ['a:integer', 'b:string']],
      ['bridge out signal', [a, mk('b', 'bridge_out', { outputMode: 'signal' })], [ed('a', 'b')], 'b', ['channel:string', 'rows_sent:integer', 'status:string', 'sent_at:date']],
      ['script adds assigned fields', [a, mk('x', 'script', { code: 'total = a * 2\nlabel = "x"' })], [ed('a', 'x')], 'x', ['a:integer', 'b:string', 'total:number', 'label:string']],
      ['materialize signal', [a, mk('m', 'materialize', { matMode: 'buffer_signal' })], [ed('a', 'm')], 'm', ['name:string', 'row_count:integer', 'status:string', 'completed_at:date', 'elapsed_ms:integer', 'truncated:boolean']],
      ['dir watcher scan', [mk('d', 'dir_watcher', { mode: 'scan' })], [], 'd', ['path:string', 'filename:string', 'extension:string', 'directory:string', 'size:integer', 'created_at:date', 'modified_at:date']],
      ['transform rows', [a, mk('t', 'transform', { transformFields: JSON.stringify([{ id: 'm1', source: 'a', output: 'alpha', type: 'integer', presetId: 'passthrough' }]) })], [ed('a', 't')], 't', ['alpha:integer']],
      ['other sink', [a, mk('k', 'sink_db')], [ed('a', 'k')], 'k', []],
    ];
    for (const [name, nodes, edges, id, expected] of cases) expect(out(nodes, edges, id), name).toEqual(expected);
  });

  it('raises schema issues with their texts', () => {
    const source = mk('a', 'source_file', { outputSchema: fields(['y', 'string'], ['z', 'string']) });
    const tmap = (outputs: { name: string; expression: string }[]) => mk('l', 'tmap', { _schemaLocked: 'true' }, {
      tmap: {
        inputs: [{ id: 'in1', label: 'main', isMain: true, fields: [{ id: 'y', name: 'y' }, { id: 'z', name: 'z' }] }],
        transforms: [{ id: 't1', outputName: 'gross', outputType: 'decimal', expression: 'main.y' }],
        outputs: [{ id: 'out1', label: 'out', fields: outputs.map((o, i) => ({ id: 'o' + i, ...o })) }],
      },
    });
    // A field read from an input field that is gone, beside one that the TMap's own transform computes.
    const p = propagate([source, tmap([{ name: 'x', expression: 'main.gone' }, { name: 'gross', expression: 'gross' }, { name: 'y', expression: 'main.y' }]), mk('j', 'json_serializer')], [ed('a', 'l'), ed('a', 'j')]);
    expect(p.issues.map((i) => [i.code, i.nodeId, i.message, i.hint])).toEqual([
      ['SCHEMA_MISMATCH', 'l', '1 output field(s) refer to sources no longer available: x', 'The source schema has changed. Update the output mapping.'],
      ['SERIALIZER_NO_MAPPING', 'j', 'JSON Serializer "j": no mapped field', 'Open the editor and map the incoming fields.'],
    ]);
    // Only transforms of its own and fields that arrive: nothing lost.
    const p2 = propagate([source, tmap([{ name: 'gross', expression: 'gross' }, { name: 'both', expression: 'main.y + main.z' }])], [ed('a', 'l')]);
    expect(p2.issues.map((i) => i.code)).not.toContain('SCHEMA_MISMATCH');
    const wide = mk('a', 'source_file', { outputSchema: fields(['y', 's'], ['b', 's'], ['c', 's'], ['d', 's'], ['e', 's']) });
    const p3 = propagate([wide, tmap([{ name: 'y', expression: 'main.y' }])], [ed('a', 'l')]);
    expect(p3.issues.map((i) => i.message)).toEqual(['4 new incoming field(s) not mapped: b, c, d…']);
  });
});
