// The shipped guides: every "NN-id/guide.md" with its start files under "NN-id/start/",
// parsed once and sorted by order. A guide that fails to parse is left out and logged.
import { type Guide, parse_guide } from './guide';

export interface GuideEntry {
  guide: Guide;
  folder: string;
  files: Record<string, string>;
}

const GUIDE_FILES = import.meta.glob('../../guides/*/guide.md', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
const START_FILES = import.meta.glob('../../guides/*/start/**/*', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

export function build_registry(guides: Record<string, string>, starts: Record<string, string>, warn: (m: string) => void = console.warn): GuideEntry[] {
  const out: GuideEntry[] = [];
  for (const [path, text] of Object.entries(guides)) {
    const r = parse_guide(text);
    if (!r.ok) {
      warn(`[guides] ${path}: ${r.error}`);
      continue;
    }
    const folderPath = path.slice(0, path.lastIndexOf('/'));
    const prefix = `${folderPath}/start/`;
    const files: Record<string, string> = {};
    for (const [p, t] of Object.entries(starts)) if (p.startsWith(prefix)) files[p.slice(prefix.length)] = t;
    out.push({ guide: r.guide, folder: folderPath.slice(folderPath.lastIndexOf('/') + 1), files });
  }
  return out.sort((a, b) => a.guide.order - b.guide.order);
}

let registry: GuideEntry[] | undefined;
export function guide_registry(): GuideEntry[] {
  registry ??= build_registry(GUIDE_FILES, START_FILES);
  return registry;
}

/** Guides grouped by `group`, each group placed where its first guide falls. */
export function guide_groups(entries: GuideEntry[]): { group: string; entries: GuideEntry[] }[] {
  const groups: { group: string; entries: GuideEntry[] }[] = [];
  for (const e of entries) {
    const g = groups.find((x) => x.group === e.guide.group);
    if (g) g.entries.push(e);
    else groups.push({ group: e.guide.group, entries: [e] });
  }
  return groups;
}

/** "<NN>-<id>": the folder of a guide's copy under "Kestrel Guides". */
export function guide_folder_name(g: Guide): string {
  return `${String(g.order).padStart(2, '0')}-${g.id}`;
}

const start_ids = new Map<GuideEntry, ReadonlySet<string>>();
/** The ids of the nodes of a guide's start project. */
export function start_node_ids(entry: GuideEntry): ReadonlySet<string> {
  let ids = start_ids.get(entry);
  if (!ids) {
    let nodes: { id?: unknown }[] = [];
    try { nodes = JSON.parse(entry.files[entry.guide.start] ?? '{}')?.plan?.nodes ?? []; } catch { /* no start project: no ids */ }
    ids = new Set(nodes.map((n) => String(n?.id ?? '')));
    start_ids.set(entry, ids);
  }
  return ids;
}
