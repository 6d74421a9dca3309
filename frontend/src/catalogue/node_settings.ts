// The settings of every node kind, declared once: the keys its panels, side panel, card and quick
// fields read or write in `data.props`, each with the default the run applies while the key is
// absent. Lookups are maps built once when the module loads.
import { holds, type SettingDecl } from './node_settings_types';
import { ANALYTICS_SETTINGS } from './node_settings_analytics';
import { DB_SETTINGS } from './node_settings_db';
import { DIRECTORY_SETTINGS } from './node_settings_directory';
import { DOCUMENT_SETTINGS } from './node_settings_document';
import { FILE_SETTINGS } from './node_settings_file';
import { FLOW_SETTINGS } from './node_settings_flow';
import { MESSAGING_SETTINGS } from './node_settings_messaging';
import { REMOTE_SETTINGS } from './node_settings_remote';
import { TRANSFORM_SETTINGS } from './node_settings_transform';
import { WEB_SETTINGS } from './node_settings_web';

export type { RequiredRule, SettingDecl, SettingWhen } from './node_settings_types';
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

const WRITTEN = new Map<string, Record<string, string>>();
for (const [kind, decls] of BY_KIND) {
  const written = decls.filter((d) => d.written);
  if (written.length > 0) WRITTEN.set(kind, Object.fromEntries(written.map((d) => [d.key, d.default])));
}

/** The shown defaults the compiler writes into a kind's plan props while their keys are absent. */
export function written_defaults(kind: string): Record<string, string> | undefined {
  return WRITTEN.get(kind);
}

/** Whether a required setting is required under the node's other settings and its lane resource. */
export function is_required(decl: SettingDecl, props?: Record<string, unknown>, hasResource = false): boolean {
  const r = decl.required;
  return !!r && (!r.when || holds(r.when, props)) && (!r.unlessSet || String(props?.[r.unlessSet] ?? '').trim() === '')
    && !(r.unlessResource && hasResource);
}
