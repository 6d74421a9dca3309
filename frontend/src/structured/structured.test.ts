import { describe, expect, it } from 'vitest';
import { kept_source_handle, parse_json_sample, toggle_tree_field } from './json_sample';
import { parse_xml, propose_xml_flows, xml_sample_tree, xsd_tree, xml_text_type } from './xml_sample';
import {
  add_source, auto_map, iter_handle_choices, json_structure_text, remove_source, set_iter_handle, xml_preview_lines, type SerNode,
} from './serializer_tree';

describe('JSON sample', () => {
  it.each([
    ['[{"id":1,"name":"a"}]', [['root', '$', true, '#4a9eff', [['id', '$[*].id', 'integer'], ['name', '$[*].name', 'string']]]]],
    ['{"batch":7,"orders":[{"id":1}],"meta":{"v":"x"}}', [
      ['root', '$', false, '#4a9eff', [['batch', '$.batch', 'integer']]],
      ['orders', '$.orders', true, '#3ddc84', [['id', '$.orders[*].id', 'integer']]],
      ['meta', '$.meta', false, '#ffb347', [['v', '$.meta.v', 'string']]]]],
    ['{"orders":[{"id":1.5,"ok":true,"x":null,"o":{}}]}', [['orders', '$.orders', true, '#4a9eff',
      [['id', '$.orders[*].id', 'decimal'], ['ok', '$.orders[*].ok', 'boolean'], ['x', '$.orders[*].x', 'string'], ['o', '$.orders[*].o', 'object']]]]],
    ['[1,2,3]', [['root', '$', true, '#4a9eff', []]]],
  ])('%s gives its flows', (sample, want) => {
    const r = parse_json_sample(sample, 1);
    if (!r.ok) throw new Error(r.error);
    expect(r.flows.map((f) => [f.label, f.jsonPath, f.isArray, f.color, f.fields.map((x) => [x.name, x.jsonPath, x.type])])).toEqual(want);
  });

  it('refuses text that is not an object or array, and keeps only known handles', () => {
    for (const s of ['oops', '42', '"x"', '']) expect(parse_json_sample(s)).toEqual({ ok: false, error: 'Invalid JSON' });
    expect(['flow_a', 'flow_old', 'reject', 'catch', null, 'output'].map((h) => kept_source_handle(h, ['flow_a']))).toEqual([true, false, true, true, true, true]);
  });

  it('a tree dot adds then removes the field; deep nodes start folded', () => {
    const r = parse_json_sample('{"orders":[{"id":1,"lines":[{"sku":"a"}]}]}', 1);
    if (!r.ok) throw new Error(r.error);
    const orders = r.tree.children[0];
    expect([r.tree.collapsed, orders.collapsed, orders.children[1].collapsed, r.nodeCount]).toEqual([false, false, true, 5]);
    const sku = orders.children[1].children[0];
    const once = toggle_tree_field(r.flows[0], sku, 2);
    expect(once.fields.at(-1)).toMatchObject({ name: 'sku', jsonPath: '$.orders[*].lines[*].sku', type: 'string' });
    expect(toggle_tree_field(once, sku).fields).toEqual(r.flows[0].fields);
  });
});

describe('XML sample', () => {
  it('repeated children become one repeating flow with typed attributes', () => {
    const doc = parse_xml('<orders><order id="1"><sku>A</sku></order><order id="2"><sku>B</sku></order></orders>')!;
    const flows = propose_xml_flows(doc, true, 1);
    expect(flows.map((f) => [f.label, f.xpath, f.isRepeating])).toEqual([['order', '/orders/order[*]', true]]);
    expect(flows[0].fields.map((f) => [f.name, f.xpath, f.type, f.isAttribute])).toEqual([
      ['id', '/orders/order[*]/@id', 'integer', true], ['sku', '/orders/order[*]/sku', 'string', false]]);
  });

  it.each([
    ['<root><head><v>1</v></head><body><x>2.5</x></body></root>', true, [['head', '/root/head', 'v:integer'], ['body', '/root/body', 'x:decimal']]],
    ['<root>hello</root>', true, [['root', '/root', 'text:string']]],
    ['<items><item/><item/></items>', true, [['item', '/items/item[*]', '']]],
    ['<a:doc xmlns:a="urn:x"><a:row/><a:row/></a:doc>', true, [['row', '/doc/row[*]', '']]],
    ['<a:doc xmlns:a="urn:x"><a:row/><a:row/></a:doc>', false, [['a:row', '/a:doc/a:row[*]', '']]],
  ])('%s (ignore namespaces %s)', (xml, ignore, want) => {
    const flows = propose_xml_flows(parse_xml(xml)!, ignore, 1);
    expect(flows.map((f) => [f.label, f.xpath, f.fields.map((x) => x.name + ':' + x.type).join(',')])).toEqual(want);
  });

  it('the tree lists attributes first and marks repeats; bad text yields nothing', () => {
    const t = xml_sample_tree(parse_xml('<orders><order id="1"><sku/></order><order/></orders>')!, true, 1);
    expect(t.children.map((c) => [c.name, c.xpath, c.occurrences])).toEqual([['order', '/orders/order[*]', 2]]);
    expect(t.children[0].children.map((c) => c.xpath)).toEqual(['/orders/order[*]/@id', '/orders/order[*]/sku']);
    expect(parse_xml('<a><b></a>')).toBeNull();
    expect([' 12', '-0', '012', '1.50', 'TRUE', 'x'].map(xml_text_type)).toEqual(['integer', 'integer', 'string', 'decimal', 'boolean', 'string']);
  });

  it('an XSD expands named types once per branch and stops at depth 10', () => {
    const nest = Array.from({ length: 12 }, (_, i) => `<xs:element name="n${i}"><xs:complexType><xs:sequence>`).join('') +
      '<xs:element name="leaf" type="xs:string"/>' + '</xs:sequence></xs:complexType></xs:element>'.repeat(12);
    const xsd = `<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
      <xs:complexType name="Node"><xs:sequence><xs:element name="child" type="Node" maxOccurs="unbounded"/>
        <xs:element name="v" type="xs:int" minOccurs="0"/></xs:sequence><xs:attribute name="id" use="required"/></xs:complexType>
      <xs:element name="tree" type="Node"/>${nest}</xs:schema>`;
    const [tree, deep] = xsd_tree(parse_xml(xsd)!, 1);
    expect(tree.children.map((c) => [c.name, c.xpath, c.isRepeating, c.optional])).toEqual([
      ['@id', '/tree/@id', false, false], ['child', '/tree/child[*]', true, false], ['v', '/tree/v', false, true]]);
    expect(tree.children[1].children).toEqual([]);
    let depth = 0;
    for (let n = deep; n.children.length; n = n.children[0]) depth++;
    expect(depth).toBe(10);
  });
});

describe('serializer trees', () => {
  const fields = [{ name: 'first_name', type: 'string' }, { name: 'age', type: 'integer' }];

  it('auto-map is idempotent and nests under a selected value node', () => {
    const once = auto_map('json', [], 'input', fields, undefined, 1);
    expect(once.map((n) => [n.key, n.type, n.sourceHandle, n.sourceField])).toEqual([['first_name', 'string', 'input', 'first_name'], ['age', 'integer', 'input', 'age']]);
    expect(auto_map('json', once, 'input', fields)).toBe(once);
    const sel: SerNode[] = [{ id: 'v', key: 'person', type: 'string' }];
    const nested = auto_map('json', sel, 'input', fields, 'v');
    expect(nested[0].type).toBe('object');
    expect(nested[0].children!.map((c) => c.key)).toEqual(['first_name', 'age']);
    const xml = auto_map('xml', [], 'input', fields);
    expect(xml.map((n) => [n.xmlName, n.kind])).toEqual([['first_name', 'element'], ['age', 'element']]);
  });

  it('sources build the automatic concatenation and removing one clears expr', () => {
    let n: SerNode = { id: 'a', key: 'name', type: 'string' };
    n = add_source(n, { handle: 'input', field: 'first_name' });
    expect(n.expr).toBeUndefined();
    n = add_source(add_source(n, { handle: 'input', field: 'last_name' }), { handle: 'input_2', field: 'city' });
    expect(n.expr).toBe('first_name + " " + last_name + " " + input_2.city');
    const two = remove_source({ ...remove_source(n, { handle: 'input_2', field: 'city' }), expr: 'typed by hand' }, { handle: 'input', field: 'last_name' });
    expect([two.expr, two.sourceField, two.sources]).toEqual([undefined, 'first_name', [{ handle: 'input', field: 'first_name' }]]);
  });

  it('in the JSON serializer a handle drives at most one array; the XML one allows any', () => {
    const tree: SerNode[] = [{ id: 'a1', key: 'a', type: 'array', children: [] }, { id: 'a2', key: 'b', type: 'array', children: [] }];
    const one = set_iter_handle('json', tree, 'a1', 'input');
    expect(set_iter_handle('json', one, 'a2', 'input')).toBe(one);
    expect(iter_handle_choices('json', one, ['input', 'input_2'], 'a2')).toEqual([{ handle: 'input', taken: true }, { handle: 'input_2', taken: false }]);
    expect(iter_handle_choices('json', one, ['input'], 'a1')).toEqual([{ handle: 'input', taken: false }]);
    expect(iter_handle_choices('xml', one, ['input'], 'a2')).toEqual([{ handle: 'input', taken: false }]);
  });

  it('copies the JSON skeleton and previews the XML structure', () => {
    const tree: SerNode[] = [{ id: '1', key: 'id', type: 'number' }, { id: '2', key: 'tags', type: 'array', children: [{ id: '3', key: 't', type: 'string' }] },
      { id: '4', key: 'addr', type: 'object', children: [{ id: '5', key: 'zip', type: 'null' }, { id: '6', key: 'ok', type: 'boolean' }] }];
    expect(JSON.parse(json_structure_text(tree))).toEqual({ id: 0, tags: [''], addr: { zip: null, ok: false } });
    const xml: SerNode[] = [{ id: 'g', xmlName: 'order', kind: 'group', children: [
      { id: 'a', xmlName: 'id', kind: 'attribute', sourceField: 'order_id' }, { id: 'c', xmlName: 'note', kind: 'cdata', sourceField: 'note' },
      { id: 'e', xmlName: '', kind: 'element' }] }];
    expect(xml_preview_lines(xml, { rootNsPrefix: 'ns', rootElement: 'doc' })).toEqual([
      '<?xml version="1.0" encoding="UTF-8"?>', '<ns:doc>', '  <order id="{order_id}">', '    <note><![CDATA[{note}]]></note>', '    <elem>…</elem>', '  </order>', '</ns:doc>']);
    expect(xml_preview_lines([], { xmlDeclaration: 'false' })).toEqual(['<record>', '</record>']);
  });
});
