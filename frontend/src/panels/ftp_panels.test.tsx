// FTP panels: fixed schemas per mode and format, the schema rule on a change, list mode hiding the
// content settings, the older sink write mode, and the append warning.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { open_node_window } from '../../tests/support/test_window';
import { ftp_append_warning, ftp_chosen_columns, ftp_columns_schema, ftp_fixed_fields } from './kinds/ftp';

afterEach(cleanup);

const open = open_node_window;

const choose = async (testId: string, label: string) => {
  fireEvent.click(screen.getByTestId(testId).querySelector('button')!);
  fireEvent.mouseDown(screen.getByRole('option', { name: label }));
  await act(() => new Promise((r) => setTimeout(r, 0)));
};

describe('FTP source schema', () => {
  it.each([
    ['list_files', 'json', ['name', 'path', 'is_dir', 'size', 'modified_at']],
    ['content', 'raw', ['content', '_filename', '_filepath', '_filesize', '_modified_at']],
    ['content', 'text', ['line', 'line_number', '_filename', '_filepath', '_filesize', '_modified_at']],
    ['content', 'jsonl', ['content', 'raw', '_filename', '_filepath', '_filesize', '_modified_at']],
    ['content', 'binary', ['data', 'size', 'mime_type', '_filename', '_filepath', '_filesize', '_modified_at']],
    ['content', 'csv', undefined],
    ['content', 'excel', undefined],
  ])('%s / %s gives %j', (mode, format, names) => expect(ftp_fixed_fields(mode, format)?.map((f) => f.name)).toEqual(names));

  it('json to csv empties outputSchema; back to json writes the fixed schema', async () => {
    const n = await open('source_ftp', { fileFormat: 'json', outputSchema: JSON.stringify(ftp_fixed_fields('content', 'json')) });
    await choose('prop-fileFormat', 'CSV');
    expect([n.props().fileFormat, n.props().outputSchema]).toEqual(['csv', '']);
    await choose('prop-fileFormat', 'JSON');
    expect(JSON.parse(String(n.props().outputSchema))[0]).toEqual({ id: 'ftp_content', name: 'content', type: 'object', physicalName: 'content' });
  });

  it('list mode writes the list schema and hides the content settings', async () => {
    const n = await open('source_ftp');
    expect(screen.getByText('Capture mode')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /List files/ }));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(JSON.parse(String(n.props().outputSchema)).map((f: { id: string }) => f.id)).toEqual(['ftp_name', 'ftp_path', 'ftp_is_dir', 'ftp_size', 'ftp_modified_at']);
    for (const t of ['Capture mode', 'File format', 'After processing', 'Compression']) expect(screen.queryByText(t)).toBeNull();
    expect(screen.queryByTestId('prop-onFileError')).toBeNull();
  });

  it('chosen columns are stored followed by the file fields, and read back without them', () => {
    const cols = [{ id: 'a', name: 'amount', type: 'decimal', physicalName: 'AMT' }];
    const text = ftp_columns_schema(cols);
    expect(JSON.parse(text).map((f: { name: string }) => f.name)).toEqual(['amount', '_filename', '_filepath', '_filesize', '_modified_at']);
    expect(ftp_chosen_columns(text)).toEqual(cols);
    expect([ftp_columns_schema([]), ftp_chosen_columns('not json')]).toEqual(['', []]);
  });
});

describe('FTP source document limits', () => {
  const LIMITS = ['maxSheetCells', 'maxSharedStringsMb', 'maxValueMB', 'maxDepth'];
  const shown = () => LIMITS.filter((k) => screen.queryByTestId(`prop-${k}`) !== null);
  const WORKBOOK = ['maxSheetCells', 'maxSharedStringsMb'];
  const DOCUMENT = ['maxValueMB', 'maxDepth'];

  it.each([
    ['csv', []],
    ['excel', WORKBOOK],
    ['json', DOCUMENT],
    ['jsonl', DOCUMENT],
    ['xml', DOCUMENT],
  ])('%s offers the limits the File Input offers: %j', async (format, keys) => {
    await open('source_file', { format });
    const file = shown();
    cleanup();
    await open('source_ftp', { fileFormat: format });
    expect({ ftp: shown(), file }).toEqual({ ftp: keys, file: keys });
  });

  it('a limit typed in the panel is stored under the key the run reads', async () => {
    const n = await open('source_ftp', { fileFormat: 'xml' });
    const input = screen.getByTestId('prop-maxDepth').querySelector('input') ?? screen.getByTestId('prop-maxDepth');
    fireEvent.change(input, { target: { value: '12' } });
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(String(n.props().maxDepth)).toBe('12');
  });
});

describe('FTP sink', () => {
  it('an older writeMode "raw_field" shows Overwrite and Field value', async () => {
    await open('sink_ftp', { writeMode: 'raw_field' });
    expect(screen.getByRole('button', { name: /Overwrite/ }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('prop-writeMode2').textContent).toBe('Field value — the content of one field (e.g. Report Generator output)');
  });

  it.each([
    ['append', 'rows', 'xml', 'none', 'Append is not possible with this format (xml): the run will fail. Use CSV, TSV or JSON Lines without ZIP.'],
    ['append', 'rows', 'jsonl', 'zip', 'Append is not possible with this compression (ZIP): the run will fail. Use CSV, TSV or JSON Lines without ZIP.'],
    ['append', 'rows', 'jsonl', 'none', undefined],
    ['append', 'raw_field', 'xml', 'none', undefined],
    ['overwrite', 'rows', 'xml', 'zip', undefined],
  ])('%s of %s as %s with %s warns %s', (w, c, f, z, text) => expect(ftp_append_warning(w, c, f, z)).toBe(text));
});

describe('FTP source Mapping tab', () => {
  it('writes the fixed schema when the stored one differs; csv offers the column editor', async () => {
    const n = await open('source_ftp', { fileFormat: 'xml', outputSchema: '[]' });
    fireEvent.click(screen.getByRole('tab', { name: 'Mapping' }));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(JSON.parse(String(n.props().outputSchema)).map((f: { name: string }) => f.name)).toEqual(['content', '_filename', '_filepath', '_filesize', '_modified_at']);
    cleanup();
    const c = await open('source_ftp');
    fireEvent.click(screen.getByRole('tab', { name: 'Mapping' }));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    fireEvent.click(screen.getByRole('button', { name: 'Add field' }));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(JSON.parse(String(c.props().outputSchema)).map((f: { name: string }) => f.name)).toEqual(['field_1', '_filename', '_filepath', '_filesize', '_modified_at']);
  });
});

describe('FTP server card', () => {
  // The run's protocol is the resource's (sftp when it has none), whatever the node's props hold.
  it.each([[{ protocol: 'ftp', host: 'files', port: '2121' }, 'Files · FTP · files:2121'], [{ host: 'files' }, 'Files · SFTP · files:22']])(
    'a resource with %j shows "%s"', async (config, shown) => {
      const n = await open('sink_ftp', { protocol: 'ftps' });
      const lane = n.api.getState().pool.lanes[0].id;
      act(() => n.api.getState().addResource(lane, { kind: 'ftp', label: 'Files', config, actions: [] }));
      act(() => n.api.getState().updateNodeConfig(n.id, { resourceId: n.api.getState().pool.lanes[0].resources[0].id }));
      expect(screen.getByText(shown)).toBeTruthy();
    });
});

describe('FTP fields shown while unset', () => {
  // The source lists "/" without a path; the sink keeps the connection's timeout (30 s) without one.
  it('the source shows the root as its path and the sink no timeout of its own', async () => {
    await open('source_ftp');
    expect((screen.getByTestId('prop-remotePath') as HTMLInputElement).value).toBe('/');
    cleanup();
    await open('sink_ftp');
    const timeout = screen.getByTestId('prop-connectTimeout') as HTMLInputElement;
    expect([timeout.value, timeout.placeholder]).toEqual(['', '30']);
  });
});
