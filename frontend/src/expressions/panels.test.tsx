// The explanation view and example check outside the desktop window, the "Apply a function"
// dialog and the field chip menu, rendered in jsdom.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { compile_expression, direct_field } from '../kxel';
import { check_function_examples } from './explain';
import { ExplainView } from './ExplainView';
import { FieldChip } from './FieldChip';
import { FunctionDialog } from './FunctionDialog';

afterEach(() => {
  cleanup();
  window.history.replaceState(null, '', '/');
});

describe('outside the desktop window', () => {
  it('the explanation view calls nothing and says where it works; the example check reports no engine', async () => {
    window.history.replaceState(null, '', '/');
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    render(<ExplainView title="qty" tree={direct_field('qty')} inputs={{}} onClose={() => undefined} />);
    expect(screen.getByText('The explanation is computed by the engine: available in the desktop app.')).toBeTruthy();
    expect(await check_function_examples(['function f(x) { return x }', 'example f(1) == 2'])).toEqual({ motore: false, falliti: [] });
    expect(fetchSpy).not.toHaveBeenCalled();
    fetchSpy.mockRestore();
  });
});

describe('in the desktop window', () => {
  it("shows the engine's note beside the null of an operation that overflowed", async () => {
    window.history.replaceState(null, '', '/#kx=test-token');
    const answer = {
      v: null,
      c: [{ v: 9223372036854775807, c: [] }, { v: 9223372036854775807, c: [] }],
      w: 'Int overflow: a result beyond 64 bits is null',
    };
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ ok: true, value: JSON.stringify(answer) })));
    const parsed = compile_expression('n * n');
    if (!parsed.ok) throw new Error(String(parsed.error));
    render(<ExplainView title="sq" tree={parsed.value} inputs={{ row: { n: 1 } }} onClose={() => undefined} />);
    const lines = await screen.findAllByTestId('explain-line');
    expect(lines.map((l) => l.textContent)).toEqual([
      'n * n → null  ⚠ Int overflow: a result beyond 64 bits is null',
      'n → 9223372036854776000',
      'n → 9223372036854776000',
    ]);
    vi.unstubAllGlobals();
  });
});

describe('Apply a function', () => {
  it('searches name, description and usage, groups by category, and hands over the chosen entry', () => {
    const chosen = vi.fn();
    const closed = vi.fn();
    render(<FunctionDialog type="string" onChoose={chosen} onClose={closed} />);
    const search = screen.getByPlaceholderText('search by name or description — e.g. join, date, uppercase');
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(screen.getByText('No function matches "zzz".')).toBeTruthy();
    fireEvent.change(search, { target: { value: 'Uppercase' } });
    const headings = screen.getAllByRole('heading').map((h) => h.textContent);
    expect(headings[0]).toBe('built-in transforms');
    fireEvent.click(screen.getByText('UPPERCASE'));
    expect(chosen.mock.calls[0][0]).toMatchObject({ id: 't:str_upper', code: 'upper($sel)' });
    expect(closed).toHaveBeenCalledTimes(1);
  });

  it('with the transformations-only flag lists only the built-in transforms', () => {
    render(<FunctionDialog type="boolean" transformsOnly onChoose={() => undefined} onClose={() => undefined} />);
    expect(screen.getAllByRole('heading').map((h) => h.textContent)).toEqual(['built-in transforms']);
  });
});

describe('field chip', () => {
  it('inserts its text, asks for a wrap, or inserts one of at most 12 quick transformations', () => {
    const inserted: string[] = [];
    const wrapped: string[] = [];
    render(<FieldChip label="name" color="#3ddc84" type="string" text="orders.name" onInsert={(t) => inserted.push(t)} onWrap={(t) => wrapped.push(t)} />);
    fireEvent.click(screen.getByText('name'));
    fireEvent.click(screen.getByTitle('Available transformations'));
    expect(screen.getByText('transforms · string')).toBeTruthy();
    expect(screen.getAllByRole('menuitem')).toHaveLength(2 + 12);
    fireEvent.click(screen.getByText('pad_left(orders.name, "", "")'));
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(screen.getByTitle('Available transformations'));
    fireEvent.click(screen.getByText('wrap selection in the editor'));
    fireEvent.click(screen.getByTitle('Available transformations'));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(inserted).toEqual(['orders.name', 'pad_left(orders.name, "", "")']);
    expect(wrapped).toEqual(['orders.name']);
  });

  it('marks the transformations whose result type differs from the field type', () => {
    render(<FieldChip label="qty" color="#ffb347" type="integer" text="qty" onInsert={() => undefined} onWrap={() => undefined} />);
    fireEvent.click(screen.getByTitle('Available transformations'));
    const items = screen.getAllByRole('menuitem').map((m) => m.textContent);
    expect(items).toContain('→ string to_string(qty) → string');
    expect(items).toContain('Null → 0 coalesce(qty, 0)');
  });
});
