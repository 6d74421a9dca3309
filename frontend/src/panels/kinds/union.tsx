// Union: Configuration (mode and policies), Mapping (the merged columns of the flows, with renames
// stored in `unionOverrides`; the plan compiler sends the same columns) and Preview (which flow
// feeds which column).
import { useState } from 'react';
import { union_columns, union_flows, union_overrides, type UnionColumn, type UnionFlow } from '../../schema/union_mapping';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useProject, useProps } from '../../panel_kit/store_context';
import { ChoiceCards, Field, Note, PropSelect, PropText, Section, opts } from '../../panel_kit/widgets';
import { LanePreview } from '../LanePreview';

function useFlows(nodeId: string): UnionFlow[] {
  const nodes = useProject((s) => s.nodes);
  const edges = useProject((s) => s.edges);
  const pool = useProject((s) => s.pool);
  return union_flows(nodeId, { nodes, edges, pool });
}

function Configuration({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  const edges = useProject((s) => s.edges).filter((e) => e.target === nodeId);
  if (!node) return null;
  const mode = get('unionMode');
  return (
    <div>
      <Note>⊕ Union — merges N flows into one. Connect the source flows to the numbered input handles on the left side of the node. A new handle appears automatically when all existing ones are connected.</Note>
      <Section title={`Incoming flows — ${edges.length} connected`}>
        {edges.length === 0 ? <Note>Connect at least two flows to the handles on the left side of the node.</Note>
          : edges.map((e) => <Note key={e.id}>handle: {e.targetHandle || 'input'} · from: {e.source}</Note>)}
      </Section>
      <Section title="Mode">
        <ChoiceCards value={mode} onChoose={(v) => set('unionMode', v)} cards={[
          { value: 'concat', title: '▤ Concatenate', text: 'One flow after another — the second starts only after the first has finished. Requires the same schema. Emission order: input_1 complete → input_2 complete → ... Useful to combine files or datasets of the same type.' },
          { value: 'mix', title: '⇄ Interleave', text: "The flows' rows mix in arrival order. Accepts different schemas. The order is not guaranteed — it depends on the speed of each flow. Useful to merge real-time streams." },
          { value: 'zip', title: '↕ Zip', text: 'Joins rows by position — row 1 of A with row 1 of B. Requires the same number of rows. Produces one row per matching pair of rows. If the flows have different lengths, the excess rows are discarded or filled with null.' },
        ]} />
      </Section>
      {mode !== 'zip' ? (
        <Section title="Policies">
          <Field label="Source field" hint="Adds a field with the source flow name for traceability">
            <PropSelect nodeId={nodeId} k="addSourceField" options={opts([['true', 'Yes — add a source field'], ['false', 'No — do not add a source field']])} />
          </Field>
          {get('addSourceField') === 'true' ? <Field label="Source field name"><PropText nodeId={nodeId} k="sourceFieldName" /></Field> : null}
          <Field label="Field missing in a flow" hint="Fields present in some flows but not in others (the field list is decided in the Mapping tab)">
            <PropSelect nodeId={nodeId} k="missingField" options={opts([['null', 'Write null — field present but null'], ['omit', 'Omit — field absent from the record'], ['error', 'Error — every flow must have every field']])} />
          </Field>
        </Section>
      ) : (
        <Section title="Policies">
          <Field label="On flows of different length">
            <PropSelect nodeId={nodeId} k="zipMismatch" options={opts([['truncate', 'Truncate — discard the excess rows of the longer flow'], ['pad_null', 'Null padding — fills missing rows with null'], ['error', 'Error — requires the same length']])} />
          </Field>
        </Section>
      )}
      <Note>output — Unified flow of all rows from the incoming flows</Note>
    </div>
  );
}

function Mapping({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  const flows = useFlows(nodeId);
  const [editing, setEditing] = useState<{ col: number; text: string } | null>(null);
  const overrides = union_overrides(get('unionOverrides'));
  const cols = union_columns(flows, overrides);
  if (!node) return null;
  const renamed = (c: UnionColumn) => Object.entries(c.from).some(([h, f]) => overrides[`${h}::${f}`]);
  const commit = (c: UnionColumn, name: string) => {
    const handles = Object.keys(c.from);
    const h = handles[handles.length - 1];
    const next = { ...overrides };
    if (name.trim()) next[`${h}::${c.from[h]}`] = name.trim(); else delete next[`${h}::${c.from[h]}`];
    set('unionOverrides', JSON.stringify(next));
  };
  return (
    <div>
      <Note>⊕ Union — unified schema. Fields with the same name and same type merge into a single column. A field present in only one flow will be null in the others' rows. Click the name to rename it and keep it separate.</Note>
      {flows.map((f) => <Note key={f.handle}>{f.label} — {f.fields.length} fields</Note>)}
      <Section title={`Output fields — ${cols.length}`}>
        {cols.length === 0 ? <Note>Connect at least one flow to the handles on the left side of the node.</Note> : (
          <table className="kp-table" data-testid="union-columns">
            <tbody>
              {cols.map((c, i) => (
                <tr key={i}>
                  <td>
                    {editing?.col === i ? (
                      <input autoFocus className="kp-input" value={editing.text} onChange={(e) => setEditing({ col: i, text: e.target.value })}
                        onKeyDown={(e) => { if (e.key === 'Enter') { commit(c, editing.text); setEditing(null); } if (e.key === 'Escape') { e.preventDefault(); setEditing(null); } }} />
                    ) : <span style={{ cursor: 'pointer' }} title="Click to rename (separates the field from the merged ones)" onClick={() => setEditing({ col: i, text: c.name })}>{c.name}</span>}
                  </td>
                  <td>{c.type}</td>
                  <td>{Object.keys(c.from).length > 1 ? <span className="kp-tag" title={Object.entries(c.from).map(([h, f]) => `${h} → ${f}`).join('\n')}>merged ({Object.keys(c.from).length})</span> : null}</td>
                  <td>{renamed(c) ? <button type="button" className="kp-btn kp-btn--small" title="Undo rename" onClick={() => {
                    const next = { ...overrides };
                    for (const [h, f] of Object.entries(c.from)) delete next[`${h}::${f}`];
                    set('unionOverrides', JSON.stringify(next));
                  }}>renamed ✕</button> : null}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Section>
      <Note>output — Unified flow — {cols.length} fields</Note>
    </div>
  );
}

function Preview({ nodeId }: PanelProps) {
  const { node, get } = useProps(nodeId);
  const flows = useFlows(nodeId);
  if (!node) return null;
  const cols = union_columns(flows, union_overrides(get('unionOverrides')));
  if (!flows.length || !cols.length) return <Note>Connect the flows and open the Mapping tab to see the structure preview.</Note>;
  const mode = ['concat', 'mix', 'zip'].includes(get('unionMode')) ? get('unionMode') : 'concat';
  const src = mode !== 'zip' && get('addSourceField') === 'true';
  const srcName = get('sourceFieldName');
  const omit = get('missingField') === 'omit';
  const notes: Record<string, string> = {
    concat: 'The flows are emitted one after another: first all rows of flow 1, then flow 2, and so on. Deterministic order.',
    mix: 'The rows mix in arrival order. The order is NOT guaranteed: it depends on the speed of each flow.',
    zip: 'Pairs row N of each flow into a single output row, merging their fields. If the flows have different lengths, the behavior depends on "Zip mismatch".',
  };
  const renames = flows.flatMap((f) => cols.filter((c) => c.from[f.handle] !== undefined && c.from[f.handle] !== c.name).map((c) => `${f.label}.${c.from[f.handle]} → ${c.name}`));
  return (
    <div>
      <Section title={{ concat: 'CONCAT', mix: 'INTERLEAVE', zip: 'ZIP' }[mode]}>
        <Note>{flows.length} flows → {cols.length + (src ? 1 : 0)} columns, {mode === 'zip' ? 'rows of the shortest flow' : 'sum of rows'}</Note>
        <Note>{notes[mode]}</Note>
        {mode === 'zip' ? <Note>Mismatch: {{ truncate: 'truncate to the shortest flow', pad_null: 'continues, missing fields to null', error: 'error if the lengths differ' }[get('zipMismatch')] ?? 'truncate to the shortest flow'}</Note> : null}
      </Section>
      <Section title="Column provenance">
        <table className="kp-table" data-testid="union-provenance">
          <thead><tr><th /> {cols.map((c) => <th key={c.name}>{c.name}</th>)}{src ? <th>{srcName}</th> : null}</tr></thead>
          <tbody>
            {flows.map((f) => (
              <tr key={f.handle}>
                <td>{f.label}</td>
                {cols.map((c) => c.from[f.handle] !== undefined
                  ? <td key={c.name} title={`${f.label}.${c.from[f.handle]} → ${c.name}`}>●</td>
                  : <td key={c.name} title={`${f.label} does not have this field`}>{omit ? '—' : '○'}</td>)}
                {src ? <td>"{f.label}"</td> : null}
              </tr>
            ))}
          </tbody>
        </table>
        <Note>● fed by the flow · {omit ? '— column omitted from the row' : '○ value null'}</Note>
      </Section>
      {renames.length ? <Section title="Renames applied">{renames.map((r) => <Note key={r}>{r}</Note>)}</Section> : null}
      <Section title="Output row — structure">
        <code className="kp-code-inline">{'{ '}{[...cols.map((c) => `"${c.name}": ${c.type}${mode !== 'zip' && Object.keys(c.from).length < flows.length && !omit ? ' | null' : ''}`), ...(src ? [`"${srcName}": string`] : [])].join(', ')}{' }'}</code>
      </Section>
      <LanePreview nodeId={nodeId} />
    </div>
  );
}

register_panel('union', 'connection', Configuration);
register_panel('union', 'mapping', Mapping);
register_panel('union', 'preview', Preview);
