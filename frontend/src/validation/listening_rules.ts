// A File Output behind a source that listens for more input (a service, ended by its
// Stop): the write modes that put the file in place once, at the run's clean end, and
// the shapes where an append, too, waits for that end.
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

/** Sources whose journal a File Output behind them releases as it adds its rows. */
const KEEPS_INTAKE_LEDGER = new Set(['webhook_receiver']);
/** Kinds that pass each input row on as exactly one output row, in order. */
const ONE_TO_ONE = new Set(['transform', 'transform_fields']);

/** The listener a node commits as it goes behind: the node ends a chain from a
 *  listener that keeps a ledger (no input, one output edge) through one-to-one nodes
 *  (one input and one output edge each), and has that one input. The engine decides
 *  the same (intake_step_sinks). */
export function stepping_listener(g: GraphView, nodeId: string): IRNode | undefined {
  let at = nodeId;
  const seen = new Set<string>([at]);
  for (;;) {
    const inc = g.incoming(at);
    if (inc.length !== 1) return undefined;
    const up = g.byId.get(inc[0].source);
    if (!up || seen.has(up.id) || g.outgoing(up.id).length !== 1) return undefined;
    if (KEEPS_INTAKE_LEDGER.has(up._uiRef.type)) return g.incoming(up.id).length === 0 ? up : undefined;
    if (!ONE_TO_ONE.has(up._uiRef.type)) return undefined;
    seen.add(up.id);
    at = up.id;
  }
}

export function append_behind_listener_rule(g: GraphView): ValidationIssue[] {
  const out: ValidationIssue[] = [];
  for (const n of g.ir.nodes) {
    if (n._uiRef.type !== 'sink_file' || prop(n, 'mode') !== 'append' || prop(n, 'appendIntervalMs') === '0') continue;
    const source = [...g.upstream(n.id)].map((id) => g.byId.get(id)).find((u) => u && listens_for_input(u));
    if (!source) continue;
    const partitioned = (prop(n, 'partition') || 'none') !== 'none';
    if (!partitioned && stepping_listener(g, n.id)) continue;
    out.push(issue(n, 'FILE_APPENDED_AT_RUN_END', 'warning',
      `"${label_of(n)}" adds its rows to the file once, when the run ends: behind "${label_of(source)}", which listens, the target shows them only after Stop`,
      partitioned
        ? 'A partitioned append adds its files at the clean end of the run (Stop, or SIGTERM for the runner).'
        : 'Rows are added while the service runs only when the node takes them from a Webhook Receiver alone, directly or through Transforms, and is the only node behind it; here they are added at the clean end of the run (Stop, or SIGTERM for the runner).'));
  }
  return out;
}

/** What each overflow policy of a Webhook Receiver does with a request once its buffer is
 *  full, for the policies that let a request go; "error" (the default) refuses it with 503
 *  and Retry-After, so a sender retries and nothing is lost. The engine reads the same keys. */
export const WEBHOOK_OVERFLOW_DROPS: Record<string, string> = {
  drop_oldest: 'drops the oldest waiting request, which was already answered 200: its sender will not send it again, so requests are delivered at most once',
  drop_newest: 'refuses the incoming request with 503 and does not keep it: a sender that does not retry loses it',
};

export function webhook_overflow_rule(g: GraphView): ValidationIssue[] {
  const out: ValidationIssue[] = [];
  for (const n of g.ir.nodes) {
    if (n._uiRef.type !== 'webhook_receiver') continue;
    const policy = prop(n, 'overflow').trim();
    const drops = WEBHOOK_OVERFLOW_DROPS[policy];
    if (!drops) continue;
    out.push(issue(n, 'WEBHOOK_OVERFLOW_DROPS', 'warning',
      `"${label_of(n)}": with the buffer full, "${policy}" ${drops}`,
      'Each drop is logged with the count so far. "Refuse — answer 503 so the sender retries" (error) keeps every request answered 200.'));
  }
  return out;
}
