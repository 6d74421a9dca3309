// How a guide check names a node. A node of the start project by its id (`@node_3efr4edt`); a
// node the user adds by its kind (`filter`: an enabled Filter that the start project did not
// have); and such a node by what feeds it or what it feeds, in parentheses:
// `(sink_file<report_generator<aggregate<@node_2wxfogo4)` is the File Output fed by the Report
// Generator fed by the Aggregate fed by Prepare, `(filter>webhook_responder)` the Filter feeding
// the Responder. `:port` after a side names the port the connection leaves (for `<`) or enters
// (for `>`) on that side: `(sink_file<@node_rhxo55zb:output_main)`.
import { node_ports } from '../catalogue/node_ports';
import type { CanvasEdge, CanvasNode } from '../model/model';

export type NodeRef =
  | { k: 'id'; id: string }
  | { k: 'kind'; type: string; via?: { dir: '<' | '>'; ref: NodeRef; port?: string } };

/** What a reference is resolved against. */
export interface RefGraph {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  /** The ids of the start project's nodes: a reference by kind means any other node. */
  startIds: ReadonlySet<string>;
}

const ID = /^@([A-Za-z0-9_]+)/;
const TYPE = /^[a-z_]+/;
const PORT = /^:(\[[^\]]+\]|[A-Za-z0-9_*]+)/;

type Taken = { ref: NodeRef; rest: string } | { error: string };

/** Reads a reference at the start of `text`: `@id`, a kind, or a parenthesised chain. */
export function take_ref(text: string): Taken {
  if (text.startsWith('(')) {
    const inner = take_chain(text.slice(1));
    if ('error' in inner) return inner;
    if (!inner.rest.startsWith(')')) return { error: 'a ")" is missing' };
    return { ref: inner.ref, rest: inner.rest.slice(1) };
  }
  const id = ID.exec(text);
  if (id) return { ref: { k: 'id', id: id[1] }, rest: text.slice(id[0].length) };
  const type = TYPE.exec(text);
  if (type) return { ref: { k: 'kind', type: type[0] }, rest: text.slice(type[0].length) };
  return { error: 'a node is missing' };
}

// kind ('<' | '>') side, right to left: `a<b<@c` is a fed by (b fed by @c).
function take_chain(text: string): Taken {
  const head = take_ref(text);
  if ('error' in head || head.ref.k !== 'kind' || !/^[<>]/.test(head.rest)) return head;
  const dir = head.rest[0] as '<' | '>';
  const side = take_chain(head.rest.slice(1));
  if ('error' in side) return side;
  const port = PORT.exec(side.rest);
  const via = port ? { dir, ref: side.ref, port: port[1] } : { dir, ref: side.ref };
  return { ref: { ...head.ref, via }, rest: port ? side.rest.slice(port[0].length) : side.rest };
}

const enabled = (n: CanvasNode) => String(n.data?.config?.enabled ?? '') !== 'false';

/** A port pattern: the port's id, an id's beginning followed by "*", or "[label]": the port that
 *  the node's card names so (a Filter's condition exit by its condition's name). `side`: where
 *  the port is on `node`. */
export function handle_matches(pattern: string | undefined, actual: string, node?: CanvasNode, side: 'inputs' | 'outputs' = 'outputs'): boolean {
  if (pattern === undefined) return true;
  const named = /^\[(.+)\]$/.exec(pattern);
  if (named) return !!node && node_ports(node)[side].some((p) => p.id === actual && p.label === named[1]);
  return pattern.endsWith('*') ? actual.startsWith(pattern.slice(0, -1)) : actual === pattern;
}

/** How a port pattern reads in a check's words: "adults" for "[adults]", "cond" for "cond*". */
export const port_words = (pattern: string) => pattern.replace(/^\[(.+)\]$/, '$1').replace(/\*$/, '');

export const source_handle = (e: CanvasEdge) => e.sourceHandle || 'output';
export const target_handle = (e: CanvasEdge) => e.targetHandle || 'input';

/** The enabled nodes a reference means. */
export function resolve_ref(ref: NodeRef, g: RefGraph): CanvasNode[] {
  if (ref.k === 'id') return g.nodes.filter((n) => n.id === ref.id && enabled(n));
  const own = g.nodes.filter((n) => n.data.type === ref.type && enabled(n) && !g.startIds.has(n.id));
  const via = ref.via;
  if (!via) return own;
  const others = new Map(resolve_ref(via.ref, g).map((n) => [n.id, n]));
  return own.filter((n) => g.edges.some((e) => via.dir === '<'
    ? e.target === n.id && others.has(e.source) && handle_matches(via.port, source_handle(e), others.get(e.source), 'outputs')
    : e.source === n.id && others.has(e.target) && handle_matches(via.port, target_handle(e), others.get(e.target), 'inputs')));
}

/** The reference in words: a start node by its label, another by its kind and what it is joined to. */
export function describe_ref(ref: NodeRef, label_of: (id: string) => string, kind_label: (type: string) => string): string {
  if (ref.k === 'id') return `“${label_of(ref.id)}”`;
  const kind = `the ${kind_label(ref.type)}`;
  if (!ref.via) return kind;
  const other = describe_ref(ref.via.ref, label_of, kind_label);
  const port = ref.via.port ? ` (${port_words(ref.via.port)})` : '';
  return ref.via.dir === '<' ? `${kind} fed by ${other}${port}` : `${kind} feeding ${other}${port}`;
}

/** Every reference inside `ref`, itself first. */
export function refs_within(ref: NodeRef): NodeRef[] {
  return ref.k === 'kind' && ref.via ? [ref, ...refs_within(ref.via.ref)] : [ref];
}
