// File Output: Configuration (format and path kept in step, content, output mode, write mode,
// options, partitions, post-processing) and Mapping (the columns written to the file).
import { FILE_SINK_SIGNAL_FIELDS } from '../../catalogue/node_kinds';
import { read_schema } from '../../model/fields';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useIncomingState, useProject, useProps } from '../../panel_kit/store_context';
import { RuntimeFieldsNote } from '../runtime_fields_note';
import { DelimiterRow, Field, FieldTable, Note, PropCards, PropSelect, PropText, Row, SearchSelect, Section, field_options, flat_options, opts } from '../../panel_kit/widgets';
import { SINK_EXTENSIONS, SINK_FIELD_FORMATS, SINK_FORMATS, path_extension, replace_extension } from '../file_formats';
import type { ProjectStoreApi } from '../../project/store';
import type { TMapConfig } from '../../model/model';

const ENCODINGS = opts([['utf-8', 'UTF-8'], ['utf-16', 'UTF-16 (little endian, with BOM)'], ['iso-8859-1', 'ISO-8859-1'], ['ascii', 'ASCII'], ['windows-1252', 'Windows-1252']]);

const PLACEHOLDERS: [string, string][] = [
  ['${date}', 'Run date (2026-01-15)'], ['${datetime}', 'Run date and time (2026-01-15_14-30-00)'], ['${uuid}', 'Unique UUID'],
  ['${seq}', 'First number for which the file does not exist yet'],
];

/** Output mode change: the status schema or none, and the TMap inputs fed by this sink. */
function choose_output_mode(api: ProjectStoreApi, nodeId: string, mode: string) {
  const ops = api.getState();
  ops.updateNodeProp(nodeId, 'outputMode', mode);
  const status = FILE_SINK_SIGNAL_FIELDS.map(({ id, name, type, physicalName }) => ({ id, name, type, physicalName }));
  ops.updateNodeProp(nodeId, 'outputSchema', mode === 'signal' ? JSON.stringify(status) : '[]');
  const { nodes, edges } = api.getState();
  const firstIn = edges.find((e) => e.target === nodeId);
  const up = firstIn && nodes.find((n) => n.id === firstIn.source);
  const upFields = up ? (read_schema(up.data.props.incomingSchema).length ? read_schema(up.data.props.incomingSchema) : read_schema(up.data.props.outputSchema)) : [];
  for (const e of edges.filter((x) => x.source === nodeId)) {
    const t = nodes.find((n) => n.id === e.target);
    const tm = t?.data.config.tmap as TMapConfig | undefined;
    if (!t || t.data.type !== 'tmap' || !tm?.inputs.some((i) => i.id === e.targetHandle)) continue;
    const fields = mode === 'signal' ? status.map((f) => ({ id: f.id, name: f.name, type: f.type })) : upFields.map((f) => ({ name: f.name, type: f.type }));
    ops.updateTMapInput(t.id, e.targetHandle as string, { fields: fields as never });
  }
}

function Configuration({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  if (!node) return null;
  const format = get('format');
  const known = flat_options(SINK_FORMATS).some((o) => o.value === format);
  const formats = known ? SINK_FORMATS : [...SINK_FORMATS, { value: format, label: `${format} (not supported for writing)` }];
  const ext = SINK_EXTENSIONS[format];
  const path = get('path');
  const fieldFormat = SINK_FIELD_FORMATS[format] !== undefined;
  const writeMode = fieldFormat ? 'raw_field' : get('writeMode2');
  const rows = writeMode === 'rows';
  const partition = get('partition');
  const mode = get('mode');
  const chooseFormat = (v: string) => {
    set('format', v);
    const e = SINK_EXTENSIONS[v];
    const p = get('path');
    if (p && e) {
      const next = replace_extension(p, e);
      if (next !== p) set('path', next);
    }
    if (SINK_FIELD_FORMATS[v] !== undefined) {
      set('writeMode2', 'raw_field');
      set('rawEncoding', SINK_FIELD_FORMATS[v]);
      if (!node.data.props.rawField) set('rawField', 'content');
    } else if (fieldFormat) {
      // Leaving a format that writes a field's value: the rows again, as the new format writes them.
      set('writeMode2', 'rows');
    }
  };
  const pathExt = path_extension(path);
  const jsonLines = format === 'jsonl' || get('jsonStructure') === 'lines';
  const appendWhat = rows && mode === 'append'
    ? format === 'excel' ? 'an Excel file' : format === 'xml' ? 'an XML document' : format === 'json' && !jsonLines ? 'a JSON array' : ''
    : '';
  const rawChoices = read_schema(node.data.props.incomingSchema).length ? read_schema(node.data.props.incomingSchema) : read_schema(node.data.props.outputSchema);
  const csv = rows && (format === 'csv' || format === 'tsv');
  return (
    <div>
      <Section title="File">
        <Field label="File format" hint="The format sets the extension — the path is updated automatically">
          <PropSelect nodeId={nodeId} k="format" options={formats} onChosen={chooseFormat} />
        </Field>
        {known ? null : <Note tone="warn">The engine cannot write "{format}": the run stops with an error. Choose one of the formats in the list.</Note>}
        <Field label="File path" hint="Placeholders: ${date}, ${datetime}, ${uuid}, ${seq} (first free number), ${partition}. Any other ${NAME} is a variable of the lane or of the project: ${OUT_DIR}/report.csv. Missing folders are created.">
          <div className="kp-row" style={{ alignItems: 'center' }}>
            <PropText nodeId={nodeId} k="path" placeholder={`/data/output/result_\${date}.${ext ?? 'csv'}`} />
            {ext && pathExt ? (pathExt === ext
              ? <span className="kp-tag" title="Extension consistent with the format">✓ .{pathExt}</span>
              : <button type="button" className="kp-btn kp-btn--small" data-testid="ext-badge" title={`Path extension (.${pathExt}) does not match the format (.${ext})`}
                onClick={() => set('path', replace_extension(path, ext))}>⚠ .{pathExt} → click to fix to .{ext}</button>) : null}
          </div>
        </Field>
        <Note>Variables — click to insert</Note>
        <div className="kp-chips">
          {[...PLACEHOLDERS, ...(partition !== 'none' ? [['${partition}', 'Partition key (without it, _key goes before the extension)'] as [string, string]] : [])].map(([p, t]) => (
            <button key={p} type="button" className="kp-chip" title={t} onClick={() => set('path', get('path') + p)}>{p}</button>
          ))}
        </div>
        {format !== 'excel' && (rows || get('rawEncoding') !== 'base64') ? (
          <Field label="Encoding"><PropSelect nodeId={nodeId} k="encoding" options={ENCODINGS} /></Field>
        ) : null}
      </Section>
      <Section title="Content to write">
        <PropCards nodeId={nodeId} k="writeMode2" cards={[
          { value: 'rows', title: '⊞ Flow rows', text: 'Serializes all incoming rows in the selected format.', disabled: fieldFormat },
          { value: 'raw_field', title: '→ Value of a field', text: 'Writes the value of one field per row — useful for HTML and Excel from Report Generator. The column mapping does not apply.' },
        ]} />
        {!rows ? (
          <Row>
            <Field label="Field to write" hint="The value of this field is written directly to disk">
              {rawChoices.length ? <PropSelect nodeId={nodeId} k="rawField" options={field_options(rawChoices)} />
                : <PropText nodeId={nodeId} k="rawField" placeholder="content" />}
            </Field>
            {!fieldFormat ? (
              <Field label="Value encoding" hint="How to interpret the value before writing it">
                <PropSelect nodeId={nodeId} k="rawEncoding" options={opts([['text', 'Text — one line per row (for HTML, JSON, XML...)'], ['base64', 'Base64 — decode before writing (for Excel, PDF...)']])} />
              </Field>
            ) : null}
          </Row>
        ) : null}
      </Section>
      <Section title="Output mode">
        <Note>What the node emits when writing finishes.</Note>
        <PropCards nodeId={nodeId} k="outputMode" onChosen={(v) => choose_output_mode(api, nodeId, v)} cards={[
          { value: 'signal', title: '⊟ Buffer → Signal', text: 'Emits one status row per written file. · 1 row per file' },
          { value: 'replay', title: '⊞ Buffer → Replay', text: 'Re-emits the original rows after writing. · N original rows' },
        ]} />
        {get('outputMode') === 'signal' ? (
          <><Note>Status row schema</Note><FieldTable fields={FILE_SINK_SIGNAL_FIELDS} /></>
        ) : null}
      </Section>
      <Section title="Write mode">
        <PropCards nodeId={nodeId} k="mode" cards={[
          { value: 'overwrite', title: 'Overwrite', text: 'Overwrites the file' },
          { value: 'append', title: 'Append', text: 'Appends at the end' },
          { value: 'new', title: 'New file', text: 'New name (_1, _2…) if it exists' },
          { value: 'error', title: 'Error', text: 'Error if already exists' },
        ]} />
        {mode === 'append' && !appendWhat ? (
          <Field label="Append interval (ms)" hint="When a Webhook Receiver alone feeds the node, directly or through Transforms, its rows are added to the file this often and readers see them as the service runs (other shapes add them when the run ends); 0: only when the run ends">
            <PropText nodeId={nodeId} k="appendIntervalMs" type="number" min={0} step={100} placeholder="1000" />
          </Field>
        ) : null}
        {appendWhat ? (
          <Note tone="warn">Append cannot extend {appendWhat}: the run stops with an error.{format === 'json' ? ' Choose "One line per object" or JSON Lines, or another write mode.' : ' Choose another write mode.'}</Note>
        ) : null}
      </Section>
      {csv ? (
        <Section title="CSV / TSV options">
          <DelimiterRow nodeId={nodeId} />
          <Row>
            <Field label="Write header"><PropSelect nodeId={nodeId} k="writeHeader" options={opts([['true', 'Yes — first row = header'], ['false', 'No — data only'], ['auto', 'Auto — only if the file is new or empty']])} /></Field>
            <Field label="Line ending"><PropSelect nodeId={nodeId} k="lineEnding" options={opts([['lf', 'LF (Unix/Linux)'], ['crlf', 'CRLF (Windows)']])} /></Field>
          </Row>
        </Section>
      ) : null}
      {rows && format === 'excel' ? (
        <Section title="Excel options">
          <Row>
            <Field label="Sheet name"><PropText nodeId={nodeId} k="sheetName" placeholder="Sheet1" /></Field>
            <Field label="Header style"><PropSelect nodeId={nodeId} k="headerStyle" options={opts([['none', 'None'], ['bold', 'Bold'], ['colored', 'Colored']])} /></Field>
          </Row>
        </Section>
      ) : null}
      {rows && format === 'json' ? (
        <Section title="JSON options">
          <Row>
            <Field label="Output structure"><PropSelect nodeId={nodeId} k="jsonStructure" options={opts([['array', 'Array of objects'], ['lines', 'One line per object']])} /></Field>
            {get('jsonStructure') === 'array' ? (
              <Field label="Indentation"><PropSelect nodeId={nodeId} k="jsonIndent" options={opts([['none', 'None (compact)'], ['2', '2 spaces'], ['4', '4 spaces']])} /></Field>
            ) : null}
          </Row>
        </Section>
      ) : null}
      <Section title="Partitions">
        <Field label="Partition by">
          <PropSelect nodeId={nodeId} k="partition" options={opts([['none', 'None — single file'], ['field', 'Row field — one file per value'], ['date', 'Date — from a timestamp field'], ['size', 'Maximum size — a new file every N MB']])} />
        </Field>
        {partition !== 'none' ? <Note>One file per partition: the key replaces ${'{partition}'} in the path, or goes before the extension (out_KEY.csv).</Note> : null}
        {partition === 'field' ? <Field label="Partition field"><PropText nodeId={nodeId} k="partitionField" placeholder="region" /></Field> : null}
        {partition === 'date' ? (
          <Row>
            <Field label="Timestamp field"><PropText nodeId={nodeId} k="partitionTimestamp" placeholder="created_at" /></Field>
            <Field label="Granularity"><PropSelect nodeId={nodeId} k="partitionGranularity" options={opts([['year', 'year'], ['month', 'month'], ['day', 'day'], ['hour', 'hour']])} /></Field>
          </Row>
        ) : null}
        {partition === 'size' ? (
          <Field label="Maximum size (MB)" hint="Files are numbered 1, 2, 3… Not available for Excel."><PropText nodeId={nodeId} k="partitionMaxMb" type="number" min={0} step={1} placeholder="100" /></Field>
        ) : null}
      </Section>
      <Section title="Post-processing">
        <Field label="Post-write command" hint="Shell command run after each file is closed. ${file} (and the KX_FILE environment variable) is the file path. A non-zero exit fails the node.">
          <PropText nodeId={nodeId} k="postCommand" placeholder={'gzip -f "${file}"'} />
        </Field>
        <Field label="Completion notification (webhook URL)" hint="POST with a JSON summary (files, rows) when writing ends. If it fails, the node logs a warning.">
          <PropText nodeId={nodeId} k="webhookUrl" placeholder="https://hooks.example.com/kestrel/done" />
        </Field>
      </Section>
    </div>
  );
}

interface FileColumn { sourceField: string; outputName: string; type: string; transform: string; include: boolean }
const COLUMN_TRANSFORMS: [string, string][] = [['', 'none'], ['trim', 'trim'], ['uppercase', 'UPPER'], ['lowercase', 'lower'], ['nullify_empty', 'empty→null']];

function read_columns(text: unknown): FileColumn[] {
  try {
    const v = typeof text === 'string' && text !== '' ? JSON.parse(text) : [];
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

/** What the engine writes without chosen columns: each row's names sorted in JSON and XML; in a
 * table, the incoming fields the page shows (the first row's when it shows none). */
function unchosen_columns_text(format: string, incoming: string[]): string {
  if (['json', 'jsonl', 'xml'].includes(format)) return 'No columns chosen: every field of each row is written, by field name in alphabetical order.';
  const others = 'a later row that brings another field fails the node, naming it.';
  return incoming.length === 0 ? `No columns chosen: the columns are the fields of the first row; ${others}`
    : `No columns chosen: the columns are the ${incoming.length} incoming fields, in their order (${incoming.join(', ')}), then any other field of the first row; ${others}`;
}

function Mapping({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  const { fields: incoming, runtime } = useIncomingState(nodeId);
  useProject((s) => s.edges);
  if (!node) return null;
  const format = get('format');
  if (['html', 'text', 'excel_b64', 'binary'].includes(format) || get('writeMode2') === 'raw_field') {
    return <Note>The node writes the value of a single field per row ("Value of a field" in the Configuration tab): there are no columns to map.</Note>;
  }
  const cols = read_columns(node.data.props.fileColumns);
  const save = (list: FileColumn[]) => set('fileColumns', list.length ? JSON.stringify(list) : '');
  const fromField = (f: { name: string; type: string }): FileColumn => ({ sourceField: f.name, outputName: f.name, type: f.type, transform: '', include: true });
  if (cols.length === 0) {
    return (
      <Section title="Columns of the file">
        <Note>{unchosen_columns_text(format, incoming.map((f) => f.name))}</Note>
        {incoming.length ? (
          <button type="button" className="kp-btn" data-testid="choose-columns" onClick={() => save(incoming.map(fromField))}>Choose the columns from the {incoming.length} incoming fields</button>
        ) : runtime ? <RuntimeFieldsNote>the node before this one emits fields that only its run knows, so there are none to choose from.</RuntimeFieldsNote>
          : <Note>Connect an incoming node to choose the columns.</Note>}
      </Section>
    );
  }
  const edit = (i: number, patch: Partial<FileColumn>) => save(cols.map((c, j) => (j === i ? { ...c, ...patch } : c)));
  const move = (i: number, d: number) => {
    const next = [...cols];
    [next[i], next[i + d]] = [next[i + d], next[i]];
    save(next);
  };
  const selected = cols.filter((c) => c.include).length;
  return (
    <Section title={<>Columns of the file <span className="kp-tag">{selected} of {cols.length} selected</span></>}>
      <div className="kp-row">
        {incoming.length ? <button type="button" className="kp-btn" onClick={() => save([...cols, ...incoming.filter((f) => !cols.some((c) => c.sourceField === f.name)).map(fromField)])}>Add new incoming fields</button> : null}
        <button type="button" className="kp-btn" onClick={() => save(cols.map((c) => ({ ...c, include: true })))}>Select all</button>
        <button type="button" className="kp-btn" onClick={() => save(cols.map((c) => ({ ...c, include: false })))}>Deselect all</button>
      </div>
      <table className="kp-table" data-testid="file-columns">
        <thead><tr><th /><th>✓</th><th>Source field</th><th>Column name</th><th>Type</th><th>Transformation</th><th /></tr></thead>
        <tbody>
          {cols.map((c, i) => {
            const t = c.transform ?? '';
            const tOpts = COLUMN_TRANSFORMS.some(([v]) => v === t) ? COLUMN_TRANSFORMS : [...COLUMN_TRANSFORMS, [t, `${t} (legacy)`] as [string, string]];
            return (
              <tr key={i}>
                <td>
                  <button type="button" className="kp-btn kp-btn--small" title="Move up" aria-label="Move up" disabled={i === 0} onClick={() => move(i, -1)}>↑</button>
                  <button type="button" className="kp-btn kp-btn--small" title="Move down" aria-label="Move down" disabled={i === cols.length - 1} onClick={() => move(i, 1)}>↓</button>
                </td>
                <td><input type="checkbox" checked={c.include} onChange={(e) => edit(i, { include: e.target.checked })} /></td>
                <td>{c.sourceField}</td>
                <td><input className="kp-input" placeholder="column_name" disabled={!c.include} value={c.outputName} onChange={(e) => edit(i, { outputName: e.target.value })} /></td>
                <td><SearchSelect value={c.type} options={['string', 'integer', 'decimal', 'number', 'boolean', 'date', 'datetime', 'object', 'any'].map((x) => ({ value: x, label: x }))} onChange={(e) => edit(i, { type: e.target.value })} /></td>
                <td><SearchSelect value={t} options={opts(tOpts)} onChange={(e) => edit(i, { transform: e.target.value })} /></td>
                <td><button type="button" className="kp-btn kp-btn--small" title="Remove this column" aria-label="Remove this column" onClick={() => save(cols.filter((_, j) => j !== i))}>✕</button></td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </Section>
  );
}

register_panel('sink_file', 'connection', Configuration);
register_panel('sink_file', 'mapping', Mapping);
