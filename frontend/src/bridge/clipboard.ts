// The system clipboard through the page's clipboard interface. A page may be refused it (a
// browser asks for a permission, an embedding web view may lack it): writing then answers false
// and reading null, so a caller can keep the text in the page instead.

/** Puts a text on the system clipboard; false when the page may not. */
export async function write_system_clipboard(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard?.writeText) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** The system clipboard's text; null when the page may not read it. */
export async function read_system_clipboard(): Promise<string | null> {
  try {
    if (!navigator.clipboard?.readText) return null;
    return await navigator.clipboard.readText();
  } catch {
    return null;
  }
}
