// The settings a node's start refuses when empty, as validation issues: each kind's declarations
// mark them required, with the engine's (or the compiler's) cause text, so Validation names the
// cause the run will give. A node the run leaves out (disabled) is not checked; a cause another
// issue of the node already states is not said twice.
import { is_required, node_settings } from '../catalogue/node_settings';
import { bypass_disabled_nodes } from '../compiler/bypass';
import { lane_resource_settings } from '../compiler/plan';
import type { CanvasEdge, CanvasNode, Pool } from '../model/model';
import type { ValidationIssue } from './issue';

export const SETTING_REQUIRED = 'SETTING_REQUIRED';
const HINT = 'The run stops at this node with this message until the setting is filled in.';

const blank = (v: unknown) => v === undefined || v === null || String(v).trim() === '';

/** The required settings each node leaves empty, less the causes `stated` already holds for it. */
export function required_settings_checks(nodesIn: CanvasNode[], edgesIn: CanvasEdge[], stated: ValidationIssue[], pool?: Pool): ValidationIssue[] {
  const { nodes } = bypass_disabled_nodes(nodesIn, edgesIn);
  const said = (nodeId: string, message: string) =>
    stated.some((i) => i.nodeId === nodeId && i.severity === 'error' && i.message.includes(message));
  const out: ValidationIssue[] = [];
  for (const n of nodes) {
    const props = n.data.props ?? {};
    const lane = pool?.lanes.find((l) => l.id === n.data.laneId);
    const hasResource = lane_resource_settings(lane, String(n.data.config?.resourceId ?? ''), new Map()) !== null;
    const causes = new Set<string>();
    for (const d of node_settings(n.data.type)) {
      if (!d.required || !blank(props[d.key]) || !is_required(d, props, hasResource)) continue;
      const message = d.required.message;
      if (causes.has(message) || said(n.id, message)) continue;
      causes.add(message);
      out.push({ nodeId: n.id, code: SETTING_REQUIRED, severity: 'error', message: `"${n.data.label || n.id}": ${message}`, hint: HINT });
    }
  }
  return out;
}
