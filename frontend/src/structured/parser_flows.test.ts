import { describe, expect, it } from 'vitest';
import { build_json_tree } from './json_sample';
import { parse_xml, xml_sample_tree, xsd_tree } from './xml_sample';
import {
  json_flow_from_element, manual_field, manual_flow, parent_candidates, switch_parents, toggle_attribute, toggle_parent, toggle_xml_tree_field,
  xml_flow_from_element,
} from './parser_flows';
import type { JsonFlow } from './json_sample';
import type { XmlFlowField } from './xml_sample';

describe('parser flows edited from the tree and by hand', () => {
  it('a JSON element gives a flow of its leaf children with their paths', () => {
    const { tree } = build_json_tree({ orders: [{ id: 1, total: 2.5, lines: [{ sku: 'a' }] }] }, 9);
    const f = json_flow_from_element(tree.children[0], 1, 9);
    expect(f).toMatchObject({ id: 'flow_9', label: 'orders', color: '#3ddc84', jsonPath: '$.orders', isArray: true });
    expect(f.fields.map((x) => [x.name, x.jsonPath, x.type])).toEqual([['id', '$.orders[*].id', 'integer'], ['total', '$.orders[*].total', 'decimal']]);
  });

  it('an XML element gives a flow of its leaves, attributes included; a dot adds and then removes a field', () => {
    const doc = parse_xml('<r><item code="x"><name>a</name><sub><v>1</v></sub></item><item/></r>')!;
    const item = xml_sample_tree(doc, true).children[0];
    const f = xml_flow_from_element(item, 0, 5);
    expect(f).toMatchObject({ xpath: '/r/item[*]', isRepeating: true, color: '#4a9eff' });
    expect(f.fields.map((x) => [x.name, x.xpath, x.isAttribute, x.type])).toEqual([['code', '/r/item[*]/@code', true, 'string'], ['name', '/r/item[*]/name', false, 'string']]);
    const sub = item.children.find((c) => c.name === 'sub')!;
    const added = toggle_xml_tree_field(f, sub, 6);
    expect(added.fields.at(-1)).toMatchObject({ id: 'f_6', name: 'sub', xpath: '/r/item[*]/sub' });
    expect(toggle_xml_tree_field(added, sub)).toEqual(f);
  });

  it('an XSD element can give a flow too', () => {
    const doc = parse_xml('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"><xs:element name="o"><xs:complexType><xs:sequence>' +
      '<xs:element name="l" maxOccurs="unbounded"><xs:complexType><xs:attribute name="q" type="xs:int"/></xs:complexType></xs:element>' +
      '</xs:sequence></xs:complexType></xs:element></xs:schema>')!;
    const l = xsd_tree(doc)[0].children[0];
    expect(xml_flow_from_element(l, 0, 1).fields.map((x) => [x.name, x.xpath, x.isAttribute])).toEqual([['q', '/o/l[*]/@q', true]]);
  });

  it.each([
    [true, { label: 'flow_3', jsonPath: '$', isArray: false }, { name: 'field_2', jsonPath: '$.field_2', type: 'string' }],
    [false, { label: 'flow_3', xpath: '/root', isRepeating: false }, { name: 'field_2', xpath: '/root/field_2', isAttribute: false }],
  ])('manual flows and fields (json %s)', (json, flow, field) => {
    expect(manual_flow(json, 2, 1)).toMatchObject({ ...flow, color: '#ffb347', fields: [] });
    expect(manual_field(json, 1, 1)).toMatchObject({ ...field, transform: 'none', onMissing: 'null' });
  });

  it.each([
    ['/a/b', '/a/@b', true],
    ['/a/@b', '/a/b', false],
    ['/a/b[*]/c', '/a/b[*]/@c', true],
  ])('"@" turns %s into %s', (xpath, want, attr) => {
    const f = toggle_attribute({ id: 'f', name: 'b', xpath, type: 'string', isAttribute: !attr, transform: 'none', onMissing: 'null' } as XmlFlowField);
    expect([f.xpath, f.isAttribute]).toEqual([want, attr]);
  });

  it('parent fields: all candidates but the source field, clicked away one by one until the option is off', () => {
    const c = parent_candidates([{ name: 'body', type: 'string' }, { name: 'batch', type: 'integer' }, { name: 'who' }], 'body');
    expect(c).toEqual([{ name: 'batch', type: 'integer' }, { name: 'who', type: 'any' }]);
    const flow: JsonFlow = { id: 'f', label: 'x', color: '', jsonPath: '$', isArray: false, mergeParent: false, parentFields: [], fields: [] };
    const on = switch_parents(flow, true, c);
    expect([on.mergeParent, on.parentFields]).toEqual([true, ['batch', 'who']]);
    const stale = { ...on, parentFields: [...on.parentFields, 'gone'] };
    expect(toggle_parent(stale, 'gone', c).parentFields).toEqual(['batch', 'who']);
    const one = toggle_parent(on, 'batch', c);
    expect([one.parentFields, one.parentSchema]).toEqual([['who'], [{ name: 'who', type: 'any' }]]);
    expect(toggle_parent(one, 'who', c)).toMatchObject({ mergeParent: false, parentFields: [], parentSchema: [] });
  });
});
