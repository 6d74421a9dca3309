// The lane resource a node has chosen (`config.resourceId`), when it is of the given kind.
import { useNode, useProject } from '../panel_kit/store_context';

export function useLaneResource(nodeId: string, kind: string) {
  const node = useNode(nodeId);
  const lanes = useProject((s) => s.pool.lanes);
  const lane = lanes.find((l) => l.id === node?.data.laneId);
  const res = (lane?.resources ?? []).find((r) => r.id === node?.data.config.resourceId && r.kind === kind);
  const cfg = (res?.config ?? {}) as Record<string, unknown>;
  /** The resource's text for a setting; none while it is empty or there is no resource. */
  const text = (key: string): string | undefined => String(cfg[key] ?? '') || undefined;
  return { res, cfg, text };
}
