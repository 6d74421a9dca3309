// What the page last read from or wrote to its project file, so that a save can tell whether the
// file changed on disk since (another studio, an editor, a copy put over it): a hash of the file's
// JSON value, so formatting alone is no change. One file at a time: the open project's.
let known: { path: string; hash: string } | null = null;

/** A 53-bit hash of a text (cyrb53): equal texts, equal hashes; a change shows with near certainty. */
export function text_hash(text: string): string {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(36);
}

const hash_of = (file: unknown) => text_hash(JSON.stringify(file));

/** Notes the project file at `path` as the page read or wrote it (its parsed value). */
export function remember_disk_file(path: string, file: unknown): void {
  known = { path, hash: hash_of(file) };
}

/** Forgets what the page knew of its file (a new project). */
export function forget_disk_file(): void {
  known = null;
}

/**
 * Whether the file at `path` differs from what the page last read or wrote there: `file` is its
 * parsed value now, or undefined when there is none (a file that is gone overwrites nothing).
 * False when the page knows nothing of that path.
 */
export function disk_file_changed(path: string, file: unknown): boolean {
  if (!known || known.path !== path || file === undefined) return false;
  return hash_of(file) !== known.hash;
}
