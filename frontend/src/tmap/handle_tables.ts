// The mapper's five tables of handle elements (input fields, output fields, join handles, transform
// input chips, transform outputs), by handle key. They are watched by the run monitor so that a
// table that keeps growing after the editor closes shows up; closing the editor empties them.
import { run_monitor } from '../run/monitor';

const PREFIX: Record<string, string> = { in: 'inputHandleRefs', out: 'outputHandleRefs', join: 'joinHandleRefs', tin: 'transformInputHandleRefs', tout: 'transformOutputHandleRefs' };
const LABELS: Record<string, string> = {
  inputHandleRefs: 'Input handle refs', outputHandleRefs: 'Output handle refs', joinHandleRefs: 'Join handle refs',
  transformInputHandleRefs: 'Transform input handle refs', transformOutputHandleRefs: 'Transform output handle refs',
};

export const handle_tables: Record<string, Map<string, Element>> = Object.fromEntries(Object.keys(LABELS).map((k) => [k, new Map<string, Element>()]));

for (const [id, label] of Object.entries(LABELS)) {
  run_monitor.watchObject('TMapModal::' + id, 'TMapModal — ' + label, 'Map', () => handle_tables[id].size);
}

/** Refills the tables from the handles under `root` (each carries its key in `data-h`, "<kind>:…"). */
export function refill_handle_tables(root: Element): void {
  clear_handle_tables();
  for (const el of Array.from(root.querySelectorAll('[data-h]'))) {
    const key = el.getAttribute('data-h')!;
    const table = PREFIX[key.slice(0, key.indexOf(':'))];
    if (table) handle_tables[table].set(key, el);
  }
}

export function clear_handle_tables(): void {
  for (const m of Object.values(handle_tables)) m.clear();
}

/** Position of a handle's left or right edge, centred vertically, relative to `origin`. */
export function handle_point(key: string, side: 'l' | 'r', origin: DOMRect): { x: number; y: number } | null {
  const table = PREFIX[key.slice(0, key.indexOf(':'))];
  const el = table ? handle_tables[table].get(key) : undefined;
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: (side === 'r' ? r.right : r.left) - origin.left, y: r.top + r.height / 2 - origin.top };
}

/** Left edge of the mapper card that holds a handle, relative to `origin`. */
export function handle_card_left(key: string, origin: DOMRect): number | null {
  const table = PREFIX[key.slice(0, key.indexOf(':'))];
  const card = table ? handle_tables[table].get(key)?.closest('.tm-card') : undefined;
  return card ? card.getBoundingClientRect().left - origin.left : null;
}
