// Upkeep of the XML serializer's per-row structure (`xmlStructure`) that the node window's panel
// adds to the shared helpers: ids kept unique across the tree, and a sample XML read as a template.
import { import_xml_example, type SerNode } from '../structured/serializer_tree';
import { read_legacy, type LegacyNode } from '../structured/xml_legacy';
import { parse_xml } from '../structured/xml_sample';

const each_id = (list: LegacyNode[], fn: (id: string) => void): void => {
  for (const n of list) {
    fn(n.id);
    if (n.children) each_id(n.children, fn);
  }
};

/**
 * The tree with every id unique: the first node (depth first) keeps an id, a later node that
 * repeats it, or has none, gets `<id>_2`, `<id>_3`, ... (an id no node holds). Same input, same
 * result. Edits and deletions find nodes by id, so a repeated id would change two nodes at once.
 */
export function unique_ids(list: LegacyNode[]): LegacyNode[] {
  const taken = new Set<string>();
  each_id(list, (id) => { if (id) taken.add(id); });
  const kept = new Set<string>();
  const walk = (nodes: LegacyNode[]): LegacyNode[] => nodes.map((n) => {
    let id = n.id;
    if (!id || kept.has(id)) {
      const base = id || 'xn';
      let k = 2;
      while (taken.has(`${base}_${k}`)) k++;
      id = `${base}_${k}`;
      taken.add(id);
    }
    kept.add(id);
    const out = id === n.id ? n : { ...n, id };
    return n.children ? { ...out, children: walk(n.children) } : out;
  });
  return walk(list);
}

const records = (list: unknown[]): LegacyNode[] => list
  .filter((n): n is LegacyNode => typeof n === 'object' && n !== null && !Array.isArray(n))
  .map((n) => (Array.isArray(n.children) ? { ...n, children: records(n.children) } : n));

/** The stored `xmlStructure` as the panel edits it: node records only (other entries left out), ids unique. */
export function structure_of(text: unknown): LegacyNode[] {
  return unique_ids(records(read_legacy(text)));
}

/**
 * A sample XML as a template: the record element's children (the element itself when it has
 * none), each element with its attributes first and then its child elements, names and prefixes
 * as written, no source fields. Null when the text does not parse.
 */
export function legacy_from_xml(text: string, ms = Date.now()): LegacyNode[] | null {
  const doc = parse_xml(text);
  if (!doc) return null;
  let k = 0;
  const convert = (n: SerNode): LegacyNode => {
    const node: LegacyNode = {
      id: `xn_xml_${ms}_${++k}`, xmlName: n.xmlName ?? '', sourceField: '', namespace: n.ns ?? '',
      kind: n.kind === 'attribute' ? 'attribute' : 'element', transform: '', nullable: 'omit',
    };
    if (node.kind === 'element') node.children = (n.children ?? []).map(convert);
    return node;
  };
  return import_xml_example(doc, ms).map(convert);
}
