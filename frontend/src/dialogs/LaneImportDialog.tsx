// The lane import dialog: choose the lanes of another project, then confirm the bridges whose
// partner stays behind, and import.
import { useMemo, useState } from 'react';
import { import_lanes } from '../actions/commands';
import { build_lane_import, type ImportSource, type LaneImport } from '../project/lane_import';
import { keep_moved_paths, moved_paths } from '../project/import_paths';
import { dialog_folder, parent_folder } from '../bridge/page_dialogs';
import { project_store } from '../project/store';
import { Modal } from '../ui/Modal';

const MARKERS = new Set(['error_handler', 'lane_start', 'lane_end']);
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function LaneImportDialog({ path, source, onClose }: { path: string; source: ImportSource; onClose: () => void }) {
  const lanes = useMemo(() => [...source.pool.lanes].sort((a, b) => a.order - b.order), [source]);
  const [chosen, setChosen] = useState(() => new Set(lanes.map((l) => l.id)));
  const [built, setBuilt] = useState<LaneImport | null>(null);
  const [links, setLinks] = useState<Record<string, string | null>>({});
  const fileName = path.split(/[\\/]/).pop() ?? path;
  // The open project's folder, where its relative paths start (the home folder without a file).
  const [openFolder] = useState(dialog_folder);
  const sourceFolder = parent_folder(path);
  const moved = useMemo(() => (built ? moved_paths(built, sourceFolder, openFolder) : []), [built, sourceFolder, openFolder]);
  const [keepPaths, setKeepPaths] = useState(true);
  const importNow = (r: LaneImport) => {
    const kept = keepPaths && moved.length > 0;
    import_lanes(project_store, kept ? keep_moved_paths(r, sourceFolder, openFolder) : r, links);
    const n = plural(moved.length, 'relative path', 'relative paths');
    if (kept) project_store.getState().addLog('info', `${n} kept naming the files of ${sourceFolder}`);
    else if (moved.length > 0) project_store.getState().addLog('warn', `${n} of the imported lanes now ${moved.length === 1 ? 'starts' : 'start'} at ${openFolder || 'the home folder'}, not at ${sourceFolder}`);
    onClose();
  };

  const next = () => {
    const s = project_store.getState();
    const r = build_lane_import(source, { pool: s.pool, nodes: s.nodes, environments: { profiles: s.environments.profiles } },
      lanes.filter((l) => chosen.has(l.id)).map((l) => l.id), path, new Date());
    setBuilt(r);
    setLinks(Object.fromEntries(r.bridgesToConfirm.map((b) => [b.nodeId, b.proposal])));
  };
  const taken = Object.values(links).filter((v): v is string => !!v);
  const clash = new Set(taken.filter((v, i) => taken.indexOf(v) !== i));

  const footer = !built
    ? <><button type="button" onClick={onClose}>Cancel</button><button type="button" className="primary" disabled={chosen.size === 0} onClick={next}>Next</button></>
    : <>
      <button type="button" onClick={() => setBuilt(null)}>Back</button>
      <button type="button" onClick={onClose}>Cancel</button>
      <button type="button" className="primary" disabled={clash.size > 0} onClick={() => importNow(built)}>Import</button>
    </>;

  return (
    <Modal title={`Import lanes from ${fileName}`} onClose={onClose} testId="lane-import-dialog" footer={footer}>
      {!built ? (
        <>
          <p className="note">The lanes are copied next to this project's ones, with new identifiers; each remembers the project it comes from. Bridges between the lanes you import stay linked; the others are linked only if you confirm it in the next step.</p>
          <h4>Lanes of "{source.pool.label}"</h4>
          {lanes.map((l) => {
            const own = source.nodes.filter((n) => n.data.laneId === l.id);
            const count = own.filter((n) => !MARKERS.has(n.data.type)).length;
            const bridges = own.filter((n) => n.data.type === 'bridge_out' || n.data.type === 'bridge_in').length;
            return (
              <label key={l.id} className="row-item">
                <input type="checkbox" checked={chosen.has(l.id)} onChange={(e) => {
                  const c = new Set(chosen);
                  if (e.target.checked) c.add(l.id); else c.delete(l.id);
                  setChosen(c);
                }} />
                {' '}{l.label} <small>{plural(count, 'node', 'nodes')}{bridges > 0 ? ' · ' + plural(bridges, 'bridge', 'bridges') : ''}</small>
              </label>
            );
          })}
        </>
      ) : (
        <>
          {built.bridgesToConfirm.length > 0 && (
            <>
              <h4>Bridges to confirm</h4>
              <p className="note">These imported bridges are not linked. Choose what each one connects to, or leave it unlinked (you can link it later from its panel). A proposal appears when exactly one free bridge here has the same channel name.</p>
              {built.bridgesToConfirm.map((b) => (
                <div key={b.nodeId} className="row-item" style={links[b.nodeId] && clash.has(links[b.nodeId]!) ? { outline: '1px solid red' } : undefined}>
                  {b.kind === 'bridge_out' ? 'Bridge Out' : 'Bridge In'} · {b.laneLabel}{' '}
                  <small>channel "{b.channelName || '—'}" {b.kind === 'bridge_out' ? '→' : '←'}</small>{' '}
                  <select value={links[b.nodeId] ?? ''} onChange={(e) => setLinks({ ...links, [b.nodeId]: e.target.value || null })}>
                    <option value="">leave unlinked</option>
                    {b.candidates.map((c) => (
                      <option key={c.nodeId} value={c.nodeId}>
                        {c.laneLabel} · {c.label}{c.channelName ? ` — "${c.channelName}"` : ''}{c.nodeId === b.proposal ? '  (proposed)' : ''}
                      </option>
                    ))}
                  </select>
                </div>
              ))}
              {clash.size > 0 && <div className="error-box">Two imported bridges point to the same bridge: a channel links one Bridge Out to one Bridge In.</div>}
            </>
          )}
          {moved.length > 0 && (
            <section data-testid="import-relative-paths">
              <h4>Relative paths</h4>
              <p className="note">These paths are relative. The project they come from reads them from {sourceFolder}; this one reads them from {openFolder || 'the home folder'}, where they name other files.</p>
              {moved.map((m, i) => (
                <div key={i} className="row-item"><small>{m.where}</small> <code>{m.path}</code>{keepPaths && <> → <code>{m.kept}</code></>}</div>
              ))}
              <label className="row-item">
                <input type="checkbox" checked={keepPaths} onChange={(e) => setKeepPaths(e.target.checked)} />
                {' '}Keep them naming the files of the source project (rewritten as shown)
              </label>
            </section>
          )}
          <h4>What happens</h4>
          <p>{plural(built.lanes.length, 'lane', 'lanes')}, {plural(built.nodes.length, 'node', 'nodes')}, {plural(built.edges.length, 'connection', 'connections')}</p>
          {built.report.length === 0 ? <p className="muted">No conflicts with this project.</p>
            : built.report.map((l, i) => <div key={i} className={l.livello === 'warn' ? 'warn' : 'muted'}>{l.livello === 'warn' ? '⚠ ' : ''}{l.testo}</div>)}
        </>
      )}
    </Modal>
  );
}
