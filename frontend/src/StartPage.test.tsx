// The start page shows only the notice outside the desktop window and the designer frame inside;
// the frame's toolbar lists its buttons and menu items in order, and its dialogs close as they say.
import { afterEach, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { StartPage } from './StartPage';

// jsdom has no ResizeObserver; the canvas component measures its nodes with one.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

afterEach(() => {
  cleanup();
  window.history.replaceState(null, '', '/');
});

it('outside the desktop window shows only the desktop-app notice', () => {
  window.history.replaceState(null, '', '/');
  render(<StartPage />);
  expect(screen.getByRole('heading').textContent).toBe('Kestrel Studio runs as a desktop app');
  expect(screen.getByText(/does not work in a web browser/).textContent).toBe(
    'This page is part of the installed application and does not work in a web browser. ' +
      'Install Kestrel Studio on your computer and open it from there.',
  );
  expect(screen.queryByTestId('app-shell')).toBeNull();
});

it('with a bridge token shows the designer frame', () => {
  window.history.replaceState(null, '', '/#kx=t0k3n');
  render(<StartPage />);
  expect(screen.getByTestId('app-shell')).toBeTruthy();
  expect(screen.queryByText('Kestrel Studio runs as a desktop app')).toBeNull();
});

// The label a user reads (icons marked aria-hidden left out) and the tooltip.
const label = (b: HTMLElement) => {
  const copy = b.cloneNode(true) as HTMLElement;
  copy.querySelectorAll('[aria-hidden="true"]').forEach((x) => x.remove());
  return copy.textContent ?? '';
};

it('lists the toolbar buttons and the project menu in order', () => {
  window.history.replaceState(null, '', '/#kx=t0k3n');
  render(<StartPage />);
  const bar = screen.getByTestId('toolbar');
  const buttons = Array.from(bar.querySelectorAll<HTMLElement>(':scope > button, :scope > span > button'));
  expect(buttons.map((b) => [label(b), b.title])).toEqual([
    ['Project', 'New, open, save'],
    ['History', 'Version history'],
    ['Environments', 'Environments / profiles (test, dev, prod)'],
    ['Functions', 'KXEL user functions'],
    ['Tables', 'Decode tables (code → description) for decode("table", code)'],
    ['Lineage', 'Field lineage: where a field comes from and what it feeds'],
    ['Compile', 'Compile / generate artifact for the runner'],
    ['Signing', 'Signing key (Ed25519): generate, unlock, export public key'],
    ['Run', 'Run the pipeline on the local engine'],
    ['Stop', 'Stop pipeline'],
    ['↶', 'Undo (Ctrl+Z)'],
    ['↷', 'Redo (Ctrl+Shift+Z / Ctrl+Y)'],
    ['Lane', 'Add lane'],
    ['Clear', 'Remove all nodes and connections (lanes, resources and variables stay)'],
    ['Help', 'Help & guide'],
  ]);
  fireEvent.click(within(bar).getByRole('button', { name: 'Project' }));
  const items = within(bar).getAllByRole('menuitem').map((m) => [m.querySelector('span')?.textContent, m.title]);
  expect(items).toEqual([
    ['New', 'Start an empty project'],
    ['Open…', ''],
    ['Import lanes…', 'Add lanes of another project next to these'],
    ['Save', 'Overwrites the open file'],
    ['Save as…', 'Choose the file'],
  ]);
});

it('each dialog closes with the glyph it names, and its close button closes it', async () => {
  window.history.replaceState(null, '', '/#kx=t0k3n');
  render(<StartPage />);
  const bar = screen.getByTestId('toolbar');
  const cases: [string, string, string][] = [
    ['History', 'history-dialog', '×'],
    ['Environments', 'environments-dialog', '×'],
    ['Compile', 'compile-dialog', '×'],
    ['Signing', 'signing-dialog', '✕'],
  ];
  const seen: [string, string, string | null][] = [];
  for (const [button, testId] of cases) {
    fireEvent.click(within(bar).getByRole('button', { name: button }));
    const dialog = await screen.findByTestId(testId);
    const close = within(dialog).getByTitle('Close');
    seen.push([button, testId, close.textContent]);
    fireEvent.click(close);
    expect(screen.queryByTestId(testId)).toBeNull();
  }
  expect(seen).toEqual(cases);
});
