// The Preview of a node as its lane's run gives it: the rows to read from each source (20, 1 to
// 500), the button that runs the lane up to the node through the back end, then per port the rows
// the node gives (or, for a node shown by what reaches it, its input), what a writing node would
// write and where, the run's warnings and its failure in red; a node with no sample says why.
import { useEffect, useRef, useState } from 'react';
import { invoke_command, is_desktop } from '../bridge';
import { error_text } from '../bridge/error_text';
import { node_ports } from '../catalogue/node_ports';
import { Note, Section } from '../panel_kit/widgets';
import { useNode, usePanelStore } from '../panel_kit/store_context';
import { lane_preview_request, read_lane_preview, sample_note, type LanePreviewAnswer } from './lane_preview';
import { clamp_rows, ResultTable } from './preview_table';

const rows_text = (n: number) => `${n} ${n === 1 ? 'row' : 'rows'}`;

export function LanePreview({ nodeId }: { nodeId: string }) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  const [rowsText, setRowsText] = useState('20');
  const [answer, setAnswer] = useState<LanePreviewAnswer | null>(null);
  const [note, setNote] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const running = useRef<string | null>(null);
  // A preview still running when the window goes is stopped as a run is.
  useEffect(() => () => {
    if (running.current) invoke_command('stop_run', { runId: running.current }).catch(() => undefined);
  }, []);
  if (!node) return null;
  const run = async () => {
    setAnswer(null);
    setNote('');
    setError('');
    if (!is_desktop()) {
      setNote('The preview runs in the desktop app: the engine runs the lane up to this node.');
      return;
    }
    const s = api.getState();
    const runId = 'preview_' + Date.now();
    const req = lane_preview_request({ nodes: s.nodes, edges: s.edges, pool: s.pool, environments: s.environments }, node, clamp_rows(rowsText), runId);
    if (!req.ok) {
      if (req.error) setError(req.message);
      else setNote(req.message);
      return;
    }
    setBusy(true);
    running.current = runId;
    try {
      setAnswer(read_lane_preview(await invoke_command('engine_preview_lane', req.args)));
    } catch (e) {
      setError(error_text(e));
    } finally {
      running.current = null;
      setBusy(false);
    }
  };
  const stop = () => {
    if (running.current) invoke_command('stop_run', { runId: running.current }).catch(() => undefined);
  };
  const labels = new Map(node_ports(node).outputs.map((p) => [p.id, p.label]));
  return (
    <Section title="From the lane">
      <div className="kp-row" style={{ alignItems: 'center' }}>
        <label className="kp-field" style={{ flex: '0 0 90px' }}><span className="kp-field__label">rows per source</span>
          <input className="kp-input" type="number" min={1} max={500} data-testid="lane-preview-rows" value={rowsText} onChange={(e) => setRowsText(e.target.value)} />
        </label>
        <button type="button" className="kp-btn kp-btn--primary" data-testid="run-lane-preview" disabled={busy} onClick={() => void run()}>{busy ? 'running…' : '▶ preview from the lane'}</button>
        {busy ? <button type="button" className="kp-btn" data-testid="stop-lane-preview" onClick={stop}>Stop</button> : null}
        <Note>the engine runs the lane up to this node on a sample of each source, as the run does; nothing is written</Note>
      </div>
      {note ? <div data-testid="lane-preview-note"><Note>{note}</Note></div> : null}
      {error ? <div data-testid="lane-preview-error"><Note tone="error">{error}</Note></div> : null}
      {answer ? <PreviewAnswer answer={answer} labels={labels} /> : null}
    </Section>
  );
}

function PreviewAnswer({ answer, labels }: { answer: LanePreviewAnswer; labels: Map<string, string> }) {
  if (answer.unavailable) return <div data-testid="lane-preview-note"><Note>{answer.unavailable}</Note></div>;
  const sample = sample_note(answer.sources);
  return (
    <div>
      {answer.error ? <div data-testid="lane-preview-error"><Note tone="error">{answer.error}</Note></div> : null}
      {sample ? <Note>{sample}</Note> : null}
      {answer.logs.map((l, i) => <Note key={i} tone={l.level === 'error' ? 'error' : 'warn'}>{l.message}</Note>)}
      {answer.writes ? (
        <div data-testid="lane-preview-writes">
          <Note>{`Would write — ${answer.writes.total} ${answer.writes.total === 1 ? 'write' : 'writes'}, nothing written:`}</Note>
          {answer.writes.targets.map((t) => <Note key={t}>{t}</Note>)}
          {answer.writes.rows.length > 0 ? <ResultTable rows={answer.writes.rows} testId="writes-table" wrap /> : null}
          {answer.writes.total > answer.writes.rows.length ? <Note>{`first ${answer.writes.rows.length} shown`}</Note> : null}
        </div>
      ) : null}
      {answer.ports.map((p) => (
        <div key={p.port} data-testid={`lane-preview-port-${p.port}`}>
          <Note>{`${answer.inputs ? 'Rows reaching this node' : labels.get(p.port) ?? p.port} — ${rows_text(p.total)}${p.total > p.rows.length ? ` (first ${p.rows.length} shown)` : ''}`}</Note>
          {p.rows.length > 0 ? <ResultTable rows={p.rows} testId={`port-table-${p.port}`} /> : null}
        </div>
      ))}
    </div>
  );
}
