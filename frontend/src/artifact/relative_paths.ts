// The local paths of a compiled plan that are relative: the studio resolves them from the project's
// folder, the runner from the folder the artifact lies in.
import { compile_plan, type Plan } from '../compiler/plan';
import type { CanvasEdge, CanvasNode, Environments, Pool } from '../model/model';
import { is_relative_path, local_path_keys, path_variable } from '../analysis/local_paths';

export { is_relative_path };

type Obj = Record<string, unknown>;

/** The node's path settings as the engine reads them: a lane variable for `pathSource` "lane_var",
 *  nothing for "flow" (known only at run time). */
function path_settings(type: string, props: Obj, variables: Obj): unknown[] {
  const found: unknown[] = local_path_keys(type, props).map((key) => props[key]);
  const variable = path_variable(type, props);
  if (variable !== null) found.push(variables[variable]);
  return found;
}

export interface RelativePath {
  node: string;
  path: string;
}

const is_obj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

/** `${NAME}` replaced by the lane's variable of that name; unknown names stay as written. */
function with_lane_variables(text: string, variables: Obj): string {
  return text.replace(/\$\{\s*([^}]*?)\s*\}/g, (whole, name: string) => (typeof variables[name] === 'string' ? (variables[name] as string) : whole));
}

/** Every relative local path of the plan, with the node that reads or writes it, in plan order. */
export function relative_paths(plan: Plan): RelativePath[] {
  const out: RelativePath[] = [];
  for (const lane of plan.lanes) {
    const variables = is_obj(lane.variables) ? lane.variables : {};
    for (const node of Array.isArray(lane.nodes) ? (lane.nodes as Obj[]) : []) {
      const spec = is_obj(node.spec) ? node.spec : {};
      const props = is_obj(spec.props) ? spec.props : {};
      const found = path_settings(String(node.node_type), props, variables);
      const resource = is_obj(spec.resource) ? spec.resource : {};
      if (resource.dialect === 'sqlite' && resource.database !== ':memory:') found.push(resource.database);
      for (const value of found) {
        if (typeof value !== 'string') continue;
        const path = with_lane_variables(value.trim(), variables);
        if (is_relative_path(path) && !out.some((p) => p.path === path)) out.push({ node: String(node.label ?? node.node_id), path });
      }
    }
  }
  return out;
}

/** The relative paths of the artifact the project compiles to now; null while it does not compile. */
export function artifact_relative_paths(nodes: CanvasNode[], edges: CanvasEdge[], pool: Pool, environments: Environments): RelativePath[] | null {
  try {
    return relative_paths(compile_plan(nodes, edges, pool, 'artifact-paths', { forArtifact: true, environments }));
  } catch {
    return null;
  }
}
