// The Log Viewer's rows: lines of Log nodes that target the window, buffered and appended in batches
// (80 ms or 200 rows), capped at the newest 50,000, marked by viewer session (one per run).
import { createStore } from 'zustand/vanilla';
import { random_part } from '../model/ids';

export interface ViewerRow {
  id: string;
  sessionId: string;
  timestamp: number;
  nodeId: string;
  nodeLabel: string;
  rowNum: number;
  message: string;
  level: string;
}

export type NewViewerRow = Omit<ViewerRow, 'id' | 'sessionId'>;

export const FLUSH_MS = 80;
export const FLUSH_ROWS = 200;
export const KEEP_ROWS = 50_000;

export interface LogViewerState {
  rows: ViewerRow[];
  sessionId: string;
  open: boolean;
  addRow(row: NewViewerRow): void;
  newSession(): void;
  openViewer(): void;
  closeViewer(): void;
  clearRows(): void;
}

const session_id = () => 's_' + Date.now();

export function create_log_viewer_store() {
  let pending: NewViewerRow[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  return createStore<LogViewerState>()((set, get) => {
    const flush = () => {
      cancel();
      if (pending.length === 0) return;
      const sessionId = get().sessionId;
      const batch = pending.map((r) => ({ ...r, id: `lv_${Date.now()}_${random_part(4)}`, sessionId }));
      pending = [];
      let rows = get().rows.concat(batch);
      if (rows.length > KEEP_ROWS) rows = rows.slice(rows.length - KEEP_ROWS);
      set({ rows, open: true });
    };
    return {
      rows: [],
      sessionId: session_id(),
      open: false,
      addRow(row) {
        pending.push(row);
        if (pending.length === 1 && !get().open) set({ open: true });
        if (pending.length >= FLUSH_ROWS) flush();
        else if (!timer) timer = setTimeout(flush, FLUSH_MS);
      },
      newSession() {
        cancel();
        pending = [];
        set({ sessionId: session_id() });
      },
      openViewer() { set({ open: true }); },
      closeViewer() { set({ open: false }); },
      clearRows() {
        cancel();
        pending = [];
        set({ rows: [], sessionId: session_id() });
      },
    };
  });
}

export const log_viewer_store = create_log_viewer_store();
