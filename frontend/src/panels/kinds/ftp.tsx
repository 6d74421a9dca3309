// FTP source and sink: the server card from the lane's FTP resource, the source's settings with its
// fixed output schemas per mode and format, the chosen-column editor, and the sink's upload settings.
import { useEffect } from 'react';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useProject, useProps } from '../../panel_kit/store_context';
import { set_ftp_fixed_schema } from '../../project/file';
import { FIELD_TYPES, type SchemaField } from '../../model/fields';
import { FTP_SINK_SIGNAL_FIELDS } from '../../catalogue/node_kinds';
import { FTP_FILE_FIELDS, ftp_fixed_fields } from '../../schema/kind_outputs';
import { merge_tmap_input_fields } from '../../schema/live_propagation';
import { ChoiceCards, Field, FieldTable, Note, PropCards, PropSelect, PropText, ResourcePicker, Row, Section, SearchSelect, opts } from '../../panel_kit/widgets';
import { derived } from '../../project/derived_writes';
import { DocumentLimitsSection, WorkbookLimitFields } from '../document_limits';

export { ftp_fixed_fields } from '../../schema/kind_outputs';

export function ftp_fixed_schema(outputMode: string, format: string): string | undefined {
  const fields = ftp_fixed_fields(outputMode, format);
  return fields ? JSON.stringify(fields) : undefined;
}
set_ftp_fixed_schema(ftp_fixed_schema);

/** `outputSchema` after a change of output mode or format: the new fixed schema, else empty when the old had one. */
export function ftp_schema_after_change(current: string, oldMode: string, oldFormat: string, mode: string, format: string): string {
  const fixed = ftp_fixed_schema(mode, format);
  if (fixed !== undefined) return fixed;
  return ftp_fixed_schema(oldMode, oldFormat) !== undefined ? '' : current;
}

/** The chosen columns of a stored `outputSchema`, without the file fields. */
export function ftp_chosen_columns(text: string): SchemaField[] {
  let list: unknown;
  try { list = JSON.parse(text || '[]'); } catch { return []; }
  if (!Array.isArray(list)) return [];
  const file = new Set(FTP_FILE_FIELDS.map((x) => x.name));
  return (list as SchemaField[]).filter((x) => x && typeof x === 'object' && !file.has(x.name));
}

/** `outputSchema` for chosen columns: them followed by the file fields, or empty text without columns. */
export const ftp_columns_schema = (cols: SchemaField[]) => (cols.length ? JSON.stringify([...cols, ...FTP_FILE_FIELDS]) : '');

/** The sink's effective write mode and content: an older `writeMode` of "rows" or "raw_field" reads as overwrite. */
export function ftp_sink_modes(writeMode: string | undefined, writeMode2: string | undefined): { write: string; content: string } {
  const legacy = writeMode === 'rows' || writeMode === 'raw_field';
  return { write: legacy ? 'overwrite' : writeMode || 'overwrite', content: writeMode2 || (legacy ? writeMode! : 'rows') };
}

/** The append warning, or undefined when append is possible. */
export function ftp_append_warning(write: string, content: string, format: string, compression: string): string | undefined {
  if (write !== 'append') return undefined;
  const what = compression === 'zip' ? 'compression (ZIP)'
    : content === 'rows' && !['csv', 'tsv', 'jsonl'].includes(format) ? `format (${format})` : undefined;
  return what ? `Append is not possible with this ${what}: the run will fail. Use CSV, TSV or JSON Lines without ZIP.` : undefined;
}

function ServerCard({ nodeId }: PanelProps) {
  const { node } = useProps(nodeId);
  const lanes = useProject((s) => s.pool.lanes);
  const lane = lanes.find((l) => l.id === node?.data.laneId);
  const ftp = (lane?.resources ?? []).filter((r) => r.kind === 'ftp');
  const res = ftp.find((r) => r.id === node?.data.config.resourceId);
  const empty = 'Add an FTP/SFTP resource from the resource strip, then select it in the Connection tab.';
  if (!res) return <><ResourcePicker nodeId={nodeId} kind="ftp" emptyText={empty} />{ftp.length ? <Note>{empty}</Note> : null}</>;
  const protocol = String(res.config.protocol || 'sftp');
  const port = String(res.config.port || (protocol === 'sftp' ? '22' : '21'));
  return (
    <>
      <ResourcePicker nodeId={nodeId} kind="ftp" emptyText={empty} />
      <Note>{res.label} · {protocol.toUpperCase()} · {String(res.config.host ?? '')}:{port}</Note>
    </>
  );
}

const FORMAT_OPTIONS = [
  { label: 'Raw — no parsing', options: opts([['raw', 'Raw — raw text in content field']]) },
  { label: 'Structured text', options: opts([['text', 'Text — one row per line'], ['csv', 'CSV'], ['tsv', 'TSV'], ['excel', 'Excel (.xlsx)']]) },
  { label: 'Semi-structured', options: opts([['json', 'JSON'], ['jsonl', 'JSON Lines'], ['xml', 'XML']]) },
  { label: 'Binary', options: opts([['binary', 'Binary (Base64)']]) },
];
const YES_NO_HEADER = opts([['true', 'Yes — first row is header'], ['false', 'No']]);

function FtpSourceConfig({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  if (!node) return null;
  const mode = get('outputMode');
  const format = get('fileFormat');
  const fetch = get('fetchMode');
  const after = get('afterFetch');
  const compression = get('compression');
  const change = (k: 'outputMode' | 'fileFormat', v: string) => {
    const m = k === 'outputMode' ? v : mode;
    const fm = k === 'fileFormat' ? v : format;
    set(k, v);
    const next = ftp_schema_after_change(get('outputSchema'), mode, format, m, fm);
    if (next !== get('outputSchema')) set('outputSchema', next);
  };
  const list = mode === 'list_files';
  const T = (k: string, extra: Record<string, unknown> = {}) => <PropText nodeId={nodeId} k={k} {...extra} />;
  const S = (k: string, o: [string, string][]) => <PropSelect nodeId={nodeId} k={k} options={opts(o)} />;
  return (
    <div>
      <ServerCard nodeId={nodeId} />
      <Section title="Remote source">
        <Field label="Remote path" hint="Directory on the server — empty lists the root /">{T('remotePath', { placeholder: '/' })}</Field>
        <Field label="File pattern" hint="File name filter — leave empty for all. E.g. *.csv, report_*.json">{T('filePattern')}</Field>
        <Field label="Search in subfolders" hint="The file pattern applies to file names; subfolders are always explored">
          {S('recursive', [['false', 'No — only the specified directory'], ['true', 'Yes — include subfolders']])}
        </Field>
      </Section>
      <Section title="Output mode">
        <ChoiceCards testId="cards-outputMode" value={mode} onChoose={(v) => change('outputMode', v)} cards={[
          { value: 'content', title: '⇩ Download and read', text: 'Downloads the files and emits their parsed content as rows' },
          { value: 'list_files', title: '▤ List files', text: 'Does not download — emits one row per file found with name, path, size, date' },
        ]} />
      </Section>
      {list ? (
        <Section title="Output schema — file list">
          <FieldTable fields={ftp_fixed_fields('list_files', '')!} extra={{ head: '', cell: (i) => ['File name', 'Full path on the server', 'true if it is a directory', 'Size in bytes', 'Last modified date (if available)'][i] }} />
        </Section>
      ) : (
        <>
          <Section title="Capture mode">
            <PropCards nodeId={nodeId} k="fetchMode" cards={[
              { value: 'list', title: '▤ Files present', text: 'Reads the files that are there when the node starts' },
              { value: 'watch', title: '◎ Wait for files', text: 'Checks the directory every N seconds until at least one file matches, then reads them and finishes' },
              { value: 'continuous', title: '⟳ Continuous', text: 'Stays listening until Stop: the lane runs again for every group of new files' },
            ]} />
            {fetch === 'watch' ? <Field label="Polling interval (seconds)" hint="Minimum 5. To stop waiting after a while, set Max run time in the Advanced tab.">{T('pollInterval', { type: 'number', min: 5 })}</Field> : null}
            {fetch === 'continuous' ? (
              <>
                <Field label="Polling interval (seconds)" hint="Minimum 5. A file is read once its size and date did not change between two checks (so it is not read while it is still being uploaded).">{T('pollInterval', { type: 'number', min: 5 })}</Field>
                <Field label="State file" hint="Remembers the processed files across runs (path + size + date: a file uploaded again with different content is read again). Empty = ~/.kestrel/ftp-state/<node id>.json; a relative path is inside ~/.kestrel/ftp-state/.">{T('stateFile', { placeholder: `${nodeId}.json` })}</Field>
                <Note>Each group of files is a session with its own commit. A file counts as processed only when the downstream nodes finished without errors. A failed check (network, server down) is retried at the next one.</Note>
              </>
            ) : null}
          </Section>
          <Section title="File format">
            <Field label="Format" hint={format === 'raw' ? 'The whole file goes into the content field (text)' : undefined}>
              <PropSelect nodeId={nodeId} k="fileFormat" options={FORMAT_OPTIONS} onChosen={(v) => change('fileFormat', v)} />
            </Field>
            {format === 'raw' ? <Note>Emits 1 row per file with a content field (whole file string). Connect it to a JSON Parser or XML Parser to extract the data.</Note> : null}
            {format !== 'binary' && format !== 'excel' ? <Field label="Encoding">{S('encoding', [['utf-8', 'UTF-8'], ['utf-16', 'UTF-16'], ['iso-8859-1', 'ISO-8859-1 (Latin-1)'], ['windows-1252', 'Windows-1252'], ['ascii', 'ASCII']])}</Field> : null}
            {format === 'csv' || format === 'tsv' ? <Field label="Delimiter">{T('delimiter')}</Field> : null}
            {['csv', 'tsv', 'excel'].includes(format) ? <Field label="Has header"><PropSelect nodeId={nodeId} k="hasHeader" options={YES_NO_HEADER} /></Field> : null}
            {format === 'excel' ? <WorkbookLimitFields nodeId={nodeId} /> : null}
          </Section>
          <DocumentLimitsSection nodeId={nodeId} format={format} />
          <Section title="Compression">
            <Field label="Compression" hint={compression === 'zip' ? 'Every file in the archive is read, in the chosen format' : undefined}>
              {S('compression', [['none', 'None'], ['gzip', 'GZIP (.gz)'], ['zip', 'ZIP (.zip)'], ...(compression === 'bzip2' ? [['bzip2', 'BZIP2 (not supported)'] as [string, string]] : [])])}
            </Field>
          </Section>
          <Section title="After processing">
            <PropCards nodeId={nodeId} k="afterFetch" cards={[
              { value: 'leave', title: '○ Leave', text: 'The file stays in its original location' },
              { value: 'move', title: '→ Move', text: 'Move to an archive directory (a file with the same name is replaced)' },
              { value: 'delete', title: '✕ Delete', text: 'Deletes the file from the server — irreversible' },
            ]} />
            <Note>Applied only to files read without errors. If the move or delete fails, the node fails: a file left in place would be read again next time.</Note>
            {after === 'move' ? <Field label="Archive directory">{T('archivePath', { placeholder: '/data/processed/' })}</Field> : null}
          </Section>
        </>
      )}
      <Section title="Advanced options">
        <Row>
          <Field label="Connection timeout (sec)" hint="Empty = the connection's value">{T('connectTimeout', { type: 'number', min: 1, placeholder: '30' })}</Field>
          <Field label="Max files per run" hint="0 = no limit">{T('maxFiles', { type: 'number', min: 0 })}</Field>
        </Row>
        <Field label="File processing order">{S('fileOrder', [['name_asc', 'Name ascending (A → Z)'], ['name_desc', 'Name descending (Z → A)'], ['date_asc', 'Modified date ascending (oldest first)'], ['date_desc', 'Modified date descending (newest first)'], ['size_asc', 'Size ascending (smallest first)']])}</Field>
        {!list ? (
          <>
            <Field label="On single-file error" hint="Download, decompression or reading errors">{S('onFileError', [['skip', 'Skip and continue with the next file'], ['stop', 'Stop the pipeline'], ['move_error', 'Move to error directory and continue']])}</Field>
            {get('onFileError') === 'move_error' ? <Field label="Error directory">{T('errorPath', { placeholder: '/data/errors/' })}</Field> : null}
          </>
        ) : null}
      </Section>
    </div>
  );
}

function FtpSourceMapping({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  const mode = get('outputMode');
  const format = get('fileFormat');
  const fixed = ftp_fixed_schema(mode, format);
  const stored = get('outputSchema');
  useEffect(() => { if (node && fixed !== undefined && stored !== fixed) derived(() => set('outputSchema', fixed)); }); // eslint-disable-line react-hooks/exhaustive-deps
  if (!node) return null;
  const cols = ftp_chosen_columns(get('outputSchema'));
  const write = (next: SchemaField[]) => {
    set('outputSchema', ftp_columns_schema(next));
    const fields = [...next, ...FTP_FILE_FIELDS];
    for (const e of api.getState().edges.filter((x) => x.source === nodeId)) {
      const target = api.getState().nodes.find((n) => n.id === e.target);
      if (target?.data.type === 'tmap' && e.targetHandle) merge_tmap_input_fields(api, target.id, e.targetHandle, fields);
    }
  };
  const fixedFields = ftp_fixed_fields(mode, format);
  const doc = mode === 'content' && ['raw', 'json', 'jsonl', 'xml'].includes(format);
  return (
    <div>
      <Section title="Output schema — fields propagated to downstream nodes">
        <Note>{mode === 'list_files' ? 'File list' : format.toUpperCase()} · {fixedFields ? 'fixed schema' : `${cols.length} field(s)`}</Note>
        {doc ? <Note>{`The content field holds the whole document — connect it to a ${format === 'xml' ? 'XML Parser' : 'JSON Parser'} to extract the structured data.`}{format === 'jsonl' ? ' (object of each line)' : ''}</Note> : null}
        {fixedFields ? <FieldTable testId="ftp-fixed-schema" fields={fixedFields} /> : (
          <>
            {cols.length === 0 ? <Note>No field chosen: every column of the file is read as text. Add the fields to choose, rename and type them.</Note> : (
              <table className="kp-table" data-testid="ftp-columns">
                <thead><tr><th>Column in file</th><th>Field name</th><th>Type</th><th /></tr></thead>
                <tbody>
                  {cols.map((c, i) => {
                    const put = (patch: Partial<SchemaField>) => write(cols.map((x, j) => (j === i ? { ...x, ...patch } : x)));
                    return (
                      <tr key={c.id}>
                        <td><input className="kp-input" value={c.physicalName ?? ''} onChange={(e) => put({ physicalName: e.target.value })} /></td>
                        <td><input className="kp-input" value={c.name} onChange={(e) => put(c.physicalName === c.name ? { name: e.target.value, physicalName: e.target.value } : { name: e.target.value })} /></td>
                        <td><SearchSelect value={c.type} options={FIELD_TYPES.map((t) => ({ value: t, label: t }))} onChange={(e) => put({ type: e.target.value })} /></td>
                        <td><button type="button" onClick={() => write(cols.filter((_, j) => j !== i))}>✕</button></td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            )}
            <button type="button" onClick={() => write([...cols, { id: `field_${Date.now()}`, name: `field_${cols.length + 1}`, physicalName: `field_${cols.length + 1}`, type: 'string' }])}>Add field</button>
            <Note>With fields chosen, only those columns are read, with their name and type. The fields _filename, _filepath, _filesize, _modified_at are always added.</Note>
          </>
        )}
      </Section>
    </div>
  );
}

function FtpSinkConfig({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  if (!node) return null;
  const stored = node.data.props;
  const { write, content } = ftp_sink_modes(stored.writeMode as string | undefined, stored.writeMode2 as string | undefined);
  const format = get('fileFormat', get('format'));
  const compression = get('compression');
  const warning = ftp_append_warning(write, content, format, compression);
  const T = (k: string, extra: Record<string, unknown> = {}) => <PropText nodeId={nodeId} k={k} {...extra} />;
  const S = (k: string, o: [string, string][]) => <PropSelect nodeId={nodeId} k={k} options={opts(o)} />;
  const yes = (k: string, a: string, b: string) => S(k, [['true', a], ['false', b]]);
  return (
    <div>
      <ServerCard nodeId={nodeId} />
      <Section title="Remote destination">
        <Field label="Remote directory" hint="Destination directory on the server — created if missing (see Advanced options)">{T('remotePath', { placeholder: '/data/output/' })}</Field>
        <Field label="File name" hint="Variables: {date} = 2026-10-23, {datetime} = 20261023_143000, {timestamp} = Unix seconds, {run_id}. With compression the .gz / .zip extension is added if missing.">
          {T('fileName', { placeholder: 'output_{timestamp}.csv' })}
        </Field>
        <Note>e.g. report_{'{date}'}.csv, export_{'{run_id}'}.json, data_{'{datetime}'}.xlsx</Note>
      </Section>
      <Section title="Write mode">
        <ChoiceCards testId="cards-writeMode" value={write} onChoose={(v) => { if (stored.writeMode2 === undefined) set('writeMode2', content); set('writeMode', v); }} cards={[
          { value: 'overwrite', title: '↺ Overwrite', text: 'If the file exists, overwrites it completely' },
          { value: 'append', title: '+ Append', text: 'Appends the data at the end of the existing file (header only in a new file) — CSV, TSV, JSON Lines or field value, no ZIP' },
          { value: 'new', title: '✦ New file', text: 'Never overwrites — if the name is taken, adds _1, _2… before the extension' },
          { value: 'error', title: '✕ Error', text: 'Raises an error if the file already exists' },
        ]} />
        {warning ? <Note tone="warn">{warning}</Note> : null}
        <Field label="Atomic write" hint="Writes first to a temporary file (.tmp), then renames — avoids corrupted files on error. Not used in append mode.">
          {yes('atomicWrite', 'Yes — write to .tmp then rename (recommended)', 'No — write directly to the final file')}
        </Field>
        {get('atomicWrite') === 'true' ? <Note>The temporary file will have a .tmp extension while writing. On error the .tmp file is deleted, the final file stays intact.</Note> : null}
      </Section>
      <Section title="Content">
        <Field label="What to write">
          <SearchSelect testId="prop-writeMode2" value={content} options={opts([['rows', 'Rows — formatted as the chosen file format'], ['raw_field', 'Field value — the content of one field (e.g. Report Generator output)']])}
            onChange={(e) => { if (stored.writeMode === 'rows' || stored.writeMode === 'raw_field') set('writeMode', 'overwrite'); set('writeMode2', e.target.value); }} />
        </Field>
        {content === 'raw_field' ? (
          <Row>
            <Field label="Field">{T('rawField')}</Field>
            <Field label="Value encoding">{S('rawEncoding', [['text', 'Text — written as is (HTML, CSV, JSON…)'], ['base64', 'Base64 — decoded before writing (Excel, PDF…)']])}</Field>
          </Row>
        ) : (
          <>
            <Row>
              <Field label="Format"><SearchSelect testId="prop-fileFormat" value={format} options={opts([['csv', 'CSV'], ['tsv', 'TSV'], ['json', 'JSON'], ['jsonl', 'JSON Lines'], ['xml', 'XML'], ['excel', 'Excel (.xlsx)']])} onChange={(e) => set('fileFormat', e.target.value)} /></Field>
              {format !== 'excel' ? <Field label="Encoding">{S('encoding', [['utf-8', 'UTF-8'], ['utf-16', 'UTF-16'], ['iso-8859-1', 'ISO-8859-1 (Latin-1)'], ['windows-1252', 'Windows-1252']])}</Field> : null}
            </Row>
            {format === 'csv' || format === 'tsv' ? (
              <Row>
                {/* The run's default follows the older 'format' key too. */}
                <Field label="Delimiter">{T('delimiter', { fallback: format === 'tsv' ? '\t' : ',' })}</Field>
                <Field label="Quote character">{T('quoteChar')}</Field>
              </Row>
            ) : null}
            {['csv', 'tsv', 'excel'].includes(format) ? <Field label="Include header">{yes('writeHeader', 'Yes — write column names in the first row', 'No — data only')}</Field> : null}
          </>
        )}
      </Section>
      <Section title="Compression">
        <Field label="Compression">{S('compression', [['none', 'None'], ['gzip', 'GZIP (.gz)'], ['zip', 'ZIP (.zip) — one file inside the archive']])}</Field>
      </Section>
      <Section title="Node output">
        <PropCards nodeId={nodeId} k="outputMode" cards={[
          { value: 'signal', title: '⊟ Signal', text: 'Emits 1 status row after completion — path, rows written, bytes' },
          { value: 'passthrough', title: '⇒ Passthrough', text: 'Re-emits the original rows after writing — useful for chained pipelines' },
        ]} />
        {get('outputMode') === 'signal' ? (
          <>
            <h5>Status row schema</h5>
            <FieldTable fields={FTP_SINK_SIGNAL_FIELDS} extra={{ head: '', cell: (i) => (i === 0 ? 'Always "ok" (on error the node fails)' : i === 6 ? 'Always empty' : '') }} />
          </>
        ) : null}
      </Section>
      <Section title="Advanced options">
        <Row>
          <Field label="Connection timeout (sec)" hint="Empty = the connection's value">{T('connectTimeout', { type: 'number', min: 1, placeholder: '30' })}</Field>
          <Field label="File permissions (chmod)" hint="Octal, e.g. 644 — empty = server default. On FTP it needs SITE CHMOD support">{T('filePermissions', { placeholder: '644' })}</Field>
        </Row>
        <Field label="Create directory if missing">{yes('createDirs', 'Yes — automatically create missing directories', 'No — error if the directory does not exist')}</Field>
        <Note>All incoming rows are collected and the file is uploaded in one transfer when the input ends. Retry (Advanced tab) repeats the connection and the upload — not the upload in append mode.</Note>
      </Section>
    </div>
  );
}

register_panel('source_ftp', 'connection', FtpSourceConfig);
register_panel('source_ftp', 'mapping', FtpSourceMapping);
register_panel('sink_ftp', 'connection', FtpSinkConfig);
