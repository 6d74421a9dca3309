// Texts the canvas cards show: the one-line settings summary of each node kind, row counts, elapsed
// times, the kind tag and the handle positions. Summaries read the keys the panels write.
import { has_catch_port } from '../catalogue/node_kinds';
import { shown_default } from '../catalogue/node_settings';
import { db_node_schema, db_table_label } from '../compiler/db_table';
import type { CanvasNode } from '../model/model';
import { json_list, parse_json } from '../model/fields';
import { db_source_query } from '../analysis/sql_params';

const s = (v: unknown) => (typeof v === 'string' ? v : v == null ? '' : String(v));

/** Cuts text to n characters: n − 1 and "…" when longer. */
export function cut(x: string, n: number): string {
  return x.length > n ? x.slice(0, n - 1) + '…' : x;
}

export function format_rows(n: number): string {
  if (n >= 1_000_000) return (n / 1_000_000).toFixed(1) + 'M';
  if (n >= 10_000) return Math.round(n / 1000) + 'k';
  if (n >= 1_000) return (n / 1000).toFixed(1) + 'k';
  return String(n);
}

export function format_elapsed_ms(ms: number): string {
  if (ms >= 60_000) return (ms / 60_000).toFixed(1) + 'm';
  if (ms >= 1_000) return (ms / 1000).toFixed(1) + 's';
  return `${ms}ms`;
}

/** Positions (percent of card height) of n handles on one side. */
export function handle_positions(n: number, from = 28, to = 72): number[] {
  if (n === 1) return [50];
  return Array.from({ length: n }, (_, i) => from + (i / (n - 1)) * (to - from));
}

const squash = (x: string) => x.toLowerCase().replace(/[^a-z0-9]/g, '');

/** The kind label shown after the name, unless the name says the same. */
export function kind_tag(name: string, kindLabel: string): string {
  const n = squash(name);
  return n === '' || n === squash(kindLabel) ? '' : kindLabel;
}

const last_part = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? '';
const count = (v: unknown) => (Array.isArray(v) ? v.length : json_list(v)?.length ?? 0);
const plural = (n: number, one: string, many = one + 's') => `${n} ${n === 1 ? one : many}`;
const source_of = (p: Record<string, unknown>, key: string) =>
  s(p[key]) === 'materialize' && s(p.materializeName) ? '◈' + s(p.materializeName) : 'flow';

function derived(node: CanvasNode, resource?: Record<string, unknown>): string {
  const p = node.data.props ?? {};
  const c = node.data.config ?? {};
  // A setting's text, or its declared default while empty.
  const v = (key: string) => s(p[key]) || shown_default(node.data.type, key, p);
  switch (node.data.type) {
    case 'source_file': {
      if (s(p.pathSource) === 'lane_var' && s(p.laneVarName)) return `var("${s(p.laneVarName)}")`;
      if (s(p.pathSource) === 'flow') return `from flow: ${v('pathField')}`;
      const path = s(p.glob) || s(p.path);
      if (path) return cut(last_part(path), 35);
      return `format: ${v('format')}`;
    }
    case 'source_db': {
      const q = db_source_query(p).replace(/\s+/g, ' ');
      if (q) return q.length > 44 ? q.slice(0, 44) + '…' : q;
      return s(p.table) ? db_table_label(db_node_schema(p, resource), s(p.table)) : 'no table';
    }
    case 'source_http': {
      const method = v('method');
      const url = s(p.url);
      if (!url) return `${method} —`;
      try {
        const u = new URL(url);
        return `${method} ${cut(u.host + u.pathname, 28)}`;
      } catch {
        return `${method} ${cut(url, 28)}`;
      }
    }
    case 'dir_watcher': {
      const mode = v('mode');
      const dir = last_part(s(p.directory));
      return dir ? `${mode}: ${cut(dir, 28)}` : mode;
    }
    case 'source_mqtt': return `sub: ${cut(v('topic'), 30)}`;
    case 'sink_mqtt': return `pub: ${cut(v('topic'), 30)}`;
    case 'bridge_in': { const ch = s(p.channelName) || s(p.channel); return ch ? `⊂ ${cut(ch, 30)}` : '⊂ channel not set'; }
    case 'bridge_out': { const ch = s(p.channelName) || s(p.channel); return ch ? `⊃ ${cut(ch, 30)}` : '⊃ channel not set'; }
    case 'filter': {
      const f = (c.filter ?? {}) as { conditions?: unknown[]; execMode?: string };
      const n = Array.isArray(f.conditions) ? f.conditions.length : 0;
      if (n === 0) return 'no conditions';
      return plural(n, 'condition') + (f.execMode === 'ordered_wait' ? ' · ordered' : '');
    }
    case 'union': { const m = v('unionMode'); return `⊕ ${m === 'concat' ? 'CONCAT' : m === 'mix' ? 'MIX' : 'ZIP'}`; }
    case 'log': {
      const level = v('logLevel').toUpperCase();
      if (s(p.logEnabled) === 'false') return `📋 ${level} [off]`;
      let t = `📋 ${level}`;
      if (s(p.logPrefix)) t += ` ${cut(s(p.logPrefix), 20)}`;
      const mode = s(p.sampleMode);
      if (mode === 'every_n') t += ` /${v('sampleN')}`;
      else if (mode === 'first_n') t += ` ×${v('sampleN')}`;
      else if (mode === 'random') t += ` ~${v('samplePct')}%`;
      return t;
    }
    case 'join': {
      const type = v('join_type').toUpperCase();
      const keys = s(p.leftKey) && s(p.rightKey) ? ` · ${s(p.leftKey)}=${s(p.rightKey)}` : '';
      const src = s(p.rightSource) === 'materialize' && s(p.materializeName) ? '◈' + s(p.materializeName) : v('rightSource');
      return `${type}${keys} · ${src}`;
    }
    case 'tmap': {
      const t = (c.tmap ?? {}) as { inputs?: unknown[]; outputs?: unknown[] };
      return `${t.inputs?.length ?? 0} in · ${t.outputs?.length ?? 0} out`;
    }
    case 'aggregate': {
      const g = s(p.group_by);
      return `${g ? cut(g, 18) + ' · ' : ''}${count(p.aggFunctions)} fn · ${source_of(p, 'dataSource')}`;
    }
    case 'window': {
      const part = s(p.partitionBy);
      const n = count(p.windows);
      return part ? `PART BY ${cut(part, 14)} · ${n}fn · ${source_of(p, 'dataSource')}` : `${n} fn · ${source_of(p, 'dataSource')}`;
    }
    case 'pivot': {
      const src = source_of(p, 'dataSource');
      if (s(p.pivotMode) === 'unpivot') return `UNPIVOT · ${plural(count(p.unpivotColumns), 'col')} · ${src}`;
      const kind = `PIVOT[${s(p.pivotType) === 'dynamic' ? 'dyn' : 'stat'}]`;
      return s(p.pivotField) ? `${kind} ${cut(s(p.pivotField), 14)} ${v('aggFn').toUpperCase()} · ${src}` : `${kind} · ${src}`;
    }
    case 'data_quality': {
      const cfg = p.dqConfig === undefined || p.dqConfig === '' ? {} : parse_json(p.dqConfig);
      if (!cfg || typeof cfg !== 'object' || Array.isArray(cfg)) return 'DTS';
      const rules = (Array.isArray((cfg as { rules?: unknown }).rules) ? (cfg as { rules: Record<string, unknown>[] }).rules : []).filter((r) => r && r.enabled !== false);
      if (rules.length === 0) return 'no rules';
      return `${rules.length} rules · ${rules.filter((r) => (s(r.repair) || 'none') !== 'none').length} repair · DTS`;
    }
    case 'script':
      return 'KXEL' + (s(p.sourceMode) === 'genera' ? ' · generate' : '') + (s(p.hasReject) === 'true' ? ' · +reject' : '');
    case 'report_generator': {
      const f = v('outputFormat').toUpperCase();
      return `${f} · ${cut(v('reportTitle'), 28)}`;
    }
    case 'sink_db': {
      const lock = s(p.transactionId) ? ` · 🔒${s(p.transactionId)}` : '';
      const mode = v('mode');
      return s(p.table) ? `${mode} → ${db_table_label(db_node_schema(p, resource), s(p.table))}${lock}` : mode + lock;
    }
    case 'sink_file': {
      const f = v('format');
      const tag = v('outputMode') === 'signal' ? 'sig' : 'rep';
      const path = last_part(s(p.path));
      return path ? `${f} → ${cut(path, 24)} [${tag}]` : `${f} [${tag}]`;
    }
    case 'json_serializer': {
      const out = v('outputField');
      const pretty = s(p.pretty) === 'true' ? 'pretty' : 'compact';
      const tree = parse_json(p._treeNodes ?? '[]');
      if (!Array.isArray(tree)) return `{ } → ${cut(out, 22)} [${pretty}]`;
      return `{ } ${plural(tree.length, 'field')} → ${cut(out, 18)} [${pretty}]`;
    }
    case 'mail_sink': {
      // The recipients the run takes by recipients mode: the fixed list, the row field, or both.
      const mode = v('toMode');
      const list = mode === 'static' || mode === 'both' ? s(p.toEmails) : '';
      const field = mode === 'field' || mode === 'both' ? v('toField') : '';
      const to = [list, field].filter(Boolean).join(', ');
      return to ? `→ ${cut(to, 32)}` : 'no recipient';
    }
    case 'lane_start': return 'lane start';
    case 'lane_end': return 'lane end';
  }
  return '';
}

const NO_CATCH_SUFFIX = new Set(['log', 'tmap', 'lane_start', 'lane_end']);

/** The card's summary line: the short label when set, else the derived summary with the catch mark. */
/** `resource`: the settings of the node's lane resource, where the summary names them. */
export function card_summary(node: CanvasNode, resource?: Record<string, unknown>): string {
  const short = s(node.data.config?.shortLabel).trim();
  if (short) return short;
  const d = derived(node, resource);
  if (NO_CATCH_SUFFIX.has(node.data.type) || !has_catch_port(node.data.config?.advanced?.onError)) return d;
  return d ? d + ' · ⚡catch' : '⚡catch';
}
