// The canvas's clipboard commands: copy, cut, paste, duplicate and delete of the selected nodes.
// The chords and the context menu call these; each paste, cut, duplicate and delete starts an Undo
// step of its own. A copy goes to the system clipboard where the page may use it, and is always
// kept in the page too: where the page may not read the system clipboard, a paste takes the copy
// made in this page, and says so. A paste of the page's own copy keeps the credentials that the
// system clipboard's text leaves out.
import { createStore } from 'zustand/vanilla';
import { is_desktop, read_system_clipboard, secretHas, write_system_clipboard } from '../bridge';
import { copy_nodes, counted, read_clipboard, type Missing } from '../project/clipboard';
import type { CompatibilityEntry } from '../project/file';
import { node_selection, type PasteResult, type ProjectStoreApi } from '../project/store';
import type { UndoHistory } from '../project/undo';
import { disconnect } from './connect';

export interface ClipboardContext {
  api: ProjectStoreApi;
  undo: Pick<UndoHistory, 'checkpoint'>;
}

/** Writes a text to a clipboard; false when refused. */
export type ClipboardWrite = (text: string) => Promise<boolean>;
/** A clipboard's text; null when it may not be read. */
export type ClipboardRead = () => Promise<string | null>;

/** Where a paste goes: a lane, with the point of its canvas for the copy's top-left corner
 *  (null: beside where the nodes were copied). */
export interface PastePlace {
  laneId: string;
  at: { x: number; y: number } | null;
}

/** What the pasted nodes need that the project lacks, shown after a paste. */
export interface PasteNote {
  laneLabel: string;
  count: number;
  missing: Missing[];
  /** What reading the text changed or could not read (placeholders, dropped connections). */
  report: CompatibilityEntry[];
}

export const paste_note = createStore<{ note: PasteNote | null }>(() => ({ note: null }));

/** The last copy made in this page: the system clipboard's text and the text with every setting. */
let held: { text: string; full: string } | null = null;

/** Forgets the page's copy (tests). */
export function forget_page_copy(): void {
  held = null;
}

const NOTHING_SELECTED = 'select nodes on a lane first (a lane keeps its Error Handler).';

function log(ctx: ClipboardContext, level: string, message: string): void {
  ctx.api.getState().addLog(level, message);
}

/** Removes nodes as the Delete key does: the nodes their connections lead to lose those inputs
 *  first (a TMap lookup, a Union flow), then the nodes and every connection that touches them go. */
function remove_nodes(api: ProjectStoreApi, ids: string[]): void {
  const nodes = api.getState().nodes;
  const gone = new Set(ids.filter((id) => nodes.find((n) => n.id === id)?.data.type !== 'error_handler'));
  disconnect(api, api.getState().edges.filter((e) => gone.has(e.source) && !gone.has(e.target)).map((e) => e.id));
  api.getState().deleteNodes([...gone]);
}

/** Copies the selected nodes; a cut then removes, in a step of its own, exactly the nodes it
 *  copied (a lane's own nodes stay). False when nothing was selected. The outcome of the system clipboard's write is logged when it answers. */
function copy_selected(ctx: ClipboardContext, write: ClipboardWrite, cut: boolean): boolean {
  const s = ctx.api.getState();
  const ids = node_selection(s);
  const copy = copy_nodes(s, ids);
  if (!copy) {
    log(ctx, 'warn', `Nothing to ${cut ? 'cut' : 'copy'}: ${NOTHING_SELECTED}`);
    return false;
  }
  held = { text: copy.text, full: copy.full };
  const written = write(copy.text);
  if (cut) {
    ctx.undo.checkpoint();
    remove_nodes(ctx.api, copy.file.plan.nodes.map((n) => n.id));
  }
  void written.then((ok) => {
    let message = `${cut ? 'Cut' : 'Copied'} ${counted(copy.nodes, copy.edges)}.`;
    if (!ok) message += ' The system clipboard is closed to this page: they can be pasted in this page only.';
    if (copy.withheld.length > 0) {
      message += ` Credentials written in clear stay out of the clipboard's text: ${copy.withheld.join(', ')}; a paste in this page keeps them.`;
    }
    log(ctx, ok ? 'ok' : 'warn', message);
  });
  return true;
}

export const copy_selection = (ctx: ClipboardContext, write: ClipboardWrite = write_system_clipboard) => copy_selected(ctx, write, false);
export const cut_selection = (ctx: ClipboardContext, write: ClipboardWrite = write_system_clipboard) => copy_selected(ctx, write, true);

/** The lane a paste without a place goes to: the selected lane, else the first lane. */
function default_place(ctx: ClipboardContext): PastePlace | null {
  const s = ctx.api.getState();
  const lanes = s.pool.lanes.slice().sort((a, b) => a.order - b.order);
  const lane = lanes.find((l) => l.id === s.selectedLaneId) ?? lanes[0];
  return lane ? { laneId: lane.id, at: null } : null;
}

/** Asks the keychain about the declared secrets the pasted nodes name; answers those it lacks. */
async function secrets_without_value(names: string[]): Promise<Missing[]> {
  if (!is_desktop()) return [];
  const out: Missing[] = [];
  for (const name of names) {
    const has = await secretHas(name).catch(() => true);
    if (!has) out.push({ kind: 'secret', name, text: 'declared here, but the keychain of this machine holds no value for it', nodes: [] });
  }
  return out;
}

async function show_note(ctx: ClipboardContext, result: PasteResult, report: CompatibilityEntry[]): Promise<void> {
  const missing = [...result.missing, ...(await secrets_without_value(result.secrets))];
  const worth = report.filter((e) => e.level !== 'auto');
  if (missing.length === 0 && worth.length === 0) return;
  const lane = ctx.api.getState().pool.lanes.find((l) => l.id === result.laneId);
  if (missing.length > 0) {
    log(ctx, 'warn', `The pasted nodes name what this project lacks: ${missing.map((m) => `${m.kind} "${m.name}"`).join(', ')}.`);
  }
  paste_note.setState({ note: { laneLabel: lane?.label ?? '', count: result.ids.length, missing, report: worth } });
}

/** Pastes the clipboard's nodes at `place` (else into the selected lane, beside where they were
 *  copied); false when nothing was pasted. A text that is not a project text is refused with the
 *  reason and changes nothing. */
export async function paste_clipboard(ctx: ClipboardContext, place: PastePlace | null, read: ClipboardRead = read_system_clipboard): Promise<boolean> {
  const text = await read();
  let source: string;
  if (text === null) {
    if (!held) {
      log(ctx, 'warn', 'Nothing to paste: the system clipboard is closed to this page and nothing was copied in it.');
      return false;
    }
    source = held.full;
    log(ctx, 'info', 'The system clipboard is closed to this page: pasting what was copied in this page.');
  } else {
    source = held && text === held.text ? held.full : text;
  }
  if (source.trim() === '') {
    log(ctx, 'warn', 'Nothing to paste: the clipboard is empty.');
    return false;
  }
  const read_text = read_clipboard(source);
  if (!read_text.ok) {
    log(ctx, 'error', `Paste refused: ${read_text.error}`);
    return false;
  }
  const where = place ?? default_place(ctx);
  if (!where) {
    log(ctx, 'warn', 'Nothing to paste into: the project has no lane.');
    return false;
  }
  ctx.undo.checkpoint();
  const result = ctx.api.getState().pasteNodes(read_text.plan, where.laneId, where.at);
  if (!result) {
    log(ctx, 'warn', 'Nothing to paste: the clipboard text holds no nodes (a lane keeps its Error Handler).');
    return false;
  }
  await show_note(ctx, result, read_text.report);
  return true;
}

/** Copies the selected nodes beside themselves; the clipboard stays as it was. */
export async function duplicate_selection(ctx: ClipboardContext): Promise<boolean> {
  ctx.undo.checkpoint();
  const result = ctx.api.getState().duplicateNodes(node_selection(ctx.api.getState()));
  if (!result) {
    log(ctx, 'warn', `Nothing to duplicate: ${NOTHING_SELECTED}`);
    return false;
  }
  await show_note(ctx, result, []);
  return true;
}

/** Deletes the selected nodes and their connections in one step. */
export function delete_selection(ctx: ClipboardContext): void {
  const s = ctx.api.getState();
  const ids = node_selection(s);
  if (ids.length > 0 && ids.every((id) => s.nodes.find((n) => n.id === id)?.data.type === 'error_handler')) {
    log(ctx, 'warn', 'The Error Handler node cannot be deleted.');
    return;
  }
  ctx.undo.checkpoint();
  remove_nodes(ctx.api, ids);
}
