// The compatibility report of a file just opened: what its reading updated by itself, what to
// review and which nodes must be replaced or rewritten. An entry that names a node focuses it.
import { useStore } from 'zustand';
import type { PendingReport } from '../actions/commands';
import type { CompatibilityEntry } from '../project/file';
import { project_store } from '../project/store';
import { Modal } from '../ui/Modal';

const LEVELS: { level: CompatibilityEntry['level']; title: string; color: string }[] = [
  { level: 'rewrite', title: 'Must be replaced or rewritten', color: '#ff6b6b' },
  { level: 'review', title: 'To review', color: '#f0b429' },
  { level: 'auto', title: 'Updated automatically', color: '#3ddc84' },
];

function explanation(report: PendingReport): string {
  if (report.newer) return 'This project comes from a newer version of Kestrel Studio. Save it only as a copy: the original file stays untouched.';
  if (report.entries.some((e) => e.level === 'rewrite')) {
    return 'The project was opened, but some nodes are not supported by this version. They are kept as red placeholders with their original data: the flow cannot run until you replace or remove them.';
  }
  return 'The project was opened and updated to this version. Save it to keep the changes.';
}

export function CompatibilityDialog({ report, onClose }: { report: PendingReport; onClose: () => void }) {
  const lanes = useStore(project_store, (s) => s.pool.lanes);
  const name = report.path.split(/[\\/]/).pop() ?? report.path;
  const rewrite = report.entries.some((e) => e.level === 'rewrite');
  const focus = (e: CompatibilityEntry) => {
    if (!e.nodeId) return;
    project_store.getState().focusNode(e.nodeId);
    onClose();
  };
  return (
    <Modal testId="compatibility-dialog" onClose={onClose} width={620}
      title={<><span aria-hidden="true" style={{ color: rewrite ? '#ff6b6b' : '#f0b429' }}>⚠ </span>Project compatibility report <span className="muted">— {name}</span></>}
      footer={<button type="button" className="primary" onClick={onClose}>OK</button>}>
      <p>{explanation(report)}</p>
      {LEVELS.map(({ level, title, color }) => {
        const entries = report.entries.filter((e) => e.level === level);
        if (entries.length === 0) return null;
        return (
          <section key={level} data-testid={`compatibility-${level}`}>
            <h3 style={{ color }}>{title} ({entries.length})</h3>
            {entries.map((e, i) => {
              const lane = lanes.find((l) => l.id === e.laneId);
              const body = <>{e.nodeLabel && <b>{e.nodeLabel}</b>}{lane && <span className="muted"> · lane {lane.label}</span>}<div>{e.message}</div></>;
              return e.nodeId
                ? <button key={i} type="button" className="compat-entry" title="Show this node on the canvas" onClick={() => focus(e)}>{body}</button>
                : <div key={i} className="compat-entry">{body}</div>;
            })}
          </section>
        );
      })}
    </Modal>
  );
}
