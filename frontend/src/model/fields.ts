// The field of a schema, and field lists held as JSON text in node props: reading with defaults,
// the field-schema file, the data-quality output field and schema drift.
export interface SchemaField {
  id: string;
  name: string;
  type: string;
  physicalName: string;
  nullable?: boolean;
  dbType?: string;
  description?: string;
}

export function parse_json(text: unknown): unknown {
  if (typeof text !== 'string') return text ?? undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function json_list(text: unknown): Record<string, unknown>[] | undefined {
  const v = parse_json(text);
  return Array.isArray(v) ? (v as Record<string, unknown>[]) : undefined;
}

/** A stored schema with gaps filled per element; anything but a JSON array reads as empty. */
export function read_schema(text: unknown): SchemaField[] {
  const list = json_list(text) ?? [];
  return list.map((f, i) => {
    const o = (f && typeof f === 'object' ? f : {}) as Record<string, unknown>;
    const name = typeof o.name === 'string' && o.name ? o.name : 'field_' + i;
    const out: SchemaField = {
      ...(o as object),
      id: typeof o.id === 'string' && o.id ? o.id : 'field_auto_' + i,
      name,
      type: typeof o.type === 'string' && o.type ? o.type : 'string',
      physicalName: typeof o.physicalName === 'string' && o.physicalName ? o.physicalName : name,
    } as SchemaField;
    return out;
  });
}

let made_up_counter = 0;
/** Id for a field that has none: port id + "__" + time in base 36 + a running counter. */
export function made_up_id(portId: string): string {
  made_up_counter += 1;
  return portId + '__' + Date.now().toString(36) + made_up_counter.toString(36);
}

/** Named entries of a JSON list as port fields (type default "string", physical name default the name). */
export function named_fields(list: Record<string, unknown>[] | undefined, portId: string): SchemaField[] {
  return (list ?? [])
    .filter((f) => f && typeof f.name === 'string' && f.name !== '')
    .map((f) => ({
      id: typeof f.id === 'string' && f.id ? f.id : made_up_id(portId),
      name: f.name as string,
      type: typeof f.type === 'string' && f.type ? (f.type as string) : 'string',
      physicalName: typeof f.physicalName === 'string' && f.physicalName ? (f.physicalName as string) : (f.name as string),
    }));
}

/** Simplified {id, name, type, physicalName} copy, as schemas are stored. */
export const plain = (f: SchemaField): SchemaField => ({ id: f.id, name: f.name, type: f.type, physicalName: f.physicalName ?? f.name });

export function schema_text(fields: SchemaField[]): string {
  return JSON.stringify(fields);
}

export const FIELD_TYPES = ['string', 'integer', 'decimal', 'number', 'boolean', 'date', 'datetime', 'object', 'any'];

/** Reads a field-schema file (object with `fields`, or a bare array); throws the message to show. */
export function parse_field_schema_file(text: string): SchemaField[] {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    throw new Error('the file is not valid JSON');
  }
  const list = Array.isArray(v) ? v : v && typeof v === 'object' && Array.isArray((v as { fields?: unknown }).fields) ? (v as { fields: unknown[] }).fields : null;
  if (!list) throw new Error('unrecognized format: the list of fields is missing');
  const out: SchemaField[] = [];
  list.forEach((f, i) => {
    const n = i + 1;
    if (!f || typeof f !== 'object' || Array.isArray(f)) throw new Error('field ' + n + ': not an object');
    const o = f as Record<string, unknown>;
    const name = typeof o.name === 'string' ? o.name.trim() : '';
    if (!name) throw new Error('field ' + n + ': missing name');
    const field: SchemaField = { id: 'field_' + Date.now() + '_' + i, name, type: typeof o.type === 'string' && o.type ? o.type : 'string', physicalName: name };
    if (typeof o.dbType === 'string') field.dbType = o.dbType;
    if (typeof o.nullable === 'boolean') field.nullable = o.nullable;
    out.push(field);
  });
  if (out.length === 0) throw new Error('the file contains no fields');
  return out;
}

export interface DqConfig {
  rules: unknown[];
  weights: Record<string, number>;
  thresholds: Record<string, number>;
  outputField: string;
  showOriginal: boolean;
  scoreBeforeRepair: boolean;
}

export function parse_dq_config(text: unknown): DqConfig {
  const def: DqConfig = {
    rules: [],
    weights: { completeness: 0.3, conformity: 0.3, consistency: 0.2, accuracy: 0.2 },
    thresholds: { valid: 0.8, warning: 0.6 },
    outputField: '_dq',
    showOriginal: false,
    scoreBeforeRepair: false,
  };
  const v = parse_json(text);
  if (!v || typeof v !== 'object' || Array.isArray(v)) return def;
  const o = v as Record<string, unknown>;
  return {
    ...def,
    ...o,
    rules: Array.isArray(o.rules) ? o.rules : [],
    weights: { ...def.weights, ...(o.weights as object) },
    thresholds: { ...def.thresholds, ...(o.thresholds as object) },
  } as DqConfig;
}

export function dq_output_field(cfg: DqConfig): string {
  return (typeof cfg.outputField === 'string' ? cfg.outputField.trim() : '') || '_dq';
}

export function add_dq_field(fields: SchemaField[], cfg: DqConfig): SchemaField[] {
  const name = dq_output_field(cfg);
  return [...fields.filter((f) => f.name !== name), { id: 'dq_' + name, name, type: 'object', physicalName: name }];
}

export interface SchemaDrift {
  added: string[];
  removed: string[];
  retyped: { name: string; from: string; to: string }[];
  drift: boolean;
}

export function schema_drift(previous: SchemaField[], current: SchemaField[]): SchemaDrift {
  if (previous.length === 0) return { added: [], removed: [], retyped: [], drift: false };
  const prev = new Map(previous.map((f) => [f.name, f]));
  const cur = new Map(current.map((f) => [f.name, f]));
  const added = current.filter((f) => !prev.has(f.name)).map((f) => f.name);
  const removed = previous.filter((f) => !cur.has(f.name)).map((f) => f.name);
  const retyped = current
    .filter((f) => prev.has(f.name) && prev.get(f.name)!.type !== f.type)
    .map((f) => ({ name: f.name, from: prev.get(f.name)!.type, to: f.type }));
  return { added, removed, retyped, drift: added.length + removed.length + retyped.length > 0 };
}

/** Merge by name: a field is appended when no field of that name is there yet. */
export function merge_fields_by_name(lists: SchemaField[][]): SchemaField[] {
  const out: SchemaField[] = [];
  const seen = new Set<string>();
  for (const list of lists) for (const f of list) if (!seen.has(f.name)) { seen.add(f.name); out.push(f); }
  return out;
}

/** Text of a field-schema file: `harrier_schema` 1, the origin when known, and the fields. */
export function field_schema_file(fields: SchemaField[], source?: Record<string, unknown>): string {
  const out: Record<string, unknown> = { harrier_schema: 1 };
  if (source) out.source = source;
  out.fields = fields.map((f) => {
    const e: Record<string, unknown> = { name: f.name, type: f.type };
    if (f.dbType !== undefined) e.dbType = f.dbType;
    if (f.nullable !== undefined) e.nullable = f.nullable;
    return e;
  });
  return JSON.stringify(out, null, 2);
}

/** File name offered for an exported field schema. */
export function field_schema_file_name(name: string, at: Date): string {
  const clean = name.replace(/[^A-Za-z0-9_.-]+/g, '_').slice(0, 60) || 'schema';
  const p = (n: number) => String(n).padStart(2, '0');
  const stamp = [at.getUTCFullYear(), p(at.getUTCMonth() + 1), p(at.getUTCDate()), p(at.getUTCHours()), p(at.getUTCMinutes()), p(at.getUTCSeconds())].join('-');
  return `kestrel-schema-${clean}-${stamp}.json`;
}
