// JSON parser editor: a pasted sample (read with JSON.parse) becomes a structure tree and a
// proposal of output flows whose fields are read by JSONPath.
export const FLOW_COLORS = ['#4a9eff', '#3ddc84', '#ffb347', '#a78bfa', '#22d3ee', '#f472b6', '#84cc16', '#fb923c', '#e879f9', '#ff5f57'];

export interface JsonTreeNode {
  id: string;
  name: string;
  path: string;
  valueType: 'array' | 'object' | 'string' | 'boolean' | 'integer' | 'decimal';
  isArray: boolean;
  children: JsonTreeNode[];
  collapsed: boolean;
}

export interface JsonFlowField {
  id: string;
  name: string;
  jsonPath: string;
  type: string;
  transform: string;
  onMissing: string;
  defaultValue?: string;
}

export interface JsonFlow {
  id: string;
  label: string;
  color: string;
  jsonPath: string;
  isArray: boolean;
  mergeParent: boolean;
  parentFields: string[];
  fields: JsonFlowField[];
}

export type JsonSampleResult = { ok: true; tree: JsonTreeNode; flows: JsonFlow[]; nodeCount: number } | { ok: false; error: string };

const is_obj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

const scalar_type = (v: unknown): JsonTreeNode['valueType'] =>
  typeof v === 'boolean' ? 'boolean' : typeof v === 'number' ? (Number.isInteger(v) ? 'integer' : 'decimal') : 'string';

/** Field type of a sample value. */
export function sample_field_type(v: unknown): string {
  if (Array.isArray(v) || is_obj(v)) return 'object';
  return scalar_type(v);
}

export function build_json_tree(value: unknown, ms = Date.now()): { tree: JsonTreeNode; count: number } {
  let counter = 0;
  const node = (name: string, path: string, v: unknown, depth: number): JsonTreeNode => {
    const id = 'jn_' + counter++ + '_' + ms;
    const collapsed = depth > 1;
    if (Array.isArray(v)) {
      const first = v[0];
      const children = is_obj(first) ? Object.entries(first).map(([k, c]) => node(k, path + '[*].' + k, c, depth + 1)) : [];
      return { id, name, path, valueType: 'array', isArray: true, children, collapsed };
    }
    if (is_obj(v)) {
      return { id, name, path, valueType: 'object', isArray: false, children: Object.entries(v).map(([k, c]) => node(k, path + '.' + k, c, depth + 1)), collapsed };
    }
    return { id, name, path, valueType: scalar_type(v), isArray: false, children: [], collapsed };
  };
  const tree = node('root', '$', value, 0);
  return { tree, count: counter };
}

const field = (name: string, path: string, v: unknown, id: string): JsonFlowField =>
  ({ id, name, jsonPath: path, type: sample_field_type(v), transform: 'none', onMissing: 'null' });

const fields_of = (obj: unknown, prefix: string, ms: number): JsonFlowField[] =>
  is_obj(obj) ? Object.entries(obj).map(([k, v], n) => field(k, prefix + '.' + k, v, 'f_' + n + '_' + ms)) : [];

export function propose_json_flows(value: unknown, ms = Date.now()): JsonFlow[] {
  const flow = (id: string, label: string, jsonPath: string, isArray: boolean, fields: JsonFlowField[], i: number): JsonFlow =>
    ({ id, label, color: FLOW_COLORS[i % FLOW_COLORS.length], jsonPath, isArray, mergeParent: false, parentFields: [], fields });
  if (Array.isArray(value)) return [flow('flow_' + ms + '_root', 'root', '$', true, fields_of(value[0], '$[*]', ms), 0)];
  if (!is_obj(value)) return [];
  const flows: JsonFlow[] = [];
  const scalars = Object.entries(value).filter(([, v]) => !Array.isArray(v) && !is_obj(v));
  if (scalars.length > 0) {
    flows.push(flow('flow_' + ms + '_root', 'root', '$', false,
      scalars.map(([k, v], n) => field(k, '$.' + k, v, 'f_root_' + n + '_' + ms)), 0));
  }
  Object.entries(value).forEach(([k, v], n) => {
    if (Array.isArray(v)) flows.push(flow('flow_' + ms + '_' + n, k, '$.' + k, true, fields_of(v[0], '$.' + k + '[*]', ms), flows.length));
    else if (is_obj(v)) flows.push(flow('flow_' + ms + '_' + n, k, '$.' + k, false, fields_of(v, '$.' + k, ms), flows.length));
  });
  return flows;
}

/** "Parse JSON and generate flows": the tree, the proposed flows, or "Invalid JSON". */
export function parse_json_sample(text: string, ms = Date.now()): JsonSampleResult {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, error: 'Invalid JSON' };
  }
  if (!Array.isArray(value) && !is_obj(value)) return { ok: false, error: 'Invalid JSON' };
  const { tree, count } = build_json_tree(value, ms);
  return { ok: true, tree, flows: propose_json_flows(value, ms), nodeCount: count };
}

/** Handles a parser keeps after its flows are replaced. */
export function kept_source_handle(handle: string | null | undefined, flowIds: string[]): boolean {
  const h = handle || 'output';
  return flowIds.includes(h) || h === 'reject' || h === 'output' || h === 'catch';
}

/** A flow's dot on a tree row: adds a field for that path, or removes the field that has it. */
export function toggle_tree_field(flow: JsonFlow, node: JsonTreeNode, ms = Date.now()): JsonFlow {
  if (flow.fields.some((f) => f.jsonPath === node.path)) return { ...flow, fields: flow.fields.filter((f) => f.jsonPath !== node.path) };
  const type = node.valueType === 'array' ? 'object' : node.valueType;
  return { ...flow, fields: [...flow.fields, { id: 'f_' + ms, name: node.name, jsonPath: node.path, type, transform: 'none', onMissing: 'null' }] };
}
