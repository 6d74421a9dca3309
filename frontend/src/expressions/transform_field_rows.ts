// The rows of a Transform fields node as stored in `transformFields`: read as the panel shows them
// and as the compiler compiles them (older rows keep their transformation under `transform`, a
// row without `enabled` is enabled, a row with an expression and no transformation is an expression
// row), and the rows shown while none are stored. Pure functions.

export interface FieldRow {
  id: string;
  source: string;
  output: string;
  type: string;
  presetId: string;
  params: Record<string, string>;
  expression: string;
  enabled: boolean;
}

const rand4 = () => Math.random().toString(36).slice(2, 6).padEnd(4, '0');
export const new_row_id = (now = Date.now()) => `f_${now}_${rand4()}`;

export function passthrough_row(f: { name: string; type?: string }): FieldRow {
  return { id: new_row_id(), source: f.name, output: f.name, type: f.type || 'any', presetId: 'passthrough', params: {}, expression: '', enabled: true };
}
export const empty_row = (): FieldRow => ({ id: new_row_id(), source: '', output: '', type: 'any', presetId: 'passthrough', params: {}, expression: '', enabled: true });

function stored_preset(r: Record<string, unknown>): string {
  const named = String(r.presetId ?? r.transform ?? '');
  if (named !== '') return named;
  return String(r.expression ?? '').trim() !== '' ? 'expr' : 'passthrough';
}

/** Stored rows, or the rows shown when `transformFields` is absent. */
export function read_rows(stored: unknown, incoming: { name: string; type?: string }[]): { rows: FieldRow[]; stored: boolean } {
  if (stored === undefined || stored === null || stored === '') {
    return { rows: incoming.length ? incoming.map(passthrough_row) : [empty_row()], stored: false };
  }
  let list: unknown;
  try { list = typeof stored === 'string' ? JSON.parse(stored) : stored; } catch { list = []; }
  if (!Array.isArray(list)) list = [];
  return {
    stored: true,
    rows: (list as unknown[]).filter((r): r is Record<string, unknown> => !!r && typeof r === 'object').map((r) => ({
      id: String(r.id ?? new_row_id()), source: String(r.source ?? ''), output: String(r.output ?? ''), type: String(r.type ?? 'any'),
      presetId: stored_preset(r),
      params: (r.params && typeof r.params === 'object' ? r.params : {}) as Record<string, string>,
      expression: String(r.expression ?? ''), enabled: r.enabled !== false,
    })),
  };
}
