// Pieces of a project file's plan for the end-to-end tests: a node card in one row of its lane
// (every prop as text, as the panels keep them), a lane with its resources, a main-port edge.
export function node(id: string, type: string, laneId: string, x: number, props: Record<string, unknown>, config: Record<string, unknown> = {}) {
  const text = Object.fromEntries(Object.entries(props).map(([k, v]) => [k, String(v)]));
  return { id, type: 'flowNode', position: { x, y: 40 }, data: { type, label: id, laneId, status: 'idle', props: text, config: { enabled: 'true', displayName: '', ...config } } };
}

export function lane(id: string, label: string, order: number, resources: unknown[] = []) {
  return { id, label, color: '#185FA5', order, collapsed: false, height: 170, variables: [], resources, transactions: [] };
}

export const edge = (s: string, t: string) => ({ id: `e_${s}_${t}`, source: s, sourceHandle: 'output', target: t, targetHandle: 'input' });
