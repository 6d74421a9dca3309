import { describe, expect, it } from 'vitest';
import { default_tmap } from '../project/new_project';
import { compile_tmap } from '../compiler/tmap';
import type { TMapConfig } from '../model/model';
import { field_reference, rewrite_input_label } from '../compiler/tmap_references';
import {
  add_field_to_transform, add_output_field_from_input, duplicate_name_count, join_by_drag, map_input_field, rename_input,
  transfer_all_fields,
} from './mapper_ops';

const two_inputs = (): TMapConfig => {
  const tm = default_tmap();
  tm.inputs[0].fields = [{ id: 'customer_id', name: 'customer_id', type: 'string' }, { id: 'amount', name: 'amount', type: 'decimal' }];
  tm.inputs.push({ id: 'input_cust', label: 'customers', joinType: 'left', fields: [{ id: 'id', name: 'id', type: 'string' }, { id: 'name', name: 'name', type: 'string' }] });
  tm.outputs[0].fields = [{ id: 'f1', name: 'who', type: 'string', expression: '' }];
  return tm;
};

describe('TMap model', () => {
  it('a new TMap has the main input and the outputs main_out and rejected', () => {
    const tm = default_tmap();
    expect(tm.inputs).toEqual([{ id: 'input_main', label: 'main', isMain: true, joinType: 'none', fields: [] }]);
    expect(tm.outputs.map((o) => [o.id, o.label, o.color])).toEqual([
      ['output_main', 'main_out', '#3ddc84'], ['output_rejected', 'rejected', '#ff5f57']]);
  });

  it('a join dragged either way lands on the later input, reading from the earlier one, and compiles', () => {
    const base = two_inputs();
    const a = join_by_drag(base, { inputId: 'input_cust', field: 'id' }, { inputId: 'input_main', field: 'customer_id' }, 1000);
    const b = join_by_drag(base, { inputId: 'input_main', field: 'customer_id' }, { inputId: 'input_cust', field: 'id' }, 1000);
    expect(a).toEqual(b);
    const pair = a.inputs[1].joinPairs![0];
    expect(pair).toMatchObject({ id: 'jp_1000', srcInputId: 'input_main', srcColor: '#4a9eff', srcFields: [{ field: 'customer_id' }], dstFields: [{ field: 'id' }] });
    expect(join_by_drag(base, { inputId: 'input_main', field: 'amount' }, { inputId: 'input_main', field: 'customer_id' })).toBe(base);
    const plan = compile_tmap(a);
    expect(plan.lookups).toEqual([{ input_id: 'input_cust', label: 'customers', join_type: 'left', join_pairs: [{
      src_key_expr: { kind: 'FieldRef', input: 'input_main', field: 'customer_id' }, dst_field: 'id', dst_key_expr: { kind: 'DirectFieldRef', field: 'id' } }] }]);
  });

  it('composite keys with key functions compile into one concatenated key per side', () => {
    const tm = join_by_drag(two_inputs(), { inputId: 'input_main', field: 'customer_id' }, { inputId: 'input_cust', field: 'id' }, 5);
    const pair = tm.inputs[1].joinPairs![0];
    pair.srcFields = [{ field: 'customer_id', fn: 'upper' }, { field: 'amount', fn: 'substr', arg1: '2', arg2: '0' }];
    pair.dstFields = [{ field: 'id', fn: 'trim' }, { field: 'name', fn: 'none' }];
    const jp = (compile_tmap(tm).lookups[0] as { join_pairs: { src_key_expr: unknown; dst_key_expr: unknown }[] }).join_pairs[0];
    const concat = (l: unknown, r: unknown) => ({ kind: 'BinaryOp', op: 'CONCAT', left: { kind: 'BinaryOp', op: 'CONCAT', left: l, right: { kind: 'Literal', value: '-' } }, right: r });
    const fref = (field: string) => ({ kind: 'FieldRef', input: 'input_main', field });
    const lit = (value: bigint) => ({ kind: 'Literal', value });
    expect(jp.src_key_expr).toEqual(concat(
      { kind: 'FunctionCall', name: 'upper', args: [fref('customer_id')] },
      { kind: 'FunctionCall', name: 'substring', args: [fref('amount'), lit(2n), lit(8n)] }));
    expect(jp.dst_key_expr).toEqual(concat({ kind: 'FunctionCall', name: 'trim', args: [{ kind: 'DirectFieldRef', field: 'id' }] }, { kind: 'DirectFieldRef', field: 'name' }));
  });

  it('renaming an input reaches transforms, filters and output fields but not literals', () => {
    const tm = two_inputs();
    tm.transforms = [{ id: 't1', outputName: 'label', outputType: 'string', expression: 'upper(customers.name) + "customers.name"' }];
    tm.outputs[0].filter = 'customers.id != "customers"';
    tm.outputs[0].fields[0].expression = 'customers.name';
    const r = rename_input(tm, 'input_cust', 'Customer list');
    expect(r.inputs[1].label).toBe('Customer list');
    expect(r.transforms![0].expression).toBe('upper("Customer list".name) + "customers.name"');
    expect(r.outputs[0].filter).toBe('"Customer list".id != "customers"');
    expect(r.outputs[0].fields[0].expression).toBe('"Customer list".name');
    expect(() => compile_tmap(join_by_drag(r, { inputId: 'input_main', field: 'customer_id' }, { inputId: 'input_cust', field: 'id' }))).not.toThrow();
  });
});

describe('label rewriting', () => {
  it.each([
    ['main.id + "main.id"', 'main', 'orders', 'orders.id + "main.id"'],
    ['domain.id + main.id', 'main', 'orders', 'domain.id + orders.id'],
    ['"orders" + orders.amount', 'orders', 'Order list', '"orders" + "Order list".amount'],
    ['"Order list".amount * 2', 'Order list', 'orders', 'orders.amount * 2'],
    ['$main.x + main_x.y + `main`.z', 'main', 'm', '$main.x + main_x.y + `main`.z'],
    ['main.id', '', 'x', 'main.id'],
  ])('%s with %s → %s', (text, from, to, want) => {
    expect(rewrite_input_label(text, from, to)).toBe(want);
  });

  it.each([
    ['Customer list', 'name', '"Customer list".name'],
    ['main', 'unit price', 'main.`unit price`'],
    ['say "hi"', 'città', '"say \\"hi\\"".città'],
  ])('reference of %s.%s is %s', (label, field, want) => {
    expect(field_reference(label, field)).toBe(want);
  });
});

describe('drag rules', () => {
  const orders_file = (): TMapConfig => {
    const tm = default_tmap();
    tm.inputs[0] = { ...tm.inputs[0], label: 'Orders file', fields: [{ id: 'amount', name: 'amount', type: 'decimal' }, { id: 'unit price', name: 'unit price', type: 'decimal' }] };
    return tm;
  };

  it('a drag from input "Orders file" writes a quoted reference that the compiler accepts', () => {
    let tm = add_output_field_from_input(orders_file(), { inputId: 'input_main', field: 'amount' }, 'output_main', 7);
    expect(tm.outputs[0].fields[0]).toMatchObject({ id: 'field_7', name: 'amount', type: 'decimal', expression: '"Orders file".amount', sourceInputId: 'input_main', sourceFieldName: 'amount' });
    expect(tm.connections).toEqual([{ id: 'input_main__amount__output_main__field_7', inputId: 'input_main', fieldName: 'amount', outputId: 'output_main', fieldId: 'field_7', color: '#4a9eff' }]);
    tm = map_input_field(tm, { inputId: 'input_main', field: 'unit price' }, 'output_main', 'field_7');
    expect(tm.outputs[0].fields[0].expression).toBe('"Orders file".`unit price`');
    expect(tm.connections).toHaveLength(1);
    const fields = (compile_tmap(tm).outputs[0] as { fields: unknown[] }).fields;
    expect(fields).toEqual([{ name: 'amount', type: 'decimal', expr: { kind: 'FieldRef', input: 'input_main', field: 'unit price' } }]);
  });

  it('"Transfer all fields" makes a compilable output named after the input', () => {
    const tm = transfer_all_fields(orders_file(), 'input_main', 9);
    expect(tm.outputs[2]).toMatchObject({ id: 'output_9', label: 'Orders file', color: '#4a9eff' });
    expect(tm.outputs[2].fields.map((f) => f.expression)).toEqual(['"Orders file".amount', '"Orders file".`unit price`']);
    expect(tm.connections).toHaveLength(2);
    expect((compile_tmap(tm).outputs[2] as { fields: { expr: unknown }[] }).fields.map((f) => f.expr)).toEqual([
      { kind: 'FieldRef', input: 'input_main', field: 'amount' }, { kind: 'FieldRef', input: 'input_main', field: 'unit price' }]);
  });

  it('a fourth field on an inline transform still joins with " + "', () => {
    const tm = two_inputs();
    tm.transforms = [{ id: 't', mode: 'inline', expression: '', outputName: 'k', outputType: 'string', inputs: [] }];
    let r = tm;
    for (const f of ['customer_id', 'amount']) r = add_field_to_transform(r, 't', { inputId: 'input_main', field: f });
    r = add_field_to_transform(r, 't', { inputId: 'input_cust', field: 'id' });
    r = add_field_to_transform(r, 't', { inputId: 'input_cust', field: 'id' });
    expect(r.transforms![0].expression).toBe('main.customer_id + main.amount + customers.id');
    expect(r.transforms![0].inputs).toHaveLength(3);
  });

  it('counts duplicate output names', () => {
    expect(duplicate_name_count([{ id: 'a', name: 'id' }, { id: 'b', name: 'id' }, { id: 'c', name: 'x' }, { id: 'd', name: '' }, { id: 'e', name: '' }])).toBe(1);
  });
});
