// File Output's Mapping tab without chosen columns says in which order the engine writes the
// fields for the chosen format: tables in the incoming order, JSON and XML by sorted name.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { open_node_window } from '../../tests/support/test_window';

afterEach(cleanup);

describe('File Output mapping without chosen columns', () => {
  it.each([
    ['csv', 'the 2 incoming fields, in their order (zeta, alpha)'],
    ['tsv', 'the 2 incoming fields, in their order (zeta, alpha)'],
    ['excel', 'the 2 incoming fields, in their order (zeta, alpha)'],
    ['json', 'by field name in alphabetical order'],
    ['jsonl', 'by field name in alphabetical order'],
    ['xml', 'by field name in alphabetical order'],
  ])('%s: %s', async (format, order) => {
    await open_node_window('sink_file', { format }, [{ name: 'zeta', type: 'string' }, { name: 'alpha', type: 'string' }]);
    fireEvent.click(screen.getByRole('tab', { name: 'Mapping' }));
    const text = screen.getByText(/^No columns chosen/).textContent ?? '';
    expect(text).toContain(order);
    expect(text).not.toContain(order.includes('alphabetical') ? 'incoming' : 'alphabetical');
  });
});

// A cleared delimiter or quote character runs the engine's default (the quote ", the comma, a tab
// for TSV): the emptied field shows that default as its hint.
describe('cleared reading and writing characters', () => {
  it.each([
    ['sink_file', 'csv', 'quoteChar', '"'],
    ['sink_file', 'csv', 'delimiter', ','],
    ['sink_file', 'tsv', 'delimiter', '\\t'],
    ['source_file', 'csv', 'quoteChar', '"'],
    ['source_file', 'tsv', 'delimiter', '\\t'],
  ])('%s %s %s hints %s', async (type, format, key, hint) => {
    await open_node_window(type, { format, [key]: '' });
    const field = screen.getByTestId(`prop-${key}`) as HTMLInputElement;
    expect([field.value, field.placeholder]).toEqual(['', hint]);
  });
});

// The content written follows the format: a format that writes a field's value stores it, and
// leaving one for a table or document format writes the rows again; a choice made for a row
// format stays when another row format is chosen.
describe('File Output content follows its format', () => {
  const choose = (format: string) => {
    fireEvent.click(screen.getByTestId('prop-format').querySelector('button')!);
    fireEvent.mouseDown(screen.getAllByRole('option').find((o) => o.textContent === format)!);
  };
  it.each([
    ['HTML then CSV writes the rows', 'csv', ['HTML', 'CSV'], 'rows'],
    ['HTML then Excel from base64 keeps the field value', 'csv', ['HTML', 'Excel from base64'], 'raw_field'],
    ['a field value chosen for CSV stays with TSV', 'csv', ['TSV'], 'raw_field'],
  ])('%s', async (_what, format, chosen, content) => {
    const w = await open_node_window('sink_file', { format, writeMode2: chosen[0] === 'TSV' ? 'raw_field' : 'rows' }, [{ name: 'content', type: 'string' }]);
    for (const f of chosen) choose(f);
    expect(w.props().writeMode2).toBe(content);
  });
});
