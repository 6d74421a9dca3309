import { describe, expect, it } from 'vitest';
import { infer_columns, infer_value_type, merge_detected, type_holds } from './file_schema';
import { path_extension, replace_extension, schema_for_source_format } from './file_formats';

describe('value type inference', () => {
  it.each([
    [null, 'string'], [true, 'boolean'], [{ a: 1 }, 'object'], [[1], 'object'], [3, 'integer'], [2.5, 'decimal'],
    ['  ', 'string'], ['12', 'integer'], ['2.5', 'decimal'], ['1e3', 'decimal'], ['1,5', 'string'],
    ['2026-01-15 10:30', 'date'], ['15/01/2026', 'date'], ['15-01-2026', 'date'], ['si', 'boolean'], ['YES', 'boolean'], ['abc', 'string'],
  ])('%j is %s', (v, t) => expect(infer_value_type(v)).toBe(t));
});

describe('column inference and merge', () => {
  const rows = [
    { a: '1', b: '1', c: '', d: 'x' },
    { a: '2.5', b: 'abc', c: null, d: 'y' },
    { a: '', b: '2', c: ' ', d: 'z' },
  ];
  const cols = infer_columns(rows, 7);
  it('types each column over the sample', () => {
    expect(cols.map((c) => [c.name, c.type, c._misto, c._soloVuoti])).toEqual([
      ['a', 'decimal', 'integer/decimal', undefined],
      ['b', 'string', 'integer/string', undefined],
      ['c', 'string', undefined, true],
      ['d', 'string', undefined, undefined],
    ]);
    expect(cols[0].id).toBe('field_7_0');
  });
  it('keeps fitting declared types, corrects the others, drops unmatched fields', () => {
    const current = [
      { id: 'k1', name: 'Amount', physicalName: 'a', type: 'integer', transform: 'uppercase' },
      { id: 'k2', name: 'b', physicalName: 'b', type: 'string' },
      { id: 'k9', name: 'gone', physicalName: 'gone', type: 'string' },
    ];
    const r = merge_detected(current, cols);
    expect(r.fields.map((f) => [f.id, f.name, f.physicalName, f.type, f.transform])).toEqual([
      ['k1', 'Amount', 'a', 'decimal', undefined],
      ['k2', 'b', 'b', 'string', undefined],
      ['field_7_2', 'c', 'c', 'string', undefined],
      ['field_7_3', 'd', 'd', 'string', undefined],
    ]);
    expect(r.warnings).toEqual([
      "type corrected — a: integer → decimal (the file values don't fit in integer)",
      'a: mixed values (integer/decimal) → inferred decimal',
      'b: mixed values (integer/string) → inferred string',
      'c: only empty values in the sample → inferred string',
    ]);
    expect(r.inferred).toEqual({ a: 'decimal', b: 'string', c: 'string', d: 'string' });
  });
  it('type_holds', () => {
    expect([type_holds('string', 'integer'), type_holds('decimal', 'integer'), type_holds('integer', 'decimal')]).toEqual([true, true, false]);
  });
});

describe('formats and paths', () => {
  it('source format schemas: fixed, kept for tables, emptied otherwise', () => {
    expect(JSON.parse(schema_for_source_format('json')!).map((x: { name: string }) => x.name)).toEqual(['content', 'raw']);
    expect(schema_for_source_format('csv')).toBeUndefined();
    expect(schema_for_source_format('weird')).toBe('[]');
  });
  it.each([
    ['/out/report_${date}.csv', 'xlsx', '/out/report_${date}.xlsx'],
    ['/out/${name.with.dots}', 'xlsx', '/out/${name.with.dots}.xlsx'],
    ['/a.b/file', 'csv', '/a.b/file.csv'],
    ['', 'csv', ''],
  ])('replace_extension(%j, %s)', (p, e, out) => expect(replace_extension(p, e)).toBe(out));
  it('badge extension', () => {
    expect([path_extension('/x/a.CSV'), path_extension('/x/a.${ext}'), path_extension('/x/a')]).toEqual(['csv', undefined, undefined]);
  });
});
