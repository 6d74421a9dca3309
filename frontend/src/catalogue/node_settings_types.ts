// The records that declare a node kind's settings: one per `data.props` key a panel, side panel,
// card or quick field reads or writes.

/** A condition on another prop of the node, like a port's: the value, or `fallback` while absent or blank. */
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
  /** The settings under which it is required: every condition holds. */
  when?: SettingWhen | SettingWhen[];
  /** Another setting that takes this one's place when it is filled (a File Input's glob, its path). */
  unlessSet?: string;
  /** The other setting takes its place only when it names a file: a value ending in "/" names a folder. */
  unlessSetNamesFile?: boolean;
  /** How the lane resource the node chooses (config.resourceId) takes part: with one, the run takes
   *  the setting from the resource's key of the same name, required there (`replaces`), or the
   *  resource's key fills the node's when that is empty (`fallback`). */
  resource?: 'replaces' | 'fallback';
  /** The code of Validation's issue, where an older code than the common one is kept. */
  code?: string;
}

/** What a kind's start requires of the lane resource the node chooses (config.resourceId). */
export interface ResourceRule {
  /** The cause text the engine's start gives, word for word. */
  message: string;
  /** Only a resource of this kind serves. */
  kind?: string;
  /** Without keys the resource itself is required. With them the connection must hold each: the
   *  resource's keys, or without a resource the node's own props. */
  keys?: string[];
  code?: string;
}

/** A required field of a config block that a kind's editor writes (a parser's source field). */
export interface BlockRule {
  block: string;
  field: string;
  /** The field holds a list, which must not be empty. */
  list?: boolean;
  /** The cause text the engine's start gives, word for word. */
  message: string;
}

/** What a kind's start requires besides its props. */
export interface KindRules {
  resource?: ResourceRule;
  blocks?: BlockRule[];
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
  /** The run replaces the text's `${NAME}` references (while `when` holds). */
  refs?: SettingRefs;
}

/** What a setting's `${NAME}` references name: a variable of the lane, or (`fields`) a field of
 *  the row, else a variable; `reserved` names the node fills in itself. */
export interface SettingRefs {
  fields?: boolean;
  reserved?: string[];
  when?: SettingWhen | SettingWhen[];
}

type Extra = Partial<Omit<SettingDecl, 'key' | 'default'>>;

/** Short constructors for declaration tables. */
export const text = (key: string, def = '', extra: Extra = {}): SettingDecl => ({ key, default: def, ...extra });
export const choice = (key: string, def: string, options: string[], extra: Extra = {}): SettingDecl => ({ key, default: def, options, ...extra });
export const needs = (message: string, when?: SettingWhen | SettingWhen[], more: Partial<RequiredRule> = {}): Extra =>
  ({ required: when ? { message, when, ...more } : { message, ...more } });
/** The engine's text for a key its start requires. */
export const needs_field = (key: string, when?: SettingWhen): Extra => needs(`required field '${key}' missing or empty`, when);
/** A condition that holds while the prop is filled. */
export const filled_in = (prop: string): SettingWhen => ({ prop, notEquals: [''] });
export const shown_only = (reason: string): Extra => ({ displayOnly: reason });
export const when = (prop: string, equals: string[], fallback?: string): SettingWhen =>
  fallback === undefined ? { prop, equals } : { prop, equals, fallback };
export const unless = (prop: string, notEquals: string[], fallback?: string): SettingWhen =>
  fallback === undefined ? { prop, notEquals } : { prop, notEquals, fallback };
export const BOOL = ['false', 'true'];
/** A text whose `${NAME}` references the run replaces by lane variables. */
export const variable_refs = (more: SettingRefs = {}): Extra => ({ refs: more });
/** A text whose `${name}` references the run replaces by the row's field, else by a variable. */
export const row_or_variable_refs: Extra = { refs: { fields: true } };

/** Whether a condition, or every condition of a list, holds for a node's props (values trimmed, as
 *  the engine reads them). */
export function holds(cond: SettingWhen | SettingWhen[], props: Record<string, unknown> | undefined): boolean {
  if (Array.isArray(cond)) return cond.every((c) => holds(c, props));
  const raw = props?.[cond.prop];
  const text = raw === undefined || raw === null ? '' : String(raw).trim();
  const value = text === '' && cond.fallback !== undefined ? cond.fallback : text;
  if (cond.equals && !cond.equals.includes(value)) return false;
  if (cond.notEquals && cond.notEquals.includes(value)) return false;
  return true;
}
