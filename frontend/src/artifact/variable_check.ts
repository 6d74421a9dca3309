// The check Compile makes of the configurable variables' values in force (the active profile's, else
// the defaults) against their declared constraints, asked of the back end so that Validation and
// Run refuse what Compile and the runner refuse, with the same text.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { invoke_command, is_desktop } from '../bridge';
import { error_text } from '../bridge/error_text';
import type { Environments, ProjectVariable } from '../model/model';
import { active_values } from '../project/profiles';
import { project_store } from '../project/store';
import { manifest_variables } from './manifest';

/** The refusal text ("configurable variables: …"), or null when every value holds. */
export async function configurable_values_problem(shared: ProjectVariable[], environments: Environments | undefined): Promise<string | null> {
  const variables = manifest_variables(shared, active_values(environments));
  if (!is_desktop() || Object.keys(variables).length === 0) return null;
  try {
    await invoke_command('artifact_variables_check', { meta: { variables } });
    return null;
  } catch (e) {
    return error_text(e);
  }
}

/** The project's problem, checked again whenever the shared variables or the profiles change. */
export function useConfigurableValuesProblem(): string | null {
  const shared = useStore(project_store, (s) => s.pool.variables);
  const environments = useStore(project_store, (s) => s.environments);
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void configurable_values_problem(shared ?? [], environments).then((p) => { if (live) setProblem(p); });
    return () => { live = false; };
  }, [shared, environments]);
  return problem;
}
