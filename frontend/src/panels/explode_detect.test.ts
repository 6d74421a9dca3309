import { describe, expect, it } from 'vitest';
import { ed, mk, pool_of } from '../../tests/support/canvas_graphs';
import { detected_explode_mapping, explode_detect_request, explode_detect_source } from './explode_detect';

describe('Explode Detect', () => {
  const explode = mk('x', 'explode', { explodeSource: 'flow_field', flowField: 'items', includeParent: 'true', explodeMapping: '[{"sourceField":"sku","outputName":"sku","type":"string","transform":"","include":true}]' });
  const project = (upstream: ReturnType<typeof mk>) => ({ pool: pool_of(['L1']), nodes: [upstream, explode], edges: [ed(upstream.id, 'x')] });

  it.each([
    ['a file with a static path', mk('f', 'source_file', { path: '/in/orders.json', format: 'json' }), 'f'],
    ['a file with a glob', mk('f', 'source_file', { glob: '/in/*.json', format: 'json' }), 'f'],
    ['a file named by the incoming rows', mk('f', 'source_file', { pathSource: 'field', pathField: 'path' }), null],
    ['a file without a path', mk('f', 'source_file', {}), null],
    ['another kind', mk('t', 'transform', {}), null],
  ])('reads the rows of %s', (_, upstream, id) => {
    expect(explode_detect_source(project(upstream), explode)?.id ?? null).toBe(id);
  });

  it('explodes as the run does, without the mapping and the parent fields', () => {
    const req = explode_detect_request(project(mk('f', 'source_file', { path: '/in/orders.json' })), explode, '[{"items":[]}]');
    const spec = JSON.parse(req.specJson);
    expect(req).toMatchObject({ nodeType: 'explode', rowsJson: '[{"items":[]}]' });
    expect(spec.props).toMatchObject({ explodeSource: 'flow_field', flowField: 'items', explodeMapping: '[]', includeParent: 'false' });
  });

  it('maps every field of the elements, typed over them, in the order they appear', () => {
    const rows = [{ sku: 'A', price: { $kx_decimal: '2.50' } }, { sku: 'B', qty: 3 }, { sku: 'C', price: 4, tags: ['x'] }];
    expect(detected_explode_mapping(rows).map((r) => [r.sourceField, r.outputName, r.type, r.include])).toEqual([
      ['sku', 'sku', 'string', true], ['price', 'price', 'decimal', true], ['qty', 'qty', 'integer', true], ['tags', 'tags', 'object', true],
    ]);
    expect(detected_explode_mapping([])).toEqual([]);
  });
});
