// The designer's clipboard chords: Ctrl/⌘ + C, X and V through the page's copy, cut and paste
// events, which carry the system clipboard's text without asking for a permission; Ctrl/⌘ + D by
// its key. None of them acts while the user types in a field or a code editor or while a dialog is
// open; copy and cut leave text selected in the page to the browser. A paste lands at the pointer
// when it is over a lane's canvas, else in the selected lane beside where the nodes were copied.
import { copy_selection, cut_selection, duplicate_selection, paste_clipboard, type ClipboardContext, type PastePlace } from './clipboard_actions';
import { node_selection } from '../project/store';
import { typing_in } from '../ui/typing';
import { pointer_place } from './pointer';

/** Whether a dialog is open: the canvas's keys then wait until it closes. */
export const dialog_open = () => document.querySelector('[role="dialog"]') !== null;

/** Whether a chord belongs to a field, an editor or an open dialog rather than to the canvas. */
export function chord_taken(target: EventTarget | null): boolean {
  return typing_in(target) || typing_in(document.activeElement) || dialog_open();
}

function text_selected(): boolean {
  const s = window.getSelection();
  return !!s && !s.isCollapsed && s.toString() !== '';
}

function place(ctx: ClipboardContext): PastePlace | null {
  const p = pointer_place();
  return p && ctx.api.getState().pool.lanes.some((l) => l.id === p.laneId) ? p : null;
}

/** Listens for the chords on the page; answers the function that stops listening. */
export function install_clipboard_keys(ctx: ClipboardContext): () => void {
  const copy = (cut: boolean) => (e: ClipboardEvent) => {
    if (!e.clipboardData || chord_taken(e.target) || text_selected()) return;
    if (node_selection(ctx.api.getState()).length === 0) return;
    e.preventDefault();
    const data = e.clipboardData;
    const write = (text: string) => {
      data.setData('text/plain', text);
      return Promise.resolve(true);
    };
    if (cut) cut_selection(ctx, write);
    else copy_selection(ctx, write);
  };
  const onCopy = copy(false);
  const onCut = copy(true);
  const onPaste = (e: ClipboardEvent) => {
    if (!e.clipboardData || chord_taken(e.target)) return;
    e.preventDefault();
    const text = e.clipboardData.getData('text/plain');
    void paste_clipboard(ctx, place(ctx), () => Promise.resolve(text));
  };
  const onKey = (e: KeyboardEvent) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== 'd' || chord_taken(e.target)) return;
    e.preventDefault();
    void duplicate_selection(ctx);
  };
  document.addEventListener('copy', onCopy);
  document.addEventListener('cut', onCut);
  document.addEventListener('paste', onPaste);
  window.addEventListener('keydown', onKey);
  return () => {
    document.removeEventListener('copy', onCopy);
    document.removeEventListener('cut', onCut);
    document.removeEventListener('paste', onPaste);
    window.removeEventListener('keydown', onKey);
  };
}
