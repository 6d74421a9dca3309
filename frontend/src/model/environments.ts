// Environment profiles: pure operations on `Environments`, each returning a new record.
import type { Environments } from './model';

export function set_active_profile(e: Environments, name: string): Environments {
  return { ...e, active: name };
}

export function add_profile(e: Environments, name: string): Environments {
  if (Object.prototype.hasOwnProperty.call(e.profiles, name)) return e;
  return { ...e, profiles: { ...e.profiles, [name]: {} } };
}

export function rename_profile(e: Environments, from: string, toRaw: string): Environments {
  const to = toRaw.trim();
  const has = (n: string) => Object.prototype.hasOwnProperty.call(e.profiles, n);
  if (!to || to === from || !has(from) || has(to)) return e;
  const profiles = Object.fromEntries(Object.entries(e.profiles).map(([k, v]) => [k === from ? to : k, v]));
  const refs = { ...(e.profileRefs ?? {}) };
  if (Object.prototype.hasOwnProperty.call(refs, from)) {
    refs[to] = refs[from];
    delete refs[from];
  }
  return { active: e.active === from ? to : e.active, profiles, profileRefs: refs };
}

export function delete_profile(e: Environments, name: string): Environments {
  const profiles = { ...e.profiles };
  delete profiles[name];
  const refs = { ...(e.profileRefs ?? {}) };
  delete refs[name];
  return { active: e.active === name ? '' : e.active, profiles, profileRefs: refs };
}

export function set_profile_value(e: Environments, profile: string, variable: string, value: string): Environments {
  return { ...e, profiles: { ...e.profiles, [profile]: { ...(e.profiles[profile] ?? {}), [variable]: value } } };
}

export function import_profile(e: Environments, name: string, values: Record<string, string>, path?: string): Environments {
  const refs = { ...(e.profileRefs ?? {}) };
  if (path !== undefined) refs[name] = path;
  return { ...e, profiles: { ...e.profiles, [name]: { ...values } }, profileRefs: refs };
}

/** The active profile's value of a variable when set and not empty (an empty value counts as not set). */
export function profile_value(e: Environments | undefined, variable: string): string | undefined {
  if (!e || !e.active) return undefined;
  const p = e.profiles?.[e.active];
  if (!p) return undefined;
  const v = p[variable];
  return v === undefined || v === null || v === '' ? undefined : String(v);
}
