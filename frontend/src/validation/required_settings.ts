// The settings a node's run refuses while they are empty, as validation issues: the declarations of
// each kind say which are required, under which other settings, where a lane resource fills them
// and with which cause text, so Validation names each cause once, as the run will give it. A node
// the run leaves out (disabled) is not checked.
import { missing_settings, type ChosenResource, type MissingSetting } from '../catalogue/node_settings';
import { bypass_disabled_nodes } from '../compiler/bypass';
import { lane_resource_settings, shared_substitution } from '../compiler/plan';
import type { CanvasEdge, CanvasNode, Pool } from '../model/model';
import type { ValidationIssue } from './issue';

export const SETTING_REQUIRED = 'SETTING_REQUIRED';
const HINT = 'The run stops at this node with this message until the setting is filled in.';

/** The lane resource a node chose, as the run gets it; null when it chose none or it is gone. */
function chosen_resource(n: CanvasNode, pool: Pool | undefined, substitution: Map<string, string>): ChosenResource | null {
  const lane = pool?.lanes.find((l) => l.id === n.data.laneId);
  const id = String(n.data.config?.resourceId ?? '');
  const config = lane_resource_settings(lane, id, substitution);
  const kind = lane?.resources.find((r) => r.id === id)?.kind;
  return config && kind !== undefined ? { kind, config } : null;
}

/** The required settings one node leaves empty, each cause once. */
export function missing_node_settings(n: CanvasNode, pool: Pool | undefined, substitution = pool ? shared_substitution(pool) : new Map<string, string>()): MissingSetting[] {
  const all = missing_settings(n.data.type, n.data.props ?? {}, (n.data.config ?? {}) as Record<string, unknown>, chosen_resource(n, pool, substitution));
  return all.filter((m, i) => all.findIndex((x) => x.message === m.message) === i);
}

/** The required settings each node the run takes leaves empty. */
export function required_settings_checks(nodesIn: CanvasNode[], edgesIn: CanvasEdge[], pool?: Pool): ValidationIssue[] {
  const { nodes } = bypass_disabled_nodes(nodesIn, edgesIn);
  const substitution = pool ? shared_substitution(pool) : new Map<string, string>();
  return nodes.flatMap((n) => missing_node_settings(n, pool, substitution).map((m) => ({
    nodeId: n.id, code: m.code ?? SETTING_REQUIRED, severity: 'error' as const, message: `"${n.data.label || n.id}": ${m.message}`, hint: HINT,
  })));
}
