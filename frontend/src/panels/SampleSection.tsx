// The sample of a source node's Preview: the rows to read (20, 1 to 500), the button that reads them
// through the back end, and the rows in a result table; the refusal shown instead when the node
// cannot be sampled, a command's error in red, the previous rows cleared when a new read starts.
import { useState } from 'react';
import { Note, Section } from '../panel_kit/widgets';
import { answer_rows, clamp_rows, ResultTable } from './preview_table';

export function SampleSection({ title, refusal, button, note, empty, testId, read }: {
  title: string; refusal: string; button: string; note: string; empty: string; testId: string;
  read: (rows: number) => Promise<unknown>;
}) {
  const [rowsText, setRowsText] = useState('20');
  const [rows, setRows] = useState<Record<string, unknown>[] | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    setError('');
    setRows(null);
    try {
      setRows(answer_rows(await read(clamp_rows(rowsText))));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Section title={title}>
      {refusal ? <Note>{refusal}</Note> : (
        <>
          <div className="kp-row" style={{ alignItems: 'center' }}>
            <label className="kp-field" style={{ flex: '0 0 90px' }}><span className="kp-field__label">rows</span>
              <input className="kp-input" type="number" min={1} max={500} data-testid="sample-rows" value={rowsText} onChange={(e) => setRowsText(e.target.value)} />
            </label>
            <button type="button" className="kp-btn kp-btn--primary" data-testid={testId} disabled={busy} onClick={() => void run()}>{busy ? 'reading…' : button}</button>
            <Note>{note}</Note>
          </div>
          {error ? <Note tone="error">{error}</Note> : null}
          {rows ? (rows.length === 0 ? <Note>{empty}</Note> : (
            <>
              <Note>Sample — {rows.length} row(s)</Note>
              <ResultTable rows={rows} />
            </>
          )) : null}
        </>
      )}
    </Section>
  );
}
