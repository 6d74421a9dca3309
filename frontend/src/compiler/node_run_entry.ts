// One node's plan entry as a run from the designer compiles it now, with the variables its lane
// has in that run: what a probe of the node (Detect, a file sample) hands to the engine, so that it
// reads what the run reads.
import type { CanvasEdge, CanvasNode, Environments, Pool } from '../model/model';
import { bypass_disabled_nodes } from './bypass';
import { parse_user_functions, type DecodeTable } from './kxel';
import { compile_node, lane_run_variables, shared_substitution, type NodePlan } from './plan';

/** The parts of the project a node's compile reads. */
export interface RunProject {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  pool: Pool;
  environments?: Environments;
}

/** The node's plan entry and its lane's run variables. Throws the compiler's refusal
 *  (PlanCompileError), the text Run would stop with. */
export function node_run_entry(project: RunProject, node: CanvasNode): { entry: NodePlan; variables: Record<string, unknown> } {
  const { pool, environments } = project;
  const { nodes, edges } = bypass_disabled_nodes(project.nodes, project.edges);
  const ctx = {
    functions: parse_user_functions(pool.userFunctions ?? []).functions,
    tables: (pool.decodeTables ?? []) as DecodeTable[],
    substitution: shared_substitution(pool, { environments }),
    nodes,
    edges,
    pool,
    lane: pool.lanes.find((l) => l.id === node.data.laneId),
  };
  return { entry: compile_node(node, ctx), variables: lane_run_variables(pool, node.data.laneId, environments) };
}
