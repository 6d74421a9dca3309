// After a paste: what the pasted nodes name that this project lacks (resources and transactions of
// the lane, variables, secrets, bridge partners), and what reading the text could not keep.
import { useStore } from 'zustand';
import { Modal } from '../ui/Modal';
import { useEscapeLayer } from '../ui/escape_layers';
import type { Missing } from '../project/clipboard';
import { paste_note, type PasteNote } from './clipboard_actions';

const SECTIONS: [Missing['kind'], string][] = [
  ['resource', 'Resources'], ['transaction', 'Transactions'], ['variable', 'Variables'], ['secret', 'Secrets'], ['bridge', 'Bridges'],
];

function Note({ note }: { note: PasteNote }) {
  const close = () => paste_note.setState({ note: null });
  useEscapeLayer(close);
  return (
    <Modal title="What the pasted nodes need" onClose={close} width={560} testId="paste-note"
      footer={<button type="button" className="primary" autoFocus onClick={close}>OK</button>}>
      <p>{note.count === 1 ? 'The node' : `The ${note.count} nodes`} pasted into lane "{note.laneLabel}" name what this project does not have yet:</p>
      {SECTIONS.map(([kind, title]) => {
        const items = note.missing.filter((m) => m.kind === kind);
        if (items.length === 0) return null;
        return (
          <section key={kind} data-testid={`paste-note-${kind}`}>
            <h3>{title}</h3>
            <ul className="paste-note__list">
              {items.map((m) => (
                <li key={m.name}><b>{m.name}</b>: {m.text}
                  {m.nodes.length > 0 && <span className="paste-note__nodes"> (named by {m.nodes.join(', ')})</span>}</li>
              ))}
            </ul>
          </section>
        );
      })}
      {note.report.length > 0 && (
        <section data-testid="paste-note-report">
          <h3>Read from the text</h3>
          <ul className="paste-note__list">
            {note.report.map((e, i) => <li key={i}>{e.nodeLabel ? <b>{e.nodeLabel}: </b> : null}{e.message}</li>)}
          </ul>
        </section>
      )}
    </Modal>
  );
}

export function PasteNoteDialog() {
  const note = useStore(paste_note, (s) => s.note);
  return note ? <Note note={note} /> : null;
}
