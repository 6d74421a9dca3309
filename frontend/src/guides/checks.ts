// The guide check language: one check per line, parsed into a record, described in words and
// evaluated against the open project and what its runs produced. A check names the node it means
// (node_refs.ts) and compares a setting with the value it must have, as that kind of value
// (setting_values.ts); a run step checks the run's outcome: the rows each node took, the files
// and tables it wrote, the headers a service answered (outcomes.ts).
import type { CanvasEdge, CanvasNode, Environments, NodeStats, Pool } from '../model/model';
import { node_kind } from '../catalogue/palette';
import { find_bridge_partner } from '../catalogue/bridges';
import { output_fields } from '../schema/port_fields';
import { parse_user_functions } from '../kxel';
import { describe_ref, port_words, resolve_ref, source_handle, target_handle, take_ref, handle_matches, type NodeRef, type RefGraph } from './node_refs';
import {
  has_example, has_function, list_has, node_expression, prop_value, same_expression, same_path, same_script, same_value, text_of, value_at,
} from './setting_values';
import { csv_table, fresh, type OutcomeRequests, type Outcomes } from './outcomes';

export type FileTest =
  | { t: 'header'; names: string[] }
  | { t: 'rows'; n: number }
  | { t: 'lines'; lines: string[][] }
  | { t: 'column'; name: string; values: string[] }
  | { t: 'json'; path: string[]; value: string }
  | { t: 'has'; text: string }
  | { t: 'starts'; text: string }
  | { t: 'missing' };

export type Check =
  | { k: 'node'; type: string; n: number }
  | { k: 'edge'; from: NodeRef; fromHandle?: string; to: NodeRef; toHandle?: string; n: number }
  | { k: 'noedge'; from: NodeRef; to: NodeRef }
  | { k: 'setting'; where: 'prop' | 'config'; node: NodeRef; path: string[]; op: 'set' | '=' | 'has'; value: string }
  | { k: 'path'; node: NodeRef; key: string; value: string }
  | { k: 'expr'; node: NodeRef; name: string; value: string }
  | { k: 'fields'; node: NodeRef; port: string; names: string[] }
  | { k: 'script'; node: NodeRef; key: string; whole: boolean; code: string }
  | { k: 'function'; name: string; params: string[]; body: string }
  | { k: 'example'; text: string }
  | { k: 'examples' }
  | { k: 'variable'; name: string; counter: boolean }
  | { k: 'resource'; kind: string; dialect?: string; ok: boolean }
  | { k: 'resfield'; kind: string; key: string; value: string }
  | { k: 'shared'; name: string; value?: string }
  | { k: 'secret' | 'configurable'; name: string }
  | { k: 'profile'; name: string; active: boolean }
  | { k: 'profilevalue'; profile: string; name: string; value: string }
  | { k: 'lanes'; n: number }
  | { k: 'lanevalue'; name: string; value: string }
  | { k: 'bridge'; n: number }
  | { k: 'transaction'; n: number; name?: string }
  | { k: 'members'; type: string }
  | { k: 'run'; ok: boolean }
  | { k: 'log'; text: string }
  | { k: 'saved' }
  | { k: 'saved_without'; text: string }
  | { k: 'rows'; node: NodeRef; port?: string; n: number }
  | { k: 'file'; path: string; test: FileTest }
  | { k: 'table'; node: NodeRef; n: number; where?: string; key: string }
  | { k: 'http'; node: NodeRef; header: string; value: string; key: string };

export interface LogLine {
  message: string;
  at: number;
}

export interface CheckContext {
  pool: Pool;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  logs: LogLine[];
  lastRun: { ok: boolean; at: number; startedAt: number } | null;
  /** A run goes on: the step's last run is that one, whose end and outcomes are still to come. */
  running: boolean;
  environments: Environments;
  stepStartedAt: number;
  saved: boolean;
  /** The engine's verdict on the user-function examples, taken when they last changed. */
  examples: { ok: boolean; at: number } | null;
  /** The project file as saved on disk, when a check of the step reads it. */
  savedFile: string | null;
  /** The ids of the guide's start project: a check naming a kind means a node the user added. */
  startIds: ReadonlySet<string>;
  /** The project's folder, where relative paths start. */
  folder: string;
  /** The statistics of the last run, from its events. */
  nodeStats: Record<string, NodeStats>;
  /** What the step's outcome checks last read of the files, tables and services. */
  outcomes: Outcomes;
}

const TYPE = /^[a-z_]+$/;
const KEY = '[A-Za-z0-9_]+';
const NAME = '[A-Za-z_][A-Za-z0-9_]*';
const PROFILE = '[A-Za-z0-9_-]+';
const N = '(?:\\s+(\\d+))?';
const list = (text: string) => text.split(',').map((s) => s.trim()).filter((s) => s !== '');
const num = (s: string | undefined) => (s === undefined ? 1 : Number(s));

type Parsed = Check | string;

/** A reference, then `re` over the rest of the line; `make` builds the check from both. */
function with_ref(text: string, re: RegExp, make: (ref: NodeRef, m: RegExpExecArray) => Parsed): Parsed {
  const r = take_ref(text);
  if ('error' in r) return r.error;
  const m = re.exec(r.rest);
  return m ? make(r.ref, m) : '';
}

/** A port of a connection: its id, an id's beginning and "*", or the label its card shows in brackets. */
const HANDLE = '\\[[^\\]]+\\]|[A-Za-z0-9_*]+';

/** `<ref>[:<port>] -> <ref>[:<port>]` and what follows. */
function with_edge(text: string, tail: RegExp, make: (f: NodeRef, fh: string | undefined, t: NodeRef, th: string | undefined, m: RegExpExecArray) => Parsed): Parsed {
  const a = take_ref(text);
  if ('error' in a) return a.error;
  const left = new RegExp(`^(?::(${HANDLE}))? -> `).exec(a.rest);
  if (!left) return '';
  const b = take_ref(a.rest.slice(left[0].length));
  if ('error' in b) return b.error;
  const right = new RegExp(`^(?::(${HANDLE}))?${tail.source}`).exec(b.rest);
  return right ? make(a.ref, left[1], b.ref, right[1], right) : '';
}

function parse_words(kw: string, rest: string): Parsed {
  switch (kw) {
    case 'node': {
      const m = new RegExp(`^([a-z_]+)${N}$`).exec(rest);
      return m ? { k: 'node', type: m[1], n: num(m[2]) } : '';
    }
    case 'edge':
      return with_edge(rest, new RegExp(`${N}$`), (from, fromHandle, to, toHandle, m) => ({ k: 'edge', from, fromHandle, to, toHandle, n: num(m[2]) }));
    case 'noedge':
      return with_edge(rest, /$/, (from, fh, to, th) => (fh || th ? '' : { k: 'noedge', from, to }));
    case 'prop':
    case 'config':
      return with_ref(rest, new RegExp(`^\\.(${KEY}(?:\\.${KEY})*) (?:(set)|(=|has) (.+))$`), (node, m) =>
        kw === 'prop' && m[1].includes('.') ? '' : { k: 'setting', where: kw, node, path: m[1].split('.'), op: m[2] ? 'set' : (m[3] as '=' | 'has'), value: m[4] ?? '' });
    case 'path':
      return with_ref(rest, new RegExp(`^\\.(${KEY}) = (.+)$`), (node, m) => ({ k: 'path', node, key: m[1], value: m[2].trim() }));
    case 'expr':
      return with_ref(rest, /^\[([^\]]+)\] = (.+)$/, (node, m) => ({ k: 'expr', node, name: m[1].trim(), value: m[2] }));
    case 'fields':
      return with_ref(rest, /^(?::([A-Za-z0-9_]+))? = (.+)$/, (node, m) => ({ k: 'fields', node, port: m[1] ?? 'output', names: list(m[2]) }));
    case 'script':
      return with_ref(rest, new RegExp(`^\\.(${KEY}) (=|begins) block$`), (node, m) => ({ k: 'script', node, key: m[1], whole: m[2] === '=', code: '' }));
    case 'rows':
      return with_ref(rest, /^(?::([A-Za-z0-9_]+))? = (\d+)$/, (node, m) => ({ k: 'rows', node, port: m[1], n: Number(m[2]) }));
    case 'table':
      return with_ref(rest, /^ rows (\d+)(?: where (.+))?$/, (node, m) => ({ k: 'table', node, n: Number(m[1]), where: m[2]?.trim(), key: `table ${rest}` }));
    case 'http':
      return with_ref(rest, /^ header ([A-Za-z0-9-]+) = (.+)$/, (node, m) => ({ k: 'http', node, header: m[1], value: m[2].trim(), key: `http ${rest.slice(0, rest.length - m[0].length)}` }));
    default:
      return '';
  }
}

const FORMS: [RegExp, (m: RegExpExecArray) => Check][] = [
  [new RegExp(`^function (${NAME})\\(([^)]*)\\) = (.+)$`), (m) => ({ k: 'function', name: m[1], params: list(m[2]), body: m[3] })],
  [/^example (.+)$/, (m) => ({ k: 'example', text: m[1].trim() })],
  [/^examples ok$/, () => ({ k: 'examples' })],
  [new RegExp(`^variable (${NAME})( counter)?$`), (m) => ({ k: 'variable', name: m[1], counter: !!m[2] })],
  [/^resource ([a-z]+) ok$/, (m) => ({ k: 'resource', kind: m[1], ok: true })],
  [/^resource ([a-z]+)(?: ([a-z0-9_]+))?( ok)?$/, (m) => ({ k: 'resource', kind: m[1], dialect: m[2], ok: !!m[3] })],
  [new RegExp(`^resfield ([a-z]+)\\.(${KEY}) = (.+)$`), (m) => ({ k: 'resfield', kind: m[1], key: m[2], value: m[3] })],
  [new RegExp(`^shared (${NAME})(?: = (.+))?$`), (m) => ({ k: 'shared', name: m[1], value: m[2] })],
  [new RegExp(`^(secret|configurable) (${NAME})$`), (m) => ({ k: m[1] as 'secret', name: m[2] })],
  [new RegExp(`^profile (${PROFILE})( active)?$`), (m) => ({ k: 'profile', name: m[1], active: !!m[2] })],
  [new RegExp(`^profilevalue (${PROFILE})\\.(${NAME}) = (.+)$`), (m) => ({ k: 'profilevalue', profile: m[1], name: m[2], value: m[3] })],
  [/^lanes (\d+)$/, (m) => ({ k: 'lanes', n: num(m[1]) })],
  [new RegExp(`^lanevalue (${NAME}) = (.+)$`), (m) => ({ k: 'lanevalue', name: m[1], value: m[2] })],
  [/^(bridge|transaction)(?: (\d+))?$/, (m) => ({ k: m[1] as 'bridge', n: num(m[2]) })],
  [new RegExp(`^transaction (${NAME})$`), (m) => ({ k: 'transaction', n: 1, name: m[1] })],
  [/^members ([a-z_]+)$/, (m) => ({ k: 'members', type: m[1] })],
  [/^run (ok|failed)$/, (m) => ({ k: 'run', ok: m[1] === 'ok' })],
  [/^log ~ (.+)$/, (m) => ({ k: 'log', text: m[1] })],
  [/^saved$/, () => ({ k: 'saved' })],
  [/^saved without (.+)$/, (m) => ({ k: 'saved_without', text: m[1] })],
  [/^file (\S+) header (.+)$/, (m) => ({ k: 'file', path: m[1], test: { t: 'header', names: list(m[2]) } })],
  [/^file (\S+) rows (\d+)$/, (m) => ({ k: 'file', path: m[1], test: { t: 'rows', n: Number(m[2]) } })],
  [/^file (\S+) lines (.+)$/, (m) => ({ k: 'file', path: m[1], test: { t: 'lines', lines: m[2].split(';').map((l) => csv_table(`x\n${l.trim()}`).rows[0] ?? ['']) } })],
  [/^file (\S+) column ([^=\s]+) = (.*)$/, (m) => ({ k: 'file', path: m[1], test: { t: 'column', name: m[2], values: m[3].split(',').map((v) => v.trim()) } })],
  [new RegExp(`^file (\\S+) json (${KEY}(?:\\.${KEY})*) = (.+)$`), (m) => ({ k: 'file', path: m[1], test: { t: 'json', path: m[2].split('.'), value: m[3] } })],
  [/^file (\S+) has (.+)$/, (m) => ({ k: 'file', path: m[1], test: { t: 'has', text: m[2] } })],
  [/^file (\S+) starts (.+)$/, (m) => ({ k: 'file', path: m[1], test: { t: 'starts', text: m[2] } })],
  [/^file (\S+) missing$/, (m) => ({ k: 'file', path: m[1], test: { t: 'missing' } })],
];

export function parse_check(line: string): { ok: true; check: Check } | { ok: false; error: string } {
  const text = line.trim();
  for (const [re, make] of FORMS) {
    const m = re.exec(text);
    if (m) return { ok: true, check: make(m) };
  }
  const space = text.indexOf(' ');
  const parsed = space > 0 ? parse_words(text.slice(0, space), text.slice(space + 1)) : '';
  if (typeof parsed !== 'string') {
    const bad = refs_of(parsed).map(bad_type).find((e) => e !== undefined);
    return bad ? { ok: false, error: `${bad} in "${text}"` } : { ok: true, check: parsed };
  }
  return { ok: false, error: parsed ? `${parsed} in "${text}"` : `unknown check: "${text}"` };
}

function bad_type(r: NodeRef): string | undefined {
  if (r.k === 'id') return undefined;
  if (!TYPE.test(r.type)) return `"${r.type}" is not a node type`;
  return r.via ? bad_type(r.via.ref) : undefined;
}

/** The nodes a check names. */
export function refs_of(c: Check): NodeRef[] {
  switch (c.k) {
    case 'edge':
    case 'noedge': return [c.from, c.to];
    case 'setting':
    case 'path':
    case 'expr':
    case 'fields':
    case 'script':
    case 'rows':
    case 'table':
    case 'http': return [c.node];
    default: return [];
  }
}

function label(type: string): string {
  return node_kind(type)?.label || type;
}

const FILE_TEXT: Record<FileTest['t'], (t: never) => string> = {
  header: (t: { names: string[] }) => `with the columns ${t.names.join(', ')}`,
  rows: (t: { n: number }) => `with ${t.n} ${t.n === 1 ? 'row' : 'rows'}`,
  lines: (t: { lines: string[][] }) => `holding ${t.lines.map((l) => l.join(',')).join('; ')}`,
  column: (t: { name: string; values: string[] }) => `with ${t.name} ${t.values.join(', ')}`,
  json: (t: { path: string[]; value: string }) => `with ${t.path.join('.')} = ${t.value}`,
  has: (t: { text: string }) => `holding "${t.text}"`,
  starts: (t: { text: string }) => `beginning with "${t.text}"`,
  missing: () => 'not written',
};

/** The check in words; `label_of` gives the label of a start node by its id. */
export function describe_check(c: Check, label_of: (id: string) => string = (id) => id): string {
  const who = (r: NodeRef) => describe_ref(r, label_of, label);
  switch (c.k) {
    case 'node': return c.n > 1 ? `${c.n} × ${label(c.type)} on the canvas` : `a ${label(c.type)} on the canvas`;
    case 'edge': return `a connection from ${who(c.from)}${c.fromHandle ? ` (${port_words(c.fromHandle)})` : ''} to ${who(c.to)}${c.n > 1 ? ` (${c.n})` : ''}`;
    case 'noedge': return `no direct connection ${who(c.from)} → ${who(c.to)}`;
    case 'setting': return `${who(c.node)}: "${c.path.join('.')}"${c.op === 'set' ? ' filled in' : c.op === '=' ? ` set to "${c.value}"` : ` with ${c.value}`}`;
    case 'path': return `${who(c.node)}: "${c.key}" the path ${c.value}`;
    case 'expr': return `${who(c.node)}: ${c.name} = ${c.value}`;
    case 'fields': return `${who(c.node)} sending the fields ${c.names.join(', ')}`;
    case 'script': return `${who(c.node)}: the code ${c.whole ? 'given in the text' : 'beginning with the lines given in the text'}`;
    case 'function': return `the project function ${c.name}(${c.params.join(', ')}) = ${c.body}`;
    case 'example': return `the example ${c.text}`;
    case 'examples': return 'the function examples true again';
    case 'variable': return `${c.counter ? 'the lane counter ' : 'the lane variable '}"${c.name}"`;
    case 'resource': return `a ${c.dialect ?? c.kind} resource${c.ok ? ', tested successfully' : ''}`;
    case 'resfield': return `the ${c.kind === 'db' ? 'database' : c.kind} resource: "${c.key}" set to "${c.value}"`;
    case 'shared': return `the shared variable "${c.name}"${c.value !== undefined ? ` = ${c.value}` : ''}`;
    case 'secret': return `the secret "${c.name}"`;
    case 'configurable': return `"${c.name}" configurable at run time`;
    case 'profile': return `the profile "${c.name}"${c.active ? ', active' : ''}`;
    case 'profilevalue': return `in "${c.profile}", ${c.name} = ${c.value}`;
    case 'lanes': return `${c.n} lanes`;
    case 'lanevalue': return `the lane variable ${c.name} = ${c.value}`;
    case 'bridge': return c.n > 1 ? `${c.n} linked bridges` : 'a Bridge Out linked to a Bridge In';
    case 'transaction': return c.name ? `the transaction "${c.name}" in the lane` : 'a transaction in the lane';
    case 'members': return `every ${label(c.type)} in the transaction`;
    case 'run': return c.ok ? 'a successful Run' : 'a Run that fails';
    case 'log': return `the log line "${c.text}"`;
    case 'saved': return 'the project saved';
    case 'saved_without': return `the saved project file without "${c.text}"`;
    case 'rows': return `${who(c.node)}${c.port ? ` (${c.port})` : ''}: ${c.n} ${c.n === 1 ? 'row' : 'rows'} in the run`;
    case 'file': return `${c.path} ${(FILE_TEXT[c.test.t] as (t: FileTest) => string)(c.test)}`;
    case 'table': return `the table of ${who(c.node)} with ${c.n} rows${c.where ? ` where ${c.where}` : ''}`;
    case 'http': return `${who(c.node)} answering with the header ${c.header}: ${c.value}`;
  }
}

const enabled = (n: CanvasNode) => String(n.data?.config?.enabled ?? '') !== 'false';

function edges_between(ctx: CheckContext, g: RefGraph, from: NodeRef, to: NodeRef, fh?: string, th?: string): number {
  const a = new Map(resolve_ref(from, g).map((n) => [n.id, n]));
  const b = new Map(resolve_ref(to, g).map((n) => [n.id, n]));
  return ctx.edges.filter((e) => a.has(e.source) && b.has(e.target)
    && handle_matches(fh, source_handle(e), a.get(e.source), 'outputs') && handle_matches(th, target_handle(e), b.get(e.target), 'inputs')).length;
}

function setting_met(c: Extract<Check, { k: 'setting' }>, n: CanvasNode): boolean {
  const [key, ...inner] = c.path;
  const root = c.where === 'prop' ? prop_value(n, key) : n.data.config?.[key];
  const v = value_at(root, inner);
  if (c.op === 'set') return text_of(v).trim() !== '';
  return c.op === 'has' ? list_has(v, c.value) : same_value(v, c.value);
}

function file_met(t: Exclude<FileTest, { t: 'missing' }>, text: string): boolean {
  if (t.t === 'has') return text.includes(t.text);
  if (t.t === 'starts') return text.startsWith(t.text);
  if (t.t === 'json') {
    try { return same_value(value_at(JSON.parse(text), t.path), t.value); } catch { return false; }
  }
  const table = csv_table(text);
  switch (t.t) {
    case 'header': return table.header.join(',') === t.names.join(',');
    case 'rows': return table.rows.length === t.n;
    case 'lines': return same_bag(table.rows.map((r) => JSON.stringify(r)), t.lines.map((r) => JSON.stringify(r)));
    case 'column': {
      const at = table.header.indexOf(t.name);
      return at >= 0 && same_bag(table.rows.map((r) => r[at] ?? ''), t.values);
    }
  }
}

/** The same values as many times each, in any order. */
const same_bag = (a: string[], b: string[]) => a.length === b.length && [...a].sort().join('\n') === [...b].sort().join('\n');

/** The step's last run ended while the step was shown (no other run has begun since). */
const ran = (ctx: CheckContext) => !ctx.running && !!ctx.lastRun && ctx.lastRun.at >= ctx.stepStartedAt;

export function check_met(c: Check, ctx: CheckContext): boolean {
  const lanes = ctx.pool.lanes;
  const shared = ctx.pool.variables;
  const g: RefGraph = { nodes: ctx.nodes, edges: ctx.edges, startIds: ctx.startIds };
  const named = (r: NodeRef) => resolve_ref(r, g);
  const functions = ctx.pool.userFunctions ?? [];
  switch (c.k) {
    case 'node': return ctx.nodes.filter((n) => n.data.type === c.type && enabled(n)).length >= c.n;
    case 'edge': return edges_between(ctx, g, c.from, c.to, c.fromHandle, c.toHandle) >= c.n;
    case 'noedge': return edges_between(ctx, g, c.from, c.to) === 0;
    case 'setting': return named(c.node).some((n) => setting_met(c, n));
    case 'path': return named(c.node).some((n) => same_path(text_of(prop_value(n, c.key)), c.value, ctx.folder));
    case 'expr': return named(c.node).some((n) => same_expression(node_expression(n, c.name), c.value, functions));
    case 'fields': return named(c.node).some((n) => output_fields({ nodes: ctx.nodes, edges: ctx.edges, pool: ctx.pool }, n.id, c.port).fields.map((f) => f.name).join(',') === c.names.join(','));
    case 'script': return named(c.node).some((n) => same_script(prop_value(n, c.key), c.code, c.whole));
    case 'function': return has_function(functions, c.name, c.params, c.body);
    case 'example': return has_example(functions, c.text);
    // Examples removed are no examples true: one at least must be there.
    case 'examples': return !!ctx.examples && ctx.examples.at >= ctx.stepStartedAt && ctx.examples.ok && parse_user_functions(functions).examples.length > 0;
    case 'variable': return lanes.some((l) => l.variables.some((v) => v.name === c.name && (!c.counter || v.type === 'counter')));
    case 'resource':
      return lanes.some((l) => l.resources.some((r) => r.kind === c.kind && (c.dialect === undefined || r.config?.dialect === c.dialect) && (!c.ok || r.status === 'ok')));
    case 'resfield': return lanes.some((l) => l.resources.some((r) => r.kind === c.kind && same_value(r.config?.[c.key], c.value)));
    case 'shared':
      return shared.some((v) => v.name === c.name && v.type !== 'secret' && v.type !== 'materialize' && (c.value === undefined || same_value(v.value, c.value)));
    case 'secret': return shared.some((v) => v.name === c.name && v.type === 'secret');
    case 'configurable': return shared.some((v) => v.name === c.name && v.configurable !== undefined && v.configurable !== null);
    case 'profile': return Object.prototype.hasOwnProperty.call(ctx.environments.profiles, c.name) && (!c.active || ctx.environments.active === c.name);
    case 'profilevalue': return same_value(ctx.environments.profiles[c.profile]?.[c.name], c.value);
    case 'lanes': return lanes.length >= c.n;
    case 'lanevalue': return lanes.some((l) => l.variables.some((v) => v.name === c.name && same_value(v.value, c.value)));
    case 'bridge': return ctx.nodes.filter((n) => n.data.type === 'bridge_out' && find_bridge_partner(n, ctx.nodes)).length >= c.n;
    case 'transaction': return lanes.some((l) => c.name ? l.transactions.some((t) => (t.name ?? '').trim() === c.name) : l.transactions.length >= c.n);
    case 'members': {
      const members = ctx.nodes.filter((n) => n.data.type === c.type && enabled(n));
      return members.length > 0 && members.every((n) => {
        const lane = lanes.find((l) => l.id === n.data.laneId);
        const tx = text_of(n.data.props?.transactionId);
        return !!tx && !!lane?.transactions.some((t) => t.id === tx);
      });
    }
    case 'run': return ran(ctx) && ctx.lastRun!.ok === c.ok;
    case 'log': return ctx.logs.some((l) => l.at >= ctx.stepStartedAt && l.message.includes(c.text));
    case 'saved': return ctx.saved;
    case 'saved_without': return ctx.savedFile !== null && !ctx.savedFile.includes(c.text);
    case 'rows': return ran(ctx) && named(c.node).some((n) => {
      const s = ctx.nodeStats[n.id];
      if (!s) return false;
      const got = c.port === undefined ? s.rowsIn : s.perOutput?.[c.port] ?? (c.port === 'output' ? s.rowsOut : undefined);
      return got === c.n;
    });
    case 'file': {
      // After a run of the step, a file that run wrote (it may have begun in an earlier step, as a
      // service does), not one an earlier run left; else one written since the step opened (an
      // artifact) and since the last run ended (one going on writes it). That nothing was written
      // needs a run to say so.
      const r = ctx.outcomes.files[c.path];
      if (!r || !fresh(r, ctx)) return false;
      const since = ran(ctx) ? ctx.lastRun!.startedAt : Math.max(ctx.stepStartedAt, ctx.lastRun?.at ?? 0);
      const text = (r.written ?? 0) >= since ? r.value : null;
      if (c.test.t === 'missing') return ran(ctx) && text === null;
      return text !== null && file_met(c.test, text);
    }
    case 'table': {
      const r = ctx.outcomes.tables[c.key];
      return ran(ctx) && !!r && fresh(r, ctx) && r.value === c.n;
    }
    case 'http': {
      const r = ctx.outcomes.http[c.key];
      return !!r && r.at >= ctx.stepStartedAt && Object.entries(r.value).some(([k, v]) => k.toLowerCase() === c.header.toLowerCase() && v.trim() === c.value);
    }
  }
}

/** What the outcome checks among `checks` need read. */
export function outcome_requests(checks: Check[]): OutcomeRequests {
  const req: OutcomeRequests = { files: [], tables: [], http: [] };
  for (const c of checks) {
    if (c.k === 'file' && !req.files.includes(c.path)) req.files.push(c.path);
    if (c.k === 'table') req.tables.push({ key: c.key, node: c.node, where: c.where });
    if (c.k === 'http') req.http.push({ key: c.key, node: c.node });
  }
  return req;
}
