// Output trees of the JSON and XML serializer editors: auto-map of a flow's fields, sources dropped
// on value nodes with the automatic concatenation, and which handles may drive an array.
import type { XmlTreeNode } from './xml_sample';

export interface SerSource {
  handle: string;
  field: string;
}

export interface SerNode {
  id: string;
  key?: string;
  xmlName?: string;
  ns?: string;
  kind?: string;
  type?: string;
  children?: SerNode[];
  collapsed?: boolean;
  sourceHandle?: string;
  sourceField?: string;
  sources?: SerSource[];
  expr?: string;
  condition?: string;
  iterHandle?: string;
  groupBy?: string;
  isArray?: boolean;
  isLeaf?: boolean;
  optional?: boolean;
}

export interface FlowField {
  name: string;
  type?: string;
}

let counter = 0;
export const ser_node_id = (prefix: 'jn' | 'xn', ms = Date.now()) => prefix + '_' + counter++ + '_' + ms;

const walk = (nodes: SerNode[], fn: (n: SerNode) => void) => {
  for (const n of nodes) {
    fn(n);
    if (n.children) walk(n.children, fn);
  }
};

const ASCII = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** Automatic concatenation: fields joined by + " " +, other handles' fields qualified. */
export function auto_concat(sources: SerSource[]): string {
  const first = sources[0]?.handle;
  return sources.map((s) => (s.handle === first ? s.field : (ASCII.test(s.handle) ? s.handle : '"' + s.handle.replace(/"/g, '\\"') + '"') + '.' + s.field))
    .join(' + " " + ');
}

/** Fields of a handle that some tree node already uses. */
export function used_fields(tree: SerNode[], handle: string): Set<string> {
  const used = new Set<string>();
  walk(tree, (n) => {
    if (n.sourceHandle === handle && n.sourceField) used.add(n.sourceField);
    for (const s of n.sources ?? []) if (s.handle === handle) used.add(s.field);
  });
  return used;
}

export const map_tree = (nodes: SerNode[], id: string, fn: (n: SerNode) => SerNode): SerNode[] =>
  nodes.map((n) => (n.id === id ? fn(n) : n.children ? { ...n, children: map_tree(n.children, id, fn) } : n));

export type SerFlavor = 'json' | 'xml';

const value_node = (flavor: SerFlavor, f: FlowField, handle: string, ms: number): SerNode => (flavor === 'json'
  ? { id: ser_node_id('jn', ms), key: f.name, type: f.type || 'string', sourceHandle: handle, sourceField: f.name }
  : { id: ser_node_id('xn', ms), xmlName: f.name, kind: 'element', children: [], sourceHandle: handle, sourceField: f.name });

const is_container = (flavor: SerFlavor, n: SerNode) =>
  flavor === 'json' ? n.type === 'object' || n.type === 'array' : n.kind === 'element' || n.kind === 'group';

/** A node that holds a value: JSON non-containers; XML nodes other than groups and elements with child elements. */
export function is_value_like(flavor: SerFlavor, n: SerNode): boolean {
  if (flavor === 'json') return !is_container(flavor, n);
  if (n.kind === 'group') return false;
  return n.kind !== 'element' || !(n.children ?? []).some((c) => c.kind !== 'attribute');
}

/** Adds one node per field of the flow not yet used, under the selected node or at the end of the roots. */
export function auto_map(flavor: SerFlavor, tree: SerNode[], handle: string, fields: FlowField[], selectedId?: string, ms = Date.now()): SerNode[] {
  if (fields.length === 0) return tree;
  const used = used_fields(tree, handle);
  const fresh = fields.filter((f) => !used.has(f.name)).map((f) => value_node(flavor, f, handle, ms));
  if (fresh.length === 0) return tree;
  if (!selectedId) return [...tree, ...fresh];
  return map_tree(tree, selectedId, (n) => {
    const base = is_container(flavor, n) ? n : flavor === 'json' ? { ...n, type: 'object' } : { ...n, kind: 'element' };
    return { ...base, collapsed: false, children: [...(base.children ?? []), ...fresh] };
  });
}

/** A field dropped on a value node joins its sources; several sources give the automatic concatenation. */
export function add_source(node: SerNode, src: SerSource): SerNode {
  const sources = node.sources ?? (node.sourceHandle && node.sourceField ? [{ handle: node.sourceHandle, field: node.sourceField }] : []);
  if (sources.some((s) => s.handle === src.handle && s.field === src.field)) return node;
  const next = [...sources, src];
  const out: SerNode = { ...node, sources: next, sourceHandle: next[0].handle, sourceField: next[0].field };
  if (next.length > 1) out.expr = auto_concat(next);
  return out;
}

export function remove_source(node: SerNode, src: SerSource): SerNode {
  const rest = (node.sources ?? []).filter((s) => !(s.handle === src.handle && s.field === src.field));
  const out: SerNode = { ...node, sources: rest.length ? rest : undefined, sourceHandle: rest[0]?.handle, sourceField: rest[0]?.field };
  if (rest.length > 1) out.expr = auto_concat(rest);
  else delete out.expr;
  if (!out.sources) delete out.sources;
  return out;
}

/** Handles that may drive the iteration of array `arrayId` (JSON: a handle drives at most one array). */
export function iter_handle_choices(flavor: SerFlavor, tree: SerNode[], handles: string[], arrayId: string): { handle: string; taken: boolean }[] {
  const taken = new Set<string>();
  if (flavor === 'json') walk(tree, (n) => { if (n.id !== arrayId && n.type === 'array' && n.iterHandle) taken.add(n.iterHandle); });
  return handles.map((handle) => ({ handle, taken: taken.has(handle) }));
}

export function set_iter_handle(flavor: SerFlavor, tree: SerNode[], arrayId: string, handle: string): SerNode[] {
  if (iter_handle_choices(flavor, tree, [handle], arrayId)[0].taken) return tree;
  return map_tree(tree, arrayId, (n) => ({ ...n, iterHandle: handle || undefined }));
}

/** "Copy JSON structure": the roots as a two-space indented JSON skeleton. */
export function json_structure_text(tree: SerNode[]): string {
  const value = (n: SerNode): unknown => {
    if (n.type === 'object') return Object.fromEntries((n.children ?? []).map((c) => [c.key ?? '', value(c)]));
    if (n.type === 'array') return n.children?.length ? [value(n.children[0])] : [];
    if (n.type === 'null') return null;
    if (n.type === 'boolean') return false;
    if (n.type === 'number') return 0;
    return '';
  };
  return JSON.stringify(Object.fromEntries(tree.map((n) => [n.key ?? '', value(n)])), null, 2);
}

/** The value of a node in a preview: its source field as a {field} marker, else "…". */
const placeholder = (n: SerNode) => (n.sourceField ? '{' + n.sourceField + '}' : '…');

/** Structure preview of the XML serializer: placeholders for values. */
export interface PreviewStyle {
  unnamed: string;
  value(n: SerNode): string;
}

const EDITOR_PREVIEW: PreviewStyle = { unnamed: 'elem', value: placeholder };

export function xml_preview_lines(tree: SerNode[], props: Record<string, string | undefined>, style: PreviewStyle = EDITOR_PREVIEW): string[] {
  const lines: string[] = [];
  if ((props.xmlDeclaration ?? 'true') === 'true') lines.push(`<?xml version="1.0" encoding="${props.encoding || 'UTF-8'}"?>`);
  const root = (props.rootNsPrefix ? props.rootNsPrefix + ':' : '') + (props.rootElement || 'record');
  const qname = (n: SerNode, dflt: string) => (n.xmlName ? (n.ns ? n.ns + ':' : '') + n.xmlName : dflt);
  const write = (n: SerNode, depth: number) => {
    const pad = '  '.repeat(depth);
    const name = qname(n, style.unnamed);
    const attrs = (n.children ?? []).filter((c) => c.kind === 'attribute')
      .map((a) => ` ${qname(a, 'attr')}="${style.value(a)}"`).join('');
    const inner = (n.children ?? []).filter((c) => c.kind !== 'attribute');
    if (n.kind === 'cdata') lines.push(`${pad}<${name}><![CDATA[${style.value(n)}]]></${name}>`);
    else if (inner.length > 0) {
      lines.push(`${pad}<${name}${attrs}>`);
      for (const c of inner) write(c, depth + 1);
      lines.push(`${pad}</${name}>`);
    } else lines.push(`${pad}<${name}${attrs}>${style.value(n)}</${name}>`);
  };
  lines.push(`<${root}>`);
  for (const n of tree) if (n.kind !== 'attribute') write(n, 1);
  lines.push(`</${root}>`);
  return lines;
}

export type SerChildKind = 'field' | 'object' | 'array' | 'element' | 'attribute' | 'cdata' | 'group';

const CHILD_NAMES: Record<string, string> = { element: 'element', attribute: 'attr', cdata: 'cdata', group: 'group' };

/** A new node of the header or hover buttons; XML roots start unnamed, XML children get a default name. */
export function new_ser_node(kind: SerChildKind, asChild = false, ms = Date.now()): SerNode {
  if (kind === 'field') return { id: ser_node_id('jn', ms), key: 'field', type: 'string' };
  if (kind === 'object') return { id: ser_node_id('jn', ms), key: 'object', type: 'object', children: [] };
  if (kind === 'array') return { id: ser_node_id('jn', ms), key: 'list', type: 'array', children: [] };
  const n: SerNode = { id: ser_node_id('xn', ms), xmlName: asChild ? CHILD_NAMES[kind] : '', kind };
  if (kind === 'element' || kind === 'group') n.children = [];
  return n;
}

/** Adds a child: a JSON value node becomes an object; an XML node that is no container becomes an element. */
export function add_child(flavor: SerFlavor, tree: SerNode[], parentId: string, child: SerNode): SerNode[] {
  return map_tree(tree, parentId, (n) => {
    const base = is_container(flavor, n) ? n : flavor === 'json' ? { ...n, type: 'object' } : { ...n, kind: 'element' };
    return { ...base, collapsed: false, children: [...(base.children ?? []), child] };
  });
}

export function remove_node(tree: SerNode[], id: string): SerNode[] {
  return tree.filter((n) => n.id !== id).map((n) => (n.children ? { ...n, children: remove_node(n.children, id) } : n));
}

const find_node = (tree: SerNode[], id: string): SerNode | undefined => {
  for (const n of tree) {
    if (n.id === id) return n;
    const c = find_node(n.children ?? [], id);
    if (c) return c;
  }
  return undefined;
};

/** A field dropped on the tree: a source of a value node, a new child of a container, or a new root. */
export function drop_field(flavor: SerFlavor, tree: SerNode[], targetId: string | null, handle: string, f: FlowField, ms = Date.now()): SerNode[] {
  const leaf = value_node(flavor, f, handle, ms);
  const target = targetId ? find_node(tree, targetId) : undefined;
  if (!target) return [...tree, leaf];
  if (is_value_like(flavor, target)) return map_tree(tree, target.id, (n) => add_source(n, { handle, field: f.name }));
  return map_tree(tree, target.id, (n) => ({ ...n, collapsed: false, children: [...(n.children ?? []), leaf] }));
}

/** A row dragged onto another row moves before it (upper half) or after it, among that row's siblings. */
export function move_node(tree: SerNode[], dragId: string, targetId: string, after: boolean): SerNode[] {
  const dragged = find_node(tree, dragId);
  if (!dragged || dragId === targetId || find_node(dragged.children ?? [], targetId)) return tree;
  const place = (list: SerNode[]): SerNode[] => {
    const i = list.findIndex((n) => n.id === targetId);
    if (i >= 0) return [...list.slice(0, after ? i + 1 : i), dragged, ...list.slice(after ? i + 1 : i)];
    return list.map((n) => (n.children ? { ...n, children: place(n.children) } : n));
  };
  return place(remove_node(tree, dragId));
}

/** "Import from example JSON": the keys of the object (or of a list's first element) as nodes. */
export function import_json_example(text: string, ms = Date.now()): SerNode[] | string {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return 'Empty or invalid JSON';
  }
  const obj = (x: unknown): x is Record<string, unknown> => !!x && typeof x === 'object' && !Array.isArray(x);
  const top = Array.isArray(v) ? v[0] : v;
  if (!obj(top) || Object.keys(top).length === 0) return 'Empty or invalid JSON';
  const node = (key: string, x: unknown, depth: number): SerNode => {
    const id = ser_node_id('jn', ms);
    const collapsed = depth > 1;
    if (Array.isArray(x)) return { id, key, type: 'array', collapsed, children: obj(x[0]) ? Object.entries(x[0]).map(([k, c]) => node(k, c, depth + 1)) : [] };
    if (obj(x)) return { id, key, type: 'object', collapsed, children: Object.entries(x).map(([k, c]) => node(k, c, depth + 1)) };
    return { id, key, type: x === null ? 'null' : typeof x === 'boolean' ? 'boolean' : typeof x === 'number' ? 'number' : 'string', collapsed };
  };
  return Object.entries(top).map(([k, x]) => node(k, x, 0));
}

/** An XML example as a tree: attributes first, then child elements; the document element is the record wrapper. */
export function import_xml_example(doc: Document, ms = Date.now()): SerNode[] {
  const el = (e: Element): SerNode => ({
    id: ser_node_id('xn', ms), xmlName: e.localName, ns: e.prefix ?? '', kind: 'element',
    children: [
      ...Array.from(e.attributes).filter((a) => a.name !== 'xmlns' && a.prefix !== 'xmlns')
        .map((a): SerNode => ({ id: ser_node_id('xn', ms), xmlName: a.localName, ns: a.prefix ?? '', kind: 'attribute' })),
      ...Array.from(e.children).map(el),
    ],
  });
  const root = doc.documentElement;
  return root.children.length > 0 ? Array.from(root.children).map(el) : [el(root)];
}

/** Handle mapping of a serializer input as the dedup switch and the JSON auto-map write it. */
export function input_mapping(flavor: SerFlavor, existing: Record<string, unknown> | undefined, handle: string): Record<string, unknown> {
  const dflt = flavor === 'json'
    ? { handle, jsonKey: handle === 'input' ? 'data' : handle, mode: 'array', fields: [], dedup: false }
    : { handle, mode: 'rows', fields: [], dedup: false };
  return { ...dflt, ...(existing ?? {}) };
}

/** JSON auto-map step 4: every field of the flow as a mapping field of the handle. */
export function auto_mapping_fields(fields: FlowField[], ms = Date.now()): Record<string, unknown>[] {
  return fields.map((f) => ({ id: `jf_${ms}_${f.name}`, jsonKey: f.name, sourceField: f.name, transform: '', nullable: 'null' }));
}

/** XSD roots as XML serializer nodes: elements and attributes with repeat, leaf and optional marks. */
export function import_xsd_structure(roots: XmlTreeNode[], ms = Date.now()): SerNode[] {
  const conv = (n: XmlTreeNode, depth: number): SerNode => {
    const attr = n.nodeType === 'attribute';
    const out: SerNode = {
      id: ser_node_id('xn', ms), xmlName: n.name.replace(/^@/, ''), ns: '', kind: attr ? 'attribute' : 'element',
      isArray: n.isRepeating, isLeaf: !attr && !n.children.some((c) => c.nodeType === 'element'), optional: n.optional === true, collapsed: depth >= 1,
    };
    if (!attr) out.children = n.children.map((c) => conv(c, depth + 1));
    return out;
  };
  return roots.map((r) => conv(r, 0));
}
