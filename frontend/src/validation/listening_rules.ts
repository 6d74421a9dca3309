// A File Output behind a source that listens for more input (a service, ended by its
// Stop): the write modes that put the file in place once, at the run's clean end.
import { issue, label_of, type GraphView } from './graph';
import type { IRNode } from '../analysis/ir';
import type { ValidationIssue } from './issue';

const prop = (n: IRNode, key: string) => String(n._uiRef.props?.[key] ?? '');

/** True for a source whose input ends only when the run is stopped (or its own listen time is up). */
export function listens_for_input(n: IRNode): boolean {
  switch (n._uiRef.type) {
    case 'webhook_receiver': case 'source_mqtt': case 'source_activemq': case 'source_kafka': case 'watchdog': return true;
    case 'dir_watcher': return prop(n, 'mode') === 'watch';
    default: return false;
  }
}

const PLACED_AT_END = new Set(['overwrite', 'new', 'error']);

export function placement_behind_listener_rule(g: GraphView): ValidationIssue[] {
  const out: ValidationIssue[] = [];
  for (const n of g.ir.nodes) {
    if (n._uiRef.type !== 'sink_file' || !PLACED_AT_END.has(prop(n, 'mode') || 'overwrite')) continue;
    const source = [...g.upstream(n.id)].map((id) => g.byId.get(id)).find((u) => u && listens_for_input(u));
    if (!source) continue;
    out.push(issue(n, 'FILE_PLACED_AT_RUN_END', 'warning',
      `"${label_of(n)}" puts its file in place once, when the run ends: behind "${label_of(source)}", which listens, the target shows its rows only after Stop`,
      `Write mode ${prop(n, 'mode') || 'overwrite'} writes the whole file at the clean end of the run (Stop, or SIGTERM for the runner); a run that fails leaves the last file as it was.`));
  }
  return out;
}
