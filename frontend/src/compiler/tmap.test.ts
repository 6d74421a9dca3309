import { describe, expect, it } from 'vitest';
import { compile_tmap } from './tmap';
import type { TMapConfig, TMapInput } from '../project/model';

const main = (fields: [string, string][] = [['customer_id', 'string'], ['amount', 'decimal']]): TMapInput => ({
  id: 'input_main', label: 'main', isMain: true, joinType: 'none', fields: fields.map(([name, type]) => ({ id: name, name, type })),
});
const model = (over: Partial<TMapConfig>): TMapConfig => ({ inputs: [main()], outputs: [], transforms: [], ...over });
const message = (m: TMapConfig) => {
  try {
    compile_tmap(m);
    return 'compiled';
  } catch (e) {
    return (e as Error).message;
  }
};

describe('compile_tmap', () => {
  it('orders lookups by their join sources and builds key expressions bound to the source input', () => {
    const b: TMapInput = { id: 'B', label: 'B', joinType: 'inner', fields: [{ id: 'id', name: 'id', type: 'string' }],
      joinPairs: [{ srcInputId: 'C', srcFields: [{ field: 'country', fn: 'upper' }, { field: 'code', fn: 'none' }], dstFields: [{ field: 'id', fn: 'none' }] }] };
    const c: TMapInput = { id: 'C', label: 'C', joinType: 'left', fields: [],
      joinPairs: [{ srcInputId: 'input_main', srcFields: [{ field: 'customer_id', fn: 'none' }], dstFields: [{ field: 'id', fn: 'none' }] }] };
    const out = compile_tmap(model({ inputs: [main(), b, c] }));
    expect(out.lookups.map((l) => (l as { input_id: string }).input_id)).toEqual(['C', 'B']);
    const [lc, lb] = out.lookups as { join_type: string; join_pairs: { src_key_expr: unknown; dst_key_expr: unknown; dst_field: string }[] }[];
    expect([lc.join_type, lb.join_type]).toEqual(['left', 'inner']);
    expect(lc.join_pairs[0]).toEqual({
      src_key_expr: { kind: 'FieldRef', input: 'input_main', field: 'customer_id' },
      dst_field: 'id',
      dst_key_expr: { kind: 'DirectFieldRef', field: 'id' },
    });
    expect(lb.join_pairs[0].src_key_expr).toEqual({
      kind: 'BinaryOp', op: 'CONCAT',
      left: { kind: 'BinaryOp', op: 'CONCAT', left: { kind: 'FunctionCall', name: 'upper', args: [{ kind: 'FieldRef', input: 'C', field: 'country' }] }, right: { kind: 'Literal', value: '-' } },
      right: { kind: 'FieldRef', input: 'C', field: 'code' },
    });
  });

  it('refuses with the exact texts, first error first', () => {
    const lookup = (pairs: TMapInput['joinPairs']): TMapInput => ({ id: 'L', label: 'Customers', joinType: 'left', fields: [], joinPairs: pairs });
    const cases: [string, TMapConfig, string][] = [
      ['no main', { inputs: [], outputs: [] }, 'TMap: no main input found'],
      ['unset source', model({ inputs: [main(), lookup([{ srcInputId: '', srcFields: [{ field: 'a' }], dstFields: [{ field: 'b' }] }])] }),
        'lookup "Customers" cannot be loaded: its join reads from an unset, deleted or circular input'],
      ['self', model({ inputs: [main(), lookup([{ srcInputId: 'L', srcFields: [{ field: 'a' }], dstFields: [{ field: 'b' }] }])] }),
        'lookup "Customers" cannot be loaded: its join reads from an unset, deleted or circular input'],
      ['deleted', model({ inputs: [main(), lookup([{ srcInputId: 'gone', srcFields: [{ field: 'a' }], dstFields: [{ field: 'b' }] }])] }),
        'lookup "Customers" cannot be loaded: its join reads from an unset, deleted or circular input'],
      ['empty dst', model({ inputs: [main(), lookup([{ srcInputId: 'input_main', srcFields: [{ field: 'a' }], dstFields: [{ field: '' }] }])] }),
        'lookup "Customers", join 1: both sides need a field'],
      ['$ lint', model({ transforms: [{ id: 't', outputName: 'x', outputType: 'string', expression: '$main.amount' }] }), '"$main.amount" is not valid: write "main.amount" (without the $)'],
      ['row lint', model({ transforms: [{ id: 't', outputName: 'x', outputType: 'string', expression: 'row.amount' }] }), '"row.amount" is not valid: the field of the row is written "amount"'],
      ['$value lint', model({ transforms: [{ id: 't', outputName: 'x', outputType: 'string', expression: 'upper($value)' }] }), '"$value" is a snippet placeholder: replace it with the field name (e.g. "amount" or "Customers.amount")'],
      ['incoming field', model({ inputs: [main(), { id: 'o', label: 'Old orders', fields: [{ id: 'a', name: 'amount' }], joinPairs: [{ srcInputId: 'input_main', srcFields: [{ field: 'customer_id' }], dstFields: [{ field: 'id' }] }] }],
        outputs: [{ id: 'out', label: 'out', fields: [{ id: 'f', name: 'total', expression: 'amount' }] }] }),
        '"amount" is an incoming field: give its source — main.amount  or  "Old orders".amount'],
      ['unknown', model({ outputs: [{ id: 'out', label: 'out', fields: [{ id: 'f', name: 'x', expression: 'nothing' }] }] }), '"nothing" is neither a transform nor a field of an input'],
      ['arithmetic on text', model({ transforms: [{ id: 't', outputName: 'x', outputType: 'decimal', expression: 'main.customer_id * 2' }] }),
        'field "customer_id" is a string: "*" gives null with it on every row — convert it with to_float(customer_id), or give the field a number type'],
      ['arithmetic on text in an output', model({ outputs: [{ id: 'out', label: 'out', fields: [{ id: 'f', name: 'x', expression: 'round(main.customer_id / main.amount, 2)' }] }] }),
        'field "customer_id" is a string: "/" gives null with it on every row — convert it with to_float(customer_id), or give the field a number type'],
    ];
    for (const [name, m, text] of cases) expect(message(m), name).toBe(text);
    expect(message(model({ transforms: [{ id: 't', outputName: 'x', outputType: 'string', expression: '"row.x" + customer_id' }] }))).toBe('"customer_id" is an incoming field: give its source — main.customer_id');
  });

  it('compiles transforms and typed output fields', () => {
    const out = compile_tmap(model({
      transforms: [{ id: 't1', outputName: 'seq', outputType: 'integer', expression: 'lane.seq++' }, { id: 't2', outputName: 'n', outputType: 'string', expression: '', oncePerMainRow: true }],
      outputs: [{ id: 'o', label: 'main_out', filter: 'seq > 1', fields: [
        { id: 'a', name: 'amount', type: 'string', expression: 'main.amount' },
        { id: 'b', name: 's', type: 'integer', expression: 'seq' },
        { id: 'c', name: 'e', type: 'boolean', expression: '' },
      ] }],
    }));
    expect(out.transforms).toEqual([
      { id: 't1', output_name: 'seq', output_type: 'integer', expr: { kind: 'FunctionCall', name: 'next', args: [{ kind: 'Literal', value: 'seq' }] } },
      { id: 't2', output_name: 'n', output_type: 'string', expr: { kind: 'Literal', value: null }, once_per_main_row: true },
    ]);
    const o = out.outputs[0] as { filter_expr: unknown; fields: { name: string; type: string; expr: unknown }[] };
    expect(o.fields.map((f) => [f.name, f.type])).toEqual([['amount', 'decimal'], ['s', 'integer'], ['e', 'boolean']]);
    expect(o.fields[0].expr).toEqual({ kind: 'FieldRef', input: 'input_main', field: 'amount' });
    expect(o.filter_expr).toMatchObject({ kind: 'BinaryOp' });
    expect(out.lane_variables).toEqual([]);
  });
});
