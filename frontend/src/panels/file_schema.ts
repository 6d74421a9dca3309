// File Input schema detection: type inference over sample rows, the merge with the declared
// schema, and the warnings and inferred types the validation reads.
import type { SchemaField } from '../model/fields';
import { write_json } from '../kxel';
import { node_run_entry, type RunProject } from '../compiler/node_run_entry';
import type { CanvasNode } from '../model/model';
import { tagged_decimal_text } from '../schema/tagged_values';

export type DetectedField = SchemaField & { _misto?: string; _soloVuoti?: boolean; transform?: string };

/** The type of one value as a row delivers it. */
export function infer_value_type(value: unknown): string {
  if (value === undefined || value === null) return 'string';
  if (typeof value === 'boolean') return 'boolean';
  if (tagged_decimal_text(value) !== null) return 'decimal';
  if (typeof value === 'object') return 'object';
  if (typeof value === 'number') return Number.isInteger(value) ? 'integer' : 'decimal';
  const t = String(value).trim();
  if (t === '') return 'string';
  const num = t !== '' && Number.isFinite(Number(t));
  if (!num) {
    if (/^\d{4}-\d{2}-\d{2}/.test(t) || /^\d{2}[/-]\d{2}[/-]\d{4}/.test(t)) return 'date';
    if (['true', 'false', 'si', 'no', 'yes'].includes(t.toLowerCase())) return 'boolean';
    return 'string';
  }
  return /[.,eE]/.test(t) ? 'decimal' : 'integer';
}

const is_empty = (v: unknown) => v === undefined || v === null || (typeof v === 'string' && v.trim() === '');

/** Columns of the first row, typed over the first 20 rows. */
export function infer_columns(rows: Record<string, unknown>[], now = Date.now()): DetectedField[] {
  if (rows.length === 0) return [];
  const sample = rows.slice(0, 20);
  return Object.keys(rows[0]).map((name, i) => {
    const types: string[] = [];
    let empties = 0;
    for (const r of sample) {
      const v = r[name];
      if (is_empty(v)) { empties++; continue; }
      const t = infer_value_type(v);
      if (!types.includes(t)) types.push(t);
    }
    const type = types.length === 1 ? types[0]
      : types.length === 2 && types.includes('integer') && types.includes('decimal') ? 'decimal' : 'string';
    const field: DetectedField = { id: `field_${now}_${i}`, name, type, physicalName: name };
    if (types.length > 1) field._misto = types.join('/');
    if (types.length === 0 && empties > 0) field._soloVuoti = true;
    return field;
  });
}

/** Whether a declared type holds the values of an inferred one. */
export function type_holds(declared: string, inferred: string): boolean {
  return declared === inferred || declared === 'string' || (declared === 'decimal' && inferred === 'integer');
}

export interface DetectResult {
  fields: DetectedField[];
  warnings: string[];
  inferred: Record<string, string>;
}

/** Merges inferred columns into the current schema and builds the warnings of a detection. */
export function merge_detected(current: SchemaField[], inferred: DetectedField[]): DetectResult {
  const corrections: string[] = [];
  const fields = inferred.map((col) => {
    const cur = current.find((c) => c.physicalName === col.name) ?? current.find((c) => c.name === col.name);
    if (!cur) return col;
    const keep = type_holds(cur.type, col.type);
    if (!keep) corrections.push(`${col.name}: ${cur.type} → ${col.type} (the file values don't fit in ${cur.type})`);
    const out: DetectedField = { ...col, id: cur.id, name: cur.name, type: keep ? cur.type : col.type, physicalName: col.name };
    return out;
  });
  const notes: string[] = [];
  fields.forEach((f, i) => {
    const col = inferred[i];
    if (col._soloVuoti) notes.push(`${col.name}: only empty values in the sample → inferred ${f.type}`);
    if (col._misto) notes.push(`${col.name}: mixed values (${col._misto}) → inferred ${f.type}`);
  });
  return {
    fields,
    warnings: [...corrections.map((c) => 'type corrected — ' + c), ...notes],
    inferred: Object.fromEntries(inferred.map((c) => [c.name, c.type])),
  };
}

/** A File Input probe's request: the node as the run compiles it, with its lane's run variables; the
 *  engine reads the files as the run reads them (a glob's, one after another, in the run's order).
 *  Throws the compiler's refusal. */
function probe_request(project: RunProject, node: CanvasNode, limit: number, detect: boolean) {
  const { entry, variables } = node_run_entry(project, node);
  const { props, config } = entry.spec;
  // Detect reads the file's own columns, unlimited by the node's row limit.
  const spec = detect ? { ...entry.spec, props: { ...props, limit: '0' }, config: { ...config, fields: [] } } : entry.spec;
  return { nodeType: 'source_file', specJson: write_json(spec), rowsJson: '[]', variablesJson: write_json(variables), limit };
}

/** Detect from file: the first 50 rows the run reads. */
export function detect_request(project: RunProject, node: CanvasNode) {
  return probe_request(project, node, 50, true);
}

/** The file sample: `limit` rows as the run reads them, declared columns applied. */
export function sample_request(project: RunProject, node: CanvasNode, limit: number) {
  return probe_request(project, node, limit, false);
}
