// Output trees of the JSON and XML serializer editors: auto-map of a flow's fields, sources dropped
// on value nodes with the automatic concatenation, and which handles may drive an array.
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

const map_tree = (nodes: SerNode[], id: string, fn: (n: SerNode) => SerNode): SerNode[] =>
  nodes.map((n) => (n.id === id ? fn(n) : n.children ? { ...n, children: map_tree(n.children, id, fn) } : n));

export type SerFlavor = 'json' | 'xml';

const value_node = (flavor: SerFlavor, f: FlowField, handle: string, ms: number): SerNode => (flavor === 'json'
  ? { id: ser_node_id('jn', ms), key: f.name, type: f.type || 'string', sourceHandle: handle, sourceField: f.name }
  : { id: ser_node_id('xn', ms), xmlName: f.name, kind: 'element', children: [], sourceHandle: handle, sourceField: f.name });

const is_container = (flavor: SerFlavor, n: SerNode) =>
  flavor === 'json' ? n.type === 'object' || n.type === 'array' : n.kind === 'element' || n.kind === 'group';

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

/** Structure preview of the XML serializer: placeholders for values. */
export function xml_preview_lines(tree: SerNode[], props: Record<string, string | undefined>): string[] {
  const lines: string[] = [];
  if ((props.xmlDeclaration ?? 'true') === 'true') lines.push(`<?xml version="1.0" encoding="${props.encoding || 'UTF-8'}"?>`);
  const root = (props.rootNsPrefix ? props.rootNsPrefix + ':' : '') + (props.rootElement || 'record');
  const qname = (n: SerNode, dflt: string) => (n.xmlName ? (n.ns ? n.ns + ':' : '') + n.xmlName : dflt);
  const write = (n: SerNode, depth: number) => {
    const pad = '  '.repeat(depth);
    const name = qname(n, 'elem');
    const attrs = (n.children ?? []).filter((c) => c.kind === 'attribute')
      .map((a) => ` ${qname(a, 'attr')}="${a.sourceField ?? '…'}"`).join('');
    const inner = (n.children ?? []).filter((c) => c.kind !== 'attribute');
    if (n.kind === 'cdata') lines.push(`${pad}<${name}><![CDATA[${n.sourceField ?? '…'}]]></${name}>`);
    else if (inner.length > 0) {
      lines.push(`${pad}<${name}${attrs}>`);
      for (const c of inner) write(c, depth + 1);
      lines.push(`${pad}</${name}>`);
    } else lines.push(`${pad}<${name}${attrs}>${n.sourceField ? '<' + n.sourceField + '>' : '…'}</${name}>`);
  };
  lines.push(`<${root}>`);
  for (const n of tree) if (n.kind !== 'attribute') write(n, 1);
  lines.push(`</${root}>`);
  return lines;
}
