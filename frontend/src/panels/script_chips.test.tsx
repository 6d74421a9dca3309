// Script panel chips: a click inserts the field, "▾" offers the type's transformations and the
// wrap of the editor's selection. The editor is replaced by a recorder of what it is asked to insert.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { open_node_window } from '../../tests/support/test_window';
import { chip_expansion } from '../expressions/FieldChip';
import { quick_transformations } from '../expressions/transformations';

const asked: { snippet: string[]; wrap: string[] } = { snippet: [], wrap: [] };
vi.mock('../editor/code_editor', () => ({
  CodeEditor: ({ snippetToInsert, onSnippetInserted, wrapToInsert, onWrapInserted }: {
    snippetToInsert?: string; onSnippetInserted?: () => void; wrapToInsert?: string; onWrapInserted?: () => void;
  }) => {
    if (snippetToInsert !== undefined) { asked.snippet.push(snippetToInsert); queueMicrotask(() => onSnippetInserted?.()); }
    if (wrapToInsert !== undefined) { asked.wrap.push(wrapToInsert); queueMicrotask(() => onWrapInserted?.()); }
    return null;
  },
}));

afterEach(() => { cleanup(); asked.snippet = []; asked.wrap = []; });
const tick = () => act(() => new Promise((r) => setTimeout(r, 0)));

const open_script = () => open_node_window('script', {}, [{ name: 'amount', type: 'decimal' }]);

describe('script field chips', () => {
  it('a click inserts the field; the menu inserts a transformation or wraps the selection', async () => {
    await open_script();
    fireEvent.click(screen.getAllByRole('button', { name: 'amount' })[0]);
    await tick();
    expect(asked.snippet).toEqual(['amount']);
    fireEvent.click(screen.getAllByTitle('Available transformations')[0]);
    const menu = screen.getByRole('menu');
    expect(within(menu).getByText('transforms · decimal')).toBeTruthy();
    const first = quick_transformations('decimal')[0];
    expect(within(menu).getAllByRole('menuitem')).toHaveLength(2 + Math.min(12, quick_transformations('decimal').length));
    fireEvent.click(within(menu).getAllByRole('menuitem')[2]);
    await tick();
    expect(asked.snippet.at(-1)).toBe(chip_expansion(first, 'amount'));
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(screen.getAllByTitle('Available transformations')[0]);
    fireEvent.click(screen.getByRole('menuitem', { name: 'wrap selection in the editor' }));
    await tick();
    expect(asked.wrap).toEqual(['amount']);
  });
});
