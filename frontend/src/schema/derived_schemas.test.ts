import { describe, expect, it } from 'vitest';
import {
  aggregate_schema, dq_schema, explode_schema, join_schema, parse_order_by, pivot_schema,
  window_schema, write_order_by, type PivotSettings,
} from './derived_schemas';
import { union_columns } from './union_mapping';

const names = (l: { name: string }[] | undefined) => l?.map((f) => f.name);
const f = (name: string, type = 'string') => ({ id: 'i_' + name, name, type, physicalName: name });

describe('join output schema', () => {
  const left = [f('id', 'integer'), f('name')];
  const right = [f('id', 'integer'), f('city')];
  it.each([
    ['inner', undefined, ['id', 'name', 'r_id', 'city']],
    ['left', 'lk_', ['id', 'name', 'lk_id', 'city']],
    ['cross', undefined, ['id', 'name', 'r_id', 'city']],
    ['anti', undefined, ['id', 'name']],
    ['semi', undefined, ['id', 'name']],
    ['inner', '', ['id', 'name', 'id', 'city']],
  ])('%s join with prefix %j', (type, prefix, expected) => {
    expect(names(join_schema(left, right, type, prefix))).toEqual(expected);
  });
  it('ids name the side and the physical name', () => {
    expect(join_schema(left, right, 'inner', undefined).map((x) => x.id)).toEqual(['join_l_id', 'join_l_name', 'join_r_id', 'join_r_city']);
  });
  it('only collisions with left names count', () => {
    expect(names(join_schema([f('a')], [f('b'), f('b')], 'inner', undefined))).toEqual(['a', 'b', 'b']);
  });
});

describe('aggregate functions and schema', () => {
  const rows = [{ id: '1', fn: 'count', alias: 'count' }, { id: '2', fn: 'sum', field: 'amount' }];
  it('derives group fields then aliases, typed', () => {
    const schema = aggregate_schema(['region', 'missing'], rows, [f('region', 'string')]);
    expect(schema.map((x) => [x.id, x.name, x.type])).toEqual([
      ['agg_gb_region', 'region', 'string'], ['agg_gb_missing', 'missing', 'string'],
      ['agg_fn_1', 'count', 'integer'], ['agg_fn_2', 'sum_amount', 'decimal'],
    ]);
  });
});

describe('ordering text', () => {
  it.each([
    ['"total" desc, region', 'asc', 'total DESC, region ASC'],
    ['a,, `b c`\tASC , c', 'desc', 'a DESC, b c ASC, c DESC'],
    [' , ', 'asc', ''],
  ])('%j with default %s', (text, dir, expected) => {
    expect(write_order_by(parse_order_by(text, dir))).toBe(expected);
  });
});

describe('window schema', () => {
  it('appends one field per function, win_<fn> when unnamed', () => {
    const s = window_schema([f('a'), f('b')], [{ id: '1', fn: 'row_number', outputField: 'row_num_1' }, { id: '2', fn: 'lag' }]);
    expect(s.map((x) => [x.name, x.type])).toEqual([['a', 'string'], ['b', 'string'], ['row_num_1', 'integer'], ['win_lag', 'any']]);
  });
});

describe('pivot schema', () => {
  const base: PivotSettings = {
    pivotMode: 'pivot', pivotType: 'static', identityField: 'year', addRowTotal: 'true', unpivotColumns: [], unpivotKeyField: 'key', unpivotValueField: 'value',
    pivotColumns: [{ id: '1', value: 'jan', alias: '' }, { id: '2', value: 'feb', alias: 'February' }],
  };
  it('static pivot: identity, columns, total', () => {
    expect(pivot_schema(base, [f('year', 'integer')]).map((x) => [x.name, x.type])).toEqual([['year', 'integer'], ['jan', 'decimal'], ['February', 'decimal'], ['_total', 'decimal']]);
  });
  it('dynamic pivot: the single placeholder', () => {
    expect(names(pivot_schema({ ...base, pivotType: 'dynamic' }, []))).toEqual(['__pivot_dynamic__']);
  });
  it('unpivot: fixed fields, key, value typed from the first listed column', () => {
    const s = pivot_schema({ ...base, pivotMode: 'unpivot', unpivotColumns: ['north', 'south'] }, [f('product'), f('north', 'integer'), f('south', 'integer')]);
    expect(s.map((x) => [x.name, x.type])).toEqual([['product', 'string'], ['key', 'string'], ['value', 'integer']]);
  });
});

describe('explode schema', () => {
  const incoming = [f('id'), f('items', 'object'), f('name')];
  it.each([
    ['parent fields without mapping give the incoming fields minus the exploded one', { source: 'flow_field', mapping: [], includeParent: true }, ['id', 'name']],
    ['legacy transform types the field', { source: 'flow_field', mapping: [{ sourceField: 'q', outputName: 'qty', type: 'string', transform: 'to_int', include: true }], includeParent: false }, ['qty:integer']],
    ['excluded rows give nothing', { source: 'flow_field', mapping: [{ sourceField: 'q', outputName: 'qty', type: 'string', transform: '', include: false }], includeParent: false }, []],
    ['materialize without mapping gives the dataset', { source: 'materialize', mapping: [], includeParent: false }, ['d1:string']],
  ])('%s', (_, o, expected) => {
    const out = explode_schema({ ...o, datasetFields: [f('d1')], incoming, flowField: 'items' } as never);
    const shown = expected.some((e) => e.includes(':')) ? out?.map((x) => `${x.name}:${x.type}`) : names(out);
    expect(shown).toEqual(expected);
  });
  it('keeps the stored schema for a flow source without any mapping setting', () => {
    expect(explode_schema({ source: 'flow_field', mapping: undefined, datasetFields: [], incoming, includeParent: false, flowField: 'items' })).toBeUndefined();
  });
});

describe('data quality schema', () => {
  it.each([
    ['', ['a', 'b', '_dq']],
    [JSON.stringify({ outputField: ' a ' }), ['b', 'a']],
    ['not json', ['a', 'b', '_dq']],
  ])('config %j', (cfg, expected) => {
    const s = dq_schema([f('a'), f('b')], cfg);
    expect(names(s)).toEqual(expected);
    expect(s[s.length - 1].type).toBe('object');
  });
});

describe('union columns', () => {
  const flow = (handle: string, fields: [string, string][]) => ({ handle, label: handle, fields: fields.map(([name, type]) => ({ name, type })) });
  it.each([
    ['same name and type merge', [flow('input_main', [['id', 'integer']]), flow('u2', [['id', 'integer']])], {}, ['id']],
    ['another type is suffixed by flow', [flow('input_main', [['id', 'integer']]), flow('u2', [['id', 'string']])], {}, ['id', 'id_2']],
    ['a further clash on the same flow', [flow('input_main', [['id', 'integer'], ['id_2', 'integer']]), flow('u2', [['id', 'string'], ['id', 'boolean']])], {}, ['id', 'id_2', 'id_2_2', 'id_2_3']],
    ['an override separates one flow field', [flow('input_main', [['id', 'integer']]), flow('u2', [['id', 'integer']])], { 'u2::id': 'id_b' }, ['id', 'id_b']],
  ])('%s', (_, flows, overrides, expected) => {
    expect(names(union_columns(flows, overrides))).toEqual(expected);
  });
  it('records which flow feeds a merged column', () => {
    const cols = union_columns([flow('input_main', [['id', 'integer']]), flow('u2', [['id', 'integer']])], {});
    expect(cols[0].from).toEqual({ input_main: 'id', u2: 'id' });
  });
});

import { next_script_outputs, rewrite_row_references } from '../panels/script_outputs';

describe('script outputs', () => {
  const inputs = [f('price', 'decimal'), f('qty', 'integer')];
  it('inputs then assigned fields with inferred types', () => {
    const out = next_script_outputs('total = price * qty', false, inputs, []);
    expect(out?.map((x) => [x.name, x.type])).toEqual([['price', 'decimal'], ['qty', 'integer'], ['total', 'number']]);
  });
  it('generate drops the inputs; a parse error or an unchanged list gives nothing; a hand-set type stays', () => {
    expect(names(next_script_outputs('total = 1', true, inputs, []))).toEqual(['total']);
    expect(next_script_outputs('if {', false, inputs, [])).toBeUndefined();
    const stored = [f('price', 'decimal'), f('qty', 'integer'), { ...f('total'), type: 'integer' }];
    expect(next_script_outputs('total = price * qty', false, inputs, stored)).toBeUndefined();
  });
  it('rewrites renamed row references and marks removed ones', () => {
    expect(rewrite_row_references("x = row.qty + row['qty'] + row.get(\"qty\") + row.qty_total", [['qty', 'quantity']], []))
      .toBe("x = row.quantity + row['quantity'] + row.get(\"quantity\") + row.qty_total");
    expect(rewrite_row_references('x = row.old', [], ['old'])).toBe("x = row.old /* ⚠ 'old' removed */");
  });
});
