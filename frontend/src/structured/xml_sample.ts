// XML parser editor: a pasted XML sample or XSD (read with the browser's DOMParser, which fetches
// no external entities) becomes a structure tree; an XML sample also proposes output flows.
import { FLOW_COLORS } from './json_sample';

export interface XmlTreeNode {
  id: string;
  name: string;
  xpath: string;
  nodeType: 'element' | 'attribute';
  isRepeating: boolean;
  children: XmlTreeNode[];
  collapsed: boolean;
  occurrences: number;
  optional?: boolean;
}

export interface XmlFlowField {
  id: string;
  name: string;
  xpath: string;
  type: string;
  isAttribute: boolean;
  transform: string;
  onMissing: string;
  defaultValue?: string;
}

export interface XmlFlow {
  id: string;
  label: string;
  color: string;
  xpath: string;
  isRepeating: boolean;
  fields: XmlFlowField[];
}

/** Type of a text value: integer, decimal, boolean or string. */
export function xml_text_type(text: string): string {
  const t = text.trim();
  if (/^-?(0|[1-9]\d*)$/.test(t)) return 'integer';
  if (/^-?(0|[1-9]\d*)\.\d+$/.test(t)) return 'decimal';
  if (/^(true|false)$/i.test(t)) return 'boolean';
  return 'string';
}

export function parse_xml(text: string): Document | null {
  if (!text.trim()) return null;
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0 || !doc.documentElement) return null;
  return doc;
}

const child_elements = (e: Element) => Array.from(e.children);
const ename = (e: Element, ignoreNs: boolean) => (ignoreNs ? e.localName : e.tagName);

const first_of_each = (e: Element, ignoreNs: boolean) => {
  const seen = new Map<string, { el: Element; count: number }>();
  for (const c of child_elements(e)) {
    const n = ename(c, ignoreNs);
    const s = seen.get(n);
    if (s) s.count++;
    else seen.set(n, { el: c, count: 1 });
  }
  return [...seen.entries()].map(([name, v]) => ({ name, ...v }));
};

export function xml_sample_tree(doc: Document, ignoreNs: boolean, ms = Date.now()): XmlTreeNode {
  let counter = 0;
  const id = () => 'xn_' + counter++ + '_' + ms;
  const walk = (e: Element, name: string, path: string, count: number, depth: number): XmlTreeNode => {
    const attrs: XmlTreeNode[] = Array.from(e.attributes).filter((a) => !a.name.startsWith('xmlns')).map((a) => ({
      id: id(), name: '@' + a.name, xpath: path + '/@' + a.name, nodeType: 'attribute', isRepeating: false, children: [],
      collapsed: depth + 1 > 1, occurrences: 1,
    }));
    const kids = first_of_each(e, ignoreNs).map((k) =>
      walk(k.el, k.name, path + '/' + k.name + (k.count > 1 ? '[*]' : ''), k.count, depth + 1));
    return { id: id(), name, xpath: path, nodeType: 'element', isRepeating: count > 1, children: [...attrs, ...kids], collapsed: depth > 1, occurrences: count };
  };
  const root = doc.documentElement;
  return walk(root, ename(root, ignoreNs), '/' + ename(root, ignoreNs), 1, 0);
}

function element_fields(e: Element, path: string, ignoreNs: boolean, ms: number): XmlFlowField[] {
  const base = { transform: 'none', onMissing: 'null' };
  const out: XmlFlowField[] = Array.from(e.attributes).filter((a) => !a.name.startsWith('xmlns')).map((a, i) => ({
    id: 'f_attr_' + i + '_' + ms, name: a.name, xpath: path + '/@' + a.name, type: xml_text_type(a.value), isAttribute: true, ...base,
  }));
  first_of_each(e, ignoreNs).forEach((k, i) => out.push({
    id: 'f_' + i + '_' + ms, name: k.name, xpath: path + '/' + k.name,
    type: k.el.children.length > 0 ? 'object' : xml_text_type(k.el.textContent ?? ''), isAttribute: false, ...base,
  }));
  if (e.children.length === 0 && (e.textContent ?? '').trim()) {
    out.push({ id: 'f_text_' + ms, name: 'text', xpath: path + '/text()', type: 'string', isAttribute: false, ...base });
  }
  return out;
}

export function propose_xml_flows(doc: Document, ignoreNs: boolean, ms = Date.now()): XmlFlow[] {
  const root = doc.documentElement;
  const rname = ename(root, ignoreNs);
  const kids = first_of_each(root, ignoreNs);
  let candidates = kids.filter((k) => k.count > 1);
  if (candidates.length === 0) candidates = kids.filter((k) => k.el.children.length > 0);
  if (candidates.length === 0) {
    const p = '/' + rname;
    return [{ id: 'flow_' + ms + '_0', label: rname, color: FLOW_COLORS[0], xpath: p, isRepeating: false, fields: element_fields(root, p, ignoreNs, ms) }];
  }
  return candidates.map((k, i) => {
    const p = '/' + rname + '/' + k.name + (k.count > 1 ? '[*]' : '');
    return { id: 'flow_' + ms + '_' + i, label: k.name, color: FLOW_COLORS[i % FLOW_COLORS.length], xpath: p, isRepeating: k.count > 1, fields: element_fields(k.el, p, ignoreNs, ms) };
  });
}

const XS_BUILTIN = new Set(('string boolean decimal integer float double date time dateTime duration anyURI base64Binary hexBinary QName NOTATION ' +
  'normalizedString token language NMTOKEN Name NCName ID IDREF ENTITY nonNegativeInteger positiveInteger nonPositiveInteger ' +
  'negativeInteger long int short byte unsignedLong unsignedInt unsignedShort unsignedByte gYear gYearMonth gMonth gMonthDay gDay').split(' '));
const MAX_XSD_DEPTH = 10;
const local = (s: string) => s.slice(s.indexOf(':') + 1);
const kids_named = (e: Element, ...names: string[]) => Array.from(e.children).filter((c) => names.includes(c.localName));

/** The roots of an XSD: one per top-level element, expanded through named types; cycles and depth are cut. */
export function xsd_tree(doc: Document, ms = Date.now()): XmlTreeNode[] {
  const schema = doc.documentElement;
  if (schema.localName !== 'schema') return [];
  const named = (kind: string) => new Map(kids_named(schema, kind).map((e) => [e.getAttribute('name') ?? '', e]));
  const complex = named('complexType');
  const groups = named('attributeGroup');
  const simple = named('simpleType');
  const is_simple = (t: string) => t.startsWith('xs:') || XS_BUILTIN.has(local(t)) || simple.has(local(t));
  let counter = 0;
  const id = () => 'xn_' + counter++ + '_' + ms;

  const attribute = (a: Element, parent: string, depth: number): XmlTreeNode => {
    const name = local(a.getAttribute('name') ?? a.getAttribute('ref') ?? '?');
    return { id: id(), name: '@' + name, xpath: (parent === '/' ? '' : parent) + '/@' + name, nodeType: 'attribute', isRepeating: false,
      children: [], collapsed: depth > 1, occurrences: 1, optional: a.getAttribute('use') !== 'required' };
  };

  const content = (ct: Element, path: string, depth: number, types: Set<string>, agroups: Set<string>): XmlTreeNode[] => {
    const out: XmlTreeNode[] = [];
    const attrs_of = (e: Element) => {
      for (const a of kids_named(e, 'attribute')) out.push(attribute(a, path, depth + 1));
      for (const g of kids_named(e, 'attributeGroup')) {
        const ref = local(g.getAttribute('ref') ?? '');
        const def = groups.get(ref);
        if (def && !agroups.has(ref)) {
          agroups = new Set(agroups).add(ref);
          attrs_of(def);
        }
      }
    };
    const particles = (e: Element) => {
      const seq = kids_named(e, 'sequence', 'all', 'choice')[0];
      if (!seq) return;
      for (const a of kids_named(seq, 'attribute')) out.push(attribute(a, path, depth + 1));
      for (const el of kids_named(seq, 'element')) out.push(element(el, path, depth + 1, types));
    };
    attrs_of(ct);
    particles(ct);
    for (const cc of kids_named(ct, 'complexContent', 'simpleContent')) {
      for (const ext of kids_named(cc, 'extension', 'restriction')) {
        attrs_of(ext);
        particles(ext);
        const base = local(ext.getAttribute('base') ?? '');
        const def = complex.get(base);
        if (def && !types.has(base)) out.push(...content(def, path, depth, new Set(types).add(base), agroups));
      }
    }
    return out;
  };

  const element = (e: Element, parent: string, depth: number, types: Set<string>): XmlTreeNode => {
    const name = local(e.getAttribute('name') ?? e.getAttribute('ref') ?? '?');
    const max = e.getAttribute('maxOccurs');
    const repeating = max === 'unbounded' || (max !== null && Number(max) > 1);
    const path = (parent === '/' ? '' : parent) + '/' + name + (repeating ? '[*]' : '');
    let children: XmlTreeNode[] = [];
    if (depth < MAX_XSD_DEPTH) {
      const inline = kids_named(e, 'complexType')[0];
      const type = e.getAttribute('type') ?? '';
      if (inline) children = content(inline, path, depth, types, new Set());
      else if (type && !is_simple(type) && complex.has(local(type)) && !types.has(local(type))) {
        children = content(complex.get(local(type))!, path, depth, new Set(types).add(local(type)), new Set());
      }
    }
    return { id: id(), name, xpath: path, nodeType: 'element', isRepeating: repeating, children, collapsed: depth > 1,
      occurrences: repeating ? 2 : 1, optional: e.getAttribute('minOccurs') === '0' };
  };

  return kids_named(schema, 'element').map((e) => element(e, '/', 0, new Set()));
}
