// The records that declare a node kind's settings: one per `data.props` key a panel, side panel,
// card or quick field reads or writes.

/** A condition on another prop of the node, like a port's: the value, or `fallback` while absent. */
export interface SettingWhen {
  prop: string;
  equals?: string[];
  notEquals?: string[];
  fallback?: string;
}

/** The node does not start (or does not compile) while the setting is empty. */
export interface RequiredRule {
  /** The cause text the engine's start or the plan compiler gives, word for word. */
  message: string;
  when?: SettingWhen;
  /** Another setting that takes this one's place when it is filled (a File Input's glob, its path). */
  unlessSet?: string;
  /** The lane resource the node chooses (config.resourceId) supplies the setting in its place. */
  unlessResource?: boolean;
}

export interface SettingDecl {
  key: string;
  /** Shown while the key is absent: the engine's default for the key, or what the compiler writes. */
  default: string;
  /** The engine's own default differs: the compiler writes `default` into the plan while the key is absent. */
  written?: boolean;
  /** Where the run's default follows another setting: the first whose condition holds wins over `default`. */
  defaultIf?: { when: SettingWhen; value: string }[];
  /** The values a choice offers (only values the run accepts). */
  options?: string[];
  required?: RequiredRule;
  /** Why the run never reads the key (a label, a note for the designer). */
  displayOnly?: string;
  /** A valid value other than the default, where a generic one will not do. */
  sample?: string;
  /** The language of the text, where the compiler or the engine parses it. */
  syntax?: 'json' | 'kxel' | 'script';
}

type Extra = Partial<Omit<SettingDecl, 'key' | 'default'>>;

/** Short constructors for declaration tables. */
export const text = (key: string, def = '', extra: Extra = {}): SettingDecl => ({ key, default: def, ...extra });
export const choice = (key: string, def: string, options: string[], extra: Extra = {}): SettingDecl => ({ key, default: def, options, ...extra });
export const needs = (message: string, when?: SettingWhen): Extra => ({ required: when ? { message, when } : { message } });
/** The engine's text for a key its start requires. */
export const needs_field = (key: string, when?: SettingWhen): Extra => needs(`required field '${key}' missing or empty`, when);
export const shown_only = (reason: string): Extra => ({ displayOnly: reason });
export const when = (prop: string, equals: string[], fallback?: string): SettingWhen =>
  fallback === undefined ? { prop, equals } : { prop, equals, fallback };
export const unless = (prop: string, notEquals: string[], fallback?: string): SettingWhen =>
  fallback === undefined ? { prop, notEquals } : { prop, notEquals, fallback };
export const BOOL = ['false', 'true'];

/** Whether a condition holds for a node's props. */
export function holds(cond: SettingWhen, props: Record<string, unknown> | undefined): boolean {
  const raw = props?.[cond.prop];
  const value = raw === undefined || raw === null ? cond.fallback ?? '' : String(raw);
  if (cond.equals && !cond.equals.includes(value)) return false;
  if (cond.notEquals && cond.notEquals.includes(value)) return false;
  return true;
}
