// The XML serializer's Configuration panel: options stored as texts that the compiled plan turns into
// the engine's settings, the per-row structure edited by id anywhere in the tree, the imports, and
// node ids kept unique.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { open_node_window } from '../../tests/support/test_window';
import { compile_plan } from '../compiler/plan';
import { legacy_from_xml, unique_ids } from './xml_structure';
import type { LegacyNode } from '../structured/xml_legacy';
import type { ProjectStoreApi } from '../project/store';

afterEach(cleanup);

type Obj = Record<string, any>;
const INCOMING = [{ name: 'id', type: 'integer' }, { name: 'note', type: 'string' }];
const XS = 'xmlns:xs="http://www.w3.org/2001/XMLSchema"';

function pick(testId: string, label: string) {
  fireEvent.click(screen.getByTestId(testId).querySelector('button')!);
  fireEvent.mouseDown(screen.getByRole('option', { name: label }));
}
const stored = (props: () => Obj): LegacyNode[] => JSON.parse(String(props().xmlStructure ?? '[]'));
function compiled(api: ProjectStoreApi, id: string): Obj {
  const s = api.getState();
  const plan = compile_plan(s.nodes, s.edges, s.pool, 'run_1');
  return plan.lanes.flatMap((l: Obj) => l.nodes).find((n: Obj) => n.node_id === id)!.spec.config;
}
const ids = (list: LegacyNode[]): string[] => list.flatMap((n) => [n.id, ...ids(n.children ?? [])]);
const shape = (list: LegacyNode[]): unknown[] => list.map(({ id: _id, children, ...rest }) => (children ? { ...rest, children: shape(children) } : rest));
const row = (name: string) => within(screen.getByTestId(`legacy-${name}`));
const nameInputs = () => screen.getAllByLabelText('XML name') as HTMLInputElement[];

describe('XML serializer panel', () => {
  it('opening stores nothing, and the plan then carries the engine defaults', async () => {
    const { api, id, props } = await open_node_window('xml_serializer');
    const panelKeys = ['rootElement', 'rootNamespace', 'rootNsPrefix', 'outputField', 'pretty', 'xmlDeclaration', 'encoding', 'onError', 'namespaces', 'validateOutput', 'xmlStructure'];
    expect(panelKeys.filter((k) => k in props())).toEqual([]);
    expect(screen.getByText(/converts flow rows into XML strings/).textContent).toContain('written to the field xml_output.');
    expect(screen.getByText('Add elements or import an XSD to define the output XML structure.')).toBeTruthy();
    const c = compiled(api, id);
    expect([c.output_field, c.root_element, c.pretty, c.xml_declaration, c.encoding, c.on_error, c.validate, c.legacy])
      .toEqual(['xml_output', 'record', false, true, 'UTF-8', 'reject', false, []]);
  });

  it.each([
    ['pretty', 'Indented — readable', 'true', 'pretty', true],
    ['xmlDeclaration', 'Omit', 'false', 'xml_declaration', false],
    ['encoding', 'ISO-8859-1', 'ISO-8859-1', 'encoding', 'ISO-8859-1'],
    ['onError', 'Stop the pipeline', 'stop', 'on_error', 'stop'],
    ['onError', 'Empty element', 'empty', 'on_error', 'empty'],
    ['validateOutput', 'Yes — well-formed XML only', 'true', 'validate', true],
  ])('choice %s "%s" stores %s, read by the engine as %s', async (key, label, text, planKey, planValue) => {
    const { api, id, props } = await open_node_window('xml_serializer');
    pick(`prop-${key}`, label);
    expect(props()[key]).toBe(text);
    expect(compiled(api, id)[planKey]).toEqual(planValue);
  });

  it.each([
    ['rootElement', 'order', 'root_element'],
    ['rootNsPrefix', 'o', 'root_ns_prefix'],
    ['rootNamespace', 'urn:orders', 'root_namespace'],
    ['outputField', 'doc', 'output_field'],
    ['namespaces', 'xsi=http://www.w3.org/2001/XMLSchema-instance\nx=urn:x', 'namespaces'],
  ])('text %s is stored as typed and read by the engine as %s', async (key, value, planKey) => {
    const { api, id, props } = await open_node_window('xml_serializer');
    fireEvent.change(screen.getByTestId(`prop-${key}`), { target: { value } });
    expect(props()[key]).toBe(value);
    expect(compiled(api, id)[planKey]).toBe(value);
    if (key === 'outputField') expect(screen.getByText(/converts flow rows/).textContent).toContain('written to the field doc.');
  });

  it('builds a nested structure by id, which the plan passes to the engine, previews it and deletes a subtree', async () => {
    const { api, id, props } = await open_node_window('xml_serializer', {}, INCOMING);
    fireEvent.click(screen.getByRole('button', { name: '+ element' }));
    fireEvent.change(nameInputs()[0], { target: { value: 'order' } });
    fireEvent.click(row('order').getByRole('button', { name: '@att' }));
    fireEvent.click(row('order').getByRole('button', { name: 'grp' }));
    fireEvent.change(nameInputs()[1], { target: { value: 'id' } });
    fireEvent.change(nameInputs()[2], { target: { value: 'lines' } });
    fireEvent.click(row('lines').getByRole('button', { name: 'CDA' }));
    fireEvent.change(nameInputs()[3], { target: { value: 'note' } });
    fireEvent.change(row('id').getByLabelText('Source field'), { target: { value: 'id' } });
    fireEvent.change(row('id').getByLabelText('Transform'), { target: { value: 'to_int' } });
    fireEvent.change(row('note').getByLabelText('Source field'), { target: { value: 'note' } });
    fireEvent.change(row('note').getByLabelText('If null'), { target: { value: 'xsi_nil' } });
    expect(row('lines').queryByLabelText('Source field')).toBeNull();
    expect(row('id').queryByRole('button', { name: '@att' })).toBeNull();

    const tree = stored(props);
    expect(new Set(ids(tree)).size).toBe(4);
    const blank = { namespace: '', transform: '', nullable: 'omit' };
    expect(shape(tree)).toEqual([{ ...blank, kind: 'element', xmlName: 'order', sourceField: '', children: [
      { ...blank, kind: 'attribute', xmlName: 'id', sourceField: 'id', transform: 'to_int' },
      { ...blank, kind: 'group', xmlName: 'lines', sourceField: '', children: [{ ...blank, kind: 'cdata', xmlName: 'note', sourceField: 'note', nullable: 'xsi_nil' }] },
    ] }]);
    expect(compiled(api, id).legacy).toEqual(tree);

    fireEvent.click(screen.getByRole('button', { name: 'Preview' }));
    expect(screen.getByTestId('legacy-preview').textContent!.split('\n')).toEqual([
      '<?xml version="1.0" encoding="UTF-8"?>', '<record>', '  <order id="{id}">', '    <lines>', '      <note><![CDATA[{note}]]></note>', '    </lines>', '  </order>', '</record>']);

    fireEvent.click(row('order').getByTitle('Delete'));
    expect(stored(props)).toEqual([]);
    expect(screen.getByText('Add elements or import an XSD to define the output XML structure.')).toBeTruthy();
  });

  it('"Auto from schema" replaces the structure by one childless element per incoming field', async () => {
    const before = JSON.stringify([{ id: 'xn_1', kind: 'group', xmlName: 'old', children: [] }]);
    const { props } = await open_node_window('xml_serializer', { xmlStructure: before }, [...INCOMING, { name: 'city', type: 'string' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Auto from schema' }));
    const tree = stored(props);
    expect(tree.map((n) => [n.xmlName, n.sourceField, n.kind, 'children' in n])).toEqual([
      ['id', 'id', 'element', false], ['note', 'note', 'element', false], ['city', 'city', 'element', false]]);
    expect(tree.every((n) => /^xn_\d+_/.test(n.id))).toBe(true);
  });

  it('shows a stored source that no incoming field has, instead of "— source —"', async () => {
    const tree = [{ id: 'xn_1', kind: 'element', xmlName: 'cid', sourceField: 'customer_id', namespace: '', transform: '', nullable: 'omit' }];
    await open_node_window('xml_serializer', { xmlStructure: JSON.stringify(tree) }, INCOMING);
    const pick = row('cid').getByLabelText('Source field') as HTMLSelectElement;
    expect(pick.selectedOptions[0].textContent).toBe('customer_id');
  });

  it('a stored list with entries that are no nodes shows the nodes, and an edit stores only them', async () => {
    const text = JSON.stringify([null, 3, { id: 'a', kind: 'group', xmlName: 'g', children: [[], { id: 'b', kind: 'element', xmlName: 'x' }] }]);
    const { props } = await open_node_window('xml_serializer', { xmlStructure: text });
    fireEvent.change(nameInputs()[1], { target: { value: 'y' } });
    expect(stored(props)).toEqual([{ id: 'a', kind: 'group', xmlName: 'g', children: [{ id: 'b', kind: 'element', xmlName: 'y' }] }]);
  });

  it('shows "Auto from schema" only with incoming fields', async () => {
    await open_node_window('xml_serializer');
    expect(screen.queryByRole('button', { name: 'Auto from schema' })).toBeNull();
  });

  const EXISTING = JSON.stringify([{ id: 'xn_1', kind: 'element', xmlName: 'kept', sourceField: 'id', namespace: '', transform: '', nullable: 'omit' }]);
  it.each([
    ['xsd', 'only complex named types', `<xs:schema ${XS}><xs:element name="o" type="O"><xs:complexType/></xs:element></xs:schema>`, [['kept', 'id', 'element']]],
    ['xsd', 'text that does not parse', `<xs:schema ${XS}><xs:element name="a" type="xs:int"/>`, [['kept', 'id', 'element']]],
    ['xsd', 'simple elements with a type', `<xs:schema ${XS}><xs:element name="order"><xs:complexType><xs:sequence><xs:element name="id" type="xs:int"/><xs:element name="note" type="xs:string"/></xs:sequence></xs:complexType></xs:element></xs:schema>`,
      [['id', 'id', 'element'], ['note', 'note', 'element']]],
    ['xml', 'a sample record as a template', '<record><order p:no="1" xmlns:p="urn:p"><total>2</total></order><note/></record>',
      [['order', '', 'element', [['no', '', 'attribute'], ['total', '', 'element', []]]], ['note', '', 'element', []]]],
    ['xml', 'text that does not parse', '<record><order>', [['kept', 'id', 'element']]],
  ])('import %s: %s', async (mode, _name, text, want) => {
    const { props } = await open_node_window('xml_serializer', { xmlStructure: EXISTING });
    fireEvent.click(screen.getByRole('button', { name: 'Import XSD' }));
    if (mode === 'xml') fireEvent.click(screen.getByRole('button', { name: 'XML' }));
    fireEvent.change(screen.getByRole('textbox', { name: mode === 'xml' ? 'Sample XML' : 'XSD' }), { target: { value: text } });
    const brief = (l: LegacyNode[]): unknown[] => l.map((n) => (n.children ? [n.xmlName, n.sourceField, n.kind, brief(n.children)] : [n.xmlName, n.sourceField, n.kind]));
    expect(brief(stored(props))).toEqual(want);
  });

  it('an XSD that repeats a name gives nodes with their own ids: editing one leaves the other', async () => {
    const xsd = `<xs:schema ${XS}><xs:complexType name="A"><xs:sequence><xs:element name="id" type="xs:int"/></xs:sequence></xs:complexType>` +
      `<xs:complexType name="B"><xs:sequence><xs:element name="id" type="xs:string"/></xs:sequence></xs:complexType></xs:schema>`;
    const { props } = await open_node_window('xml_serializer');
    fireEvent.click(screen.getByRole('button', { name: 'Import XSD' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'XSD' }), { target: { value: xsd } });
    expect(new Set(ids(stored(props))).size).toBe(2);
    fireEvent.change(nameInputs()[1], { target: { value: 'customer_id' } });
    expect(stored(props).map((n) => n.xmlName)).toEqual(['id', 'customer_id']);
    fireEvent.click(within(screen.getByTestId('legacy-customer_id')).getByTitle('Delete'));
    expect(stored(props).map((n) => n.xmlName)).toEqual(['id']);
  });
});

describe('unique_ids', () => {
  const n = (id: string, children?: LegacyNode[]): LegacyNode => ({ id, kind: 'element', xmlName: '', ...(children ? { children } : {}) });
  it.each([
    ['distinct ids stay', [n('a', [n('b')]), n('c')], ['a', 'b', 'c']],
    ['a repeat takes the first free suffix', [n('a'), n('a'), n('a_2')], ['a', 'a_3', 'a_2']],
    ['a repeat inside children', [n('a', [n('a'), n('b')]), n('b')], ['a', 'a_2', 'b', 'b_2']],
    ['a missing id', [n(''), n('xn_2')], ['xn_3', 'xn_2']],
  ])('%s', (_name, list, want) => {
    expect(ids(unique_ids(list))).toEqual(want);
    expect(unique_ids(unique_ids(list))).toEqual(unique_ids(list));
  });
});

describe('legacy_from_xml', () => {
  it('a childless record element is imported itself; ids differ', () => {
    expect(legacy_from_xml('<record/>', 5)).toEqual([{ id: 'xn_xml_5_1', xmlName: 'record', sourceField: '', namespace: '', kind: 'element', transform: '', nullable: 'omit', children: [] }]);
    const two = legacy_from_xml('<r><a x="1"/><a/></r>', 5)!;
    expect(new Set(ids(two)).size).toBe(3);
  });
});
