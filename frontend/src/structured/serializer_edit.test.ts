import { describe, expect, it } from 'vitest';
import { parse_xml, xsd_tree } from './xml_sample';
import { default_tmap } from '../project/new_project';
import { ed, mk } from '../../tests/support/canvas_graphs';
import { serializer_flows } from './serializer_flows';
import {
  add_child, drop_field, import_json_example, import_xml_example, import_xsd_structure, input_mapping, move_node, new_ser_node, remove_node,
  xml_preview_lines, type SerNode,
} from './serializer_tree';

const strip = (nodes: SerNode[]): unknown[] => nodes.map(({ id: _id, children, ...rest }) => (children ? { ...rest, children: strip(children) } : rest));

describe('serializer tree edits', () => {
  it('"+elm" on a cdata node makes it an element holding an element; a JSON value node becomes an object', () => {
    const cd: SerNode = { id: 'c', xmlName: 'note', kind: 'cdata' };
    expect(strip(add_child('xml', [cd], 'c', new_ser_node('element', true)))).toEqual([{ xmlName: 'note', kind: 'element', collapsed: false, children: [{ xmlName: 'element', kind: 'element', children: [] }] }]);
    const v: SerNode = { id: 'v', key: 'who', type: 'string' };
    expect(strip(add_child('json', [v], 'v', new_ser_node('array', true)))).toEqual([{ key: 'who', type: 'object', collapsed: false, children: [{ key: 'list', type: 'array', children: [] }] }]);
  });

  it.each([
    ['a value-like element takes a source', { id: 't', xmlName: 'n', kind: 'element', children: [{ id: 'a', xmlName: 'x', kind: 'attribute' }] }, [{ handle: 'input', field: 'name' }], 1],
    ['an element with child elements gets a child', { id: 't', xmlName: 'n', kind: 'element', children: [{ id: 'e', xmlName: 'y', kind: 'element' }] }, undefined, 2],
    ['an empty group gets a child', { id: 't', xmlName: 'g', kind: 'group', children: [] }, undefined, 1],
  ])('a field dropped on the XML tree: %s', (_name, target, sources, kids) => {
    const [t] = drop_field('xml', [target as SerNode], 't', 'input', { name: 'name', type: 'string' }, 1);
    expect(t.sources).toEqual(sources);
    expect(t.children).toHaveLength(kids);
  });

  it('rows move before or after a sibling, not into their own subtree; delete takes the subtree', () => {
    const tree: SerNode[] = [{ id: 'a', key: 'a', type: 'object', children: [{ id: 'a1', key: 'a1', type: 'string' }, { id: 'a2', key: 'a2', type: 'string' }] }, { id: 'b', key: 'b', type: 'string' }];
    const keys = (t: SerNode[]): unknown => t.map((n) => (n.children ? [n.key, keys(n.children)] : n.key));
    expect(keys(move_node(tree, 'b', 'a1', false))).toEqual([['a', ['b', 'a1', 'a2']]]);
    expect(keys(move_node(tree, 'a1', 'a2', true))).toEqual([['a', ['a2', 'a1']], 'b']);
    expect(move_node(tree, 'a', 'a2', true)).toBe(tree);
    expect(keys(remove_node(tree, 'a'))).toEqual(['b']);
  });

  it.each([
    ['[{"id":1,"tags":["a"],"addr":{"zip":"1"}}]', [
      { key: 'id', type: 'number', collapsed: false }, { key: 'tags', type: 'array', collapsed: false, children: [] },
      { key: 'addr', type: 'object', collapsed: false, children: [{ key: 'zip', type: 'string', collapsed: false }] }]],
    ['{"a":{"b":{"c":null}}}', [{ key: 'a', type: 'object', collapsed: false, children: [{ key: 'b', type: 'object', collapsed: false, children: [{ key: 'c', type: 'null', collapsed: true }] }] }]],
    ['oops', 'Empty or invalid JSON'],
    ['[]', 'Empty or invalid JSON'],
  ])('import from example JSON %s', (text, want) => {
    const r = import_json_example(text, 1);
    expect(typeof r === 'string' ? r : strip(r)).toEqual(want);
  });

  it.each([
    ['<record><id>1</id><name>John</name></record>', [{ xmlName: 'id', ns: '', kind: 'element', children: [] }, { xmlName: 'name', ns: '', kind: 'element', children: [] }]],
    ['<record/>', [{ xmlName: 'record', ns: '', kind: 'element', children: [] }]],
    ['<r xmlns:p="urn:p"><p:item a="1"/></r>', [{ xmlName: 'item', ns: 'p', kind: 'element', children: [{ xmlName: 'a', ns: '', kind: 'attribute' }] }]],
  ])('import of the XML example %s', (text, want) => {
    expect(strip(import_xml_example(parse_xml(text)!, 1))).toEqual(want);
  });

  it('an XSD import marks repeating, leaf and optional nodes and folds below the first level', () => {
    const doc = parse_xml('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"><xs:element name="o"><xs:complexType><xs:sequence>' +
      '<xs:element name="l" maxOccurs="unbounded" minOccurs="0"><xs:complexType><xs:attribute name="q" type="xs:int"/></xs:complexType></xs:element>' +
      '</xs:sequence></xs:complexType></xs:element></xs:schema>')!;
    expect(strip(import_xsd_structure(xsd_tree(doc), 1))).toEqual([{ xmlName: 'o', ns: '', kind: 'element', isArray: false, isLeaf: false, optional: false, collapsed: false,
      children: [{ xmlName: 'l', ns: '', kind: 'element', isArray: true, isLeaf: true, optional: true, collapsed: true,
        children: [{ xmlName: 'q', ns: '', kind: 'attribute', isArray: false, isLeaf: false, optional: true, collapsed: true }] }] }]);
  });

  it('the dedup switch writes the handle mapping with its defaults', () => {
    expect({ ...input_mapping('xml', undefined, 'input_2'), dedup: true }).toEqual({ handle: 'input_2', mode: 'rows', fields: [], dedup: true });
    expect(input_mapping('json', { dedup: true }, 'input')).toEqual({ handle: 'input', jsonKey: 'data', mode: 'array', fields: [], dedup: true });
  });

  it('the preview writes a field as a {field} placeholder and a missing one as …', () => {
    expect(xml_preview_lines([{ id: 'x', xmlName: 'id', kind: 'element', sourceField: 'id' }, { id: 'y', xmlName: 'n', kind: 'element' }], { xmlDeclaration: 'false' }))
      .toEqual(['<record>', '  <id>{id}</id>', '  <n>…</n>', '</record>']);
  });
});

describe('serializer incoming flows', () => {
  it('one flow per target handle: a TMap gives the named fields of the edge output, others their output schema, else what reaches them', () => {
    const tm = default_tmap();
    tm.outputs[1].fields = [{ id: 'r1', name: 'why', type: 'string' }, { id: 'r2', name: '' }];
    const nodes = [mk('m', 'tmap', {}, { tmap: tm }), mk('s', 'source_file', { outputSchema: JSON.stringify([{ id: 'a', name: 'a', type: 'integer' }]) }),
      mk('l', 'log', { incomingSchema: JSON.stringify([{ id: 'b', name: 'b' }]) }), mk('x', 'json_serializer')];
    const flows = serializer_flows(nodes, [ed('m', 'x', 'output_rejected', 'input'), ed('s', 'x', 'output', 'input_2'), ed('l', 'x', 'output', 'input_3'), ed('s', 'x', 'output', 'input_3')], 'x');
    expect(flows.map((f) => [f.handle, f.color, f.fields.map((x) => `${x.name}:${x.type}`)])).toEqual([
      ['input', '#22d3ee', ['why:string']], ['input_2', '#3ddc84', ['a:integer']], ['input_3', '#ffb347', ['b:string']]]);
  });

  it('a Join gives the fields of both its sides, as it joins them', () => {
    const nodes = [mk('l', 'source_file', { outputSchema: JSON.stringify([{ id: 'id', name: 'id', type: 'integer' }]) }),
      mk('r', 'source_file', { outputSchema: JSON.stringify([{ id: 'rid', name: 'id', type: 'integer' }, { id: 'city', name: 'city', type: 'string' }]) }),
      mk('j', 'join', { join_type: 'inner', leftKey: 'id', rightKey: 'id' }), mk('x', 'json_serializer')];
    const edges = [ed('l', 'j', 'output', 'input_left'), ed('r', 'j', 'output', 'input_right'), ed('j', 'x', 'output', 'input')];
    expect(serializer_flows(nodes, edges, 'x')[0].fields.map((f) => f.name)).toEqual(['id', 'r_id', 'city']);
  });
});
