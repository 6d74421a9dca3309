// The tagged form of the previews: a tagged decimal's text as the tables show it, and the test
// rows of a Transform typed as the incoming flow declares its fields before the engine reads them.
import { describe, expect, it } from 'vitest';
import { transform_preview_request } from '../panels/transform_rows';
import { ed, mk, pool_of } from '../../tests/support/canvas_graphs';
import { tagged_decimal_text, typed_test_value } from './tagged_values';

// The preview request of a Transform computing `expression` on `rows`, fed by a file whose
// amount is decimal, n integer and day a date.
function preview_of(rows: string, expression: string) {
  const upstream = mk('up', 'source_file', {
    path: '/in.csv',
    outputSchema: JSON.stringify([
      { id: 'a', name: 'amount', type: 'decimal', physicalName: 'amount' },
      { id: 'n', name: 'n', type: 'integer', physicalName: 'n' },
      { id: 'd', name: 'day', type: 'date', physicalName: 'day' },
    ]),
  });
  const node = mk('t', 'transform', {
    transformFields: JSON.stringify([{ id: 'f', source: 'amount', output: 'x', type: 'decimal', presetId: 'expr', params: {}, expression, enabled: true }]),
    previewMockRows: rows,
  });
  return transform_preview_request({ pool: pool_of(['L1']), nodes: [upstream, node], edges: [ed('up', 't')] }, node);
}

describe('tagged values', () => {
  it.each([
    [{ $kx_decimal: '0.10' }, '0.10'],
    [{ $kx_decimal: '-12345678901234567.89' }, '-12345678901234567.89'],
    [{ $kx_decimal: 1 }, null],
    [{ $kx_decimal: '1', other: 2 }, null],
    ['0.10', null],
    [0.1, null],
    [null, null],
    [['0.10'], null],
  ])('the decimal text of %j is %j', (value, text) => {
    expect(tagged_decimal_text(value)).toBe(text);
  });

  it.each([
    ['0.10', 'decimal', { $kx_decimal: '0.10' }],
    [' -3.5 ', 'decimal', { $kx_decimal: '-3.5' }],
    ['12345678901234567.89', 'decimal', { $kx_decimal: '12345678901234567.89' }],
    ['1e3', 'decimal', '1e3'],
    ['ten', 'decimal', 'ten'],
    ['', 'decimal', ''],
    [0.1, 'decimal', 0.1],
    ['42', 'integer', 42n],
    ['9223372036854775807', 'integer', 9223372036854775807n],
    ['9223372036854775808', 'integer', '9223372036854775808'],
    ['4.2', 'integer', '4.2'],
    ['2024-05-01', 'date', '2024-05-01'],
    ['0.10', 'string', '0.10'],
    ['0.10', undefined, '0.10'],
  ])('%s typed for a field of type %s is sent as %s', (value, type, sent) => {
    expect(typed_test_value(value, type)).toEqual(sent);
  });

  it('numbers written in the test rows keep their digits under a decimal field', () => {
    const text = '[{"amount": 3.50, "n": 5, "rate": 0.1, "whole": 3, "deep": {"amount": 2.50}, "big": 12345678901234567890}, {"amount": 7}]';
    const req = preview_of(text, 'amount - 3.2');
    if (!req.ok) throw new Error(req.error);
    expect(req.args.rowsJson).toBe(
      '[{"amount":{"$kx_decimal":"3.50"},"n":5,"rate":0.1,"whole":3,"deep":{"amount":2.5},"big":12345678901234567890},{"amount":{"$kx_decimal":"7"}}]');
  });

  it('the Transform preview sends its test rows typed as the flow upstream declares them', () => {
    const rows = [{ amount: '0.10', n: '5', day: '2024-05-01', note: '0.10' }];
    const req = preview_of(JSON.stringify(rows), 'amount * 3');
    if (!req.ok) throw new Error(req.error);
    const typed = [{ amount: { $kx_decimal: '0.10' }, n: 5n, day: '2024-05-01', note: '0.10' }];
    expect(req.args.rowsJson).toBe('[{"amount":{"$kx_decimal":"0.10"},"n":5,"day":"2024-05-01","note":"0.10"}]');
    // The explanation of a value is asked on the same rows.
    expect(req.testRows).toEqual(typed);
  });
});
