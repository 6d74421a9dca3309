import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { create_project_store, type ProjectStoreApi } from '../project/store';
import { create_undo, type UndoHistory } from '../project/undo';
import { copy_selection, cut_selection, duplicate_selection, forget_page_copy, paste_clipboard, paste_note, type ClipboardContext } from './clipboard_actions';
import { install_clipboard_keys } from './clipboard_keys';

let api: ProjectStoreApi;
let undo: UndoHistory;
let ctx: ClipboardContext;
/** The system clipboard: null while the page may not use it. */
let board: string | null;
const write = async (t: string) => { if (board === null) return false; board = t; return true; };
const read = async () => board;
const s = () => api.getState();
const lane = (i: number) => s().pool.lanes[i].id;
const in_lane = (i: number) => s().nodes.filter((n) => n.data.laneId === lane(i) && n.data.type !== 'error_handler');
const last_log = () => s().logs[s().logs.length - 1];
let a = '';
let b = '';

beforeEach(() => {
  vi.useFakeTimers();
  api = create_project_store();
  undo = create_undo(api);
  ctx = { api, undo };
  board = '';
  forget_page_copy();
  paste_note.setState({ note: null });
  s().addNode('source_file', lane(0), 100, 50);
  s().addNode('sink_db', lane(0), 400, 50);
  [a, b] = in_lane(0).map((n) => n.id);
  s().updateNodeProp(b, 'password', 'hunter2');
  s().setEdges([{ id: 'e1', source: a, sourceHandle: 'output', target: b, targetHandle: 'input' }]);
  vi.advanceTimersByTime(1000);
  undo.reset_undo();
  s().selectNodes([a, b]);
});
afterEach(() => {
  undo.dispose();
  vi.useRealTimers();
});

describe('clipboard commands', () => {
  it('a paste is one Undo step of its own, even right after another change', async () => {
    s().setNodes(s().nodes.map((n) => (n.id === a ? { ...n, position: { x: 5, y: 5 } } : n)));
    copy_selection(ctx, write);
    await paste_clipboard(ctx, { laneId: lane(1), at: { x: 0, y: 0 } }, read);
    expect(in_lane(1).map((n) => n.data.type)).toEqual(['source_file', 'sink_db']);
    expect(s().edges).toHaveLength(2);
    vi.advanceTimersByTime(400);
    undo.undo();
    expect([in_lane(1).length, s().edges.length, s().nodes.find((n) => n.id === a)?.position]).toEqual([0, 1, { x: 5, y: 5 }]);
    undo.undo();
    expect(s().nodes.find((n) => n.id === a)?.position).toEqual({ x: 100, y: 50 });
  });

  it('cut takes the nodes away in one step, and its paste into another lane brings them with their connection', async () => {
    s().setNodes(s().nodes.map((n) => (n.id === b ? { ...n, position: { x: 9, y: 9 } } : n)));
    cut_selection(ctx, write);
    expect([in_lane(0).length, s().edges.length]).toEqual([0, 0]);
    await paste_clipboard(ctx, { laneId: lane(1), at: null }, read);
    expect([in_lane(1).length, s().edges.length]).toEqual([2, 1]);
    expect(s().selectedNodeIds).toEqual(in_lane(1).map((n) => n.id));
    undo.undo();
    expect(in_lane(1).length).toBe(0);
    undo.undo();
    expect([in_lane(0).map((n) => n.id), s().edges.map((e) => e.id), in_lane(0)[1].position]).toEqual([[a, b], ['e1'], { x: 9, y: 9 }]);
  });

  it('cut takes away only what it copied: a lane marker selected with the nodes stays', async () => {
    s().addNode('lane_start', lane(0), 0, 50);
    const marker = s().nodes.at(-1)!.id;
    s().selectNodes([a, b, marker]);
    cut_selection(ctx, write);
    expect(in_lane(0).map((n) => n.id)).toEqual([marker]);
    await paste_clipboard(ctx, { laneId: lane(1), at: null }, read);
    expect(in_lane(1).map((n) => n.data.type)).toEqual(['source_file', 'sink_db']);
  });

  it('a text that is no project text is refused with the reason, and nothing changes', async () => {
    const before = { nodes: s().nodes, edges: s().edges, pool: s().pool };
    for (const [text, reason] of [['orders,amount\n1,2', 'it is not JSON'], ['{"nodes": []}', 'pool, nodes or edges are missing']]) {
      board = text;
      expect(await paste_clipboard(ctx, { laneId: lane(1), at: null }, read)).toBe(false);
      expect([last_log().level, last_log().message]).toEqual(['error', expect.stringMatching(new RegExp(`^Paste refused: .*${reason}`))]);
    }
    expect({ nodes: s().nodes, edges: s().edges, pool: s().pool }).toEqual(before);
    expect(s().nodes).toBe(before.nodes);
    expect(undo.flags.getState().puoAnnullare).toBe(false);
  });

  it('where the system clipboard is closed, the copy stays in the page, and a paste takes it and says so', async () => {
    board = null;
    copy_selection(ctx, write);
    await vi.runAllTimersAsync();
    expect(last_log().message).toContain('they can be pasted in this page only');
    expect(await paste_clipboard(ctx, { laneId: lane(1), at: null }, read)).toBe(true);
    expect(s().logs.some((l) => l.message === 'The system clipboard is closed to this page: pasting what was copied in this page.')).toBe(true);
    expect(in_lane(1).map((n) => n.data.props.password)).toEqual([undefined, 'hunter2']);
  });

  it('the page\'s own copy keeps a credential in clear; its text in another page does not', async () => {
    copy_selection(ctx, write);
    expect(board).not.toContain('hunter2');
    await paste_clipboard(ctx, { laneId: lane(1), at: null }, read);
    expect(in_lane(1)[1].data.props.password).toBe('hunter2');
    forget_page_copy();
    await paste_clipboard(ctx, { laneId: lane(1), at: null }, read);
    expect(in_lane(1)[3].data.props.password).toBe('');
  });

  it('duplicate copies beside the nodes and leaves the clipboard alone', async () => {
    board = 'kept';
    await duplicate_selection(ctx);
    expect(in_lane(0).map((n) => n.position)).toEqual([{ x: 100, y: 50 }, { x: 400, y: 50 }, { x: 140, y: 90 }, { x: 440, y: 90 }]);
    expect([s().edges.length, board]).toEqual([2, 'kept']);
  });

  it('after a paste into another lane, the note names the resource the nodes use there', async () => {
    s().addResource(lane(0), { kind: 'db', label: 'Orders DB', config: {}, actions: [] });
    const rid = s().pool.lanes[0].resources[0].id;
    s().updateNodeConfig(b, { resourceId: rid });
    copy_selection(ctx, write);
    await paste_clipboard(ctx, { laneId: lane(0), at: null }, read);
    expect(paste_note.getState().note).toBeNull();
    await paste_clipboard(ctx, { laneId: lane(1), at: null }, read);
    expect(paste_note.getState().note?.missing).toEqual([{ kind: 'resource', name: 'Orders DB (db)', text: expect.any(String), nodes: ['DB Sink'] }]);
  });
});

describe('clipboard chords', () => {
  let stop: () => void;
  beforeEach(() => { vi.useRealTimers(); stop = install_clipboard_keys(ctx); });
  afterEach(() => { stop(); document.body.innerHTML = ''; });

  /** A clipboard event on `target` with a data transfer holding `text`; answers what the page wrote. */
  function clipboard_event(type: 'copy' | 'paste', target: Element, text = ''): string | null {
    let written: string | null = null;
    const e = new Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(e, 'clipboardData', { value: { getData: () => text, setData: (_t: string, v: string) => { written = v; } } });
    target.dispatchEvent(e);
    return written;
  }
  const places: [string, string, boolean][] = [
    ['a text field', '<input id="t">', true],
    ['a text area', '<textarea id="t"></textarea>', true],
    ['an editable element', '<div id="t" contenteditable="true"></div>', true],
    ['a code editor', '<div class="monaco-editor"><span id="t"></span></div>', true],
    ['a button of an open dialog', '<div role="dialog"><button id="t">OK</button></div>', true],
    ['the page', '<span id="t"></span>', false],
  ];

  it.each(places)('copy, paste and duplicate in %s act on the canvas only outside fields and dialogs', async (_name, html, taken) => {
    document.body.innerHTML = html;
    const target = document.getElementById('t')!;
    if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) target.focus();
    const copied = clipboard_event('copy', target);
    expect(copied !== null).toBe(!taken);
    const text = copy_selection(ctx, write) ? board! : '';
    clipboard_event('paste', target, text);
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'd', ctrlKey: true, bubbles: true }));
    await vi.waitFor(() => expect(in_lane(0).length).toBe(taken ? 2 : 6));
  });
});
