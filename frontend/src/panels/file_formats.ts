// File formats of the file source and sink: the offered lists, the fixed schemas of the document
// formats, and the sink's extensions and value encodings.
import type { ProjectStoreApi } from '../project/store';
import type { SchemaField } from '../model/fields';
import type { OptionGroup } from '../panel_kit/widgets';

export const SOURCE_FORMATS: OptionGroup[] = [
  { label: 'Tables', options: [
    { value: 'csv', label: 'CSV' }, { value: 'tsv', label: 'TSV' }, { value: 'excel', label: 'Excel / OpenDocument (.xlsx .xls .ods)' },
  ] },
  { label: 'Documents (→ JSON / XML Parser)', options: [
    { value: 'json', label: 'JSON — the document, or one row per element' },
    { value: 'jsonl', label: 'JSON Lines — one row per line' },
    { value: 'xml', label: 'XML — the whole document in one row' },
  ] },
  { label: 'Other', options: [
    { value: 'text', label: 'Plain text — one row per line' },
    { value: 'binary', label: 'Binary — Base64 / hex' },
    { value: 'pdf_binary', label: 'PDF — binary, Base64 / hex' },
  ] },
];

/** The source formats offered, in list order (the formats the run reads). */
export const SOURCE_FORMAT_VALUES: string[] = SOURCE_FORMATS.flatMap((g) => g.options.map((o) => o.value));

export const TABULAR_FORMATS = ['csv', 'tsv', 'excel'];

const f = (id: string, name: string, type: string): SchemaField => ({ id, name, type, physicalName: name });

export const FIXED_SCHEMAS: Record<string, { fields: SchemaField[]; description: string }> = {
  json: { fields: [f('json_content', 'content', 'object'), f('json_raw', 'raw', 'string')],
    description: 'The value at the JSON path in one row — or one row per element if Structure is "Array": "content" (object) and "raw" (the JSON text). Connect a JSON Parser to extract the fields.' },
  jsonl: { fields: [f('jsonl_content', 'content', 'object'), f('jsonl_raw', 'raw', 'string')],
    description: 'One row per line of the file: "content" (object) and "raw" (the JSON text). Connect a JSON Parser to extract the fields.' },
  xml: { fields: [f('xml_content', 'content', 'string')],
    description: 'The whole document in one row, in the "content" field. Connect an XML Parser to extract the fields.' },
  text: { fields: [f('text_line', 'line', 'string'), f('text_linenum', 'line_number', 'integer')],
    description: 'One row per line of the file, with "line" and "line_number".' },
  pdf_binary: { fields: [f('pdfbin_data', 'data', 'string'), f('pdfbin_mime', 'mime_type', 'string')],
    description: 'The PDF as Base64 (or hex) in "data", with "mime_type".' },
  binary: { fields: [f('bin_data', 'data', 'string'), f('bin_size', 'size', 'integer'), f('bin_mime', 'mime_type', 'string')],
    description: 'The file as Base64 (or hex) in "data", with "size" and "mime_type".' },
  html: { fields: [f('html_content', 'content', 'string'), f('html_content_type', 'content_type', 'string'), f('html_filename', 'filename', 'string'), f('html_row_count', 'row_count', 'integer'), f('html_generated_at', 'generated_at', 'date')],
    description: 'HTML from the Report Generator. File Output writes the "content" field as an .html file.' },
  excel_b64: { fields: [f('xls_content', 'content', 'string'), f('xls_content_type', 'content_type', 'string'), f('xls_filename', 'filename', 'string'), f('xls_row_count', 'row_count', 'integer'), f('xls_generated_at', 'generated_at', 'date')],
    description: 'Excel from the Report Generator. File Output decodes "content" (base64) and writes an .xlsx file.' },
};

/** What choosing a source format stores as `outputSchema`: the fixed schema, nothing (tabular) or an empty list. */
export function schema_for_source_format(format: string): string | undefined {
  if (FIXED_SCHEMAS[format]) return JSON.stringify(FIXED_SCHEMAS[format].fields);
  if (TABULAR_FORMATS.includes(format)) return undefined;
  return '[]';
}

/** Choosing a File Input's format, from its editor or its side panel: stores the format and the
 *  schema it implies, which reaches the nodes downstream. */
export function choose_source_format(api: ProjectStoreApi, nodeId: string, format: string): void {
  const ops = api.getState();
  ops.updateNodeProp(nodeId, 'format', format);
  const schema = schema_for_source_format(format);
  if (schema !== undefined) ops.updateNodeProp(nodeId, 'outputSchema', schema);
}

export const SINK_FORMATS: OptionGroup[] = [
  { label: 'Tables', options: [{ value: 'csv', label: 'CSV' }, { value: 'tsv', label: 'TSV' }, { value: 'excel', label: 'Excel (.xlsx)' }] },
  { label: 'Documents', options: [{ value: 'json', label: 'JSON' }, { value: 'jsonl', label: 'JSON Lines' }, { value: 'xml', label: 'XML' }] },
  { label: 'Value of a field', options: [
    { value: 'html', label: 'HTML' }, { value: 'text', label: 'Text' }, { value: 'excel_b64', label: 'Excel from base64' }, { value: 'binary', label: 'Binary (base64)' },
  ] },
];

export const SINK_EXTENSIONS: Record<string, string> = {
  csv: 'csv', tsv: 'tsv', excel: 'xlsx', json: 'json', jsonl: 'jsonl', xml: 'xml', html: 'html', text: 'txt', excel_b64: 'xlsx',
};

/** Field formats and the value encoding they write with. */
export const SINK_FIELD_FORMATS: Record<string, string> = { html: 'text', text: 'text', excel_b64: 'base64', binary: 'base64' };

/** Replaces the extension of a path's last segment (a dot inside ${…} does not count); appends one when there is none. */
export function replace_extension(path: string, ext: string): string {
  if (path === '') return path;
  const slash = path.lastIndexOf('/');
  const head = path.slice(0, slash + 1);
  const rest = path.slice(slash + 1);
  let depth = 0;
  let dot = -1;
  for (let i = 0; i < rest.length; i++) {
    if (rest[i] === '$' && rest[i + 1] === '{') { depth++; i++; continue; }
    if (rest[i] === '}' && depth > 0) { depth--; continue; }
    if (rest[i] === '.' && depth === 0) dot = i;
  }
  return head + (dot >= 0 ? rest.slice(0, dot) : rest) + '.' + ext;
}

/** The extension shown by the badge: text after the last ".", lower case; none when it holds "{". */
export function path_extension(path: string): string | undefined {
  const dot = path.lastIndexOf('.');
  if (dot < 0) return undefined;
  const ext = path.slice(dot + 1);
  if (ext.includes('{') || ext.includes('/')) return undefined;
  return ext.toLowerCase();
}
