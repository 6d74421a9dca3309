// The XML serializer's simple per-row structure (`xmlStructure`): nodes made and edited in the node
// window's panel, one element per incoming field, the simple elements of an XSD, and its preview.
import type { SchemaField } from '../model/fields';
import { xml_preview_lines, type SerNode } from './serializer_tree';
import { parse_xml } from './xml_sample';

export interface LegacyNode {
  id: string;
  kind: 'element' | 'attribute' | 'cdata' | 'group';
  xmlName: string;
  namespace?: string;
  sourceField?: string;
  transform?: string;
  nullable?: string;
  children?: LegacyNode[];
}

export const LEGACY_TRANSFORMS: [string, string][] = [
  ['', 'none'], ['to_string', '→ string'], ['to_int', '→ integer'], ['to_float', '→ decimal'], ['to_bool', '→ boolean'],
  ['to_date', '→ date ISO'], ['uppercase', 'UPPER'], ['lowercase', 'lower'], ['trim', 'trim'],
];
export const LEGACY_NULLABLE: [string, string][] = [['omit', 'omit'], ['empty', 'empty'], ['xsi_nil', 'xsi:nil']];

export function read_legacy(text: unknown): LegacyNode[] {
  try {
    const v: unknown = JSON.parse(String(text ?? '[]'));
    return Array.isArray(v) ? (v as LegacyNode[]) : [];
  } catch {
    return [];
  }
}

export function new_legacy_node(kind: LegacyNode['kind'], ms = Date.now()): LegacyNode {
  const n: LegacyNode = { id: 'xn_' + ms, xmlName: '', sourceField: '', namespace: '', kind, transform: '', nullable: 'omit' };
  if (kind === 'element' || kind === 'group') n.children = [];
  return n;
}

const map_legacy = (list: LegacyNode[], id: string, fn: (n: LegacyNode) => LegacyNode | null): LegacyNode[] =>
  list.flatMap((n) => {
    if (n.id === id) {
      const r = fn(n);
      return r ? [r] : [];
    }
    return [n.children ? { ...n, children: map_legacy(n.children, id, fn) } : n];
  });

export const update_legacy = (list: LegacyNode[], id: string, partial: Partial<LegacyNode>) => map_legacy(list, id, (n) => ({ ...n, ...partial }));
export const delete_legacy = (list: LegacyNode[], id: string) => map_legacy(list, id, () => null);
export const add_legacy_child = (list: LegacyNode[], parentId: string, child: LegacyNode) =>
  map_legacy(list, parentId, (n) => ({ ...n, children: [...(n.children ?? []), child] }));

/** "Auto from schema": one element per incoming field, without children members. */
export function legacy_from_fields(fields: SchemaField[], ms = Date.now()): LegacyNode[] {
  return fields.map((f) => ({ id: `xn_${ms}_${f.name}`, xmlName: f.name, sourceField: f.name, namespace: '', kind: 'element', transform: '', nullable: 'omit' }));
}

/** XSD import: elements with a name and a type and no complex type inside; null when nothing is found or the text does not parse. */
export function legacy_from_xsd(text: string, ms = Date.now()): LegacyNode[] | null {
  const doc = parse_xml(text);
  if (!doc) return null;
  const found = Array.from(doc.getElementsByTagNameNS('*', 'element'))
    .filter((e) => e.getAttribute('name') && e.getAttribute('type') && e.getElementsByTagNameNS('*', 'complexType').length === 0)
    .map((e): LegacyNode => {
      const name = e.getAttribute('name')!;
      return { id: `xn_xsd_${ms}_${name}`, xmlName: name, sourceField: name, namespace: '', kind: 'element', transform: '', nullable: 'omit' };
    });
  return found.length > 0 ? found : null;
}

const as_ser = (n: LegacyNode): SerNode => ({ id: n.id, xmlName: n.xmlName, ns: n.namespace, kind: n.kind, sourceField: n.sourceField, children: n.children?.map(as_ser) });

/** Preview: a value is its source field as a {field} placeholder, else the node's name. */
export function legacy_preview_lines(list: LegacyNode[], props: Record<string, string | undefined>): string[] {
  return xml_preview_lines(list.map(as_ser), props, {
    unnamed: 'element',
    value: (n) => '{' + (n.sourceField || n.xmlName || (n.kind === 'attribute' ? 'attr' : 'element')) + '}',
  });
}
