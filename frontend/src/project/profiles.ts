// Shared variables under profiles: unique names, values in force, run-time constraints,
// and the profile file format (`{profile, values}` or a plain name/value object).
import type { Environments, ProjectVariable } from '../model/model';

export const CONFIGURABLE_TYPES = ['string', 'number', 'boolean', 'json', 'object'];

export interface Constraints {
  allowed?: string[];
  min?: number;
  max?: number;
  pattern?: string;
}

/** The base name, else base_2, base_3 ... the first not used by any shared variable. */
export function unique_variable_name(base: string, shared: ProjectVariable[]): string {
  const used = new Set(shared.map((v) => v.name));
  if (!used.has(base)) return base;
  for (let n = 2; ; n++) if (!used.has(`${base}_${n}`)) return `${base}_${n}`;
}

/** The profile's value when set and not empty, else the variable's own value. */
export function value_in_force(v: ProjectVariable, profileValues: Record<string, string> | undefined): string {
  const p = profileValues?.[v.name];
  return p === undefined || p === null || p === '' ? (v.value ?? '') : String(p);
}

export function active_values(env: Environments | undefined): Record<string, string> {
  if (!env || !env.active) return {};
  return env.profiles?.[env.active] ?? {};
}

export function is_configurable(v: ProjectVariable): boolean {
  return v.configurable !== undefined && v.configurable !== null && typeof v.configurable === 'object' && CONFIGURABLE_TYPES.includes(v.type);
}

export function constraints_of(v: ProjectVariable): Constraints {
  const c = (v.configurable ?? {}) as Record<string, unknown>;
  const out: Constraints = {};
  if (Array.isArray(c.allowed)) out.allowed = c.allowed.map(String);
  if (typeof c.min === 'number') out.min = c.min;
  if (typeof c.max === 'number') out.max = c.max;
  if (typeof c.pattern === 'string') out.pattern = c.pattern;
  return out;
}

/** The first problem of a configurable variable's value in force, or undefined. */
export function constraint_problem(type: string, c: Constraints, value: string): string | undefined {
  if (c.allowed && c.allowed.length > 0 && !c.allowed.includes(value)) return 'the current value is not among the allowed values';
  if (type === 'number') {
    const n = Number(value);
    if (value.trim() === '' || !Number.isFinite(n)) return 'the current value is not a number';
    if (c.min !== undefined && n < c.min) return 'the current value is below the minimum';
    if (c.max !== undefined && n > c.max) return 'the current value is above the maximum';
  }
  if (type === 'string' && c.pattern) {
    let re: RegExp;
    try {
      re = new RegExp(`^(?:${c.pattern})$`);
    } catch {
      return 'the pattern is not a valid regular expression';
    }
    if (!re.test(value)) return 'the current value does not match the pattern';
  }
  return undefined;
}

/** Allowed values as typed: split at commas, trimmed, empty parts dropped; undefined when none remain. */
export function parse_allowed(text: string): string[] | undefined {
  const parts = text.split(',').map((s) => s.trim()).filter((s) => s !== '');
  return parts.length > 0 ? parts : undefined;
}

/** A bound as typed: undefined when blank or not a finite number. */
export function parse_bound(text: string): number | undefined {
  const t = text.trim();
  if (t === '') return undefined;
  const n = Number(t);
  return Number.isFinite(n) ? n : undefined;
}

export interface ProfileFile {
  name: string | undefined;
  values: Record<string, string>;
}

/** Reads a profile file's text; undefined when it is not a JSON object of values. */
export function parse_profile_file(text: string): ProfileFile | undefined {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (doc === null || typeof doc !== 'object' || Array.isArray(doc)) return undefined;
  const obj = doc as Record<string, unknown>;
  const inner = obj.values;
  const map = inner !== null && typeof inner === 'object' && !Array.isArray(inner) ? (inner as Record<string, unknown>) : obj;
  const values: Record<string, string> = {};
  for (const [k, v] of Object.entries(map)) values[k] = typeof v === 'string' ? v : JSON.stringify(v);
  const name = typeof obj.profile === 'string' ? obj.profile : typeof obj.name === 'string' ? obj.name : undefined;
  return { name, values };
}

export function base_name(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/** The profile name of an imported file: its `profile`, else `name`, else the file name without its last extension, else "imported". */
export function imported_profile_name(file: ProfileFile, path: string): string {
  const fromFile = base_name(path).replace(/\.[^.]*$/, '');
  const n = (file.name ?? (fromFile || 'imported')).trim();
  return n || 'imported';
}

/** The export text of a profile: every non-secret, non-materialize shared variable with its value in force. */
export function profile_export_text(profile: string, env: Environments, shared: ProjectVariable[]): string {
  const values: Record<string, string> = {};
  const pv = env.profiles?.[profile] ?? {};
  for (const v of shared) {
    if (v.type === 'secret' || v.type === 'materialize') continue;
    values[v.name] = value_in_force(v, pv);
  }
  return JSON.stringify({ profile, values }, null, 2);
}
