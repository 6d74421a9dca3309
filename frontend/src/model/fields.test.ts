import { describe, expect, it } from 'vitest';
import { field_schema_file, field_schema_file_name, parse_field_schema_file, read_schema, schema_drift, parse_dq_config, add_dq_field } from './fields';
import { materialize_fields } from '../schema/live_propagation';
import { mk, pool_of } from '../../tests/support/canvas_graphs';

describe('field lists', () => {
  it('imports a field-schema file or refuses it with the message for the failing field', () => {
    const cases: [string, string][] = [
      ['{', 'the file is not valid JSON'],
      ['{"harrier_schema":1}', 'unrecognized format: the list of fields is missing'],
      ['[{"name":"a"}, 3]', 'field 2: not an object'],
      ['{"harrier_schema":1,"fields":[{"name":"a"},{"type":"string"}]}', 'field 2: missing name'],
      ['[]', 'the file contains no fields'],
    ];
    for (const [text, message] of cases) expect(() => parse_field_schema_file(text), text).toThrow(message);
    expect(parse_field_schema_file('[{"name":" id ","dbType":"INT4","nullable":false,"type":7}]').map(({ name, type, dbType, nullable }) => ({ name, type, dbType, nullable })))
      .toEqual([{ name: 'id', type: 'string', dbType: 'INT4', nullable: false }]);
  });

  it('reads stored schemas with gaps filled, and compares schemas for drift', () => {
    expect(read_schema('[{"name":"a"},{}]')).toEqual([
      { id: 'field_auto_0', name: 'a', type: 'string', physicalName: 'a' },
      { id: 'field_auto_1', name: 'field_1', type: 'string', physicalName: 'field_1' },
    ]);
    expect(read_schema('{"a":1}')).toEqual([]);
    const f = (name: string, type = 'string') => ({ id: name, name, type, physicalName: name });
    expect(schema_drift([f('a'), f('b', 'integer')], [f('b', 'string'), f('c')])).toEqual({
      added: ['c'], removed: ['a'], retyped: [{ name: 'b', from: 'integer', to: 'string' }], drift: true,
    });
    expect(schema_drift([], [f('a')]).drift).toBe(false);
    expect(add_dq_field([f('_q'), f('x')], parse_dq_config('{"outputField":" _q "}'))).toEqual([f('x'), { id: 'dq__q', name: '_q', type: 'object', physicalName: '_q' }]);
  });

  it('gives the fields of a Materialize dataset, none for a signal-mode node without incoming schema', () => {
    const pool = pool_of(['L1']);
    pool.lanes[0].variables = [{ id: 'v', name: 'ds', type: 'materialize', value: 'm', scope: 'lane' }];
    const reader = mk('r', 'explode');
    const passthrough = mk('m', 'materialize', { outputSchema: '[{"name":"a"}]' });
    expect(materialize_fields([reader, passthrough], pool, 'r', 'ds')).toEqual([{ id: 'mf_0', name: 'a', type: 'string', physicalName: 'a' }]);
    const signal = mk('m', 'materialize', { matMode: 'buffer_signal', outputSchema: '[{"name":"a"}]' });
    expect(materialize_fields([reader, signal], pool, 'r', 'ds')).toEqual([]);
    expect(materialize_fields([reader, passthrough], pool, 'r', 'other')).toEqual([]);
  });

  it('writes a field-schema file that reads back, under the offered name', () => {
    const fields = [{ id: '1', name: 'id', type: 'integer', physicalName: 'id', dbType: 'INT4', nullable: false }];
    const text = field_schema_file(fields, { node: 'source_db', table: 'orders' });
    expect(JSON.parse(text)).toEqual({ harrier_schema: 1, source: { node: 'source_db', table: 'orders' }, fields: [{ name: 'id', type: 'integer', dbType: 'INT4', nullable: false }] });
    expect(text.split('\n')[1]).toBe('  "harrier_schema": 1,');
    expect(parse_field_schema_file(text).map((f) => f.name)).toEqual(['id']);
    const at = new Date(Date.UTC(2026, 0, 2, 3, 4, 5));
    expect(field_schema_file_name('public.orders (copy)', at)).toBe('kestrel-schema-public.orders_copy_-2026-01-02-03-04-05.json');
    expect(field_schema_file_name('', at)).toBe('kestrel-schema-schema-2026-01-02-03-04-05.json');
  });
});

