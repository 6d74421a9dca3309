// Settings of the file node kinds: File Input, File Output, Directory Watcher, Materialize.
import { choice, needs, shown_only, text, variable_refs, when, BOOL, type SettingDecl } from './node_settings_types';

const TSV = when('format', ['tsv'], 'csv');
const ENCODINGS = ['utf-8', 'utf-16', 'iso-8859-1', 'ascii', 'windows-1252'];
const STATIC_PATH = when('pathSource', ['static'], 'static');
const LANE_VAR = when('pathSource', ['lane_var'], 'static');
/** The File Output formats that write the value of one field of each row, never the rows. */
export const VALUE_FORMATS = ['html', 'text', 'excel_b64', 'binary'];
/** The limits a workbook reader checks while it reads (File Input, FTP source). */
export const WORKBOOK_LIMIT_SETTINGS: SettingDecl[] = [
  text('maxSheetCells', '100000000', { sample: '5000' }),
  text('maxSharedStringsMb', '256', { sample: '64' }),
];
/** The limits a JSON or XML reader checks while it reads (File Input, FTP source). */
export const DOCUMENT_LIMIT_SETTINGS: SettingDecl[] = [
  text('maxValueMB', '256', { sample: '512' }),
  text('maxDepth', '1000', { sample: '2000' }),
];

export const FILE_SETTINGS: Record<string, SettingDecl[]> = {
  source_file: [
    choice('pathSource', 'static', ['static', 'lane_var', 'flow']),
    // The path is read only while the glob is empty.
    text('path', '', { required: { message: 'no file path configured', when: STATIC_PATH, unlessSet: 'glob' }, sample: '/data/in/orders.csv', ...variable_refs({ when: [STATIC_PATH, when('glob', [''])] }) }),
    text('glob', '', variable_refs({ when: STATIC_PATH })),
    text('laneVarName', '', needs('path source is a lane variable, but no variable is selected', LANE_VAR)),
    text('pathField', 'path'),
    choice('format', 'csv', ['csv', 'tsv', 'excel', 'json', 'jsonl', 'xml', 'text', 'binary', 'pdf_binary']),
    choice('encoding', 'utf-8', ENCODINGS),
    choice('binaryEncoding', 'base64', ['base64', 'hex']),
    text('delimiter', ',', { defaultIf: [{ when: TSV, value: '\t' }], sample: ';' }),
    text('quoteChar', '"', { sample: "'" }),
    text('escapeChar', '\\', { sample: '^' }),
    text('commentChar', '', { sample: '#' }),
    choice('hasHeader', 'true', ['true', 'false']),
    text('sheetName', ''),
    text('startRow', '1'),
    ...WORKBOOK_LIMIT_SETTINGS,
    text('jsonPath', '$', { sample: '$.items' }),
    choice('jsonStructure', 'object', ['object', 'array']),
    ...DOCUMENT_LIMIT_SETTINGS,
    text('skipRows', '0'),
    text('limit', '0'),
    text('schemaAvvisi', '', shown_only("notes of the schema detection, read by Validation")),
    text('tipiDedotti', '', shown_only('types the schema detection inferred, read by Validation')),
  ],
  sink_file: [
    choice('format', 'csv', ['csv', 'tsv', 'excel', 'json', 'jsonl', 'xml', 'html', 'text', 'excel_b64', 'binary']),
    text('path', '', { ...needs('output file path not specified.'), sample: '/data/out/result.csv', ...variable_refs({ reserved: ['date', 'datetime', 'uuid', 'partition', 'seq'] }) }),
    choice('encoding', 'utf-8', ENCODINGS),
    choice('writeMode2', 'rows', ['rows', 'raw_field'], { defaultIf: [{ when: when('format', VALUE_FORMATS), value: 'raw_field' }] }),
    text('rawField', 'content'),
    choice('rawEncoding', 'text', ['text', 'base64'], { defaultIf: [{ when: when('format', ['binary', 'excel_b64']), value: 'base64' }] }),
    choice('outputMode', 'signal', ['signal', 'replay']),
    choice('mode', 'overwrite', ['overwrite', 'append', 'new', 'error']),
    text('appendIntervalMs', '1000', { sample: '250' }),
    text('delimiter', ',', { defaultIf: [{ when: TSV, value: '\t' }], sample: ';' }),
    text('quoteChar', '"', { sample: "'" }),
    choice('writeHeader', 'true', ['true', 'false', 'auto']),
    choice('lineEnding', 'lf', ['lf', 'crlf']),
    text('sheetName', 'Sheet1'),
    choice('headerStyle', 'bold', ['none', 'bold', 'colored']),
    choice('jsonStructure', 'array', ['array', 'lines']),
    choice('jsonIndent', 'none', ['none', '2', '4']),
    choice('partition', 'none', ['none', 'field', 'date', 'size']),
    text('partitionField', '', needs('partition by field: choose the partition field', when('partition', ['field']))),
    text('partitionTimestamp', 'created_at'),
    choice('partitionGranularity', 'day', ['year', 'month', 'day', 'hour']),
    text('partitionMaxMb', '', { ...needs('partition by size: set the maximum file size (MB)', when('partition', ['size'])), sample: '5' }),
    text('postCommand', ''),
    text('webhookUrl', ''),
    text('fileColumns', '', { sample: '[{"sourceField":"id","outputName":"ID","type":"integer","transform":"","include":true}]' }),
  ],
  dir_watcher: [
    choice('mode', 'scan', ['scan', 'watch']),
    choice('submode', 'oneshot', ['oneshot', 'continuo']),
    choice('pathSource', 'static', ['static', 'lane_var', 'flow']),
    text('directory', '', { ...needs('directory not configured', STATIC_PATH), sample: '/data/incoming' }),
    text('laneVarName', '', needs('the directory comes from a lane variable, but no variable is selected', LANE_VAR)),
    text('pathField', 'path'),
    text('pattern', '*'),
    choice('events', 'all', ['all', 'new', 'new,update']),
    choice('recursive', 'false', BOOL),
    text('minSize', '0'),
    text('maxAgeMin', '0'),
    text('limit', '0'),
    // The panel shows and stores 500 ms; the compiler writes it for a watcher whose panel was never opened.
    text('stabilityMs', '500', { written: true }),
    text('debounceMs', '300'),
    text('watchTimeoutSec', '300'),
    choice('sortBy', 'name', ['name', 'created', 'modified', 'size']),
    choice('sortDir', 'asc', ['asc', 'desc']),
    choice('dedupMode', 'none', ['none', 'path', 'path_mtime', 'hash']),
    choice('dedupStore', 'memory', ['memory', 'file']),
    text('dedupFile', '.kestrel_dw_state.json'),
  ],
  materialize: [
    text('matName', ''),
    choice('matMode', 'passthrough', ['passthrough', 'buffer_signal']),
    text('keyField', ''),
    text('maxRows', '0'),
    choice('onOverflow', 'error', ['error', 'truncate']),
    choice('onDuplicate', 'all', ['all', 'overwrite', 'keep', 'error']),
  ],
};
