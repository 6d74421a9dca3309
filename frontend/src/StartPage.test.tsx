// The start page shows only the notice outside the desktop window and the designer frame inside.
import { afterEach, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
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
