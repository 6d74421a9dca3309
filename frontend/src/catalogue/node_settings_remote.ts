// Settings of the remote node kinds: FTP/SFTP source and sink, shell and SSH commands. The FTP
// server is the lane resource the node chooses.
import { choice, needs, text, when, BOOL, type KindRules, type SettingDecl } from './node_settings_types';
import { DOCUMENT_LIMIT_SETTINGS, WORKBOOK_LIMIT_SETTINGS } from './node_settings_file';

const TSV = when('fileFormat', ['tsv'], 'csv');
const command = (kind: string): SettingDecl[] => [
  text('command', '', { ...needs('command not configured'), sample: 'echo hello' }),
  choice('outputMode', 'lines', ['lines', 'json', 'jsonl', 'summary']),
  text('timeoutSec', '30'),
  choice('onError', 'stop', ['stop', 'skip']),
  choice('runPerRow', 'false', BOOL),
  ...(kind === 'shell' ? [choice('captureStderr', 'true', ['true', 'false'])] : []),
];

const FTP_SERVER: KindRules = { resource: { message: 'no FTP resource configured (select a connection in the node panel)' } };
export const REMOTE_RULES: Record<string, KindRules> = { source_ftp: FTP_SERVER, sink_ftp: FTP_SERVER };

export const REMOTE_SETTINGS: Record<string, SettingDecl[]> = {
  source_ftp: [
    text('remotePath', '/'),
    text('filePattern', ''),
    choice('recursive', 'false', BOOL),
    choice('outputMode', 'content', ['content', 'list_files']),
    choice('fetchMode', 'list', ['list', 'watch', 'continuous']),
    text('pollInterval', '30'),
    text('stateFile', ''),
    choice('fileFormat', 'csv', ['raw', 'text', 'csv', 'tsv', 'excel', 'json', 'jsonl', 'xml', 'binary']),
    choice('hasHeader', 'true', ['true', 'false']),
    text('delimiter', ',', { defaultIf: [{ when: TSV, value: '\t' }], sample: ';' }),
    choice('encoding', 'utf-8', ['utf-8', 'utf-16', 'iso-8859-1', 'windows-1252', 'ascii']),
    ...WORKBOOK_LIMIT_SETTINGS,
    ...DOCUMENT_LIMIT_SETTINGS,
    choice('compression', 'none', ['none', 'gzip', 'zip']),
    choice('afterFetch', 'leave', ['leave', 'move', 'delete']),
    text('archivePath', '', needs("'Move' after processing needs the archive directory", when('afterFetch', ['move'], 'leave'))),
    choice('onFileError', 'skip', ['skip', 'stop', 'move_error']),
    text('errorPath', '', needs("'Move to error directory' needs the error directory", when('onFileError', ['move_error'], 'skip'))),
    choice('fileOrder', 'name_asc', ['name_asc', 'name_desc', 'date_asc', 'date_desc', 'size_asc']),
    text('maxFiles', '0'),
    text('connectTimeout', ''),
  ],
  sink_ftp: [
    text('remotePath', ''),
    // A remote path may name the file itself (one ending in "/" names a folder).
    text('fileName', '', { required: { message: 'no file name: set the remote directory and the file name', unlessSet: 'remotePath', unlessSetNamesFile: true }, sample: 'out.csv' }),
    choice('writeMode', 'overwrite', ['overwrite', 'append', 'new', 'error']),
    choice('writeMode2', 'rows', ['rows', 'raw_field']),
    text('rawField', 'content'),
    choice('rawEncoding', 'text', ['text', 'base64']),
    choice('fileFormat', 'csv', ['csv', 'tsv', 'json', 'jsonl', 'xml', 'excel']),
    text('format', 'csv'),
    text('delimiter', ',', { defaultIf: [{ when: TSV, value: '\t' }], sample: ';' }),
    text('quoteChar', '"', { sample: "'" }),
    choice('writeHeader', 'true', ['true', 'false']),
    choice('encoding', 'utf-8', ['utf-8', 'utf-16', 'iso-8859-1', 'windows-1252']),
    choice('compression', 'none', ['none', 'gzip', 'zip']),
    choice('atomicWrite', 'true', ['true', 'false']),
    choice('createDirs', 'true', ['true', 'false']),
    text('filePermissions', '', { sample: '644' }),
    choice('outputMode', 'signal', ['signal', 'passthrough']),
    text('connectTimeout', ''),
  ],
  shell_exec: [
    ...command('shell'),
    text('cwd', ''),
    text('env', '{}', { sample: '{"A":"1"}' }),
  ],
  ssh_exec: [
    ...command('ssh'),
    // With a resource the run takes them from it.
    text('host', '', { required: { message: 'host not configured', resource: 'replaces' }, sample: '127.0.0.1' }),
    text('port', '22'),
    text('user', '', { required: { message: 'user not configured', resource: 'replaces' }, sample: 'probe' }),
    choice('authType', 'password', ['password', 'key', 'key_passphrase']),
    text('password', ''),
    text('keyPath', ''),
    text('keyPassphrase', ''),
    text('connectTimeout', '10'),
  ],
};
