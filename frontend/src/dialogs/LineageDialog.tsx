// The "Field lineage" dialog: pick a node, a port and a field; see where it comes from and what it feeds.
import { useMemo, useState } from 'react';
import { invoke_command, is_desktop, save_file_dialog } from '../bridge';
import { project_store } from '../project/store';
import { COME_BADGE, build_lineage, drawn_once, lineage_csv, lineage_rows, type BackStep, type Derivation, type ForwardStep } from '../project/lineage';
import { Modal } from '../ui/Modal';

const MARKERS = new Set(['lane_start', 'lane_end']);

function Details({ der }: { der: Derivation }) {
  return (
    <>
      {der.passi?.map((p, i) => <div key={i} className="muted">via {p.nome} = {p.testo}</div>)}
      {der.variabili?.length ? <div className="muted">reads lane variable{der.variabili.length > 1 ? 's' : ''} {der.variabili.join(', ')}</div> : null}
      {der.condizionale && <div className="muted">assigned only in some branches: otherwise it keeps the previous value</div>}
      {der.errore && <div className="error">the configuration does not compile: {der.errore}</div>}
    </>
  );
}

function Badge({ der }: { der?: Derivation }) {
  if (!der) return null;
  const [label, title] = COME_BADGE[der.come];
  return <span className="badge" title={title}>{label}</span>;
}

const der_text = (d?: Derivation): string => (!d?.testo ? '' : ['origin', 'generated', 'dynamic'].includes(d.come) ? d.testo : '= ' + d.testo);

export function LineageDialog({ onClose }: { onClose: () => void }) {
  const { nodes, edges, pool } = project_store.getState();
  const L = useMemo(() => build_lineage(nodes, edges, pool.userFunctions ?? []), [nodes, edges, pool.userFunctions]);
  const listed = nodes.filter((n) => !MARKERS.has(n.data.type));
  const start = listed.find((n) => n.selected) ?? listed.find((n) => n.data.type.startsWith('sink_')) ?? listed[0];
  const [nodeId, setNodeId] = useState(start?.id ?? '');
  const [port, setPort] = useState<{ dir: 'in' | 'out'; handle: string } | null>(null);
  const [field, setField] = useState('');
  const [filter, setFilter] = useState('');
  const [error, setError] = useState('');

  const outs = nodeId ? L.output_handles(nodeId).filter((h) => L.fields_out(nodeId, h).length > 0).map((h) => ({ dir: 'out' as const, handle: h })) : [];
  const ins = nodeId ? L.input_handles(nodeId).map((h) => ({ dir: 'in' as const, handle: h })) : [];
  const target = L.node_type(nodeId).startsWith('sink_');
  const ports = target || outs.length === 0 ? [...ins, ...outs] : [...outs, ...ins];
  const cur = port && ports.some((p) => p.dir === port.dir && p.handle === port.handle) ? port : ports[0];
  const fields = !cur ? [] : cur.dir === 'out' ? L.fields_out(nodeId, cur.handle) : L.fields_in(nodeId, cur.handle);
  const shown = fields.filter((f) => f.toLowerCase().includes(filter.toLowerCase()));

  const goto = (id: string, f: string) => { setNodeId(id); setPort({ dir: 'out', handle: 'output' }); setField(f); setFilter(''); };
  const select_on_canvas = (id: string) => project_store.getState().setNodes(project_store.getState().nodes.map((n) => ({ ...n, selected: n.id === id })));

  const step_head = (s: BackStep | ForwardStep, link: boolean) => (
    <>
      {link ? <button type="button" className="link" title="Show the lineage of this field" onClick={() => goto(s.node, s.field)}>{s.label}</button> : <b>{s.label}</b>}
      {' '}<small>{s.type}{s.handle !== 'output' && s.handle !== 'input' ? ' · ' + L.handle_label(s.node, s.handle) : ''}</small>
      {' '}<code>{s.field}</code> <Badge der={s.der} /> {der_text(s.der)}
      <button type="button" title="Select the node on the canvas" onClick={() => select_on_canvas(s.node)}>◎</button>
    </>
  );
  const Back = ({ steps, first }: { steps: BackStep[]; first: boolean }) => (
    <ul className="trace">
      {steps.map((s, i) => (
        <li key={i}>
          {step_head(s, !first && s.handle !== '__channel')}
          {s.ciclo ? ' cycle' : !s.der ? ' not produced by this node' : null}
          {s.der && <Details der={s.der} />}
          {s.sorgenti.length > 0 && <Back steps={s.sorgenti} first={false} />}
        </li>
      ))}
    </ul>
  );
  const Forward = ({ steps }: { steps: ForwardStep[] }) => (
    <ul className="trace">
      {steps.map((s, i) => (
        <li key={i}>
          {step_head(s, !s.scritto && s.handle !== '__channel')}
          {s.scritto && <> written to {s.scritto}</>}
          {s.der && s.der.come !== 'pass' && <Details der={s.der} />}
          {s.usi.length > 0 && <Forward steps={s.usi} />}
        </li>
      ))}
    </ul>
  );

  const exportCsv = async () => {
    const text = lineage_csv(lineage_rows(nodes, edges, pool.userFunctions ?? []));
    if (!is_desktop()) {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' }));
      a.download = 'lineage.csv';
      a.click();
      return;
    }
    const path = await save_file_dialog({ title: 'Export field lineage', filters: [{ name: 'CSV', extensions: ['csv'] }], defaultPath: 'lineage.csv' });
    if (!path) return;
    try { await invoke_command('write_file', { path, content: text }); } catch (e) { setError(`Save failed: ${(e as Error).message ?? e}`); }
  };

  const lanes = [...pool.lanes].sort((a, b) => a.order - b.order);
  const groups = [...lanes.map((l) => ({ title: l.label, list: listed.filter((n) => n.data.laneId === l.id) })),
    { title: '', list: listed.filter((n) => !lanes.some((l) => l.id === n.data.laneId)) }].filter((g) => g.list.length > 0);
  const back = field && cur ? (cur.dir === 'out' ? [L.trace_back(nodeId, cur.handle, field)] : L.trace_from_input(nodeId, cur.handle, field)) : [];

  return (
    <Modal title={<>Field lineage <small>where a field comes from, and what it feeds</small></>} onClose={onClose} width={900} testId="lineage-dialog" footer={
      <>
        <small className="muted">Computed from the same compilation used by Run. Only value dependencies are shown: conditions that decide whether a row passes (filters, join keys) are not.</small>
        <button type="button" title="For every field written by a target: its source fields and the path (CSV)" onClick={() => void exportCsv()}>Export CSV</button>
        <button type="button" onClick={onClose}>Close</button>
      </>
    }>
      <select value={nodeId} onChange={(e) => { setNodeId(e.target.value); setPort(null); setField(''); }}>
        {groups.map((g, i) => (
          <optgroup key={i} label={g.title}>
            {g.list.map((n) => <option key={n.id} value={n.id}>{L.node_label(n.id)} ({n.data.type})</option>)}
          </optgroup>
        ))}
      </select>
      {ports.length > 1 && (
        <div className="chips">
          {ports.map((p) => (
            <button type="button" key={p.dir + p.handle} className={p === cur || (cur && p.dir === cur.dir && p.handle === cur.handle) ? 'is-selected' : ''}
              title={p.dir === 'in' ? 'Fields arriving on this input' : 'Fields leaving on this output'} onClick={() => { setPort(p); setField(''); }}>
              {p.dir === 'in' ? `→ ${L.handle_label(nodeId, p.handle)}` : `${L.handle_label(nodeId, p.handle)} →`}
            </button>
          ))}
        </div>
      )}
      <div className="split">
        <div className="split__list">
          <div>{cur?.dir === 'in' ? 'Fields arriving at this node' : 'Fields leaving this node'} · {fields.length}</div>
          <input placeholder="Filter fields…" value={filter} onChange={(e) => setFilter(e.target.value)} />
          {fields.length === 0 ? <p className="muted">No known fields: configure the node or connect it.</p>
            : shown.length === 0 ? <p className="muted">No field matches.</p>
            : shown.map((f) => {
              const d = cur?.dir === 'out' ? L.derivation(nodeId, cur.handle, f) : undefined;
              return (
                <div key={f} className={`row-item${f === field ? ' is-selected' : ''}`} onClick={() => setField(f)}>
                  {f} {d && d.come !== 'pass' && <Badge der={d} />}
                </div>
              );
            })}
        </div>
        <div className="split__main">
          {!field || !cur ? <p className="muted">Pick a field on the left. You will see where its value comes from, step by step back to the sources, and everything it feeds downstream, up to the targets.</p> : (
            <>
              <h4> Where it comes from</h4>
              {back.length === 0 || (cur.dir === 'out' && !back[0].der && back[0].sorgenti.length === 0) && L.input_handles(nodeId).length === 0
                ? <p className="muted">Nothing is connected upstream.</p> : <Back steps={drawn_once(back)} first={cur.dir === 'out'} />}
              {cur.dir === 'out' && (() => {
                const fw = L.trace_forward(nodeId, cur.handle, field);
                return <><h4> What it feeds</h4>{fw.length === 0 ? <p className="muted">Nothing downstream uses this field.</p> : <Forward steps={fw} />}</>;
              })()}
            </>
          )}
        </div>
      </div>
      {error && <div className="error-box">{error}</div>}
    </Modal>
  );
}
