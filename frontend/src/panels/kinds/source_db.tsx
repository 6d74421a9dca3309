// Database source: Configuration (resource, schema, table), Query (SQL with snippets and read
// options), Mapping (declared output columns, detected through the schema inference command) and
// Preview (a sample of what the run reads, through the database query command).
import { useState } from 'react';
import { invoke_command } from '../../bridge';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { usePanelStore, useProps } from '../../panel_kit/store_context';
import { useLaneResource } from '../lane_resource';
import { CodeField, Field, Note, PropSelect, PropText, ResourcePicker, Row, SearchSelect, Section, opts } from '../../panel_kit/widgets';
import { dialect_label } from '../db_constants';
import { db_sample_request, db_source_detect_request } from '../db_probes';
import { SampleSection } from '../SampleSection';
import { db_source_query, db_type_to_field_type, schema_placeholder } from '../db_sql';
import { db_node_dialect, db_node_schema, db_table_label } from '../../compiler/db_table';
import { FIELD_TYPES } from '../../model/fields';
import { push_schema_downstream } from '../../schema/live_propagation';

interface DbColumn { id: string; name: string; type: string; dbType: string; nullable: boolean }

const basic_select = (d: string) => ['SELECT *', d === 'sqlite' ? 'FROM my_table' : 'FROM public.my_table', 'WHERE 1=1', 'LIMIT 1000;'].join('\n');

export const DB_SNIPPETS: Record<string, [string, string][]> = {
  postgresql: [
    ['Basic SELECT', basic_select('postgresql')],
    ['JOIN', 'SELECT a.*, b.name\nFROM public.my_table a\nJOIN public.other_table b ON a.id = b.ref_id\nWHERE a.active = true;'],
    ['JSONB extract field', "SELECT id, data->>'name' AS name, data->>'email' AS email\nFROM public.my_table;"],
    ['JSONB filter @>', 'SELECT *\nFROM public.my_table\nWHERE data @> \'{"status": "active"}\';'],
    ['JSONB array rows', "SELECT id, jsonb_array_elements(data->'items') AS item\nFROM public.my_table;"],
    ['Window function', 'SELECT *, ROW_NUMBER() OVER (PARTITION BY category ORDER BY created_at DESC) AS rn\nFROM public.my_table;'],
    ['CTE', 'WITH filtered AS (\n  SELECT * FROM public.my_table WHERE active = true\n)\nSELECT * FROM filtered;'],
    ['Recent date', "SELECT *\nFROM public.my_table\nWHERE created_at >= NOW() - INTERVAL '7 days';"],
    ['Aggregation', 'SELECT category, COUNT(*) AS n, SUM(amount) AS total\nFROM public.my_table\nGROUP BY category;'],
  ],
  mysql: [
    ['Basic SELECT', 'SELECT *\nFROM `mydb`.`my_table`\nLIMIT 1000;'],
    ['JOIN', 'SELECT a.*, b.name\nFROM my_table a\nJOIN other_table b ON a.id = b.ref_id;'],
    ['JSON extract', "SELECT id, JSON_EXTRACT(data, '$.name') AS name\nFROM my_table\nWHERE JSON_VALID(data);"],
    ['Recent date', 'SELECT *\nFROM my_table\nWHERE created_at >= DATE_SUB(NOW(), INTERVAL 7 DAY);'],
    ['GROUP BY', 'SELECT category, COUNT(*) AS n\nFROM my_table\nGROUP BY category;'],
  ],
  sqlite: [
    ['Basic SELECT', basic_select('sqlite')],
    ['JOIN', 'SELECT a.*, b.name\nFROM my_table a\nJOIN other_table b ON a.id = b.ref_id;'],
    ['JSON extract', "SELECT id, json_extract(data, '$.name') AS name\nFROM my_table;"],
    ['Recent date', "SELECT *\nFROM my_table\nWHERE created_at >= datetime('now', '-7 days');"],
  ],
  oracle: [
    ['Basic SELECT', 'SELECT *\nFROM my_table\nWHERE ROWNUM <= 1000'],
    ['JOIN', 'SELECT a.*, b.name\nFROM my_table a\nJOIN other_table b ON a.id = b.ref_id'],
    ['JSON extract', "SELECT id, JSON_VALUE(data, '$.name') AS name\nFROM my_table"],
    ['Recent date', 'SELECT *\nFROM my_table\nWHERE created_at >= SYSDATE - 7'],
    ['CONNECT BY', 'SELECT id, parent_id, LEVEL\nFROM my_table\nSTART WITH parent_id IS NULL\nCONNECT BY PRIOR id = parent_id'],
  ],
  informix: [
    ['Basic SELECT', 'SELECT FIRST 1000 *\nFROM my_table'],
    ['JOIN', 'SELECT a.*, b.name\nFROM my_table a\nJOIN other_table b ON a.id = b.ref_id'],
    ['Recent date', 'SELECT *\nFROM my_table\nWHERE created_at >= TODAY - 7'],
  ],
};

const JSONB_OPS: [string, string][] = [
  ["->>'field'", "data->>'field'"], ["->'object'", "data->'object'->>'field'"], ['@> filter', 'data @> \'{"key": "value"}\'::jsonb'],
  ['? contains key', "data ? 'key'"], ['jsonb_array_elements', "jsonb_array_elements(data->'array')"], ['jsonb_array_length', "jsonb_array_length(data->'array')"],
  ['jsonb_build_object', "jsonb_build_object('key', val, 'key2', val2)"], ['jsonb_agg', 'jsonb_agg(rec ORDER BY id)'], ['::numeric cast', "(data->>'number')::numeric"],
  ['::date cast', "(data->>'date')::date"], ['|| merge', 'data || \'{"new": "value"}\'::jsonb'], ['#- remove key', "data #- '{key}'"],
];

function SourceDbConfig({ nodeId }: PanelProps) {
  const { node } = useProps(nodeId);
  const { res } = useLaneResource(nodeId, 'db');
  if (!node) return null;
  const dialect = db_node_dialect(node.data.props, res?.config);
  const custom = db_source_query(node.data.props) !== '';
  return (
    <div>
      <Section title="Connection">
        <Field label="DB resource" hint="Connection parameters are set in the resource properties">
          <ResourcePicker nodeId={nodeId} kind="db" emptyText="No DB resource in this lane. Add one from the resource strip." />
        </Field>
      </Section>
      <Section title="Data source">
        <Row>
          {dialect !== 'sqlite' ? <Field label="Schema" hint="Table schema (e.g. public)"><PropText nodeId={nodeId} k="querySchema" placeholder={schema_placeholder(res?.config.schema)} /></Field> : null}
          <Field label={custom ? 'Table — IGNORED' : 'Table'} hint={custom ? '⚠ Ignored: there is a custom query in the Query tab, the engine runs that one' : 'Used if there is no custom query in the Query tab'}>
            <PropText nodeId={nodeId} k="table" placeholder="table_name" />
          </Field>
        </Row>
      </Section>
    </div>
  );
}

function SourceDbQuery({ nodeId }: PanelProps) {
  const { node, set } = useProps(nodeId);
  const { res } = useLaneResource(nodeId, 'db');
  const [snippet, setSnippet] = useState<string | undefined>();
  const [jsonb, setJsonb] = useState(false);
  if (!node) return null;
  const dialect = db_node_dialect(node.data.props, res?.config);
  const label = dialect_label(dialect);
  const snippets = DB_SNIPPETS[dialect] ?? DB_SNIPPETS.postgresql;
  const stored = node.data.props.query;
  return (
    <div>
      <Section title="Data source">
        <Row>
          {dialect !== 'sqlite' ? <Field label="Schema"><PropText nodeId={nodeId} k="querySchema" placeholder={schema_placeholder(res?.config.schema)} /></Field> : null}
          <Field label="Table" hint="Used if there is no custom query"><PropText nodeId={nodeId} k="table" placeholder="table_name" /></Field>
        </Row>
      </Section>
      <Section title={`SQL Query — ${label}`}>
        <Row>
          <SearchSelect testId="sql-snippet" value="" placeholder={`⚡ snippet ${label}`} options={snippets.map(([l, sql]) => ({ value: sql, label: l }))} onChange={(e) => setSnippet(e.target.value)} />
          <button type="button" className="kp-btn kp-btn--small" onClick={() => set('query', '')}>✕</button>
          {dialect === 'postgresql' ? <button type="button" className="kp-btn kp-btn--small" onClick={() => setJsonb(!jsonb)}>JSONB</button> : null}
        </Row>
        {jsonb && dialect === 'postgresql' ? (
          <div className="kp-box">
            <strong>PostgreSQL JSONB operators — click to insert</strong>
            <div className="kp-chips">{JSONB_OPS.map(([l, t]) => <button key={l} type="button" className="kp-chip" onClick={() => setSnippet(t)}>{l}</button>)}</div>
            <Note>JSONB fields become type object in the schema; unpack them with a JSON Parser node.</Note>
          </div>
        ) : null}
        <CodeField language="sql" height={220} value={stored === undefined || stored === null ? basic_select(dialect) : String(stored)}
          onChange={(t) => { if (t !== basic_select(dialect) || stored !== undefined) set('query', t); }}
          snippet={snippet} onSnippetDone={() => setSnippet(undefined)} />
        <Note>Ctrl+Shift+F format · Alt+T suggestions</Note>
      </Section>
      <Section title="Read options">
        <Row>
          <Field label="Row limit" hint="0 = no limit"><PropText nodeId={nodeId} k="limit" type="number" min={0} /></Field>
          <Field label="Offset"><PropText nodeId={nodeId} k="offset" type="number" min={0} /></Field>
          <Field label="Query timeout (s)" hint="Maximum wait for the query to return its first row — 0 = no limit. A long read is not interrupted."><PropText nodeId={nodeId} k="queryTimeout" type="number" min={0} /></Field>
        </Row>
        <Field label="Order (ORDER BY)"><PropText nodeId={nodeId} k="orderBy" placeholder="id ASC, created_at DESC" /></Field>
        <Field label="Filter pushdown" hint="When this node feeds only a Filter (with its reject port unused), the Filter's conditions are also added to the query as WHERE, so the database sends only the rows that are needed. The Filter still checks every row: the result is the same. The node log says what was pushed, or why not.">
          <PropSelect nodeId={nodeId} k="pushdown" options={opts([['auto', 'Automatic'], ['off', 'Off']])} />
        </Field>
      </Section>
    </div>
  );
}

function read_columns(text: string): DbColumn[] {
  try { const v = JSON.parse(text || '[]'); return Array.isArray(v) ? v : []; } catch { return []; }
}

function SourceDbMapping({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  const { res } = useLaneResource(nodeId, 'db');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  if (!node) return null;
  const dialect = db_node_dialect(node.data.props, res?.config);
  const cols = read_columns(get('outputFields'));
  const save = (list: DbColumn[]) => {
    set('outputFields', JSON.stringify(list));
    const schema = list.map((c) => ({ id: c.id, name: c.name, type: c.type, physicalName: c.name, nullable: c.nullable, dbType: c.dbType }));
    set('outputSchema', JSON.stringify(schema));
    push_schema_downstream(api, nodeId, schema);
  };
  const edit = (i: number, patch: Partial<DbColumn>) => save(cols.map((c, j) => (j === i ? { ...c, ...patch } : c)));
  const move = (i: number, d: number) => { const l = [...cols]; const j = i + d; if (j < 0 || j >= l.length) return; [l[i], l[j]] = [l[j], l[i]]; save(l); };
  // The new node's starter text is no query yet: Detect probes the table, and the heading says so.
  const query = db_source_query(node.data.props);
  const detect = async () => {
    setError('');
    const request = db_source_detect_request(api.getState(), node);
    if (request === null) { setError('Configure a table or a custom query before detecting the schema.'); return; }
    setBusy(true);
    try {
      const answer = await invoke_command<{ name: string; db_type: string; nullable: boolean; position: number }[]>('db_infer_schema', { request });
      if (!answer.length) setError('No column detected — check the query and the connection.');
      else save(answer.map((a) => ({ id: `df_${Date.now()}_${a.position}`, name: a.name, type: db_type_to_field_type(a.db_type), dbType: a.db_type, nullable: a.nullable })));
    } catch (e) { setError(String(e)); } finally { setBusy(false); }
  };
  const json = cols.filter((c) => c.type === 'object' || c.dbType.toLowerCase().includes('json')).map((c) => c.name);
  return (
    <div>
      <Section title={<>Output schema — {dialect_label(dialect)} <span className="kp-tag">{query ? `Custom query · ${query.slice(0, 60)}${query.length > 60 ? '…' : ''}` : `Table: ${db_table_label(db_node_schema(node.data.props, res?.config), get('table'))}`}</span></>}>
        <Row>
          <button type="button" className="kp-btn" data-testid="detect-db" disabled={busy} onClick={detect}>{busy ? 'Detecting…' : 'Detect schema from query'}</button>
          <button type="button" className="kp-btn" onClick={() => save([...cols, { id: `df_${Date.now()}`, name: `field_${cols.length + 1}`, type: 'string', dbType: '', nullable: true }])}>+ column</button>
          <button type="button" className="kp-btn" onClick={() => save([])}>✕ all</button>
        </Row>
        {error ? <Note tone="error">{error} <button type="button" className="kp-btn kp-btn--small" onClick={() => setError('')}>✕</button></Note> : null}
      </Section>
      <Section title={`Columns — ${cols.length} declared`}>
        <Note>Detected automatically or added manually · propagated to downstream nodes</Note>
        <table className="kp-table" data-testid="db-columns"><tbody>{cols.map((c, i) => (
          <tr key={c.id}>
            <td><button type="button" className="kp-btn kp-btn--small" onClick={() => move(i, -1)}>↑</button><button type="button" className="kp-btn kp-btn--small" onClick={() => move(i, 1)}>↓</button></td>
            <td><input className="kp-input" placeholder="Column name" value={c.name} onChange={(e) => edit(i, { name: e.target.value })} /></td>
            <td title="Also used for JSON / JSONB"><SearchSelect value={c.type} options={FIELD_TYPES.map((t) => ({ value: t, label: t }))} onChange={(e) => edit(i, { type: e.target.value })} /></td>
            <td><input className="kp-input" placeholder={dialect === 'postgresql' ? 'jsonb, text…' : 'varchar, int…'} value={c.dbType} onChange={(e) => edit(i, { dbType: e.target.value })} /></td>
            <td><button type="button" className="kp-chip" title={c.nullable ? 'Nullable — click for NOT NULL' : 'NOT NULL — click for nullable'} onClick={() => edit(i, { nullable: !c.nullable })}>{c.nullable ? '∅' : '∅̸'}</button></td>
            <td><button type="button" className="kp-btn kp-btn--small" onClick={() => save(cols.filter((_, j) => j !== i))}>✕</button></td>
          </tr>
        ))}</tbody></table>
        {json.length ? <Note>{json.join(', ')}: propagated as-is; unpack them with a JSON Parser node.</Note> : null}
      </Section>
    </div>
  );
}

function SourceDbPreview({ nodeId }: PanelProps) {
  const { node } = useProps(nodeId);
  const api = usePanelStore();
  if (!node) return null;
  if (!String(node.data.config.resourceId ?? '')) return <Note>Connect a DB resource to the node to sample the data.</Note>;
  const probe = db_sample_request(api.getState(), node, 1);
  const read = (rows: number) => {
    const sample = db_sample_request(api.getState(), node, rows);
    if (!sample.ok) throw new Error(sample.message);
    return invoke_command('db_query', { request: sample.request });
  };
  return (
    <SampleSection title="Database sample" refusal={probe.ok ? '' : probe.message} button="▶ sample from source" testId="sample-db"
      note={`real read from the DB (dialect ${probe.dialect}) — the engine runs the query`} empty="No rows returned." read={read} />
  );
}

register_panel('source_db', 'connection', SourceDbConfig);
register_panel('source_db', 'query', SourceDbQuery);
register_panel('source_db', 'mapping', SourceDbMapping);
register_panel('source_db', 'preview', SourceDbPreview);
