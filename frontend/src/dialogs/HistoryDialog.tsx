// The "Version history" dialog: reads the saved file, and changes it only through the project commands.
import { useCallback, useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { confirm, is_desktop, readFile } from '../bridge';
import { comment_version, delete_version, restore_version, save_checkpoint, type DesignerContext } from '../actions/commands';
import { project_store } from '../project/store';
import { read_history, time_text, type HistoryRow, type VersionStamp } from './history';
import { Modal } from '../ui/Modal';

export function HistoryDialog({ ctx, onClose }: { ctx: DesignerContext; onClose: () => void }) {
  const path = useStore(project_store, (s) => s.currentPath);
  const [current, setCurrent] = useState<VersionStamp | null>(null);
  const [rows, setRows] = useState<HistoryRow[]>([]);
  const [savedWith, setSavedWith] = useState<string | undefined>();
  const [error, setError] = useState('');
  const [comment, setComment] = useState('');
  const [name, setName] = useState('');

  const load = useCallback(async () => {
    setError('');
    if (!path || !is_desktop()) {
      setCurrent(null); setRows([]);
      if (!path) setError('Save the project first to have a history.');
      return;
    }
    try {
      const h = read_history(await readFile(path));
      setCurrent(h.current); setRows(h.rows); setSavedWith(h.savedWith); setComment(h.current.label);
    } catch {
      setError('Cannot read the history from the file.');
    }
  }, [path]);
  useEffect(() => { void load(); }, [load]);

  const restore = async (r: HistoryRow) => {
    if (!(await confirm('Restore this version? Unsaved changes will be lost.', 'Version history', 'Restore'))) return;
    if (await restore_version(ctx, r.plan as Parameters<typeof restore_version>[1], savedWith)) onClose();
  };
  const remove = async (i: number) => {
    if (!(await confirm('Delete this version from the history? This cannot be undone.', 'Version history', 'Delete'))) return;
    await delete_version(ctx, i);
    await load();
  };

  return (
    <Modal title="Version history" onClose={onClose} testId="history-dialog" footer={
      <>
        <input placeholder="name of the new checkpoint…" value={name} onChange={(e) => setName(e.target.value)} />
        <button type="button" className="primary" disabled={!path} title={path ? 'Save the current state as a named version' : 'Save the project first'}
          onClick={async () => { await save_checkpoint(ctx, name.trim()); setName(''); await load(); }}>Save new checkpoint</button>
      </>
    }>
      {error && <div className="error-box">{error}</div>}
      <div className="row-item is-selected">
        <b>● Current</b>
        <input placeholder="comment for the current version…" value={comment} onChange={(e) => setComment(e.target.value)} />
        <button type="button" disabled={!path} title="Update the current version comment (does not create a new version)"
          onClick={async () => { await comment_version(ctx, comment.trim()); await load(); }}>Save comment</button>
        <small>{time_text(current?.savedAt ?? '')}</small>
      </div>
      {!error && rows.length === 0 && <p className="muted">No previous version. Every save adds one here.</p>}
      {rows.map((r, i) => (
        <div key={i} className="row-item" data-testid="history-row">
          <b>{r.title}</b> <small>{time_text(r.savedAt)}</small>
          <button type="button" onClick={() => void restore(r)}>Restore</button>
          <button type="button" title="Delete this version" onClick={() => void remove(i)}>🗑</button>
        </div>
      ))}
    </Modal>
  );
}
