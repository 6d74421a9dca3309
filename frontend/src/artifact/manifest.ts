// The artifact manifest: `ArtifactMeta` for sealing, its computed fields, the preview lines
// of the compile dialog and the trust-store entry text.
import type { Environments, ProjectVariable } from '../model/model';
import { active_values, constraints_of, is_configurable, value_in_force } from '../project/profiles';

export interface ManifestVariable {
  type: string;
  default: string;
  allowed?: string[];
  min?: number;
  max?: number;
  pattern?: string;
}

export interface PlanVersion {
  id: string;
  savedAt: string;
  label: string;
}

export interface ArtifactMeta {
  planName: string | null;
  planVersion: PlanVersion | null;
  studio: { id: string; label: string } | null;
  studioVersion: string | null;
  profile: string;
  platform: string;
  logLevel: string;
  monitor: string | null;
  requiredSecrets: string[];
  engineVersionRange: string;
  createdAt: string;
  variables?: Record<string, ManifestVariable>;
}

export function manifest_variables(shared: ProjectVariable[], profileValues: Record<string, string>): Record<string, ManifestVariable> {
  const out: Record<string, ManifestVariable> = {};
  for (const v of shared) {
    if (!is_configurable(v)) continue;
    const c = constraints_of(v);
    const type = v.type === 'object' ? 'json' : v.type;
    const mv: ManifestVariable = { type, default: value_in_force(v, profileValues) };
    const allowed = (c.allowed ?? []).map((a) => a.trim()).filter((a) => a !== '');
    if (allowed.length > 0) mv.allowed = allowed;
    if (type === 'number') {
      if (c.min !== undefined && Number.isFinite(c.min)) mv.min = c.min;
      if (c.max !== undefined && Number.isFinite(c.max)) mv.max = c.max;
    }
    if (type === 'string' && c.pattern && c.pattern.trim() !== '') mv.pattern = c.pattern.trim();
    out[v.name] = mv;
  }
  return out;
}

export function engine_version_range(studioVersion: string | null | undefined, hasConfigurable: boolean): string {
  const m = /^(\d+)\.(\d+)\.(\d+)/.exec(studioVersion ?? '');
  if (m) return `>=${m[1]}.${m[2]}.0`;
  return hasConfigurable ? '>=0.2.0' : '*';
}

/** The project file's name without folder and ".kvplan" (any case); null when never saved. */
export function plan_name(path: string | null | undefined): string | null {
  if (!path) return null;
  const base = path.split(/[\\/]/).pop() ?? path;
  return base.replace(/\.kvplan$/i, '');
}

/** The saved file's `version`; null when there is none, or when memory holds unsaved changes (the sealed plan then differs from it). */
export function plan_version(fileText: string | null, modified: boolean): PlanVersion | null {
  if (modified || fileText === null) return null;
  try {
    const v = (JSON.parse(fileText) as { version?: unknown }).version as PlanVersion | undefined;
    if (!v || typeof v !== 'object' || typeof v.id !== 'string') return null;
    return { id: v.id, savedAt: String(v.savedAt ?? ''), label: String(v.label ?? '') };
  } catch {
    return null;
  }
}

export interface MetaInputs {
  projectPath: string | null;
  fileText: string | null;
  modified: boolean;
  studio: { id: string; label: string } | null;
  studioVersion: string | null;
  environments: Environments | undefined;
  shared: ProjectVariable[];
  platform: string;
  logLevel: string;
  monitor: string;
  now: Date;
}

export function build_artifact_meta(i: MetaInputs): ArtifactMeta {
  const vars = manifest_variables(i.shared, active_values(i.environments));
  const configurable = Object.keys(vars).length > 0;
  const monitor = i.monitor.trim();
  const meta: ArtifactMeta = {
    planName: plan_name(i.projectPath),
    planVersion: plan_version(i.fileText, i.modified),
    studio: i.studio,
    studioVersion: i.studioVersion,
    profile: i.environments?.active || '(default)',
    platform: i.platform,
    logLevel: i.logLevel,
    monitor: monitor === '' ? null : monitor,
    requiredSecrets: i.shared.filter((v) => v.type === 'secret').map((v) => v.name),
    engineVersionRange: engine_version_range(i.studioVersion, configurable),
    createdAt: i.now.toISOString(),
  };
  if (configurable) meta.variables = vars;
  return meta;
}

const LOG_NAMES: Record<string, string> = { essenziale: 'essential', normale: 'normal', diagnostico: 'diagnostic' };

export interface PreviewInputs {
  active: string;
  studioLabel: string;
  keyId: string;
  platform: string;
  logLevel: string;
  monitor: string;
  shared: ProjectVariable[];
}

export const CONFIGURABLE_NOTE = 'These values can be changed on the target machine with a configuration file (runner --config), only within the constraints signed into the artifact. Requires runner 0.2.0 or later.';
export const SECRETS_NOTE = 'Secret values are NOT in the artifact: they must be provided on the target machine (keychain or environment variables).';

/** The lines of the compile dialog's manifest preview, notes included. */
export function manifest_preview_lines(p: PreviewInputs): string[] {
  const secrets = p.shared.filter((v) => v.type === 'secret').map((v) => v.name);
  const configurable = p.shared.filter(is_configurable).map((v) => v.name);
  const lines = [
    `frozen profile: ${p.active || '(default)'}`,
    `compiled by: ${p.studioLabel || '—'}`,
    `signed with: ${p.keyId ? `${p.keyId.slice(0, 22)}…` : '—'}`,
    `platform: ${p.platform}`,
    `log detail: ${LOG_NAMES[p.logLevel] ?? p.logLevel}`,
    `monitor: ${p.monitor.trim() || '— none —'}`,
    'required secrets:',
    ...(secrets.length ? secrets.map((s) => `🔒 ${s}`) : ['none']),
    'configurable at run time:',
    ...(configurable.length ? configurable.map((s) => `⚙ ${s}`) : ['none (all values frozen)']),
  ];
  if (configurable.length) lines.push(CONFIGURABLE_NOTE);
  if (secrets.length) lines.push(SECRETS_NOTE);
  return lines;
}

/** The record a runner's trust store keeps for a key, printed with a two-space indent. */
export function trust_entry_text(keyId: string | null, publicKey: string | null, owner: string): string {
  return JSON.stringify({ keyId: keyId || null, publicKey: publicKey || null, owner, status: 'active' }, null, 2);
}
