// File Input: Configuration (path source, format, reading options), Mapping (declared schema with
// Detect from file) and Preview (a sample read by the engine's file reader).
import { useEffect, useState } from 'react';
import { invoke_command } from '../../bridge';
import { json_list, read_schema, FIELD_TYPES, type SchemaField } from '../../model/fields';
import { push_schema_downstream } from '../../schema/live_propagation';
import type { ProjectStoreApi } from '../../project/store';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useHasIncomingEdge, useNode, usePanelStore, useProject, useProps } from '../../panel_kit/store_context';
import { DelimiterRow, Field, FieldTable, Note, PropCards, PropSelect, PropText, Row, SearchSelect, Section, flat_options, opts } from '../../panel_kit/widgets';
import { FIXED_SCHEMAS, SOURCE_FORMATS, TABULAR_FORMATS, choose_source_format } from '../file_formats';
import { detect_request, infer_columns, merge_detected, sample_request } from '../file_schema';
import { answer_rows } from '../preview_table';
import { SampleSection } from '../SampleSection';
import { DocumentLimitsSection, WorkbookLimitFields } from '../document_limits';

const ENCODINGS = opts([['utf-8', 'UTF-8'], ['utf-16', 'UTF-16'], ['iso-8859-1', 'ISO-8859-1'], ['ascii', 'ASCII'], ['windows-1252', 'Windows-1252']]);

function Configuration({ nodeId }: PanelProps) {
  const { node, get, api } = useProps(nodeId);
  const hasEdge = useHasIncomingEdge(nodeId);
  const lanes = useProject((s) => s.pool.lanes);
  const poolVars = useProject((s) => s.pool.variables);
  if (!node) return null;
  const source = get('pathSource');
  const format = get('format');
  const known = flat_options(SOURCE_FORMATS).some((o) => o.value === format);
  const formats = known ? SOURCE_FORMATS : [...SOURCE_FORMATS, { value: format, label: `${format} — not available` }];
  const lane = lanes.find((l) => l.id === node.data.laneId);
  const laneVars = (lane?.variables ?? []).filter((v) => v.type === 'string' || v.type === 'object');
  const shared = poolVars.filter((v) => (v.type === 'string' || v.type === 'number') && !laneVars.some((l) => l.name === v.name));
  const varOptions = [...laneVars, ...shared].map((v) => ({ value: v.name, label: `${v.name} = ${v.value ? `"${v.value}"` : '(empty)'}` }));
  const effective = source === 'static' ? get('glob') || get('path')
    : source === 'lane_var' ? (get('laneVarName') ? `var("${get('laneVarName')}")` : '')
      : get('pathField') ? `row.${get('pathField')}` : '';
  const csv = format === 'csv' || format === 'tsv';
  return (
    <div>
      <Section title="File path source">
        <PropCards nodeId={nodeId} k="pathSource" cards={[
          { value: 'static', title: '📄 Static', text: 'Path configured directly below' },
          { value: 'lane_var', title: '◎ Lane variable', text: 'Reads the path from a lane variable' },
          { value: 'flow', title: '→ From flow', disabled: !hasEdge && source !== 'flow',
            text: 'Reads the file named in the path field of each incoming row — one file per row, in order (a Dir Watcher feeds it directly)' + (hasEdge ? '' : ' — connect an edge first') },
        ]} />
        {source === 'static' ? (
          <>
            <Field label="File path" hint="Absolute path, or relative to the project folder. ${NAME} uses a variable: data/${INPUT_FILE}">
              <PropText nodeId={nodeId} k="path" placeholder="/data/input/file.csv" />
            </Field>
            <Field label="Glob pattern" hint="To read several files: /data/in/*.csv (wildcards * and ? in the file name). When set, it replaces the file path; files are read in name order">
              <PropText nodeId={nodeId} k="glob" placeholder="/data/input/*.csv (optional)" />
            </Field>
          </>
        ) : source === 'lane_var' ? (
          varOptions.length === 0 ? <Note>No string variable available in this lane. Add it from the Lane tab in the properties panel.</Note> : (
            <Field label="Lane variable" hint="A lane variable or a shared variable of the project (Environments) containing the file path">
              <PropSelect nodeId={nodeId} k="laneVarName" options={varOptions} placeholder="— select variable —" />
            </Field>
          )
        ) : (
          <Field label="Path field from flow" hint="Field of the incoming row with the file path. The input must bring ONE row">
            <PropText nodeId={nodeId} k="pathField" placeholder="path" />
          </Field>
        )}
        {effective ? <code className="kp-code-inline" data-testid="effective-path">{effective}</code> : null}
      </Section>
      <Section title="Format">
        <PropSelect nodeId={nodeId} k="format" options={formats} onChosen={(v) => choose_source_format(api, nodeId, v)} />
        {known ? null : <Note tone="warn">The format "{format}" is not available: the engine cannot read it and the run will fail. Choose another format.</Note>}
        {['csv', 'tsv', 'json', 'jsonl', 'xml', 'text'].includes(format) ? (
          <Field label="Encoding"><PropSelect nodeId={nodeId} k="encoding" options={ENCODINGS} /></Field>
        ) : null}
        {format === 'binary' || format === 'pdf_binary' ? (
          <Field label="Output encoding"><PropSelect nodeId={nodeId} k="binaryEncoding" options={opts([['base64', 'Base64'], ['hex', 'Hex']])} /></Field>
        ) : null}
      </Section>
      {csv ? (
        <Section title="CSV / TSV options">
          <DelimiterRow nodeId={nodeId} />
          <Row>
            <Field label="Escape character" hint="Inside quotes, before a quote or itself. Doubled quotes always work"><PropText nodeId={nodeId} k="escapeChar" /></Field>
            <Field label="Comment" hint="Rows starting with this character are skipped"><PropText nodeId={nodeId} k="commentChar" placeholder="# (optional)" /></Field>
          </Row>
        </Section>
      ) : null}
      {csv || format === 'excel' ? (
        <Field label="Header"><PropSelect nodeId={nodeId} k="hasHeader" options={opts([['true', 'First row = header'], ['false', 'No header']])} /></Field>
      ) : null}
      {format === 'excel' ? (
        <Section title="Excel options">
          <Row>
            <Field label="Sheet name" hint="Leave empty for the first sheet"><PropText nodeId={nodeId} k="sheetName" /></Field>
            <Field label="Data start row" hint="1 = first row"><PropText nodeId={nodeId} k="startRow" placeholder="1" type="number" min={1} /></Field>
          </Row>
          <WorkbookLimitFields nodeId={nodeId} />
        </Section>
      ) : null}
      {format === 'json' ? (
        <Section title="JSON options">
          <Field label="JSON path" hint="Where the records are: $ = the whole document, $.data.items, $.data[0].rows"><PropText nodeId={nodeId} k="jsonPath" placeholder="$" /></Field>
          <Field label="Structure"><PropSelect nodeId={nodeId} k="jsonStructure" options={opts([['object', 'Whole value — one row'], ['array', 'Array — one row per element']])} /></Field>
        </Section>
      ) : null}
      <DocumentLimitsSection nodeId={nodeId} format={format} />
      <Section title="Read options">
        <Row>
          {['csv', 'tsv', 'jsonl', 'text'].includes(format) ? (
            <Field label="Lines to skip" hint="Physical lines ignored at the start of the file (before the header)"><PropText nodeId={nodeId} k="skipRows" placeholder="0" type="number" min={0} /></Field>
          ) : null}
          {['xml', 'binary', 'pdf_binary'].includes(format) ? null : (
            <Field label="Row limit" hint="0 = all rows (across all files of a glob)"><PropText nodeId={nodeId} k="limit" placeholder="0" type="number" min={0} /></Field>
          )}
        </Row>
      </Section>
    </div>
  );
}

/** Stores a File Input's schema and pushes it downstream (TMap inputs follow renames and removals). */
export function save_output_schema(api: ProjectStoreApi, nodeId: string, fields: SchemaField[]): void {
  api.getState().updateNodeProp(nodeId, 'outputSchema', JSON.stringify(fields));
  push_schema_downstream(api, nodeId, fields);
}

const FILE_TRANSFORMS: [string, string][] = [['', 'none'], ['uppercase', 'UPPER'], ['lowercase', 'lower']];

function Mapping({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState('');
  useEffect(() => {
    // Fields stored without an id or a physical name get them when the tab opens.
    const raw = json_list(node?.data.props.outputSchema) ?? [];
    if (!node || !TABULAR_FORMATS.includes(get('format')) || raw.every((f) => f.id && f.physicalName)) return;
    const now = Date.now();
    save_output_schema(api, nodeId, raw.map((f, i) => ({
      ...(f as unknown as SchemaField), id: (f.id as string) || `field_${now}_${i}`, physicalName: (f.physicalName as string) || (f.name as string),
    })));
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  if (!node) return null;
  const format = get('format');
  if (!TABULAR_FORMATS.includes(format)) {
    const fixed = FIXED_SCHEMAS[format];
    return (
      <Section title="Output schema">
        <Note>{fixed?.description ?? `The ${format} format produces a fixed, non-editable schema.`}</Note>
        <FieldTable fields={fixed?.fields ?? []} testId="fixed-schema" />
      </Section>
    );
  }
  const fields = read_schema(node.data.props.outputSchema) as (SchemaField & { transform?: string })[];
  const save = (list: SchemaField[]) => save_output_schema(api, nodeId, list);
  // Detect reads what the run reads: the path, or the glob's files in the run's order.
  const staticPath = get('pathSource') === 'static' && (get('path') !== '' || get('glob') !== '');
  const warnings = (() => {
    try { const w = JSON.parse(get('schemaAvvisi') || '[]'); return Array.isArray(w) ? (w as string[]) : []; } catch { return []; }
  })();
  const detect = async () => {
    if (!staticPath) return;
    setReading(true);
    setError('');
    try {
      const answer = await invoke_command('engine_preview_node', detect_request(api.getState(), node));
      const rows = answer_rows(answer).slice(0, 50);
      if (rows.length === 0) {
        setError('The file is empty or contains no readable rows.');
        return;
      }
      const result = merge_detected(read_schema(api.getState().nodes.find((n) => n.id === nodeId)?.data.props.outputSchema), infer_columns(rows));
      save(result.fields);
      set('schemaAvvisi', result.warnings.length ? JSON.stringify(result.warnings) : '');
      set('tipiDedotti', JSON.stringify(result.inferred));
    } catch (e) {
      setError(`File read error: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      setReading(false);
    }
  };
  const edit = (i: number, patch: Record<string, string>) => save(fields.map((f, j) => (j === i ? { ...f, ...patch } : f)));
  const move = (i: number, d: number) => {
    const next = [...fields];
    [next[i], next[i + d]] = [next[i + d], next[i]];
    save(next);
  };
  return (
    <div>
      <Section title={`Output schema — ${fields.length} fields`}>
        <div className="kp-row" style={{ alignItems: 'center' }}>
          <button type="button" className="kp-btn kp-btn--primary" data-testid="detect" disabled={!staticPath || reading} onClick={() => void detect()}>
            {reading ? 'Reading...' : 'Detect from file'}
          </button>
          <button type="button" className="kp-btn" onClick={() => {
            const n = fields.length + 1;
            save([...fields, { id: `field_${Date.now()}`, name: `field_${n}`, physicalName: `field_${n}`, type: 'string' }]);
          }}>+ Field</button>
        </div>
        {!staticPath ? <Note>Detect reads the file of a static path: set "File path" or "Glob pattern" with the "Static" path source in the Configuration tab to detect the columns.</Note> : null}
        {error ? <Note tone="error">{error}</Note> : null}
        {warnings.length ? <div className="kp-box" data-testid="schema-warnings">{warnings.map((w, i) => <Note key={i} tone="warn">{w}</Note>)}</div> : null}
        <table className="kp-table" data-testid="file-schema">
          <thead><tr><th /><th>Column in file</th><th>Name</th><th>Type</th><th>Transformation</th><th /></tr></thead>
          <tbody>
            {fields.map((f, i) => {
              const t = f.transform ?? '';
              const tOpts = FILE_TRANSFORMS.some(([v]) => v === t) ? FILE_TRANSFORMS : [...FILE_TRANSFORMS, [t, `${t} (legacy)`] as [string, string]];
              return (
                <tr key={f.id}>
                  <td>
                    <button type="button" className="kp-btn kp-btn--small" title="Move up" aria-label="Move up" disabled={i === 0} onClick={() => move(i, -1)}>↑</button>
                    <button type="button" className="kp-btn kp-btn--small" title="Move down" aria-label="Move down" disabled={i === fields.length - 1} onClick={() => move(i, 1)}>↓</button>
                  </td>
                  <td><code>{f.physicalName}</code></td>
                  <td><input className="kp-input" value={f.name} onChange={(e) => edit(i, { name: e.target.value })} /></td>
                  <td><SearchSelect value={f.type} options={FIELD_TYPES.map((x) => ({ value: x, label: x }))} onChange={(e) => edit(i, { type: e.target.value })} /></td>
                  <td><SearchSelect value={t} options={opts(tOpts)} onChange={(e) => edit(i, { transform: e.target.value })} /></td>
                  <td><button type="button" className="kp-btn kp-btn--small" title="Remove this field" aria-label="Remove this field" onClick={() => save(fields.filter((_, j) => j !== i))}>✕</button></td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </Section>
    </div>
  );
}

function Preview({ nodeId }: PanelProps) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  if (!node) return null;
  const p = node.data.props;
  const format = String(p.format ?? 'csv') || 'csv';
  const source = String(p.pathSource ?? 'static') || 'static';
  const check = source !== 'static' ? 'Dynamic path (from field): preview is available only with a static path.'
    : !p.path && !p.glob ? 'No file path set on the node.' : '';
  return (
    <SampleSection title="File sample" refusal={check} button="▶ sample from file" testId="sample-file"
      note={`real file read (${format}) — the engine does the reading`} empty="No rows read from the file."
      read={(rows) => invoke_command('engine_preview_node', sample_request(api.getState(), node, rows))} />
  );
}

register_panel('source_file', 'connection', Configuration);
register_panel('source_file', 'mapping', Mapping);
register_panel('source_file', 'preview', Preview);
