// Test support: a census of the settings a node kind's views read and write. Each view (the node
// window's tabs, the side panel, the canvas card) is rendered on a recording store for a node as
// the palette drops it, fed by a File Input; its choices (choice lists, choice cards, check boxes,
// native selects) are tried option by option, and a state that brings new keys or new choices is
// explored in turn, to a fixed point or a cap. Every props key of the node read or written is
// recorded, with each fallback a reader gave other than the declared default; for each key read
// while absent the view is drawn again with the key set to its declared default: a different
// drawing is a shown default that differs from the declaration.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { ReactFlowProvider, type NodeProps } from '@xyflow/react';
import type { ReactElement } from 'react';
import { node_capability } from '../../src/catalogue/node_kinds';
import { CENSUS_KINDS } from './kinds';
import { setting_decl, shown_default } from '../../src/catalogue/node_settings';
import { RESOURCE_MENU } from '../../src/canvas/resources';
import { NodeCard } from '../../src/canvas/cards';
import { SidePanel } from '../../src/canvas/SidePanel';
import { ParserEditor } from '../../src/structured/ParserEditor';
import { SerializerEditor } from '../../src/structured/SerializerEditor';
import { TMapEditor } from '../../src/structured/TMapEditor';
import type { CanvasNode } from '../../src/model/model';
import { create_project_store, project_store, type ProjectStoreApi } from '../../src/project/store';
import { tab_panel } from '../../src/panels/NodeWindow';
import { TAB_ORDER } from '../../src/panel_kit/registry';
import { PanelStoreContext, watch_prop_reads } from '../../src/panel_kit/store_context';

export const CENSUS_FIELDS = [
  { name: 'id', type: 'integer' }, { name: 'name', type: 'string' }, { name: 'amount', type: 'decimal' }, { name: 'user_id', type: 'integer' },
];

export interface ShownDifference {
  key: string;
  view: string;
}

export interface KindCensus {
  kind: string;
  /** Keys read, with the views that read them. */
  reads: Map<string, Set<string>>;
  /** Keys present in some explored state. */
  writes: Set<string>;
  /** Values a choice of the views wrote, per key. */
  offered: Map<string, Set<string>>;
  /** Keys a view stored while they were absent, without a user's action, with the value stored. */
  storedOnOpen: Map<string, { value: string; view: string }>;
  differences: ShownDifference[];
  /** Fallbacks given through prop_text that differ from the declared default under the node's settings. */
  givenDifferences: { key: string; view: string; shown: string; declared: string }[];
}

export { CENSUS_KINDS };

/** Most states explored per view. */
const STATE_CAP = 40;

const NOT_KEYS = new Set(['toJSON', 'then', 'constructor', '__proto__', '$$typeof', 'valueOf', 'toString']);
const tick = () => act(() => new Promise((r) => setTimeout(r, 0)));

type Props = Record<string, unknown>;

interface Env {
  api: ProjectStoreApi;
  id: string;
  start: Props;
}

/** A project with one lane holding a node of the kind as the palette drops it, fed on each data input by a File Input. */
export function census_project(kind: string): Env {
  const api = create_project_store();
  const s = () => api.getState();
  const lane = s().pool.lanes[0].id;
  for (const r of RESOURCE_MENU) s().addResource(lane, { kind: r.kind, label: r.label, config: { ...r.config } });
  s().addVariable('lane', lane, { name: 'mat1', type: 'materialize', value: '' });
  s().addVariable('lane', lane, { name: 'in_path', type: 'string', value: '/data/in.csv' });
  const existing = s().nodes.find((n) => n.data.type === kind);
  if (!existing) s().addNode(kind, lane, 300, 0);
  const id = (existing ?? s().nodes[s().nodes.length - 1]).id;
  const inputs = node_capability(kind).staticInputPorts.filter((p) => p.role === 'data' && p.connectable !== false);
  const edges = inputs.map((p, i) => {
    s().addNode('source_file', lane, 0, i * 120);
    const src = s().nodes[s().nodes.length - 1].id;
    s().updateNodeProp(src, 'outputSchema', JSON.stringify(CENSUS_FIELDS.map((f) => ({ id: f.name, ...f, physicalName: f.name }))));
    return { id: `e_${i}`, source: src, target: id, sourceHandle: 'output', targetHandle: p.id };
  });
  s().setEdges(edges);
  return { api, id, start: { ...s().nodes.find((n) => n.id === id)!.data.props } };
}

class Recorder {
  view = '';
  readonly census: KindCensus;
  private readonly proxies = new WeakSet<object>();

  constructor(kind: string, private readonly id: string) {
    this.census = { kind, reads: new Map(), writes: new Set(), offered: new Map(), storedOnOpen: new Map(), differences: [], givenDifferences: [] };
  }

  given(node: CanvasNode, key: string, fallback: string | undefined) {
    this.read(key);
    // An empty fallback shows nothing or the field's hint: the drawing tells which.
    if (fallback === undefined || fallback === '') return;
    const declared = shown_default(this.census.kind, key, node.data.props);
    const seen = this.census.givenDifferences.some((d) => d.key === key && d.view === this.view && d.shown === fallback);
    if (fallback !== declared && !seen) this.census.givenDifferences.push({ key, view: this.view, shown: fallback, declared });
  }

  read(key: string) {
    let views = this.census.reads.get(key);
    if (!views) this.census.reads.set(key, (views = new Set()));
    views.add(this.view);
  }

  wrap(props: Props): Props {
    if (this.proxies.has(props)) return props;
    const note = (k: string | symbol) => { if (typeof k === 'string' && !NOT_KEYS.has(k)) this.read(k); };
    const p = new Proxy(props, {
      get: (t, k, r) => { note(k); return Reflect.get(t, k, r); },
      has: (t, k) => { note(k); return Reflect.has(t, k); },
    });
    this.proxies.add(p);
    return p;
  }

  /** Keeps the node's props behind a recording proxy in the store. */
  attach(api: ProjectStoreApi): () => void {
    const wrap_all = () => {
      const nodes = api.getState().nodes;
      const n = nodes.find((x) => x.id === this.id);
      if (!n || this.proxies.has(n.data.props)) return;
      api.setState({ nodes: nodes.map((x) => (x === n ? { ...n, data: { ...n.data, props: this.wrap(n.data.props) } } : x)) });
    };
    wrap_all();
    return api.subscribe(wrap_all);
  }

  note_choice(before: Props, after: Props) {
    for (const [k, v] of Object.entries(after)) {
      if (before[k] === v || typeof v !== 'string') continue;
      if (!this.census.offered.has(k)) this.census.offered.set(k, new Set());
      this.census.offered.get(k)!.add(v);
    }
  }

  note_state(props: Props) {
    for (const k of Object.keys(props)) this.census.writes.add(k);
  }
}

/** A choice the view offers: its identity and how to try each of its options. */
interface Chooser {
  signature: string;
  options: number;
  /** Tries option i in a fresh drawing of the same state. */
  choose: (root: HTMLElement, i: number) => Promise<void>;
}

function label_of(el: Element): string {
  const field = el.closest('.kp-field, .field, label');
  const label = field?.querySelector('.kp-field__label, .field__label')?.textContent ?? '';
  if (label) return label;
  const section = el.closest('section');
  return section?.querySelector('h4')?.textContent ?? '';
}

/** The choices of a drawing; `count` false names them only (no list is opened to count its options). */
function choosers(root: HTMLElement, count = true): Chooser[] {
  const found: Chooser[] = [];
  const seen = new Map<string, number>();
  const add = (base: string, options: number, choose: Chooser['choose']) => {
    const n = seen.get(base) ?? 0;
    seen.set(base, n + 1);
    found.push({ signature: `${base}#${n}`, options, choose });
  };
  root.querySelectorAll<HTMLElement>('.kp-select').forEach((box, index) => {
    const button = box.querySelector<HTMLButtonElement>('.kp-select__button');
    if (!button || button.disabled) return;
    const sig = `select:${box.dataset.testid ?? label_of(box)}`;
    // The list shows only while open: count once, then choose by position.
    let options = 0;
    if (count) {
      fireEvent.click(button);
      options = box.querySelectorAll('li[role="option"]').length;
      fireEvent.click(button);
    }
    add(sig, options, async (root, i) => {
      const now = root.querySelectorAll<HTMLElement>('.kp-select')[index];
      const b = now?.querySelector<HTMLButtonElement>('.kp-select__button');
      if (!b) return;
      fireEvent.click(b);
      const li = now.querySelectorAll<HTMLElement>('li[role="option"]')[i];
      if (li && li.getAttribute('aria-disabled') !== 'true') fireEvent.mouseDown(li);
      else fireEvent.click(b);
      await tick();
    });
  });
  root.querySelectorAll<HTMLElement>('.kp-cards').forEach((box, index) => {
    const sig = `cards:${box.dataset.testid ?? label_of(box)}`;
    add(sig, box.querySelectorAll('.kp-card').length, async (root, i) => {
      const b = root.querySelectorAll<HTMLElement>('.kp-cards')[index]?.querySelectorAll<HTMLButtonElement>('.kp-card')[i];
      if (b && !b.disabled) fireEvent.click(b);
      await tick();
    });
  });
  root.querySelectorAll<HTMLSelectElement>('select').forEach((sel, index) => {
    if (sel.disabled) return;
    add(`native:${label_of(sel)}`, sel.options.length, async (root, i) => {
      const now = root.querySelectorAll<HTMLSelectElement>('select')[index];
      const o = now?.options[i];
      if (o) fireEvent.change(now, { target: { value: o.value } });
      await tick();
    });
  });
  root.querySelectorAll<HTMLInputElement>('input[type="checkbox"]').forEach((box, index) => {
    if (box.disabled) return;
    add(`check:${label_of(box)}`, 1, async (root) => {
      const now = root.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')[index];
      if (now) fireEvent.click(now);
      await tick();
    });
  });
  // The side panel's mode buttons.
  root.querySelectorAll<HTMLElement>('.quick-form .button-row').forEach((row, index) => {
    add(`buttons:${index}`, row.querySelectorAll('button').length, async (root, i) => {
      const b = root.querySelectorAll<HTMLElement>('.quick-form .button-row')[index]?.querySelectorAll<HTMLButtonElement>('button')[i];
      if (b) fireEvent.click(b);
      await tick();
    });
  });
  return found;
}

/** The drawing of a view: its markup and the values of its inputs. An empty field shows its
 *  greyed hint, which a user reads as the value used. */
function drawing(root: HTMLElement): string {
  const values = [...root.querySelectorAll<HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement>('input, textarea, select')]
    .map((e) => (e instanceof HTMLInputElement && e.type === 'checkbox' ? String(e.checked)
      : e.value === '' && !(e instanceof HTMLSelectElement) ? e.placeholder : e.value));
  // Ids made from the clock differ between two drawings.
  const markup = root.innerHTML.replace(/ value="[^"]*"/g, '');
  return (markup + '\n' + values.join('\u0001')).replace(/_\d{13}(_[a-z0-9]{4})?/g, '_T');
}

const plain = (props: Props): Props => ({ ...props });

interface View {
  name: string;
  /** The store the view reads (the node window's own, or the application's). */
  global: boolean;
  element: (id: string) => ReactElement;
  /** Opens what the view hides behind a toggle of its own. */
  reveal?: (root: HTMLElement) => void;
}

// Kinds the node window's host opens in a full-window editor.
const EDITORS: Record<string, typeof SerializerEditor> = {
  tmap: TMapEditor, json_parser: ParserEditor, xml_parser: ParserEditor, json_serializer: SerializerEditor, xml_serializer: SerializerEditor,
};

function views_of(kind: string): View[] {
  const tabs: View[] = TAB_ORDER.map((tab) => {
    const Body = tab_panel(kind, tab);
    return { name: tab, global: false, element: (id: string) => <Body key={id} nodeId={id} /> };
  });
  const card: View = {
    name: 'card', global: true,
    element: (id: string) => {
      const n = project_store.getState().nodes.find((x) => x.id === id)!;
      return <ReactFlowProvider><NodeCard {...({ id, type: n.type, data: n.data, selected: false } as unknown as NodeProps)} /></ReactFlowProvider>;
    },
  };
  const side: View = { name: 'side', global: true, element: () => <SidePanel onClose={() => undefined} /> };
  const Editor = EDITORS[kind];
  const editor: View[] = Editor ? [{
    name: 'editor', global: false,
    element: (id: string) => <Editor nodeId={id} onClose={() => undefined} />,
    reveal: (root) => root.querySelectorAll<HTMLButtonElement>('button').forEach((b) => { if (b.textContent === 'options' && !b.classList.contains('is-on')) fireEvent.click(b); }),
  }] : [];
  return [...tabs, ...editor, side, card];
}

/** The census of one kind over all its views. */
export async function census_of(kind: string): Promise<KindCensus> {
  const env = census_project(kind);
  const rec = new Recorder(kind, env.id);
  watch_prop_reads((node, key, fallback) => {
    if (node?.id !== env.id) return;
    rec.given(node, key, fallback);
  });
  try {
    for (const view of views_of(kind)) await explore(env, rec, view);
  } finally {
    watch_prop_reads(null);
    cleanup();
  }
  return rec.census;
}

async function explore(env: Env, rec: Recorder, view: View) {
  rec.view = view.name;
  const api = view.global ? project_store : env.api;
  const base = { nodes: env.api.getState().nodes, edges: env.api.getState().edges, pool: env.api.getState().pool };
  const detach = rec.attach(api);
  const node_of = () => api.getState().nodes.find((n) => n.id === env.id) as CanvasNode;
  const set_props = (props: Props) => {
    api.setState({ nodes: base.nodes.map((n) => (n.id === env.id ? { ...n, data: { ...n.data, props: plain(props) } } : n)), edges: base.edges, pool: base.pool });
    if (view.global) api.setState({ selectedNodeId: env.id, selectedResourceId: null });
  };
  const show = async (props: Props) => {
    cleanup();
    await act(async () => set_props(props));
    const r = view.global
      ? render(view.element(env.id))
      : render(<PanelStoreContext.Provider value={api}>{view.element(env.id)}</PanelStoreContext.Provider>);
    await tick();
    // Editors and lists may draw into a portal: the whole page is the view.
    if (view.reveal) {
      view.reveal(r.baseElement);
      await tick();
    }
    return r.baseElement;
  };
  const checked = new Set<string>();
  const tried = new Set<string>();
  const queue: Props[] = [plain(env.start)];
  let states = 0;
  try {
    while (queue.length > 0 && states < STATE_CAP) {
      const state = queue.shift()!;
      states += 1;
      const root = await show(state);
      const opened = plain(node_of().data.props);
      rec.note_state(opened);
      for (const [k, v] of Object.entries(opened)) {
        if (!(k in state) && !rec.census.storedOnOpen.has(k)) rec.census.storedOnOpen.set(k, { value: String(v), view: view.name });
      }
      // Keys read while absent, drawn again at their declared default.
      const absent = [...rec.census.reads.keys()].filter((k) => !(k in opened) && !checked.has(k) && rec.census.reads.get(k)!.has(view.name) && setting_decl(rec.census.kind, k) !== undefined);
      absent.forEach((k) => checked.add(k));
      if (absent.length > 0) {
        const shown = drawing(root);
        const with_defaults = (keys: string[]) => ({ ...state, ...Object.fromEntries(keys.map((k) => [k, shown_default(rec.census.kind, k, opened)])) });
        const again = drawing(await show(with_defaults(absent)));
        if (again !== shown) {
          for (const k of absent) {
            if (drawing(await show(with_defaults([k]))) !== shown) {
              rec.census.differences.push({ key: k, view: view.name });
            }
          }
        }
      }
      const here = choosers(await show(state));
      const known = new Set(here.map((c) => c.signature));
      for (const c of here) {
        if (tried.has(c.signature)) continue;
        tried.add(c.signature);
        for (let i = 0; i < c.options; i++) {
          const keysBefore = rec.census.reads.size;
          const root2 = await show(state);
          await c.choose(root2, i);
          const after = plain(node_of().data.props);
          rec.note_state(after);
          rec.note_choice(opened, after);
          if (same(after, opened)) continue;
          const fresh = choosers(root2, false).some((x) => !known.has(x.signature) && !tried.has(x.signature));
          if (fresh || rec.census.reads.size > keysBefore) queue.push(after);
        }
      }
    }
  } finally {
    detach();
    cleanup();
  }
}

function same(a: Props, b: Props): boolean {
  const ka = Object.keys(a);
  return ka.length === Object.keys(b).length && ka.every((k) => a[k] === b[k]);
}

const sorted = (keys: Iterable<string>) => [...new Set(keys)].sort();
const is_json = (text: string) => /^\s*[[{]/.test(text);

/** Keys whose absent state a view shows other than the declared default. */
export function shown_faults(c: KindCensus): string[] {
  const stored = [...c.storedOnOpen].filter(([k, s]) => {
    const decl = setting_decl(c.kind, k);
    return decl && !is_json(s.value) && s.value !== decl.default;
  }).map(([k]) => k);
  return sorted([...c.differences.map((d) => d.key), ...c.givenDifferences.map((d) => d.key), ...stored]);
}

/** Keys for which a view offers a value outside the declared options. */
export function offered_faults(c: KindCensus): string[] {
  return sorted([...c.offered].filter(([k, values]) => {
    const options = setting_decl(c.kind, k)?.options;
    return options && [...values].some((v) => !options.includes(v));
  }).map(([k]) => k));
}

export function undeclared(c: KindCensus): string[] {
  return sorted([...c.reads.keys(), ...c.writes].filter((k) => setting_decl(c.kind, k) === undefined));
}
