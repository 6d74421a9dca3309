// The expression boxes of the panels show the plan compiler's check as the user types, with the
// node's incoming fields: none says "Valid" for what Compile refuses.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, screen } from '@testing-library/react';
import { open_node_window } from '../../tests/support/test_window';

afterEach(cleanup);

const ROWS = [{ name: 'id', type: 'integer' }, { name: 'name', type: 'string' }, { name: 'amount', type: 'decimal' }, { name: 'odate', type: 'date' }];

describe('expression editors', () => {
  it.each([
    ['trueamount > 15', 'unknown field "trueamount" — did you mean "amount"?'],
    ['name * 2 > 15', 'field "name" is a string'],
    ["odate > 'yesterday'", 'to_date(...)'],
    ['amount > 15', 'Valid KXEL expression'],
  ])('the Filter code condition %s shows %s', async (code, shown) => {
    const n = await open_node_window('filter', {}, ROWS);
    act(() => n.api.getState().updateNodeConfig(n.id, { filter: { conditions: [{ id: 'c1', label: 'big', mode: 'code', code }] } }));
    expect(screen.getByText((t) => t.includes(shown))).toBeTruthy();
    if (!shown.startsWith('Valid')) expect(screen.queryByText('Valid KXEL expression')).toBeNull();
  });

  it('names a visual clause\'s field that no longer arrives', async () => {
    const n = await open_node_window('filter', {}, ROWS);
    const clause = (field: string) => ({ filter: { conditions: [{ id: 'c1', label: 'big', mode: 'visual', clauses: [{ id: 'k1', field, operator: '>', value: '15', logic: 'AND' }] }] } });
    act(() => n.api.getState().updateNodeConfig(n.id, clause('trueamount')));
    expect(screen.getByTestId('clause-check-0').textContent).toContain('unknown field "trueamount" — did you mean "amount"?');
    act(() => n.api.getState().updateNodeConfig(n.id, clause('amount')));
    expect(screen.queryByTestId('clause-check-0')).toBeNull();
  });

  it('checks the Join condition against the fields of each side', async () => {
    const n = await open_node_window('join', { join_type: 'custom', customCondition: 'left.trueamount == right.id' }, ROWS);
    const edges = n.api.getState().edges;
    act(() => n.api.getState().setEdges([{ ...edges[0], targetHandle: 'input_left' }, { ...edges[0], id: 'e2', targetHandle: 'input_right' }]));
    expect(screen.getByTestId('join-condition-check').textContent).toContain('unknown field "trueamount" in input "left" — did you mean "amount"?');
    act(() => n.api.getState().updateNodeProp(n.id, 'customCondition', 'left.amount > right.amount'));
    expect(screen.getByTestId('join-condition-check').textContent).toBe('Valid KXEL expression');
  });

  it('checks a Log template and a Script against the incoming fields', async () => {
    const log = await open_node_window('log', { logTemplate: 'total {trueamount}' }, ROWS);
    expect(screen.getByTestId('log-template-check').textContent).toContain('unknown field "trueamount"');
    act(() => log.api.getState().updateNodeProp(log.id, 'logTemplate', 'total {amount}'));
    expect(screen.queryByTestId('log-template-check')).toBeNull();
    cleanup();
    await open_node_window('script', { code: 'if name * 2 > 1 {\n  flag = true\n}' }, ROWS);
    expect(screen.getByTestId('script-check').textContent).toContain('field "name" is a string');
  });
});
