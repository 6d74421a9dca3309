// What the version-history dialog shows of a saved project file: the current version and the
// earlier ones, newest first, with their titles.
export interface VersionStamp { id: string; savedAt: string; label: string }
export interface HistoryRow { title: string; savedAt: string; plan: unknown }

const obj = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Reads the file text; throws on text that is not JSON. `savedWith`: the studio version that wrote it. */
export function read_history(fileText: string): { current: VersionStamp; rows: HistoryRow[]; savedWith?: string } {
  const file = obj(JSON.parse(fileText));
  const v = obj(file.version);
  const current = file.version ? { id: text(v.id), savedAt: text(v.savedAt), label: text(v.label) } : { id: '', savedAt: text(file.savedAt), label: '' };
  const list = Array.isArray(file.history) ? file.history : [];
  const rows = list.map((e, i) => {
    // An entry is {version, plan}; some files hold the stamp's keys beside `plan` instead.
    const entry = obj(e);
    const ev = 'version' in entry ? obj(entry.version) : entry;
    return { title: text(ev.label) || `Version ${list.length - i}`, savedAt: text(ev.savedAt), plan: obj(e).plan };
  });
  return typeof file.studioVersion === 'string' ? { current, rows, savedWith: file.studioVersion } : { current, rows };
}

/** A saved time in the local form; an invalid text unchanged, a missing one as "—". */
export function time_text(iso: string): string {
  if (!iso) return '—';
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleString();
}
