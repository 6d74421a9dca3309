// The only thing a page opened outside the desktop window shows.
export function DesktopNotice() {
  return (
    <main className="desktop-notice">
      <h1>Kestrel Studio runs as a desktop app</h1>
      <p>
        This page is part of the installed application and does not work in a web browser. Install Kestrel
        Studio on your computer and open it from there.
      </p>
    </main>
  );
}
