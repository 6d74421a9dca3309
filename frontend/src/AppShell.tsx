// The designer's frame inside the desktop window; the toolbar, palette and canvas take its place.
// Closing the window asks the page first; with no project open there is nothing to keep, so the
// frame lets the window close.
import { useEffect } from 'react';
import { destroy_window, on_close_requested } from './bridge';

export function AppShell() {
  useEffect(() => on_close_requested(() => void destroy_window()), []);
  return (
    <div className="app-shell">
      <header className="app-shell__toolbar">Kestrel Studio</header>
      <main className="app-shell__body" data-testid="app-shell">
        <p>The designer opens here.</p>
      </main>
    </div>
  );
}
