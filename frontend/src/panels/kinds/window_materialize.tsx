// Window (partition, ordering, window functions; derives the schema) and Materialize
// (name, flow mode, dataset options, publishing in the lane; Mapping view of the dataset).
import { MATERIALIZE_SIGNAL_FIELDS, materialize_mode } from '../../catalogue/node_kinds';
import { push_schema_downstream } from '../../schema/live_propagation';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useSettingCheck } from '../../panel_kit/setting_check';
import { SettingCheckNote } from '../../panel_kit/SettingCheckNote';
import { useIncomingFields, useMaterializeNames, useNode, useProject, useProps, useSourceFields } from '../../panel_kit/store_context';
import { ChoiceCards, Field, FieldTable, NameChips, Note, PropSelect, PropText, Row, SearchSelect, Section, field_options, split_names, opts } from '../../panel_kit/widgets';
import { OrderByEditor } from '../order_by_editor';
import { WINDOW_OUTPUT_TYPES, window_schema, type WindowFn } from '../../schema/derived_schemas';
import { WINDOW_CATEGORIES as CATEGORIES, WINDOW_FUNCTIONS as W, window_sql_reading } from '../window_functions';

function WindowConfig({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  const check = useSettingCheck(nodeId, 'input');
  const mats = useMaterializeNames(nodeId);
  const fromMat = get('dataSource') === 'materialize';
  const fields = useSourceFields(nodeId, fromMat, get('materializeName'));
  if (!node) return null;
  let fns: WindowFn[] = [];
  try { const v = JSON.parse(get('windows')); fns = Array.isArray(v) ? v : []; } catch { fns = []; }
  const store = (list: WindowFn[]) => {
    const schema = window_schema(fields, list);
    set('windows', JSON.stringify(list));
    set('outputSchema', JSON.stringify(schema));
    push_schema_downstream(api, nodeId, schema);
  };
  const edit = (i: number, patch: Partial<WindowFn>) => store(fns.map((w, j) => (j === i ? { ...w, ...patch } : w)));
  const partition = split_names(get('partitionBy'));
  const schema = window_schema(fields, fns);
  return (
    <div>
      <Note>Computes values using neighboring rows in the same partition. The original rows pass through unchanged with the computed fields added.</Note>
      <Section title="Data source">
        <ChoiceCards value={get('dataSource')} onChoose={(v) => set('dataSource', v)} cards={[
          { value: 'flow', title: '→ From flow', text: 'Receives rows via edge — the incoming row is the data to process. The node buffers internally.' },
          { value: 'materialize', title: '◈ From Materialize', text: 'The incoming row is only an activation trigger. Data is read from the selected Materialize.', disabled: mats.length === 0, disabledHint: 'No Materialize published in this lane' },
        ]} />
        {fromMat ? (
          <Field label="Source Materialize" hint="Must already be populated when this node is activated">
            <PropSelect nodeId={nodeId} k="materializeName" options={[{ value: '', label: '— select —' }, ...mats.map((m) => ({ value: m, label: m }))]} />
            {get('materializeName') ? (fields.length ? <Note>dataset {get('materializeName')}— {fields.length} fields available</Note> : <Note>The Materialize "{get('materializeName')}" has not received any fields yet. Connect it to a source node.</Note>) : null}
            <Note>Typical pattern: Materialize(buffer_signal) → Bridge Out → Bridge In → Window. The Materialize signal arrives as the trigger; Window reads the data from the lane.</Note>
          </Field>
        ) : null}
      </Section>
      <Section title="Partition by — partition fields">
        {fields.length ? <NameChips names={fields.map((f) => f.name)} value={get('partitionBy')} onChange={(t) => set('partitionBy', t)} /> : <PropText nodeId={nodeId} k="partitionBy" placeholder="category, region" />}
        <Note>{partition.length ? `PARTITION BY ${partition.join(', ')}` : 'No partition — global window over all data'}</Note>
        <em className="kp-field__hint">The window is computed independently for each combination of values</em>
      </Section>
      <Section title="Order by (within each partition)">
        <OrderByEditor value={get('orderBy')} defaultDir={get('orderDir')} names={fields.map((f) => f.name)} emptyText="No ordering: rows keep their arrival order" onChange={(t) => set('orderBy', t)} />
      </Section>
      <Section title={<>Window functions — {fns.length} <button type="button" className="kp-btn kp-btn--small" data-testid="add-window" onClick={() => store([...fns, { id: `w_${Date.now()}`, fn: 'row_number', outputField: `row_num_${fns.length + 1}`, field: '', offset: 1, n: 3, nullDefault: '', expr: '' }])}>+ Function</button></>}>
        {fns.length === 0 ? <Note>Add a window function to compute metrics over the partition</Note> : null}
        {fns.map((w, i) => {
          const d = W.find((x) => x[0] === w.fn);
          const uses = d?.[3] ?? [];
          const nLabel = w.fn === 'ntile' ? 'N buckets (e.g. 4 = quartiles)' : w.fn === 'topn_flag' ? 'N (top N rows = true)' : w.fn === 'sessionize' ? 'Maximum gap in seconds' : w.fn === 'nth_value' ? 'Nth value' : 'Window size (rows)';
          return (
            <div key={w.id} className="kp-box">
              <Row>
                <strong>{d?.[1] ?? w.fn}</strong><Note>{d?.[4]} → {WINDOW_OUTPUT_TYPES[w.fn] ?? 'any'}</Note>
                <button type="button" className="kp-btn kp-btn--small" onClick={() => store(fns.filter((_, j) => j !== i))}>✕</button>
              </Row>
              <Row>
                <Field label="Function">
                  <SearchSelect value={w.fn} options={CATEGORIES.map(([c, l]) => ({ label: '── ' + l, options: W.filter((x) => x[2] === c).map((x) => ({ value: x[0], label: x[1] })) }))} onChange={(e) => edit(i, { fn: e.target.value })} />
                </Field>
                <Field label="Output field"><input className="kp-input" placeholder="output_field_name" value={w.outputField ?? ''} onChange={(e) => edit(i, { outputField: e.target.value })} /></Field>
              </Row>
              <Row>
                {uses.includes('field') ? <Field label="Source field">{fields.length ? <SearchSelect value={w.field ?? ''} options={field_options(fields, '— select field —')} onChange={(e) => edit(i, { field: e.target.value })} /> : <input className="kp-input" placeholder="field_name" value={w.field ?? ''} onChange={(e) => edit(i, { field: e.target.value })} />}</Field> : null}
                {uses.includes('offset') ? <Field label="Offset (positions)"><input className="kp-input" type="number" min={1} value={w.offset ?? 1} onChange={(e) => edit(i, { offset: parseInt(e.target.value, 10) || 1 })} /></Field> : null}
                {w.fn === 'lag' || w.fn === 'lead' ? <Field label="Value if null"><input className="kp-input" placeholder="null" value={w.nullDefault ?? ''} onChange={(e) => edit(i, { nullDefault: e.target.value })} /></Field> : null}
                {uses.includes('n') ? <Field label={nLabel}><input className="kp-input" type="number" min={1} value={w.n ?? 3} onChange={(e) => edit(i, { n: parseInt(e.target.value, 10) || 1 })} /></Field> : null}
                {uses.includes('cond') ? <Field label="Streak condition" hint="Counts consecutive rows where the condition is true. Resets to 0 when it is false.">
                  <input className="kp-input" placeholder="amount > 0" value={w.expr ?? ''} onChange={(e) => edit(i, { expr: e.target.value })} />
                  {(w.expr ?? '').trim() !== '' ? <SettingCheckNote check={check(w.expr ?? '')} testId={`window-streak-check-${i}`} /> : null}
                </Field> : null}
              </Row>
              {w.fn === 'moving_avg' ? <Note>SMA({w.n ?? 3}) — average of the last {w.n ?? 3} rows</Note> : null}
              {w.fn === 'sessionize' ? <Note>A gap &gt; {w.n ?? 3}s after the previous row → new session</Note> : null}
              {w.fn === 'ntile' ? <Note>N=4 quartiles · N=5 quintiles · N=10 deciles · N=100 percentiles</Note> : null}
              <code className="kp-code-inline">{window_sql_reading(w, partition, get('orderBy'))}</code>
            </div>
          );
        })}
      </Section>
      <Section title="Schema output">
        <FieldTable fields={schema} testId="window-schema" extra={{ head: '', cell: (i) => (i < fields.length ? 'original' : W.find((x) => x[0] === fns[i - fields.length].fn)?.[1] ?? '') }} />
        <Note>{fields.length} original fields + {fns.length} computed → {fields.length + fns.length} in all, passed downstream.</Note>
        <Note>{fromMat ? 'Reads all data from the Materialize at once — no internal buffering needed.' : 'The rows pass through unchanged with the computed fields added. Requires visibility over the entire partition.'}</Note>
      </Section>
    </div>
  );
}

const STATUS_DESCRIPTIONS: Record<string, string> = {
  name: 'Materialize name', row_count: 'Rows stored in the dataset', status: 'Always "done" (on error the node fails)',
  completed_at: 'Completion timestamp', elapsed_ms: 'Duration in ms', truncated: 'true if rows beyond the limit were left out',
};
const status_table = () => <FieldTable fields={MATERIALIZE_SIGNAL_FIELDS} extra={{ head: '', cell: (i) => STATUS_DESCRIPTIONS[MATERIALIZE_SIGNAL_FIELDS[i].name] }} />;

function MaterializeConfig({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  const incoming = useIncomingFields(nodeId);
  const lanes = useProject((s) => s.pool.lanes);
  if (!node) return null;
  const lane = lanes.find((l) => l.id === node.data.laneId);
  const published = lane?.variables.find((v) => v.type === 'materialize' && v.value === nodeId);
  const mode = materialize_mode(node.data.props);
  const publish = () => {
    let name = get('matName');
    if (!name) { name = `materialize_${nodeId.slice(-4)}`; set('matName', name); }
    api.getState().addVariable('lane', node.data.laneId, { name, type: 'materialize', value: nodeId, scope: 'lane' });
  };
  const chooseMode = (v: string) => {
    set('matMode', v);
    set('outputSchema', v === 'buffer_signal' ? JSON.stringify(MATERIALIZE_SIGNAL_FIELDS.map(({ id, name, type, physicalName }) => ({ id, name, type, physicalName }))) : '[]');
  };
  return (
    <div>
      <div className="kp-box" data-testid="mat-publish">
        {published ? (
          <Row><Note>Published in the lane as {published.name} — Explode, Join, Window, Aggregate, Pivot and Data Quality can read it by name.</Note>
            <button type="button" className="kp-btn kp-btn--small" onClick={() => api.getState().deleteVariable('lane', node.data.laneId, published.id)}>Remove</button></Row>
        ) : (
          <Row><Note>Not published in the lane — Publish it so that other nodes can read the dataset by name</Note>
            <button type="button" className="kp-btn kp-btn--small" onClick={publish}>Publish in lane</button></Row>
        )}
      </div>
      <Field label="Name" hint="Unique identifier in the lane — the nodes that read the dataset select it by this name"><PropText nodeId={nodeId} k="matName" placeholder="customers_lookup" /></Field>
      <Section title="Flow mode">
        <ChoiceCards value={mode} onChoose={chooseMode} cards={[
          { value: 'passthrough', title: '⇒ Passthrough', text: 'Stores the rows and passes them on one by one. The flow does not stop. · N output rows (the incoming ones) · The dataset is complete when the input ends: the nodes that read it by name wait until then.' },
          { value: 'buffer_signal', title: '⊟ Buffer → Signal', text: 'Stores everything, publishes the dataset, then emits a single status row. · 1 status row · The status row is a trigger: the nodes after it can read the full dataset by name.' },
        ]} />
      </Section>
      <Section title="Dataset">
        <Row>
          <Field label="Key field" hint="Indexes the dataset by this field: Data Quality uses it for lookups">
            {incoming.length ? <PropSelect nodeId={nodeId} k="keyField" options={field_options(incoming, '— no key —')} /> : <PropText nodeId={nodeId} k="keyField" placeholder="id (optional)" />}
          </Field>
          {get('keyField') ? (
            <Field label="On repeated key" hint="Applies to the stored dataset; in passthrough the rows passing downstream are not touched">
              <PropSelect nodeId={nodeId} k="onDuplicate" options={opts([['all', 'Keep all rows — one key, several rows'], ['overwrite', 'Overwrite — keep the last row of each key'], ['keep', 'Keep the first row of each key'], ['error', 'Error on a repeated key']])} />
            </Field>
          ) : null}
        </Row>
        <Row>
          <Field label="Row limit in memory" hint="0 = no limit"><PropText nodeId={nodeId} k="maxRows" placeholder="0" type="number" min={0} /></Field>
          <Field label="Beyond the limit"><PropSelect nodeId={nodeId} k="onOverflow" options={opts([['error', 'Error — stop the node'], ['truncate', 'Truncate — extra rows go to reject']])} /></Field>
        </Row>
      </Section>
      {mode === 'buffer_signal' ? <Section title="Output schema — 1 status row">{status_table()}</Section> : null}
      <Note>The data is in memory for one run of the lane (in continuous listening for one session) and does not persist across runs.</Note>
    </div>
  );
}

function MaterializeView({ nodeId }: PanelProps) {
  const node = useNode(nodeId);
  const incoming = useIncomingFields(nodeId);
  if (!node) return null;
  const mode = materialize_mode(node.data.props);
  const key = String(node.data.props.keyField ?? '');
  return (
    <div>
      <Note>◈ {mode === 'buffer_signal' ? 'Mode: Buffer → Signal · Stores everything, publishes the dataset, then emits one status row.' : 'Mode: Passthrough · Stores the rows and passes them on one by one.'}</Note>
      <Section title="Key field — dataset index">
        {incoming.length ? <PropSelect nodeId={nodeId} k="keyField" options={[{ value: '', label: '— no key (access by index) —' }, ...incoming.map((f) => ({ value: f.name, label: `${f.name} (${f.type})` }))]} /> : <PropText nodeId={nodeId} k="keyField" placeholder="id" />}
        {key ? <Note>Repeated keys: see "On repeated key" in the Configuration tab.</Note> : null}
      </Section>
      <Section title={`Incoming fields (the dataset) — ${incoming.length}`}>
        {incoming.length ? <FieldTable fields={incoming} extra={{ head: 'Key', cell: (i) => (incoming[i].name === key ? '◈ key' : '') }} /> : <Note>Connect an incoming node to see the available fields.</Note>}
      </Section>
      {mode === 'buffer_signal' ? <Section title="Output fields — status row">{status_table()}</Section> : null}
    </div>
  );
}

register_panel('window', 'connection', WindowConfig);
register_panel('materialize', 'connection', MaterializeConfig);
register_panel('materialize', 'mapping', MaterializeView);
