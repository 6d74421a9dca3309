// The bar a page shows once its studio has stopped: it can no longer open, save or run, says
// where its unsaved changes were kept, and offers the project as a file to download.
import { useStore } from 'zustand';
import type { KeptChanges } from '../actions/recovery';
import { project_file_text } from '../actions/project_file';
import { base_name } from '../bridge';
import { project_store } from '../project/store';

/** Hands the open project to the browser as a project file to download. */
function download_project(): void {
  const s = project_store.getState();
  const now = Date.now();
  const text = project_file_text(s, { id: 'v' + now, savedAt: new Date(now).toISOString(), label: '' }, [], undefined);
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = s.currentPath ? base_name(s.currentPath) : 'pipeline.kvplan';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

function where(kept: KeptChanges | null): string {
  if (kept?.error) return `Its unsaved changes could not be kept (${kept.error}): download the project to keep them.`;
  if (kept?.kept && kept.kept === kept.project) return `Its unsaved changes are kept in the version history of ${kept.kept}: opening it in the next studio offers them.`;
  if (kept?.kept) return `Its unsaved changes are kept in ${kept.kept}: the next studio offers them when it starts.`;
  return '';
}

export function StudioGone({ kept, modified }: { kept: KeptChanges | null; modified: boolean }) {
  const path = useStore(project_store, (s) => s.currentPath);
  return (
    <div className="studio-gone" role="alert" data-testid="studio-gone">
      <b>Kestrel Studio has stopped.</b> This page can no longer open, save or run anything. {where(kept)}
      {!kept?.kept && modified ? ' The changes since the last save exist only in this page.' : ''}
      <button type="button" onClick={download_project}>Download the project file{path ? ` (${base_name(path)})` : ''}</button>
    </div>
  );
}
