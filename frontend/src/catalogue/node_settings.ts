// The settings of every node kind, declared once: the keys its panels, side panel, card and quick
// fields read or write in `data.props`, each with the default the run applies while the key is
// absent, and what the run requires before it starts: required settings, the lane resource, fields
// of config blocks. Lookups are maps built once when the module loads.
import { holds, type KindRules, type SettingDecl } from './node_settings_types';
import { ANALYTICS_SETTINGS } from './node_settings_analytics';
import { DB_RULES, DB_SETTINGS } from './node_settings_db';
import { DIRECTORY_RULES, DIRECTORY_SETTINGS } from './node_settings_directory';
import { DOCUMENT_RULES, DOCUMENT_SETTINGS } from './node_settings_document';
import { FILE_SETTINGS } from './node_settings_file';
import { FLOW_SETTINGS } from './node_settings_flow';
import { MESSAGING_RULES, MESSAGING_SETTINGS } from './node_settings_messaging';
import { REMOTE_RULES, REMOTE_SETTINGS } from './node_settings_remote';
import { TRANSFORM_SETTINGS } from './node_settings_transform';
import { WEB_SETTINGS } from './node_settings_web';

export type { BlockRule, KindRules, RequiredRule, ResourceRule, SettingDecl, SettingWhen } from './node_settings_types';
export { holds } from './node_settings_types';

/** Keys any kind may carry, kept by the schema plumbing rather than by one kind's panel. */
export const COMMON_SETTINGS: SettingDecl[] = [
  { key: 'outputSchema', default: '', displayOnly: 'the fields a panel derived, pushed to the nodes downstream' },
  { key: 'incomingSchema', default: '', displayOnly: 'the fields arriving at the node, recorded by the push' },
  { key: 'rejectSchema', default: '', displayOnly: 'the fields of the reject output' },
  { key: 'rejectFields', default: '', displayOnly: 'the editable list behind rejectSchema' },
  { key: '_schemaLocked', default: '', displayOnly: 'the node owns its schema; pushes stop at it' },
  { key: '_propagatedIds', default: '', displayOnly: 'the field ids the last push brought, to follow renames' },
  { key: 'transactionId', default: '', displayOnly: 'every card shows the lane transaction a node joins; only the DB sink joins one' },
];

const FAMILIES: Record<string, SettingDecl[]>[] = [
  ANALYTICS_SETTINGS, DB_SETTINGS, DIRECTORY_SETTINGS, DOCUMENT_SETTINGS, FILE_SETTINGS,
  FLOW_SETTINGS, MESSAGING_SETTINGS, REMOTE_SETTINGS, TRANSFORM_SETTINGS, WEB_SETTINGS,
];

const BY_KIND = new Map<string, SettingDecl[]>();
const BY_KEY = new Map<string, Map<string, SettingDecl>>();
const COMMON = new Map(COMMON_SETTINGS.map((d) => [d.key, d]));

for (const family of FAMILIES) {
  for (const [kind, decls] of Object.entries(family)) {
    if (BY_KIND.has(kind)) throw new Error(`node settings: kind ${kind} declared twice`);
    const keys = new Map<string, SettingDecl>();
    for (const d of decls) {
      if (keys.has(d.key)) throw new Error(`node settings: ${kind}.${d.key} declared twice`);
      keys.set(d.key, d);
    }
    BY_KIND.set(kind, decls);
    BY_KEY.set(kind, keys);
  }
}

/** The kinds that have declarations. */
export function declared_kinds(): string[] {
  return [...BY_KIND.keys()];
}

/** A kind's own settings, in declaration order (the common keys apart). */
export function node_settings(kind: string): SettingDecl[] {
  return BY_KIND.get(kind) ?? [];
}

/** The declaration of one key of a kind: its own, else a common one. */
export function setting_decl(kind: string, key: string): SettingDecl | undefined {
  return BY_KEY.get(kind)?.get(key) ?? COMMON.get(key.startsWith('_propagatedIds_') ? '_propagatedIds' : key);
}

/** The default of a declaration for a node's other settings. */
export function decl_default(decl: SettingDecl, props?: Record<string, unknown>): string {
  if (decl.defaultIf) for (const d of decl.defaultIf) if (holds(d.when, props)) return d.value;
  return decl.default;
}

/** What a field shows while the key is absent: the declared default (under the node's other settings), else empty. */
export function shown_default(kind: string, key: string, props?: Record<string, unknown>): string {
  const decl = setting_decl(kind, key);
  return decl ? decl_default(decl, props) : '';
}

/** A key's value as the run reads it: the node's own, else what the field shows while it is absent. */
export function setting_value(kind: string, key: string, props?: Record<string, unknown>): string {
  const v = props?.[key];
  return v === undefined || v === null ? shown_default(kind, key, props) : String(v);
}

const WRITTEN = new Map<string, Record<string, string>>();
for (const [kind, decls] of BY_KIND) {
  const written = decls.filter((d) => d.written);
  if (written.length > 0) WRITTEN.set(kind, Object.fromEntries(written.map((d) => [d.key, d.default])));
}

/** The shown defaults the compiler writes into a kind's plan props while their keys are absent. */
export function written_defaults(kind: string): Record<string, string> | undefined {
  return WRITTEN.get(kind);
}

const blank = (v: unknown) => v === undefined || v === null || String(v).trim() === '';

/** Whether a required setting must be filled in the node's own props, under its other settings and
 *  its lane resource (null: none chosen). */
export function is_required(decl: SettingDecl, props?: Record<string, unknown>, resource: Record<string, unknown> | null = null): boolean {
  const r = decl.required;
  if (!r || (r.when && !holds(r.when, props))) return false;
  if (r.unlessSet) {
    const other = String(props?.[r.unlessSet] ?? '').trim();
    if (other !== '' && !(r.unlessSetNamesFile && other.endsWith('/'))) return false;
  }
  if (resource && r.resource === 'replaces') return false;
  if (resource && r.resource === 'fallback' && !blank(resource[decl.key])) return false;
  return true;
}

const RULES = new Map<string, KindRules>(Object.entries({ ...DB_RULES, ...DIRECTORY_RULES, ...DOCUMENT_RULES, ...MESSAGING_RULES, ...REMOTE_RULES }));

/** What a kind's start requires besides its props: its lane resource, fields of its config blocks. */
export function kind_rules(kind: string): KindRules {
  return RULES.get(kind) ?? {};
}

/** The lane resource a node chose, as its required settings see it. */
export interface ChosenResource {
  kind: string;
  config: Record<string, unknown>;
}

/** One required setting a node leaves empty: what it is, the cause the run gives, the code
 *  where an older one is kept. */
export interface MissingSetting {
  /** A props key, "resource" or a key of the resource ("resource.host"), or a config block's field ("jsonParser.sourceField"). */
  setting: string;
  message: string;
  code?: string;
}

/** The required settings a node leaves empty, from the declarations: its lane resource first, then
 *  its props in declaration order, then its config blocks. `decls` are the kind's declarations. */
export function missing_settings(kind: string, props: Record<string, unknown>, config: Record<string, unknown>, resource: ChosenResource | null,
  decls: SettingDecl[] = node_settings(kind)): MissingSetting[] {
  const rules = kind_rules(kind);
  const out: MissingSetting[] = [];
  const need = rules.resource;
  const usable = resource && (!need?.kind || resource.kind === need.kind) ? resource.config : null;
  if (need && !need.keys && !usable) out.push({ setting: 'resource', message: need.message, code: need.code });
  if (need?.keys) {
    const connection = usable ?? props;
    const empty = need.keys.find((k) => blank(connection[k]));
    if (empty) out.push({ setting: usable ? `resource.${empty}` : empty, message: need.message, code: need.code });
  }
  for (const d of decls) {
    const r = d.required;
    if (!r) continue;
    if (usable && r.resource === 'replaces') {
      if ((!r.when || holds(r.when, props)) && blank(usable[d.key])) out.push({ setting: `resource.${d.key}`, message: r.message, code: r.code });
    } else if (blank(props[d.key]) && is_required(d, props, usable)) out.push({ setting: d.key, message: r.message, code: r.code });
  }
  for (const b of rules.blocks ?? []) {
    const v = (config[b.block] as Record<string, unknown> | undefined)?.[b.field];
    if (b.list ? !Array.isArray(v) || v.length === 0 : v === undefined || v === null || v === '') out.push({ setting: `${b.block}.${b.field}`, message: b.message });
  }
  return out;
}
