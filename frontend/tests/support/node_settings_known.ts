// Known faults of node settings, each named with its reason: what a view shows or offers that the
// run does not do, and what the engine does not read yet. The settings census and the class test
// read this one list; an entry leaves it when its fault is mended (both tests fail on an entry
// that no longer holds, and on a fault that is not listed).

export type SettingsCheck =
  /** A view shows, while the key is absent, another value than the declared default (the run's). */
  | 'shown'
  /** A view offers a value that is not among the declared options (values the run accepts). */
  | 'offered'
  /** The key is written by a view and never read by the run nor compiled into another key. */
  | 'unread'
  /** The key is declared display-only, but the run reads it. */
  | 'display'
  /** With the key absent, the engine applies another default than the declared one. */
  | 'default'
  /** An option of the key brings a refusal naming it. */
  | 'option'
  /** Validation and the run disagree on refusing the node. */
  | 'refusal'
  /** The node's body does not reach the settings boundary yet (the whole kind). */
  | 'boundary';

export interface KnownFault {
  kind: string;
  /** The key, or "*" for the whole kind. */
  key: string;
  check: SettingsCheck;
  reason: string;
}

export const KNOWN_SETTING_FAULTS: KnownFault[] = [
  // What the views show or offer (the census).
  { kind: 'source_http', key: 'inputBodyMode', check: 'shown', reason: "shown only with incoming fields, as JSON: the run's default then too (JSON for a row with fields, no body for one without; no declared default says that)" },
  // What the engine reads, applies and refuses (the class test).
  { kind: 'sink_kafka', key: 'headers', check: 'refusal', reason: "a suspended kind: Validation errs (not available in this version) also with unreadable headers, which the engine never reads" },
  { kind: 'webhook_receiver', key: 'port', check: 'unread', reason: "with a webhook resource the engine takes the port from the resource (the panel then shows the resource's port, not editable)" },
];

const BY_CHECK = new Map<string, KnownFault[]>();
for (const f of KNOWN_SETTING_FAULTS) {
  const k = `${f.kind}|${f.check}`;
  if (!BY_CHECK.has(k)) BY_CHECK.set(k, []);
  BY_CHECK.get(k)!.push(f);
}

/** The checks the class test makes on the settings probe's answers (the others are the census's). */
export const PROBE_CHECKS: SettingsCheck[] = ['unread', 'display', 'default', 'option', 'refusal', 'boundary'];

/** A kind's known faults of the class test, as "check:key", sorted. */
export function known_probe_faults(kind: string): string[] {
  return PROBE_CHECKS.flatMap((c) => known_faults(kind, c).map((k) => `${c}:${k}`)).sort();
}

/** The keys of a kind listed under one check, sorted. */
export function known_faults(kind: string, check: SettingsCheck): string[] {
  return (BY_CHECK.get(`${kind}|${check}`) ?? []).map((f) => f.key).sort();
}
