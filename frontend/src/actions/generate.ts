// Generate artifact: checks the user-function examples, compiles the canvas for an artifact,
// builds the manifest, has the back end seal it with the unlocked key and writes the `.kvart`.
import { invoke_command, is_desktop, readFile, save_file_dialog, shell_call, writeFile } from '../bridge';
import { error_text } from '../bridge/error_text';
import { compile_plan, plan_json } from '../compiler/plan';
import { check_function_examples } from '../expressions/explain';
import { read_json, write_json } from '../kxel';
import type { DesignerContext } from './commands';
import { build_artifact_meta } from '../artifact/manifest';

async function or_null<T>(work: () => Promise<T>): Promise<T | null> {
  try {
    return await work();
  } catch {
    return null;
  }
}

interface Sealed {
  manifest: unknown;
  sig: string;
  publicKey: string;
}

/** True when the file was written (the compile dialog then closes). */
export async function generate_artifact(ctx: Pick<DesignerContext, 'api' | 'dirty'>, monitor: string, platform: string, logLevel = 'normale'): Promise<boolean> {
  const log = ctx.api.getState().addLog;
  if (!is_desktop()) {
    log('error', 'Export is available only in the desktop app.');
    return false;
  }
  const runId = 'export-' + Date.now();
  const check = await check_function_examples(ctx.api.getState().pool.userFunctions ?? []);
  if (check.falliti.length > 0) {
    log('error', 'User function examples that are not true — fix them before compiling:' + check.falliti.map((f) => `\n  • ${f}`).join(''));
    return false;
  }
  const s = ctx.api.getState();
  let plan: unknown;
  try {
    // Read back with big integers as bigint, so the sealed plan and the file keep every digit.
    const read = read_json(plan_json(compile_plan(s.nodes, s.edges, s.pool, runId, { forArtifact: true, environments: s.environments })));
    if (!read.ok) throw read.error;
    plan = read.value;
  } catch (e) {
    log('error', `Flow compilation failed: ${error_text(e)}`);
    return false;
  }
  const path = s.currentPath;
  const meta = build_artifact_meta({
    projectPath: path,
    fileText: path ? await or_null(() => readFile(path)) : null,
    modified: ctx.dirty.is_modified(),
    studio: await or_null(() => invoke_command<{ id: string; label: string }>('studio_identity')),
    studioVersion: await or_null(() => shell_call<string>('app_version')),
    environments: s.environments,
    shared: s.pool.variables,
    platform, logLevel, monitor,
    now: new Date(),
  });
  let sealed: Sealed;
  try {
    sealed = await invoke_command<Sealed>('artifact_seal', { plan, meta });
  } catch (e) {
    log('error', `Signing failed: ${error_text(e)}`);
    return false;
  }
  const target = await save_file_dialog({
    title: 'Generate artifact',
    defaultPath: `artifact-${platform}.kvart`,
    filters: [{ name: 'Artifact Kestrel', extensions: ['kvart', 'json'] }],
  });
  if (!target) return false;
  const artifact = { formatVersion: 2, kind: 'harrier-artifact', manifest: sealed.manifest, sig: sealed.sig, publicKey: sealed.publicKey, plan };
  try {
    await writeFile(target, write_json(artifact, 2));
  } catch {
    log('error', 'Could not write the artifact.');
    return false;
  }
  log('ok', `Artifact generated: ${target} (profile: ${meta.profile}, ${platform})` +
    (meta.requiredSecrets.length ? ` — requires the secrets: ${meta.requiredSecrets.join(', ')}` : ''));
  return true;
}
