import { describe, expect, it } from 'vitest';
import { fireEvent, screen } from '@testing-library/react';
import { open_node_window } from '../../tests/support/test_window';
import { add_legacy_child, delete_legacy, legacy_from_fields, legacy_from_xsd, legacy_preview_lines, new_legacy_node, type LegacyNode } from './xml_legacy';

const f = (name: string) => ({ id: name, name, type: 'string', physicalName: name });
const XS = 'xmlns:xs="http://www.w3.org/2001/XMLSchema"';

describe('XML serializer legacy structure', () => {
  it('"Auto from schema" gives one element per field without children members', () => {
    const got = legacy_from_fields([f('id'), f('name'), f('city')], 7);
    expect(got.map((n) => [n.id, n.xmlName, n.sourceField, n.kind, 'children' in n])).toEqual([
      ['xn_7_id', 'id', 'id', 'element', false], ['xn_7_name', 'name', 'name', 'element', false], ['xn_7_city', 'city', 'city', 'element', false]]);
  });

  it('deleting an element deletes its attributes and children', () => {
    let tree: LegacyNode[] = [new_legacy_node('element', 1), new_legacy_node('element', 2)];
    tree = add_legacy_child(tree, 'xn_1', new_legacy_node('attribute', 3));
    tree = add_legacy_child(tree, 'xn_1', new_legacy_node('group', 4));
    tree = add_legacy_child(tree, 'xn_4', new_legacy_node('cdata', 5));
    expect(delete_legacy(tree, 'xn_1').map((n) => n.id)).toEqual(['xn_2']);
    expect(delete_legacy(tree, 'xn_4')[0].children!.map((n) => n.id)).toEqual(['xn_3']);
  });

  it.each([
    ['simple elements only', `<xs:schema ${XS}><xs:element name="id" type="xs:int"/><xs:element name="order"><xs:complexType/></xs:element><xs:element name="t" type="T"/></xs:schema>`, ['id', 't']],
    ['only complex named types', `<xs:schema ${XS}><xs:element name="o" type="O"><xs:complexType/></xs:element></xs:schema>`, null],
    ['text that does not parse', '<xs:schema', null],
  ])('XSD import: %s', (_name, text, names) => {
    const r = legacy_from_xsd(text, 1);
    expect(r && r.map((n) => n.xmlName)).toEqual(names);
  });

  it('the preview writes attributes on their parent, CDATA, groups and leaves with placeholders', () => {
    const tree: LegacyNode[] = [{ id: 'g', kind: 'group', xmlName: 'order', namespace: 'p', children: [
      { id: 'a', kind: 'attribute', xmlName: 'id', sourceField: 'order_id' }, { id: 'c', kind: 'cdata', xmlName: 'note', sourceField: '' },
      { id: 'e', kind: 'element', xmlName: '', sourceField: 'x' }] }];
    expect(legacy_preview_lines(tree, { rootElement: 'doc', encoding: 'ISO-8859-1' })).toEqual([
      '<?xml version="1.0" encoding="ISO-8859-1"?>', '<doc>', '  <p:order id="{order_id}">', '    <note><![CDATA[{note}]]></note>', '    <element>{x}</element>', '  </p:order>', '</doc>']);
  });

  it('the node window panel builds the structure from the incoming fields and previews it', async () => {
    const { props } = await open_node_window('xml_serializer', {}, [{ name: 'id', type: 'integer' }, { name: 'name', type: 'string' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Auto from schema' }));
    expect(JSON.parse(String(props().xmlStructure)).map((n: LegacyNode) => n.xmlName)).toEqual(['id', 'name']);
    fireEvent.click(screen.getByRole('button', { name: 'Preview' }));
    expect(screen.getByTestId('legacy-preview').textContent).toBe('<?xml version="1.0" encoding="UTF-8"?>\n<record>\n  <id>{id}</id>\n  <name>{name}</name>\n</record>');
  });
});
