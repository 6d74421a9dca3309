// Small builders of canvas graphs for the validation and compiler tests.
import type { CanvasEdge, CanvasNode, Pool } from '../../src/model/model';

export function mk(id: string, type: string, props: Record<string, unknown> = {}, config: Record<string, unknown> = {}, laneId = 'L1'): CanvasNode {
  return { id, type: 'flowNode', position: { x: 0, y: 0 }, data: { type, label: id, laneId, props, config, status: 'idle' } };
}

export function ed(source: string, target: string, sourceHandle?: string, targetHandle?: string, id?: string): CanvasEdge {
  const e: CanvasEdge = { id: id ?? `${source}-${target}${sourceHandle ? ':' + sourceHandle : ''}`, source, target };
  if (sourceHandle !== undefined) e.sourceHandle = sourceHandle;
  if (targetHandle !== undefined) e.targetHandle = targetHandle;
  return e;
}

export function pool_of(lanes: string[] = ['L1', 'L2', 'L3'], extra: Partial<Pool> = {}): Pool {
  return {
    id: 'pool_t', label: 'T', variables: [], userFunctions: [],
    lanes: lanes.map((id, i) => ({ id, label: 'Lane ' + id, color: '#000000', order: i, collapsed: false, height: 200, variables: [], resources: [], transactions: [] })),
    ...extra,
  };
}

export const schema = (...names: string[]) => JSON.stringify(names.map((n) => ({ id: 'f_' + n, name: n, type: 'string', physicalName: n })));
