// Database sink: Configuration (resource, destination, write mode, pass-through, batching, errors,
// transaction), Query (custom SQL, pre/post SQL), Mapping (target columns, keys, generated key)
// and Preview (the SQL the settings describe).
import { useEffect, useState } from 'react';
import { invoke_command } from '../../bridge';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useIncomingFields, useNode, useProject, useProps, usePanelStore } from '../../panel_kit/store_context';
import { ChoiceCards, CodeField, Field, Note, PropSelect, PropText, ResourcePicker, Row, SearchSelect, Section, opts } from '../../panel_kit/widgets';
import { dialect_label } from '../db_constants';
import { db_sink_columns_request, db_sink_constraints_request } from '../db_probes';
import {
  DB_TYPE_LISTS, WRITE_MODES, default_gen_key, merge_db_columns, merge_flow_columns, offered_modes, read_sink_columns,
  repeated_value_error, schema_placeholder, sink_sql_preview, type GenKeyCfg, type SinkColumn,
} from '../db_sql';
import { db_node_dialect, db_node_schema, db_table_label, sink_create_columns, sql_type_for } from '../../compiler/db_table';
import { read_schema, schema_drift } from '../../model/fields';
import { push_schema_downstream } from '../../schema/live_propagation';
import { generated_key_field } from '../../schema/port_fields';
import '../db_panels.css';
import { derived } from '../../project/derived_writes';
import { LanePreview } from '../LanePreview';

/** The node's database resource and the dialect that picks types and syntax. */
function useDbResource(nodeId: string) {
  const node = useNode(nodeId);
  const lanes = useProject((s) => s.pool.lanes);
  const lane = lanes.find((l) => l.id === node?.data.laneId);
  const res = (lane?.resources ?? []).find((r) => r.id === node?.data.config.resourceId && r.kind === 'db');
  const dialect = db_node_dialect(node?.data.props ?? {}, res?.config);
  return { res, dialect, lane };
}

/** The generated-key settings as shown: the stored ones over the defaults a missing setting gets
 *  written with; a stored setting without an output field writes the engine's own name. */
function readGenKey(text: string, table: string, dialect: string): GenKeyCfg {
  try {
    const v = JSON.parse(text || '{}');
    if (v && typeof v === 'object' && Object.keys(v).length) return { ...default_gen_key(table, dialect), ...v, outputFieldName: generated_key_field(v) };
  } catch { /* default */ }
  return default_gen_key(table, dialect);
}

const DIALECT_NOTES: Record<string, Record<string, string>> = {
  upsert: { oracle: 'Via ODBC: UPDATE on the key columns, INSERT when no row matches', informix: 'Via ODBC: UPDATE on the key columns, INSERT when no row matches', odbc: 'Via ODBC: UPDATE on the key columns, INSERT when no row matches' },
  merge: { postgresql: 'Requires PostgreSQL 15+', oracle: 'Native Oracle MERGE (via ODBC)', informix: 'Via ODBC: same as UPSERT on the key columns', odbc: 'Via ODBC: same as UPSERT on the key columns', mysql: 'Not available on this database: use UPSERT', sqlite: 'Not available on this database: use UPSERT' },
};

function SinkDbConfig({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  const { res, dialect, lane } = useDbResource(nodeId);
  const incoming = useIncomingFields(nodeId);
  if (!node) return null;
  const mode = get('mode');
  const pass = get('passthroughMasterDetail') === 'true';
  const custom = get('customQueryMode');
  const columns = read_sink_columns(get('sinkColumns'));
  const keys = columns.filter((c) => c.enabled && c.isKey).length;
  const create = get('createIfNotExists') === 'true' || get('dropAndCreate') === 'true';
  const pks = columns.filter((c) => c.enabled && c.isPk).map((c) => c.dbColumn);
  const mapped = columns.some((c) => c.enabled);
  const created = sink_create_columns(get('sinkColumns'), incoming, dialect).map((c) => `${c.column} ${c.type}`).join(', ');
  const chooseMode = (m: string) => {
    set('mode', m);
    if (m === 'upsert') set('sinkColumns', JSON.stringify(columns.map(({ keyOperator: _o, keyLogic: _l, ...c }) => ({ ...c, isKey: false }))));
  };
  const txs = lane?.transactions ?? [];
  const txId = get('transactionId');
  const tx = txs.find((t) => t.id === txId);
  const onCE = get('onConstraintError');
  const txWarning = !tx ? null : ['mysql', 'sqlite'].includes(dialect) ? 'Transactions are not available on this database yet: the run stops with an error.'
    : ['oracle', 'informix', 'odbc'].includes(dialect) && tx.mode === 'xa' ? 'XA (two-phase commit) is not available on Oracle, Informix and ODBC: use a native transaction with a single resource.'
      : ['oracle', 'informix', 'odbc'].includes(dialect) && create ? 'On Oracle, Informix and ODBC the table is created before and outside the transaction: a rollback does not remove it.' : null;
  const check = (k: string, label: string) => (
    <label className="kp-check"><input type="checkbox" data-testid={`check-${k}`} checked={get(k, 'false') === 'true'} onChange={(e) => set(k, String(e.target.checked))} /> {label}</label>
  );
  const cfg = res?.config ?? {};
  return (
    <div>
      {custom !== 'none' ? (
        <Note tone="warn">Custom SQL active in the Query tab — the write mode below and the Mapping tab are not used: the statement runs with the fields of the incoming row.{' '}
          <button type="button" className="kp-btn kp-btn--small" onClick={() => set('customQueryMode', 'none')}>Disable custom SQL</button></Note>
      ) : null}
      <Section title="DB resource">
        <Field label="DB resource" hint="Connection parameters are configured in the resource">
          <ResourcePicker nodeId={nodeId} kind="db" emptyText="No DB resource in this lane. Add it from the resource strip." />
        </Field>
        {res ? <Note>{dialect !== 'sqlite' ? `host: ${String(cfg.host ?? '')}:${String(cfg.port ?? '')} · ` : ''}db: {String(cfg.database ?? '')} · {dialect_label(dialect)}</Note> : null}
      </Section>
      <Section title="Destination">
        <Row>
          {dialect !== 'sqlite' ? <Field label="Schema"><PropText nodeId={nodeId} k="querySchema" placeholder={schema_placeholder(cfg.schema)} /></Field> : null}
          <Field label="Table"><PropText nodeId={nodeId} k="table" placeholder="my_table" /></Field>
        </Row>
      </Section>
      <Section title="Table options">
        {check('createIfNotExists', "Create table if it doesn't exist")}
        {check('dropAndCreate', 'DROP + CREATE ⚠ (dangerous)')}
        {!create ? null : !mapped ? (created
          ? <Note>No column mapped: the table is created with the incoming fields — {created} — and no primary key. Map the columns in the Mapping tab to choose their types and a primary key.</Note>
          : <Note tone="warn">No column mapped and no incoming field: no table can be created. Map the columns in the Mapping tab.</Note>)
          : pks.length ? <Note>PRIMARY KEY ({pks.join(', ')}) — from the PK badges in the Mapping tab.</Note>
            : <Note tone="warn">No PK column: the table is created without a primary key. Mark the PK columns in the Mapping tab.</Note>}
      </Section>
      <Section title="Write mode">
        {pass ? <Note>Pass-through mode active — only INSERT and UPSERT available.</Note> : null}
        <ChoiceCards testId="write-mode" value={mode} onChoose={chooseMode}
          cards={WRITE_MODES.filter((m) => offered_modes(pass, dialect, mode).includes(m.value)).map((m) => ({ value: m.value, title: m.label, text: m.text }))} />
        {DIALECT_NOTES[mode]?.[dialect] ? <Note tone="warn">{DIALECT_NOTES[mode][dialect]}</Note> : null}
        {['upsert', 'update', 'delete'].includes(mode) ? (
          <>
            <Note>The {mode.toUpperCase()} mode requires a UNIQUE or PRIMARY KEY constraint on the key column in the DB.</Note>
            <Field label="Key columns (WHERE)" hint="Configured in the Mapping tab — 'WHERE key' column">
              <span>{keys ? `${keys} key column${keys > 1 ? 's' : ''} configured` : 'No key column — go to the Mapping tab'}</span>
            </Field>
          </>
        ) : null}
        {mode === 'merge' ? (
          <Field label="MERGE ON condition"><PropText nodeId={nodeId} k="mergeCondition" placeholder="target.id = source.id" /></Field>
        ) : null}
        {mode === 'merge' && !['postgresql', 'oracle'].includes(dialect) ? <Note>A custom condition is supported on PostgreSQL and Oracle only: here MERGE matches on the key columns, leave it empty.</Note> : null}
      </Section>
      <Section title="Output mode">
        <label className="kp-check">
          <input type="checkbox" data-testid="check-passthroughMasterDetail" checked={pass} onChange={(e) => {
            set('passthroughMasterDetail', String(e.target.checked));
            if (e.target.checked && mode !== 'insert' && mode !== 'upsert') set('mode', 'insert');
          }} /> Pass-through master-detail
        </label>
        <Note>The node inserts only the mapped columns, retrieves the key generated by the DB and injects it into the record. The flow continues to the next node — ideal for master → detail patterns with multiple cascading tables.</Note>
        {pass ? <Note>Configure the Hash columns and the generated key row in the Mapping tab.</Note> : null}
      </Section>
      <Section title="Performance">
        <Row>
          <Field label="Batch size"><PropText nodeId={nodeId} k="batchSize" type="number" min={1} /></Field>
          <Field label="Flush interval (ms)" hint="Rows waiting in a partial batch are written after this time. 0 = only when the batch is full or the flow ends."><PropText nodeId={nodeId} k="flushIntervalMs" type="number" min={0} /></Field>
        </Row>
      </Section>
      <Section title="Error handling">
        <Field label="On constraint error"><PropSelect nodeId={nodeId} k="onConstraintError" options={opts([['stop', 'Stop — abort'], ['skip', 'Skip — skip the row']])} /></Field>
        {onCE !== 'stop' && onCE !== 'skip' ? <Note tone="error">"{onCE}" is no longer available: choose Stop or Skip (the run stops with an error until you do).</Note> : null}
      </Section>
      <Section title="Transaction">
        <Note>{tx ? `In transaction: ${tx.name ?? tx.id} ${String(tx.mode ?? '').toUpperCase()}` : 'Autocommit (no transaction)'}</Note>
        <Note>{tx ? 'The writes of this node are part of the transaction: commit or rollback together with the other members.' : 'Without a transaction the node writes in autocommit (each batch committed independently). Associate a transaction for atomic group writing.'}</Note>
        {txs.length === 0 ? <Note>No transaction in this lane. Create one from the "Transactions" tab of the properties panel.</Note> : (
          <SearchSelect value={txId} onChange={(e) => api.getState().updateNodeProp(nodeId, 'transactionId', e.target.value)}
            options={[{ value: '', label: '— none (autocommit) —' }, ...txs.map((t) => ({ value: t.id, label: `${t.name ?? t.id} (${String(t.mode ?? '')})` }))]} />
        )}
        {tx ? <Note>If any member fails, the whole group is rolled back. Configure in the Transactions tab.</Note> : null}
        {txWarning ? <Note tone="warn">{txWarning}</Note> : null}
      </Section>
    </div>
  );
}

const PRE_POST: Record<string, { label: string; sql: string; post: boolean }[]> = {
  postgresql: [
    { label: 'LOCK TABLE', sql: 'LOCK TABLE public.my_table IN EXCLUSIVE MODE;', post: false },
    { label: 'TRUNCATE', sql: 'TRUNCATE TABLE public.my_table;', post: false },
    { label: 'DISABLE trigger', sql: 'ALTER TABLE public.my_table DISABLE TRIGGER ALL;', post: false },
    { label: 'ENABLE trigger', sql: 'ALTER TABLE public.my_table ENABLE TRIGGER ALL;', post: true },
    { label: 'REFRESH view', sql: 'REFRESH MATERIALIZED VIEW public.my_view;', post: true },
    { label: 'NOTIFY', sql: "NOTIFY pipeline_channel, 'sync_complete';", post: true },
    { label: 'ANALYZE', sql: 'ANALYZE public.my_table;', post: true },
  ],
  mysql: [{ label: 'TRUNCATE', sql: 'TRUNCATE TABLE my_table;', post: false }, { label: 'ANALYZE', sql: 'ANALYZE TABLE my_table;', post: true }],
  sqlite: [{ label: 'DELETE all', sql: 'DELETE FROM my_table;', post: false }, { label: 'VACUUM', sql: 'VACUUM;', post: true }, { label: 'REINDEX', sql: 'REINDEX my_table;', post: true }],
  oracle: [{ label: 'TRUNCATE', sql: 'TRUNCATE TABLE my_table', post: false }, { label: 'GATHER STATS', sql: "EXEC DBMS_STATS.GATHER_TABLE_STATS(USER, 'MY_TABLE')", post: true }],
  informix: [{ label: 'DELETE all', sql: 'DELETE FROM my_table;', post: false }, { label: 'UPDATE STATS', sql: 'UPDATE STATISTICS FOR TABLE my_table;', post: true }],
};

function SinkDbQuery({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  const { dialect } = useDbResource(nodeId);
  const fields = useIncomingFields(nodeId);
  if (!node) return null;
  const qm = get('customQueryMode');
  const snippets = PRE_POST[dialect] ?? PRE_POST.postgresql;
  const batch = get('batchSize');
  const perBatch = ['per_batch', 'once'].includes(get('storedProcMode'));
  return (
    <div>
      <Section title="Query mode">
        <ChoiceCards value={qm} onChoose={(v) => { set('customQueryMode', v); if (v !== 'none') set('mode', 'insert'); }} cards={[
          { value: 'custom_sql', title: 'Parametrized SQL', text: 'One statement per row — use {field}' },
          { value: 'stored_proc', title: 'Stored procedure', text: 'A call per row, or once per batch with the rows as JSON' },
          { value: 'none', title: 'Disabled', text: 'Uses the write mode from the Configuration tab' },
        ]} />
        {qm === 'bulk_sql' ? <Note tone="error">"SQL bulk" is no longer available: move the statement to the post-write SQL below (it runs once, after the rows) and set the mode to Disabled.</Note> : null}
        {qm !== 'none' ? <Note tone="warn">Custom SQL active — the write mode in the Configuration tab and the Mapping tab are not used. Disable this mode to return to automatic writing.</Note> : null}
        {qm === 'stored_proc' ? (
          <Field label="Execution" hint={perBatch ? `One call for every ${batch} rows (Batch size): {rows} is a JSON array with the fields of the rows.` : 'One call for each incoming row.'}>
            <SearchSelect value={perBatch ? 'per_batch' : 'per_row'} options={opts([['per_row', 'For each row'], ['per_batch', 'Once per batch (rows as JSON)']])} onChange={(e) => set('storedProcMode', e.target.value)} />
          </Field>
        ) : null}
        {qm !== 'none' && fields.length ? (
          <div className="kp-chips">Fields from the flow — click to insert at the cursor:{' '}
            {fields.map((f) => <button key={f.name} type="button" className="kp-chip" onClick={() => set('customSql', get('customSql') + `{${f.name}}`)}>{`{${f.name}}`}</button>)}
          </div>
        ) : null}
        {qm !== 'none' ? <CodeField language="sql" height={130} value={get('customSql')} onChange={(t) => set('customSql', t)} /> : null}
      </Section>
      {(['preSql', 'postSql'] as const).map((k) => (
        <Section key={k} title={k === 'preSql' ? 'Pre-write SQL' : 'Post-write SQL'}>
          <Note>{k === 'preSql' ? 'Executed before — LOCK, TRUNCATE, disable triggers' : 'Executed after — ANALYZE, NOTIFY, view refresh'}</Note>
          <div className="kp-chips">{snippets.filter((s) => s.post === (k === 'postSql')).map((s) => (
            <button key={s.label} type="button" className="kp-chip" onClick={() => set(k, (get(k) ? get(k) + '\n' : '') + s.sql)}>{s.label}</button>
          ))}</div>
          <CodeField language="sql" height={90} value={get(k)} onChange={(t) => set(k, t)} />
        </Section>
      ))}
      <Note>Pre and post run once per execution of the node. Inside a transaction group they are part of the transaction (rolled back with it); otherwise each statement is committed on its own.</Note>
    </div>
  );
}

interface Constraint { name: string; constraint_type: string; columns: string[] }

function SinkDbMapping({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  const api = usePanelStore();
  const { res, dialect } = useDbResource(nodeId);
  const fields = useIncomingFields(nodeId);
  const [busy, setBusy] = useState('');
  const [error, setError] = useState('');
  const [preview, setPreview] = useState<{ name: string; db_type: string; nullable: boolean }[] | null>(null);
  const [constraints, setConstraints] = useState<Constraint[] | null>(null);
  const pass = get('passthroughMasterDetail') === 'true';
  const table = get('table');
  const gk = readGenKey(get('generatedKeyConfig'), table, dialect);
  const incomingText = JSON.stringify(fields.map((f) => [f.name, f.type]));
  // Pass-through: the output is the incoming fields plus the generated key; otherwise empty.
  useEffect(() => derived(() => {
    const n = api.getState().nodes.find((x) => x.id === nodeId);
    if (!n) return;
    const stored = String(n.data.props.outputSchema ?? '');
    if (!pass) {
      if (stored && stored !== '[]') api.getState().updateNodeProp(nodeId, 'outputSchema', '[]');
      return;
    }
    const out = [...fields.map((f) => ({ id: f.name, name: f.name, physicalName: f.name, type: f.type || 'string' })),
      { id: gk.outputFieldName, name: gk.outputFieldName, physicalName: gk.outputFieldName, type: 'integer' }];
    const text = JSON.stringify(out);
    if (stored !== text) { api.getState().updateNodeProp(nodeId, 'outputSchema', text); push_schema_downstream(api, nodeId, out); }
  }), [api, nodeId, pass, incomingText, gk.outputFieldName]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => derived(() => {
    if (!pass) return;
    const t = String(api.getState().nodes.find((x) => x.id === nodeId)?.data.props.generatedKeyConfig ?? '');
    if (!t || t === '{}') api.getState().updateNodeProp(nodeId, 'generatedKeyConfig', JSON.stringify(default_gen_key(table, dialect)));
  }), [api, nodeId, pass]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!node) return null;
  const mode = get('mode');
  const upsert = mode === 'upsert';
  const cols = read_sink_columns(get('sinkColumns'));
  const save = (list: SinkColumn[]) => set('sinkColumns', JSON.stringify(list));
  const edit = (i: number, patch: Partial<SinkColumn>) => save(cols.map((c, j) => (j === i ? { ...c, ...patch } : c)));
  const names = fields.map((f) => f.name);
  const snapshot = () => set('sinkColumnsSnapshot', JSON.stringify(fields.map((f) => ({ id: f.id, name: f.name, type: f.type }))));
  const importDb = async () => {
    setError('');
    if (!table.trim()) { setError('Configure the table in the Configuration tab.'); return; }
    setBusy('db');
    try {
      const answer = await invoke_command<{ name: string; db_type: string; nullable: boolean }[]>('db_infer_schema', { request: db_sink_columns_request(api.getState(), node) });
      if (!answer.length) setError('No column detected.'); else setPreview(answer);
    } catch (e) { setError(String(e)); } finally { setBusy(''); }
  };
  const loadConstraints = async () => {
    setError('');
    if (!table.trim()) { setError('Configure the table in the Configuration tab.'); return; }
    setBusy('constraints');
    try {
      const answer = await invoke_command<Constraint[]>('db_list_constraints', { request: db_sink_constraints_request(api.getState(), node) });
      if (!answer.length) setError('No UNIQUE or PRIMARY KEY constraint found on this table.');
      setConstraints(answer);
    } catch (e) { setError(String(e)); } finally { setBusy(''); }
  };
  const chooseConstraint = (c: Constraint) => {
    save(cols.map((x) => (c.columns.includes(x.dbColumn) ? { ...x, isKey: true, keyOperator: '=', keyLogic: 'AND' } : { ...x, isKey: false })));
    set('selectedConstraintName', c.name);
  };
  const drift = schema_drift(read_schema(get('sinkColumnsSnapshot')), fields);
  const typeList = DB_TYPE_LISTS[dialect] ?? [];
  const typeOptions = (t: string) => opts([...(t && !typeList.includes(t) ? [t] : []), ...typeList].map((x) => [x, x]));
  const enabled = cols.filter((c) => c.enabled).length;
  const setGk = (patch: Partial<GenKeyCfg>) => set('generatedKeyConfig', JSON.stringify({ ...gk, ...patch }));
  const hash = cols.filter((c) => c.enabled && c.isHashKey).map((c) => c.dbColumn);
  return (
    <div data-testid="sink-mapping">
      <div className="kp-row kp-toolbar">
        <button type="button" className="kp-btn" data-testid="import-db" disabled={!res || busy === 'db'} onClick={importDb}>{busy === 'db' ? 'Fetching…' : 'Import from DB'}</button>
        <button type="button" className="kp-btn" data-testid="import-flow" disabled={!fields.length} onClick={() => { save(merge_flow_columns(cols, fields, dialect)); snapshot(); }}>Import from flow ({fields.length})</button>
        <button type="button" className="kp-btn" onClick={() => save([...cols, { dbColumn: '', dbType: sql_type_for(dialect, 'string'), nullable: true, isPk: false, enabled: true, sourceField: '', dbFunction: '' }])}>Add row</button>
        <span className="kp-tag">{enabled} / {cols.length} enabled</span>
      </div>
      {!res ? <Note>Select a DB resource in the Configuration tab first to import the schema.</Note> : null}
      {error ? <Note tone="error">{error}</Note> : null}
      {preview ? (
        <Section title={`Preview — ${preview.length} columns`}>
          <table className="kp-table"><tbody>{preview.map((c) => (
            <tr key={c.name}><td>{c.name}</td><td>{names.includes(c.name) ? '✓ match' : ''}</td><td>{c.db_type}</td><td>{c.nullable ? 'null ok' : 'NOT NULL'}</td></tr>
          ))}</tbody></table>
          <Row>
            <button type="button" className="kp-btn" data-testid="import-confirm" onClick={() => { save(merge_db_columns(cols, preview, names)); snapshot(); setPreview(null); }}> Import</button>
            <button type="button" className="kp-btn" onClick={() => setPreview(null)}>✕</button>
          </Row>
        </Section>
      ) : null}
      {drift.drift ? (
        <Note tone="warn">
          The upstream schema has changed — {[drift.added.length ? `${drift.added.length} new` : '', drift.removed.length ? `${drift.removed.length} removed` : '', drift.retyped.length ? `${drift.retyped.length} type changed` : ''].filter(Boolean).join(', ')} rispetto all'ultimo import.
          {drift.added.length ? ` New: ${drift.added.join(', ')}.` : ''}{drift.removed.length ? ` Removed: ${drift.removed.join(', ')}.` : ''}
          {drift.retyped.length ? ` Type changed: ${drift.retyped.map((r) => `${r.name} (${r.from} → ${r.to})`).join(', ')}.` : ''}{' '}
          <button type="button" className="kp-btn kp-btn--small" onClick={() => { save(merge_flow_columns(cols, fields, dialect)); snapshot(); }}>Re-import</button>
        </Note>
      ) : null}
      {upsert ? (
        <Section title="Constraint for ON CONFLICT">
          <button type="button" className="kp-btn" disabled={!res || busy === 'constraints'} onClick={loadConstraints}>{busy === 'constraints' ? 'Loading…' : 'Load constraints'}</button>
          {(constraints ?? []).map((c) => (
            <button key={c.name} type="button" className={`kp-card${get('selectedConstraintName') === c.name ? ' is-current' : ''}`} onClick={() => chooseConstraint(c)}>
              {c.columns.join(', ')} <span className="kp-tag">{c.constraint_type === 'primary_key' ? 'PK' : 'UNIQUE'}</span> {c.name}
            </button>
          ))}
        </Section>
      ) : null}
      {cols.length === 0 ? <Note>No column configured. Use Import from DB or Import from flow.</Note> : (
        <div className="kp-grid-scroll"><table className="kp-table kp-sink-grid" data-testid="sink-columns">
          <thead><tr><th>✓</th><th>DB column</th><th>Source field</th><th>DB function</th><th>DB type</th><th>WHERE key</th>{pass ? <th>Hash</th> : null}<th>Logic</th><th>Flag</th><th /></tr></thead>
          <tbody>
            {cols.map((c, i) => {
              const firstKey = !cols.slice(0, i).some((x) => x.isKey);
              const refusal = repeated_value_error(c);
              return (
                <tr key={i} className={c.enabled ? '' : 'is-off'}>
                  <td><input type="checkbox" checked={c.enabled} onChange={(e) => edit(i, { enabled: e.target.checked })} /></td>
                  <td><input className="kp-input" value={c.dbColumn} onChange={(e) => edit(i, { dbColumn: e.target.value })} /></td>
                  <td>{fields.length ? <SearchSelect value={c.sourceField} options={[{ value: '', label: '— none —' }, ...fields.map((f) => ({ value: f.name, label: f.name }))]} onChange={(e) => edit(i, { sourceField: e.target.value })} />
                    : <input className="kp-input" value={c.sourceField} onChange={(e) => edit(i, { sourceField: e.target.value })} />}</td>
                  <td>
                    <input className={`kp-input${refusal ? ' is-invalid' : ''}`} data-testid={`dbfn-${i}`} placeholder="e.g. NOW()" disabled={!c.enabled} value={c.dbFunction} title={refusal ?? undefined} onChange={(e) => edit(i, { dbFunction: e.target.value })} />
                    {refusal ? <em className="kp-cell-error" data-testid={`dbfn-error-${i}`}>{refusal}</em> : null}
                  </td>
                  <td>{dialect === 'odbc' ? <input className="kp-input" value={c.dbType} onChange={(e) => edit(i, { dbType: e.target.value })} />
                    : <SearchSelect value={c.dbType} options={typeOptions(c.dbType)} onChange={(e) => edit(i, { dbType: e.target.value })} />}</td>
                  <td>
                    <button type="button" className={`kp-chip${c.isKey ? ' is-on' : ''}`} onClick={() => { if (!upsert) edit(i, { isKey: !c.isKey }); }}>key</button>
                    {c.isKey ? <SearchSelect value={c.keyOperator || '='} options={opts(['=', '!=', '>', '<', '>=', '<=', 'LIKE', 'IS NULL', 'IS NOT NULL'].map((o) => [o, o]))} onChange={(e) => edit(i, { keyOperator: e.target.value })} /> : null}
                  </td>
                  {pass ? <td><button type="button" title="Identity column of the master: rows with the same values share one master" className={`kp-chip${c.isHashKey ? ' is-on' : ''}`} onClick={() => edit(i, { isHashKey: !c.isHashKey })}>#</button></td> : null}
                  <td>{c.isKey ? (firstKey ? <span>1st key</span> : <SearchSelect disabled={upsert} value={c.keyLogic || 'AND'} options={opts([['AND', 'AND'], ['OR', 'OR']])} onChange={(e) => edit(i, { keyLogic: e.target.value })} />) : null}</td>
                  <td><div className="kp-flags">
                    <button type="button" className={`kp-chip${c.isPk ? ' is-on' : ''}`} onClick={() => edit(i, { isPk: !c.isPk })}>PK</button>
                    <button type="button" className="kp-chip" onClick={() => edit(i, { nullable: !c.nullable })}>{c.nullable ? 'null' : 'req'}</button>
                  </div></td>
                  <td><button type="button" className="kp-btn kp-btn--small" title="Remove" onClick={() => save(cols.filter((_, j) => j !== i))}>✕</button></td>
                </tr>
              );
            })}
          </tbody>
        </table></div>
      )}
      {cols.length ? (
        <div className="kp-row kp-sink-after">
          <button type="button" className="kp-btn kp-btn--small" onClick={() => save(cols.map((c) => ({ ...c, enabled: true })))}>Enable all</button>
          <button type="button" className="kp-btn kp-btn--small" onClick={() => save(cols.map((c) => ({ ...c, enabled: false })))}>Disable all</button>
          <button type="button" className="kp-btn kp-btn--small" onClick={() => save(cols.map((c) => ({ ...c, sourceField: names.includes(c.dbColumn) ? c.dbColumn : c.sourceField })))}>Auto-match by name</button>
        </div>
      ) : null}
      {pass ? (
        <Section title="Generated key">
          <Row>
            <Field label="Output field"><input className="kp-input" placeholder="__table_id" value={gk.outputFieldName} onChange={(e) => setGk({ outputFieldName: e.target.value })} /></Field>
            <Field label="PK column in the DB"><input className="kp-input" placeholder="id" value={gk.sourceDbColumn} onChange={(e) => setGk({ sourceDbColumn: e.target.value })} /></Field>
            <Field label="Sequence (opt.)"><input className="kp-input" value={gk.dbFunction} onChange={(e) => setGk({ dbFunction: e.target.value })} /></Field>
            <Field label="SQL type" hint="generated by the DB"><SearchSelect value={gk.dbType} options={typeOptions(gk.dbType)} onChange={(e) => setGk({ dbType: e.target.value })} /></Field>
          </Row>
          <Note>{hash.length ? `Rows with the same values in the # columns (${hash.join(', ')}) share one master: it is written once and every row goes downstream with its key.` + (mode === 'insert'
            ? ' Before inserting a new master, it is looked up in the table by these columns, so a master written by a previous run is reused.'
            : ' With UPSERT each master is written once per run and matched through the UNIQUE constraint: a master whose # values are empty (NULL) never matches an existing row, so it is written again on every run (use INSERT to reuse it).')
            + ' Give these columns a UNIQUE constraint in the database: without it two runs in parallel can insert the same master.'
            : 'Every incoming row writes a master. If the rows repeat the master data (one row per order line, say), mark with # the columns that identify the master.'}</Note>
        </Section>
      ) : null}
    </div>
  );
}

function SinkDbPreview({ nodeId }: PanelProps) {
  const { node, get } = useProps(nodeId);
  const { dialect, res } = useDbResource(nodeId);
  const [, regenerate] = useState(0);
  if (!node) return null;
  const cols = read_sink_columns(get('sinkColumns'));
  const table = get('table');
  const schema = db_node_schema(node.data.props, res?.config);
  const qm = get('customQueryMode');
  const pass = get('passthroughMasterDetail') === 'true' && qm === 'none';
  const mode = get('mode');
  const gk = readGenKey(get('generatedKeyConfig'), table, dialect);
  const pv = sink_sql_preview({ dialect, schema, table, mode, customQueryMode: qm, customSql: get('customSql'), columns: cols, passthrough: pass, genKey: gk });
  const on = cols.filter((c) => c.enabled);
  const keys = on.filter((c) => c.isKey);
  const fns = [...new Set(on.map((c) => c.dbFunction.trim()).filter(Boolean).map((f) => f.split('(')[0]))];
  const summary: [string, string][] = [
    ['Table', db_table_label(schema, table)],
    ['Mode', qm !== 'none' ? `Custom SQL (${qm})` : pass ? `${mode.toUpperCase()} (pass-through)` : mode.toUpperCase()],
    [pass ? 'Master columns' : 'Active columns', on.length ? String(on.length) : '— configure the mapping'],
    ['Batch size', pass ? '1 (per row — identity map)' : get('batchSize')],
    ['Keys', keys.length ? keys.map((k, i) => (i ? `${k.keyLogic || 'AND'} ` : '') + `${k.dbColumn} ${k.keyOperator || '='}`).join(' ') : '—'],
    ['DB functions', fns.length ? fns.join(', ') : '—'],
  ];
  const pre = get('preSql').trim();
  const post = get('postSql').trim();
  return (
    <div data-testid="sink-preview">
      <Row>
        <button type="button" className="kp-btn kp-btn--small" onClick={() => regenerate((n) => n + 1)}>Regenerate</button>
        <span>Preview of the SQL generated from the current configuration — read-only</span>
        {pass ? <span className="kp-tag">pass-through</span> : null}
        <span className="kp-tag">{dialect_label(dialect)}</span>
      </Row>
      {pv.errors.map((e) => <Note key={e} tone="error">{e}</Note>)}
      <Section title="Pre-write"><pre className="kp-code">{pre || '— no pre-write query configured'}</pre></Section>
      <Section title={pass ? 'Insert master (run for unique hashes)' : 'Main query'}><pre className="kp-code" data-testid="preview-main">{pv.main}</pre></Section>
      <Section title="Bind parameters">
        <table className="kp-table" data-testid="sink-bind-params"><thead><tr><th>#</th><th>Source</th><th>DB type</th></tr></thead>
          <tbody>{pv.params.map((p) => <tr key={p.n}><td>${p.n}</td><td>{p.source}</td><td>{p.dbType}</td></tr>)}</tbody></table>
      </Section>
      <Section title="Post-write"><pre className="kp-code">{post || '— no post-write query configured'}</pre></Section>
      <Section title="Summary">
        <table className="kp-table" data-testid="sink-summary"><tbody>{summary.map(([k, v]) => <tr key={k}><td>{k}</td><td>{v}</td></tr>)}</tbody></table>
      </Section>
      <Note>{pass
        ? `The SQL is built from the current configuration. In pass-through mode, RETURNING / LAST_INSERT_ID / last_insert_rowid are used automatically based on the dialect (${dialect_label(dialect)}).`
        : 'The SQL is built from the current configuration. Real values are substituted at runtime. DB functions (NOW, ROUND…) are emitted as literal SQL, not as bind parameters.'}</Note>
      <LanePreview nodeId={nodeId} />
    </div>
  );
}

register_panel('sink_db', 'connection', SinkDbConfig);
register_panel('sink_db', 'query', SinkDbQuery);
register_panel('sink_db', 'mapping', SinkDbMapping);
register_panel('sink_db', 'preview', SinkDbPreview);
