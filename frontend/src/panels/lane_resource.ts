// The lane resource a node has chosen (`config.resourceId`), when it is of the given kind.
import { useNode, useProject } from './store_context';

export function useLaneResource(nodeId: string, kind: string) {
  const node = useNode(nodeId);
  const lanes = useProject((s) => s.pool.lanes);
  const lane = lanes.find((l) => l.id === node?.data.laneId);
  const res = (lane?.resources ?? []).find((r) => r.id === node?.data.config.resourceId && r.kind === kind);
  return { res, cfg: (res?.config ?? {}) as Record<string, unknown> };
}
