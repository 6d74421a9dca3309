// Output schemas that the panels derive from their settings: join, aggregate, window, pivot,
// explode and data quality, and the ordering text.
import { aggregate_output_name, aggregate_output_type } from '../kxel';
import { add_dq_field, parse_dq_config, type SchemaField } from './fields';
import type { AggRow } from '../catalogue/aggregate_text';

type F = { name: string; type: string };
const sf = (id: string, name: string, type: string): SchemaField => ({ id, name, type, physicalName: name });

// ---- join ----

export interface JoinField { name: string; type: string; side: 'left' | 'right'; physicalName: string }

export function join_output_fields(left: F[], right: F[], joinType: string, prefix: string): JoinField[] {
  const out: JoinField[] = left.map((f) => ({ name: f.name, type: f.type, side: 'left', physicalName: f.name }));
  if (joinType === 'anti' || joinType === 'semi') return out;
  const names = new Set(left.map((f) => f.name));
  for (const f of right) out.push({ name: names.has(f.name) ? prefix + f.name : f.name, type: f.type, side: 'right', physicalName: f.name });
  return out;
}

export function join_schema(left: F[], right: F[], joinType: string, storedPrefix: unknown): SchemaField[] {
  const prefix = storedPrefix === undefined || storedPrefix === null ? 'r_' : String(storedPrefix);
  return join_output_fields(left, right, joinType, prefix).map((f) => ({
    id: `join_${f.side === 'left' ? 'l' : 'r'}_${f.physicalName}`, name: f.name, type: f.type, physicalName: f.physicalName,
  }));
}

// ---- aggregate ----

/** The rows the editor shows for a node whose `aggFunctions` is absent (and stores when it opens). */
export const DEFAULT_AGG_ROWS: AggRow[] = [{ id: '1', fn: 'count', alias: 'count', field: '', filter: '' }];

export function aggregate_schema(groupBy: string[], rows: AggRow[], available: F[]): SchemaField[] {
  return [
    ...groupBy.map((g) => ({ ...sf('agg_gb_' + g, g, available.find((f) => f.name === g)?.type ?? 'string') })),
    ...rows.map((r) => { const a = aggregate_output_name(r); return sf('agg_fn_' + r.id, a, aggregate_output_type(r.fn) ?? 'string'); }),
  ];
}

// ---- ordering text ----

export interface OrderItem { field: string; dir: 'ASC' | 'DESC' }

export function parse_order_by(text: string, defaultDir: string): OrderItem[] {
  const dflt: 'ASC' | 'DESC' = defaultDir.toLowerCase() === 'desc' ? 'DESC' : 'ASC';
  const out: OrderItem[] = [];
  for (const raw of text.split(',')) {
    const item = raw.trim();
    if (!item) continue;
    const m = /^(.*?)[ \t]+(asc|desc)$/i.exec(item);
    let field = (m ? m[1] : item).trim();
    const dir: 'ASC' | 'DESC' = m ? (m[2].toUpperCase() as 'ASC' | 'DESC') : dflt;
    const q = /^(["'`])(.*)\1$/.exec(field);
    if (q) field = q[2];
    if (field) out.push({ field, dir });
  }
  return out;
}

export function write_order_by(items: OrderItem[]): string {
  return items.filter((i) => i.field.trim() !== '').map((i) => `${i.field.trim()} ${i.dir}`).join(', ');
}

// ---- window ----

export interface WindowFn { id: string; fn: string; outputField?: string; field?: string; offset?: number; n?: number; nullDefault?: string; expr?: string }

export const WINDOW_OUTPUT_TYPES: Record<string, string> = {
  row_number: 'integer', rank: 'integer', dense_rank: 'integer', percent_rank: 'decimal', cume_dist: 'decimal', ntile: 'integer',
  topn_flag: 'boolean', lag: 'any', lead: 'any', first_value: 'any', last_value: 'any', nth_value: 'any', cumsum: 'decimal',
  cumcount: 'integer', cumprod: 'decimal', moving_avg: 'decimal', moving_sum: 'decimal', moving_min: 'any', moving_max: 'any',
  moving_stddev: 'decimal', ratio_to_report: 'decimal', delta: 'decimal', change_detect: 'boolean', sessionize: 'string',
  streak: 'integer', interpolate: 'decimal',
};

export function window_schema(available: F[], fns: WindowFn[]): SchemaField[] {
  return [
    ...available.map((f) => ({ ...(f as SchemaField), physicalName: f.name })),
    ...fns.map((w) => sf('win_' + w.id, w.outputField || 'win_' + w.fn, WINDOW_OUTPUT_TYPES[w.fn] ?? 'any')),
  ];
}

// ---- pivot ----

export interface PivotSettings {
  pivotMode: string; pivotType: string; identityField: string; pivotColumns: { id: string; value: string; alias?: string }[];
  addRowTotal: string; unpivotColumns: string[]; unpivotKeyField: string; unpivotValueField: string;
}

export const PIVOT_DYNAMIC_FIELD: SchemaField = sf('pivot_dynamic_warning', '__pivot_dynamic__', 'any');

export function pivot_schema(s: PivotSettings, input: F[]): SchemaField[] {
  if (s.pivotMode === 'unpivot') {
    const first = s.unpivotColumns.map((c) => input.find((f) => f.name === c)).find((f) => f);
    return [
      ...input.filter((f) => !s.unpivotColumns.includes(f.name)).map((f) => sf('upv_fix_' + f.name, f.name, f.type)),
      sf('upv_key', s.unpivotKeyField, 'string'),
      sf('upv_value', s.unpivotValueField, first?.type ?? 'any'),
    ];
  }
  if (s.pivotType === 'dynamic') return [PIVOT_DYNAMIC_FIELD];
  const ids = s.identityField.split(',').map((x) => x.trim()).filter((x) => x);
  return [
    ...ids.map((n) => sf('pv_id_' + n, n, input.find((f) => f.name === n)?.type ?? 'string')),
    ...s.pivotColumns.map((c) => sf('pv_col_' + c.id, c.alias || c.value, 'decimal')),
    ...(s.addRowTotal === 'true' ? [sf('pv_total', '_total', 'decimal')] : []),
  ];
}

// ---- explode ----

export interface ExplodeRow { sourceField: string; outputName: string; type: string; transform: string; include: boolean }

const LEGACY_TYPES: Record<string, string> = {
  to_int: 'integer', to_integer: 'integer', to_float: 'decimal', to_decimal: 'decimal', to_date: 'date', to_bool: 'boolean', to_boolean: 'boolean', to_string: 'string',
};
export const legacy_transform_type = (t: string) => LEGACY_TYPES[t];

/** The explode's output schema; undefined keeps the stored one (flow source without any mapping). */
export function explode_schema(opts: {
  source: string; mapping: ExplodeRow[] | undefined; datasetFields: SchemaField[]; incoming: SchemaField[]; includeParent: boolean; flowField: string;
}): SchemaField[] | undefined {
  const selected = (opts.mapping ?? []).filter((r) => r.include && (r.sourceField || r.outputName));
  let element: SchemaField[];
  if (selected.length) {
    element = selected.map((r) => {
      const key = r.sourceField || r.outputName;
      return { id: key, name: r.outputName || r.sourceField, type: legacy_transform_type(r.transform) ?? (r.type || 'string'), physicalName: key };
    });
  } else if (opts.source === 'materialize') element = opts.datasetFields;
  else if (opts.mapping === undefined) return undefined;
  else element = [];
  if (opts.source !== 'materialize' && opts.includeParent) {
    // The parent's fields first; an element field of a parent field's name takes its place.
    const out = opts.incoming.filter((f) => f.name !== opts.flowField);
    for (const f of element) {
      const at = out.findIndex((x) => x.name === f.name);
      if (at >= 0) out[at] = f;
      else out.push(f);
    }
    return out;
  }
  return element;
}

// ---- data quality ----

export function dq_schema(incoming: SchemaField[], dqConfigText: unknown): SchemaField[] {
  return add_dq_field(incoming, parse_dq_config(dqConfigText));
}
