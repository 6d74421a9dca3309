// Flow and field edits of the JSON and XML parser editors: clicks on the structure tree, flows made
// from a tree element or by hand, fields added by hand, the element/attribute switch of an XML
// path, and the parent fields a JSON flow carries from the incoming row.
import { FLOW_COLORS, type JsonFlow, type JsonFlowField, type JsonTreeNode } from './json_sample';
import type { XmlFlow, XmlFlowField, XmlTreeNode } from './xml_sample';

const color_at = (n: number) => FLOW_COLORS[n % FLOW_COLORS.length];
const leaf_kids = <T extends { children: T[] }>(n: T) => n.children.filter((c) => c.children.length === 0);

const json_field = (node: JsonTreeNode, id: string): JsonFlowField => ({
  id, name: node.name, jsonPath: node.path, type: node.valueType === 'array' ? 'object' : node.valueType, transform: 'none', onMissing: 'null',
});

const xml_field = (node: XmlTreeNode, id: string): XmlFlowField => ({
  id, name: node.name.replace(/^@/, ''), xpath: node.xpath, type: 'string', isAttribute: node.nodeType === 'attribute', transform: 'none', onMissing: 'null',
});

/** A flow's dot on an XML tree row: adds a field for that path, or removes the field that has it. */
export function toggle_xml_tree_field(flow: XmlFlow, node: XmlTreeNode, ms = Date.now()): XmlFlow {
  if (flow.fields.some((f) => f.xpath === node.xpath)) return { ...flow, fields: flow.fields.filter((f) => f.xpath !== node.xpath) };
  return { ...flow, fields: [...flow.fields, xml_field(node, 'f_' + ms)] };
}

/** " flow" on a JSON tree element: a flow of its direct children that have no children. */
export function json_flow_from_element(node: JsonTreeNode, count: number, ms = Date.now()): JsonFlow {
  return {
    id: 'flow_' + ms, label: node.name, color: color_at(count), jsonPath: node.path, isArray: node.isArray, mergeParent: false, parentFields: [],
    fields: leaf_kids(node).map((c, i) => json_field(c, 'f_' + i + '_' + ms)),
  };
}

/** " flow" on an XML tree element: its leaf children, attributes included, typed "string". */
export function xml_flow_from_element(node: XmlTreeNode, count: number, ms = Date.now()): XmlFlow {
  return {
    id: 'flow_' + ms, label: node.name, color: color_at(count), xpath: node.xpath, isRepeating: node.isRepeating,
    fields: leaf_kids(node).map((c, i) => xml_field(c, 'f_' + i + '_' + ms)),
  };
}

/** " Flow": an empty flow named after its position. */
export function manual_flow(json: boolean, count: number, ms = Date.now()): JsonFlow | XmlFlow {
  const base = { id: 'flow_' + ms, label: 'flow_' + (count + 1), color: color_at(count), fields: [] };
  return json ? { ...base, jsonPath: '$', isArray: false, mergeParent: false, parentFields: [] } : { ...base, xpath: '/root', isRepeating: false };
}

/** " field": a field named after its position, at the top of the document. */
export function manual_field(json: boolean, count: number, ms = Date.now()): JsonFlowField | XmlFlowField {
  const name = 'field_' + (count + 1);
  const base = { id: 'f_' + ms, name, type: 'string', transform: 'none', onMissing: 'null' };
  return json ? { ...base, jsonPath: '$.' + name } : { ...base, xpath: '/root/' + name, isAttribute: false };
}

/** The "@" button: the last path step switches between element and attribute. */
export function toggle_attribute(field: XmlFlowField): XmlFlowField {
  const i = field.xpath.lastIndexOf('/');
  const step = field.xpath.slice(i + 1);
  const flipped = step.startsWith('@') ? step.slice(1) : '@' + step;
  return { ...field, xpath: field.xpath.slice(0, i + 1) + flipped, isAttribute: flipped.startsWith('@') };
}

export interface ParentCandidate {
  name: string;
  type: string;
}

/** Incoming fields a flow may carry: all but the source field, untyped ones as "any". */
export function parent_candidates(incoming: { name: string; type?: string }[], sourceField: string): ParentCandidate[] {
  return incoming.filter((f) => f.name && f.name !== sourceField).map((f) => ({ name: f.name, type: f.type || 'any' }));
}

type ParentFlow = JsonFlow & { parentSchema?: ParentCandidate[] };

/** The switch: on takes every candidate, off clears the choice. */
export function switch_parents(flow: ParentFlow, on: boolean, candidates: ParentCandidate[]): ParentFlow {
  if (!on) return { ...flow, mergeParent: false, parentFields: [], parentSchema: [] };
  return { ...flow, mergeParent: true, parentFields: candidates.map((c) => c.name), parentSchema: candidates };
}

/** A click on a parent name adds or removes it; removing the last one switches the option off. */
export function toggle_parent(flow: ParentFlow, name: string, candidates: ParentCandidate[]): ParentFlow {
  const has = flow.parentFields.includes(name);
  const parentFields = has ? flow.parentFields.filter((n) => n !== name) : [...flow.parentFields, name];
  if (parentFields.length === 0) return switch_parents(flow, false, candidates);
  const known = new Map([...(flow.parentSchema ?? []), ...candidates].map((c) => [c.name, c]));
  return { ...flow, parentFields, parentSchema: parentFields.map((n) => known.get(n) ?? { name: n, type: 'any' }) };
}
