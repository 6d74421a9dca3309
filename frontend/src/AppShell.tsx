// The designer's frame inside the desktop window; the toolbar, palette and canvas take its place.
export function AppShell() {
  return (
    <div className="app-shell">
      <header className="app-shell__toolbar">Kestrel Studio</header>
      <main className="app-shell__body" data-testid="app-shell">
        <p>The designer opens here.</p>
      </main>
    </div>
  );
}
