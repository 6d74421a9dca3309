// The class test of the fields a node sends downstream: for every kind of the node catalogue and
// every data or reject port it has, the node as the palette drops it (in each of its modes: every
// other value of each choice, each sample, as the settings class test makes them), connected as a
// user connects it, offers the Log on that port some fields; the engine's settings probe
// (build/test/settings_probe, one process for the file) runs the node alone on rows of its
// incoming fields and reports the fields of the rows it emitted on each port. The two agree in
// names, order and types; a port whose fields only the run knows says so and offers none. Kinds the
// probe cannot run here are listed apart, each with its reason.
import { rmSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { node_settings } from '../src/catalogue/node_settings';
import { NODE_KINDS } from '../src/catalogue/palette';
import { NOT_RUN_KINDS, compile_with, merged_plan, modes_of, renamed_plan, type PropsChange } from '../tests/support/settings_class';
import type { Plan } from '../src/compiler/plan';
import { CLASS_ROWS, class_kind_runs, class_work_folder, fields_difference, fields_project, offered, start_class_endpoint, type RunNode } from './port_fields_class';
import { expect_probe_built, run_nodes, stop_probe } from './settings_probe_process';
import type { RecordingServer } from './test_servers';

/** Kinds the probe does not run here, with the reason. */
const APART: Record<string, string> = {
  source_ftp: 'reads from an FTP or SFTP server',
  sink_ftp: 'writes to an FTP or SFTP server',
  ssh_exec: 'runs its command on an SSH server',
  ldap_source: 'queries an LDAP directory',
  ldap_auth: 'binds against an LDAP directory',
  github_source: 'calls the GitHub API',
  source_mqtt: 'subscribes on an MQTT broker until it is stopped',
  source_activemq: 'subscribes on a STOMP broker until it is stopped',
  source_kafka: 'a suspended kind: its start refuses',
  sink_kafka: 'a suspended kind: its start refuses',
  webhook_receiver: 'emits a row per event a caller posts, listening until it is stopped',
  bridge_in: 'receives from a Bridge Out of another lane, which the probe does not run',
  bridge_out: 'sends to a Bridge In of another lane, which the probe does not run',
};

/** Ports the run never sends a row to: the designer offers no fields there. */
const NOT_FED: Record<string, string[]> = {
  sink_file: ['reject'], sink_db: ['reject'], mail_sink: ['reject'], report_generator: ['reject'],
  source_http: ['reject'], dir_watcher: ['reject'],
};

/** Ports the probe cannot make the run feed, with the reason. */
const UNFED_HERE: Record<string, Record<string, string>> = {
  tmap: { output_rejected: 'a main row reaches it only when an inner lookup finds nothing: the probe feeds the main input alone' },
};

/** Modes the probe does not run, with the reason. */
const UNRUN_MODES: Record<string, { mode: PropsChange; reason: string }[]> = {
  watchdog: [
    { mode: { watchMode: 'stream' }, reason: 'checks until it is stopped' },
    { mode: { watchMode: 'edge' }, reason: 'checks until it is stopped' },
  ],
};

/** Differences known and left, as "kind port:mode", each with its reason. */
const KNOWN: Record<string, string> = {
  'source_http output:{"authType":"oauth2_cc"}': "a call that fails for one of several incoming rows gives the error row the engine writes for a failed call (the response fields and _error, no JSON fields); the fields offered are those of the answered calls",
  'source_http output:{"customFields":"[{\\"name\\":\\"a\\",\\"path\\":\\"$.a\\",\\"type\\":\\"string\\"}]"}': 'the type of a JSON field to extract is the one the user declares; the run keeps the JSON value as the response holds it',
};

const KINDS = Object.keys(NODE_KINDS).filter((k) => !NOT_RUN_KINDS.includes(k) && !(k in APART) && !['stop', 'webhook_responder'].includes(k));

let work = '';
let server: RecordingServer | undefined;
let base = '';

const kind_runs = () => class_kind_runs(work, base);

const mode_name = (m: PropsChange) => (Object.keys(m).length ? JSON.stringify(m, (_k, v) => (v === undefined ? '(none)' : v)) : 'base');

interface Finding {
  faults: Map<string, string>;
  /** Per port: whether any mode compared it. */
  compared: Set<string>;
}

async function kind_findings(kind: string): Promise<Finding> {
  const run = kind_runs()[kind] ?? {};
  const unrun = (UNRUN_MODES[kind] ?? []).map((u) => JSON.stringify(u.mode));
  const modes = [{}, ...modes_of(node_settings(kind)), ...(run.modes ?? [])].filter((m) => !unrun.includes(JSON.stringify(m)));
  const variants = modes.map((mode) => {
    const p = fields_project(kind, run, mode);
    return { mode, p, compiled: compile_with(p, {}) };
  });
  const plans: Plan[] = [];
  const ids: string[] = [];
  const rows: Record<string, Record<string, unknown>> = {};
  variants.forEach((v, i) => {
    if (!v.compiled.plan) return;
    const plan = renamed_plan(v.compiled.plan, `v${i}`);
    const id = `${v.p.nodeId}__v${i}`;
    plans.push(plan);
    ids.push(id);
    const inputs: Record<string, unknown> = { ...(run.rows ?? {}) };
    for (const lane of plan.lanes) {
      for (const e of (lane.edges as { target_node: string; target_handle: string }[]) ?? []) {
        if (e.target_node === id && !(e.target_handle in inputs)) inputs[e.target_handle] = CLASS_ROWS;
      }
    }
    rows[id] = inputs;
  });
  const answers = plans.length ? new Map((await run_nodes<RunNode>(ids, merged_plan(plans), rows as never)).map((n) => [n.node_id, n])) : new Map();
  const faults = new Map<string, string>();
  const compared = new Set<string>();
  variants.forEach((v, i) => {
    const answer = answers.get(`${v.p.nodeId}__v${i}`);
    for (const port of v.p.logs.keys()) {
      const shown = offered(v.p, port);
      if (!answer || answer.refusal) {
        if (shown.runtime) compared.add(port);
        continue;
      }
      const emitted = answer.ports?.[port];
      if (!emitted || emitted.rows === 0) {
        if (shown.runtime) compared.add(port);
        else if (shown.fields.length > 0 && NOT_FED[kind]?.includes(port)) faults.set(`${port}:${mode_name(v.mode)}`, `offers ${shown.fields.map((f) => f.name)} on a port the run never feeds`);
        continue;
      }
      compared.add(port);
      const difference = fields_difference(shown, emitted);
      if (difference) faults.set(`${port}:${mode_name(v.mode)}`, difference);
    }
  });
  return { faults, compared };
}

beforeAll(async () => {
  expect_probe_built();
  work = class_work_folder('kestrel-fields-class-');
  server = await start_class_endpoint();
  base = server.base;
});

afterAll(async () => {
  await stop_probe();
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('fields sent downstream', () => {
  it.each(KINDS)('%s: each port offers the fields the run writes there', async (kind) => {
    const { faults, compared } = await kind_findings(kind);
    const ports = [...fields_project(kind, kind_runs()[kind] ?? {}, {}).logs.keys()];
    for (const port of ports) {
      if (!compared.has(port) && !NOT_FED[kind]?.includes(port) && !UNFED_HERE[kind]?.[port]) faults.set(`${port}:*`, 'no mode made the run emit a row there');
    }
    const known = Object.fromEntries(Object.keys(KNOWN).filter((k) => k.startsWith(`${kind} `)).map((k) => [k.slice(kind.length + 1), expect.any(String)]));
    expect(Object.fromEntries(faults)).toEqual(known);
  }, 120_000);
});
