// Report generator panel: new columns and rules as stored, value and expression inputs by
// condition, and the colour inputs of the custom theme.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { open_node_window } from '../../tests/support/test_window';
import { new_report_rule } from './kinds/report_generator';

afterEach(cleanup);
const tick = () => act(() => new Promise((r) => setTimeout(r, 0)));
const choose = async (el: HTMLElement, label: string) => {
  fireEvent.click(el.querySelector('button')!);
  fireEvent.mouseDown(screen.getByRole('option', { name: label }));
  await tick();
};

describe('report generator panel', () => {
  it('" Column" stores a new text column; " Add rule" stores less than 0 on the cell in danger', async () => {
    const n = await open_node_window('report_generator');
    expect(screen.getByText('No columns — all incoming fields will be used (without conditional formatting).')).toBeTruthy();
    fireEvent.click(screen.getByTestId('add-column'));
    await tick();
    const [col] = JSON.parse(String(n.props().columns));
    expect(col).toMatchObject({ field: '', label: '', type: 'text', total: 'none', rules: [] });
    expect(col.id).toMatch(/^col_\d+$/);
    fireEvent.click(screen.getByTestId('rules-toggle'));
    fireEvent.click(screen.getByRole('button', { name: 'Add rule' }));
    await tick();
    const [rule] = JSON.parse(String(n.props().columns))[0].rules;
    expect(rule).toMatchObject({ condition: 'lt', value: '0', target: 'cell', style: 'danger', icon: '' });
    expect(screen.getByTestId('rules-toggle').textContent).toBe('Formatting rules (1)');
  });

  it.each([
    ['∅ is empty/null', false, false],
    ['Custom expression', false, true],
    ['≥ greater than or equal', true, false],
  ])('a rule switched to "%s" shows value %s and expression %s', async (label, value, expr) => {
    const rules = [new_report_rule(1)];
    await open_node_window('report_generator', { columns: JSON.stringify([{ id: 'c', field: 'amount', label: '', type: 'number', total: 'none', rules }]) });
    fireEvent.click(screen.getByTestId('rules-toggle'));
    await choose(screen.getByTestId('rule-condition'), label);
    expect([screen.queryByTestId('rule-value') !== null, screen.queryByTestId('rule-expression') !== null]).toEqual([value, expr]);
    if (expr) expect(screen.getByTestId('rule-expression').getAttribute('placeholder')).toBe('row.amount < row.minimum');
  });

  it.each([['custom', true], ['blue', false], ['dark', false]])('theme %s shows the colour inputs: %s', async (theme, shown) => {
    await open_node_window('report_generator', { colorTheme: theme });
    expect(screen.queryByTestId('prop-primaryColor') !== null).toBe(shown);
    if (shown) expect((screen.getByTestId('prop-accentColor') as HTMLInputElement).value).toBe('#4a9eff');
  });

  // The run titles the report "Report", names its file "report" (plus the extension) and, with both
  // chart fields, titles the chart "<value field> by <category field>".
  it('an empty title, file name and chart title show what the run writes', async () => {
    await open_node_window('report_generator', { templateId: 'bar_chart', chartXField: 'region', chartYField: 'amount' });
    const input = (id: string) => screen.getByTestId(id) as HTMLInputElement;
    expect([input('prop-reportTitle').value, input('prop-filename').value, input('prop-chartTitle').value]).toEqual(['Report', 'report', '']);
    expect(input('prop-chartTitle').placeholder).toBe('amount by region');
    expect([input('prop-reportTitle').placeholder, input('prop-filename').placeholder]).toEqual(['Report', 'report']);
  });

  it('chart fields show for charts and summary; KPI fields only for summary; columns only for table and mixed', async () => {
    await open_node_window('report_generator', { templateId: 'summary' });
    expect([screen.queryByText('Chart/KPI configuration') !== null, screen.queryByTestId('prop-kpiFields') !== null, screen.queryByTestId('add-column')]).toEqual([true, true, null]);
    cleanup();
    await open_node_window('report_generator', { templateId: 'mixed' });
    expect([screen.queryByText('Chart/KPI configuration') !== null, screen.queryByTestId('prop-kpiFields'), screen.queryByTestId('add-column') !== null]).toEqual([true, null, true]);
  });
});
