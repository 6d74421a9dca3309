// The guide check language: one check per line, parsed into a record, described in words
// and evaluated against the open project. A check names the node it means by kind and label
// (`source_file[Orders]`); a bare kind means any node of that kind.
import type { CanvasEdge, CanvasNode, Environments, Pool } from '../model/model';
import { node_kind } from '../catalogue/palette';
import { shown_default } from '../catalogue/node_settings';
import { find_bridge_partner } from '../catalogue/bridges';

/** A node a check means: every enabled node of a kind, or the one of that kind with that label. */
export interface NodeRef {
  type: string;
  label?: string;
}

export type Check =
  | { k: 'node'; type: string; n: number }
  | { k: 'edge'; from: NodeRef; fromHandle?: string; to: NodeRef; toHandle?: string; n: number }
  | { k: 'setting'; where: 'prop' | 'config'; node: NodeRef; key: string; op: 'set' | '=' | '~'; value: string }
  | { k: 'output'; node: NodeRef; output: string; value: string }
  | { k: 'functions'; text: string }
  | { k: 'variable'; name: string; counter: boolean }
  | { k: 'resource'; kind: string; dialect?: string; ok: boolean }
  | { k: 'resfield'; kind: string; key: string; op: '=' | '~'; value: string }
  | { k: 'shared'; name: string; value?: string }
  | { k: 'secret' | 'configurable'; name: string }
  | { k: 'profile'; name: string; active: boolean }
  | { k: 'profilevalue'; profile: string; name: string; value: string }
  | { k: 'lanes'; n: number }
  | { k: 'lanevalue'; name: string; value: string }
  | { k: 'noedge'; from: NodeRef; to: NodeRef }
  | { k: 'bridge' | 'transaction'; n: number }
  | { k: 'members'; type: string }
  | { k: 'run'; ok: boolean }
  | { k: 'log'; text: string }
  | { k: 'examples' }
  | { k: 'file'; text: string }
  | { k: 'saved' };

export interface LogLine {
  message: string;
  at: number;
}

export interface CheckContext {
  pool: Pool;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  logs: LogLine[];
  lastRun: { ok: boolean; at: number } | null;
  environments: Environments;
  stepStartedAt: number;
  saved: boolean;
  /** The engine's verdict on the user-function examples, taken when they last changed. */
  examples: { ok: boolean; at: number } | null;
  /** The project file as saved on disk, when a check of the step reads it. */
  savedFile: string | null;
}

const TYPE = '[a-z_]+';
// A node by kind, or by kind and label: `source_file[Orders]`.
const REF = `(${TYPE}(?:\\[[^\\]]+\\])?)`;
const HANDLE = '[A-Za-z0-9_*]+';
const KEY = '[A-Za-z0-9_]+';
const NAME = '[A-Za-z_][A-Za-z0-9_]*';
const PROFILE = '[A-Za-z0-9_-]+';
const N = '(?:\\s+(\\d+))?';

const FORMS: [RegExp, (m: RegExpExecArray) => Check][] = [
  [new RegExp(`^node (${TYPE})${N}$`), (m) => ({ k: 'node', type: m[1], n: num(m[2]) })],
  [new RegExp(`^edge ${REF}(?::(${HANDLE}))? -> ${REF}(?::(${HANDLE}))?${N}$`), (m) => ({ k: 'edge', from: ref(m[1]), fromHandle: m[2], to: ref(m[3]), toHandle: m[4], n: num(m[5]) })],
  [new RegExp(`^(prop|config) ${REF}\\.(${KEY}) set$`), (m) => ({ k: 'setting', where: m[1] as 'prop', node: ref(m[2]), key: m[3], op: 'set', value: '' })],
  [new RegExp(`^(prop|config) ${REF}\\.(${KEY}) ([=~]) (.+)$`), (m) => ({ k: 'setting', where: m[1] as 'prop', node: ref(m[2]), key: m[3], op: m[4] as '=', value: m[5] })],
  [new RegExp(`^output ${REF}\\.(${KEY}) ~ (.+)$`), (m) => ({ k: 'output', node: ref(m[1]), output: m[2], value: m[3] })],
  [/^functions ~ (.+)$/, (m) => ({ k: 'functions', text: m[1] })],
  [new RegExp(`^variable (${NAME})( counter)?$`), (m) => ({ k: 'variable', name: m[1], counter: !!m[2] })],
  [/^resource ([a-z]+) ok$/, (m) => ({ k: 'resource', kind: m[1], ok: true })],
  [/^resource ([a-z]+)(?: ([a-z0-9_]+))?( ok)?$/, (m) => ({ k: 'resource', kind: m[1], dialect: m[2], ok: !!m[3] })],
  [new RegExp(`^resfield ([a-z]+)\\.(${KEY}) ([=~]) (.+)$`), (m) => ({ k: 'resfield', kind: m[1], key: m[2], op: m[3] as '=', value: m[4] })],
  [new RegExp(`^shared (${NAME})(?: = (.+))?$`), (m) => ({ k: 'shared', name: m[1], value: m[2] })],
  [new RegExp(`^(secret|configurable) (${NAME})$`), (m) => ({ k: m[1] as 'secret', name: m[2] })],
  [new RegExp(`^profile (${PROFILE})( active)?$`), (m) => ({ k: 'profile', name: m[1], active: !!m[2] })],
  [new RegExp(`^profilevalue (${PROFILE})\\.(${NAME}) = (.+)$`), (m) => ({ k: 'profilevalue', profile: m[1], name: m[2], value: m[3] })],
  [/^lanes (\d+)$/, (m) => ({ k: 'lanes', n: num(m[1]) })],
  [new RegExp(`^lanevalue (${NAME}) = (.+)$`), (m) => ({ k: 'lanevalue', name: m[1], value: m[2] })],
  [new RegExp(`^noedge ${REF} -> ${REF}$`), (m) => ({ k: 'noedge', from: ref(m[1]), to: ref(m[2]) })],
  [/^(bridge|transaction)(?: (\d+))?$/, (m) => ({ k: m[1] as 'bridge', n: num(m[2]) })],
  [new RegExp(`^members (${TYPE})$`), (m) => ({ k: 'members', type: m[1] })],
  [/^run (ok|failed)$/, (m) => ({ k: 'run', ok: m[1] === 'ok' })],
  [/^log ~ (.+)$/, (m) => ({ k: 'log', text: m[1] })],
  [/^examples ok$/, () => ({ k: 'examples' })],
  [/^file !~ (.+)$/, (m) => ({ k: 'file', text: m[1] })],
  [/^saved$/, () => ({ k: 'saved' })],
];

function ref(text: string): NodeRef {
  const at = text.indexOf('[');
  return at < 0 ? { type: text } : { type: text.slice(0, at), label: text.slice(at + 1, -1).trim() };
}

function num(s: string | undefined): number {
  return s === undefined ? 1 : Number(s);
}

export function parse_check(line: string): { ok: true; check: Check } | { ok: false; error: string } {
  const text = line.trim();
  for (const [re, make] of FORMS) {
    const m = re.exec(text);
    if (m) return { ok: true, check: make(m) };
  }
  return { ok: false, error: `unknown check: "${line.trim()}"` };
}

function label(type: string): string {
  return node_kind(type)?.label || type;
}

/** A named node by its label, in quotes; a kind by its palette label. */
function who(r: NodeRef): string {
  return r.label !== undefined ? `“${r.label}”` : label(r.type);
}

export function describe_check(c: Check): string {
  switch (c.k) {
    case 'node': return c.n > 1 ? `${c.n} × ${label(c.type)} on the canvas` : `a ${label(c.type)} on the canvas`;
    case 'edge': return `a connection from ${who(c.from)}${c.fromHandle ? ` (${c.fromHandle.replace(/\*$/, '')})` : ''} to ${who(c.to)}`;
    case 'setting': return `${who(c.node)}: "${c.key}"${c.op === 'set' ? ' filled in' : c.op === '=' ? ` set to "${c.value}"` : ` containing "${c.value}"`}`;
    case 'output': return `${who(c.node)}: the output "${c.output}" containing "${c.value}"`;
    case 'functions': return `a project function using "${c.text}"`;
    case 'variable': return `${c.counter ? 'the lane counter ' : 'the lane variable '}"${c.name}"`;
    case 'resource': return `a ${c.dialect ?? c.kind} resource${c.ok ? ', tested successfully' : ''}`;
    case 'resfield': return `the ${c.kind === 'db' ? 'database' : c.kind} resource: "${c.key}"${c.op === '=' ? ' set to ' : ' containing '}"${c.value}"`;
    case 'shared': return `the shared variable "${c.name}"${c.value !== undefined ? ` = ${c.value}` : ''}`;
    case 'secret': return `the secret "${c.name}"`;
    case 'configurable': return `"${c.name}" configurable at run time`;
    case 'profile': return `the profile "${c.name}"${c.active ? ', active' : ''}`;
    case 'profilevalue': return `in "${c.profile}", ${c.name} = ${c.value}`;
    case 'lanes': return `${c.n} lanes`;
    case 'lanevalue': return `the lane variable ${c.name} = ${c.value}`;
    case 'noedge': return `no direct connection ${who(c.from)} → ${who(c.to)}`;
    case 'bridge': return c.n > 1 ? `${c.n} linked bridges` : 'a Bridge Out linked to a Bridge In';
    case 'transaction': return 'a transaction in the lane';
    case 'members': return `every ${label(c.type)} in the transaction`;
    case 'run': return c.ok ? 'a successful Run' : 'a Run that fails';
    case 'log': return `the log line "${c.text}"`;
    case 'examples': return 'the function examples true again';
    case 'file': return `the saved project file without "${c.text}"`;
    case 'saved': return 'the project saved';
  }
}

function enabled(n: CanvasNode): boolean {
  const e = n.data?.config?.enabled;
  return String(e ?? '') !== 'false';
}

const JSON_ESCAPES: Record<string, string> = { b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' };

const unescaped = (json: string) => json.replace(/\\(?:u([0-9a-fA-F]{4})|(.))/g, (_m, hex: string | undefined, ch: string) =>
  hex !== undefined ? String.fromCharCode(parseInt(hex, 16)) : (JSON_ESCAPES[ch] ?? ch));

const is_json_text = (v: string) => {
  if (!/^\s*[[{]/.test(v)) return false;
  try { JSON.parse(v); return true; } catch { return false; }
};

// A structured setting, stored as a value or as its JSON text, reads as that text with the escapes
// inside its strings undone, so that a wanted `var("X")` matches the code `var("X")` stored in it.
function text_of(v: unknown): string {
  if (v === undefined || v === null) return '';
  if (typeof v === 'string') return is_json_text(v) ? unescaped(v) : v;
  return unescaped(JSON.stringify(v));
}

/** A prop as the node runs with it and its fields show it: the stored value, else the declared default. */
function prop_value(n: CanvasNode, key: string): unknown {
  const v = n.data.props?.[key];
  return v === undefined || v === null ? shown_default(n.data.type, key, n.data.props) : v;
}

function compare(op: 'set' | '=' | '~', actual: string, want: string): boolean {
  if (op === 'set') return actual.trim() !== '';
  if (op === '=') return actual.trim() === want.trim();
  return actual.toLowerCase().includes(want.replaceAll('\\"', '"').toLowerCase());
}

function handle_matches(pattern: string | undefined, actual: string): boolean {
  if (pattern === undefined) return true;
  return pattern.endsWith('*') ? actual.startsWith(pattern.slice(0, -1)) : actual === pattern;
}

function is_ref(n: CanvasNode | undefined, r: NodeRef): boolean {
  return !!n && n.data.type === r.type && (r.label === undefined || String(n.data.label ?? '').trim() === r.label);
}

function edges_between(ctx: CheckContext, from: NodeRef, to: NodeRef, fh?: string, th?: string): number {
  const byId = new Map(ctx.nodes.map((n) => [n.id, n]));
  return ctx.edges.filter((e) => is_ref(byId.get(e.source), from) && is_ref(byId.get(e.target), to)
    && handle_matches(fh, e.sourceHandle || 'output') && handle_matches(th, e.targetHandle || 'input')).length;
}

/** The outputs of a TMap's mapping (kept as a value or as its JSON text) that carry `label`. */
function tmap_outputs(n: CanvasNode, label: string): unknown[] {
  let tmap = n.data.config?.tmap;
  if (typeof tmap === 'string') {
    try { tmap = JSON.parse(tmap); } catch { return []; }
  }
  const outputs = (tmap as { outputs?: unknown } | undefined)?.outputs;
  return Array.isArray(outputs) ? outputs.filter((o) => (o as { label?: unknown })?.label === label) : [];
}

export function check_met(c: Check, ctx: CheckContext): boolean {
  const lanes = ctx.pool.lanes;
  const shared = ctx.pool.variables;
  const ofType = (t: string) => ctx.nodes.filter((n) => n.data.type === t && enabled(n));
  const named = (r: NodeRef) => ctx.nodes.filter((n) => is_ref(n, r) && enabled(n));
  switch (c.k) {
    case 'node': return ofType(c.type).length >= c.n;
    case 'edge': return edges_between(ctx, c.from, c.to, c.fromHandle, c.toHandle) >= c.n;
    case 'setting':
      return named(c.node).some((n) => compare(c.op, text_of(c.where === 'prop' ? prop_value(n, c.key) : n.data.config?.[c.key]), c.value));
    case 'output': return named(c.node).some((n) => tmap_outputs(n, c.output).some((o) => compare('~', text_of(o), c.value)));
    case 'functions': return ctx.pool.userFunctions.join('\n').toLowerCase().includes(c.text.toLowerCase());
    case 'variable': return lanes.some((l) => l.variables.some((v) => v.name === c.name && (!c.counter || v.type === 'counter')));
    case 'resource':
      return lanes.some((l) => l.resources.some((r) => r.kind === c.kind && (c.dialect === undefined || r.config?.dialect === c.dialect) && (!c.ok || r.status === 'ok')));
    case 'resfield': return lanes.some((l) => l.resources.some((r) => r.kind === c.kind && compare(c.op, text_of(r.config?.[c.key]), c.value)));
    case 'shared':
      return shared.some((v) => v.name === c.name && v.type !== 'secret' && v.type !== 'materialize' && (c.value === undefined || (v.value ?? '').trim() === c.value.trim()));
    case 'secret': return shared.some((v) => v.name === c.name && v.type === 'secret');
    case 'configurable': return shared.some((v) => v.name === c.name && v.configurable !== undefined && v.configurable !== null);
    case 'profile': return Object.prototype.hasOwnProperty.call(ctx.environments.profiles, c.name) && (!c.active || ctx.environments.active === c.name);
    case 'profilevalue': return (ctx.environments.profiles[c.profile]?.[c.name] ?? '').trim() === c.value.trim();
    case 'lanes': return lanes.length >= c.n;
    case 'lanevalue': return lanes.some((l) => l.variables.some((v) => v.name === c.name && (v.value ?? '').trim() === c.value.trim()));
    case 'noedge': return edges_between(ctx, c.from, c.to) === 0;
    case 'bridge': return ctx.nodes.filter((n) => n.data.type === 'bridge_out' && find_bridge_partner(n, ctx.nodes)).length >= c.n;
    case 'transaction': return lanes.some((l) => l.transactions.length >= c.n);
    case 'members': {
      const members = ofType(c.type);
      return members.length > 0 && members.every((n) => {
        const lane = lanes.find((l) => l.id === n.data.laneId);
        const tx = text_of(n.data.props?.transactionId);
        return !!tx && !!lane?.transactions.some((t) => t.id === tx);
      });
    }
    case 'run': return !!ctx.lastRun && ctx.lastRun.at >= ctx.stepStartedAt && ctx.lastRun.ok === c.ok;
    case 'log': return ctx.logs.some((l) => l.at >= ctx.stepStartedAt && l.message.includes(c.text));
    case 'examples': return !!ctx.examples && ctx.examples.at >= ctx.stepStartedAt && ctx.examples.ok;
    case 'file': return ctx.savedFile !== null && !ctx.savedFile.includes(c.text);
    case 'saved': return ctx.saved;
  }
}
