// Schema propagation over the validation graph: the field lists of every node, port and edge, in
// topological order, read from the one derivation of port fields (what the panels show and the run
// carries), and the schema issues.
import { compile_expression, walk_expr } from '../compiler/kxel';
import type { TMapConfig } from '../model/model';
import { merge_fields_by_name, parse_json, type SchemaField } from '../model/fields';
import { graph_index, output_fields, type FieldGraph } from '../schema/port_fields';
import { topological_order, type IRNode, type ValidationIR } from '../analysis/ir';
import type { ValidationIssue } from './issue';

const ui_id = (irId: string) => irId.replace(/^ln_/, '');

/** The output fields of a TMap whose sources are gone: a field read from an input (input.x, or
 *  the field it was mapped from) that none of the incoming fields is any longer. A field computed
 *  by one of the TMap's own transforms, or from a literal, has no source to lose. */
function tmap_lost_sources(tm: TMapConfig, incoming: Set<string>): string[] {
  const labels = new Map((tm.inputs ?? []).map((i) => [i.label, i.id]));
  const lost: string[] = [];
  for (const o of tm.outputs ?? []) {
    if (o.id.includes('rejected')) continue;
    for (const f of o.fields) {
      if (!f.name) continue;
      const reads: string[] = [];
      const text = String(f.expression ?? '').trim();
      const tree = text === '' ? undefined : compile_expression(text, { labelToInputId: labels, userFunctions: [] });
      if (tree?.ok) walk_expr(tree.value, (n) => { if (n.kind === 'FieldRef') reads.push(n.field); });
      else if (text === '' && f.sourceFieldName) reads.push(f.sourceFieldName);
      if (reads.some((r) => !incoming.has(r)) && !lost.includes(f.name)) lost.push(f.name);
    }
  }
  return lost;
}

const names3 = (list: string[]) => list.slice(0, 3).join(', ') + (list.length > 3 ? '…' : '');

function schema_issues(node: IRNode, ir: ValidationIR, dataInputs: number): ValidationIssue[] {
  const issues: ValidationIssue[] = [];
  const nodeId = node.id.replace(/^ln_/, '');
  const label = node._uiRef.label || nodeId;
  const { input, output } = node.schema;
  const add = (code: string, severity: 'error' | 'warning', message: string, hint?: string) => {
    const i: ValidationIssue = { nodeId, code, severity, message };
    if (hint !== undefined) i.hint = hint;
    issues.push(i);
  };
  if (node.operation === 'scan' && output.length === 0) {
    add('EMPTY_OUTPUT_SCHEMA', 'warning', `The node "${label}" has no output fields defined`, 'Set the fields in the node panel, or use "Test connection" to detect them');
  }
  if (dataInputs > 0 && input.length === 0) {
    add('EMPTY_INPUT_SCHEMA', 'warning', `The node "${label}" receives no incoming fields`, 'Check that the source node has its schema defined');
  }
  if (node.operation === 'aggregate' && input.length === 0) add('AGGREGATE_NO_INPUT', 'error', 'Aggregation without input fields');
  if (node._uiRef.props?._schemaLocked === 'true' && input.length > 0 && output.length > 0) {
    const inNames = new Set(input.map((f) => f.name));
    const tm = node._uiRef.config?.tmap as TMapConfig | undefined;
    const missing = tm ? tmap_lost_sources(tm, inNames) : output.filter((f) => f.physicalName && !inNames.has(f.physicalName)).map((f) => f.name);
    if (missing.length > 0) {
      add('SCHEMA_MISMATCH', 'warning', `${missing.length} output field(s) refer to sources no longer available: ${names3(missing)}`, 'The source schema has changed. Update the output mapping.');
    } else {
      const outNames = new Set(output.map((f) => f.name));
      const added = input.filter((f) => !outNames.has(f.name)).map((f) => f.name);
      if (added.length > 0) {
        add('SCHEMA_NEW_FIELDS', 'warning', `${added.length} new incoming field(s) not mapped: ${names3(added)}`, 'New fields available from the source. Consider adding them.');
      }
    }
  }
  if (node._uiRef.type === 'json_serializer') {
    const m = (node._uiRef.config?.jsonSerializer as { mappings?: unknown } | undefined)?.mappings;
    const empty = m === undefined || m === null || (typeof m === 'object' && Object.keys(m as object).length === 0);
    if (empty && input.length > 0) add('SERIALIZER_NO_MAPPING', 'warning', `JSON Serializer "${label}": no mapped field`, 'Open the editor and map the incoming fields.');
  }
  void ir;
  return issues;
}

export interface Propagated {
  ir: ValidationIR;
  issues: ValidationIssue[];
}

/** `graph`: the canvas the IR was built from, which the derivation of port fields reads. */
export function propagate_schema(ir: ValidationIR, graph: FieldGraph): Propagated {
  const order = topological_order(ir);
  if (!order) {
    return { ir, issues: [{ code: 'CYCLE_DETECTED', severity: 'error', message: 'The DAG contains a cycle — cannot propagate the schema' }] };
  }
  const nodes = new Map(ir.nodes.map((n) => [n.id, { ...n, schema: { input: [] as SchemaField[], output: [] as SchemaField[] }, outputs: n.outputs.map((p) => ({ ...p })) }]));
  const edges = ir.edges.map((e) => ({ ...e, schema: [] as SchemaField[] }));
  const issues: ValidationIssue[] = [];
  // The graph has no cycle: each port is derived once.
  graph = { ...graph, cache: new Map(), index: graph_index(graph.nodes, graph.edges) };
  // Ports whose fields only the run knows, behind a node that is no source: the source says so.
  const runtime = new Set<string>();
  for (const o of order) {
    const node = nodes.get(o.id)!;
    for (const p of node.outputs) {
      const state = output_fields(graph, ui_id(node.id), p.id);
      p.schema = state.fields;
      if (state.runtime && node.operation !== 'scan') runtime.add(node.id + '\u0000' + p.id);
    }
    node.schema.output = merge_fields_by_name(node.outputs.filter((p) => p.role !== 'reject').map((p) => p.schema ?? []));
    for (const e of edges.filter((x) => x.source === node.id)) {
      const port = node.outputs.find((p) => p.id === e.sourcePort);
      e.schema = port ? port.schema ?? [] : output_fields(graph, ui_id(node.id), e.sourcePort).fields;
    }
  }
  for (const o of order) {
    const node = nodes.get(o.id)!;
    const incoming = edges.filter((e) => e.target === node.id);
    node.schema.input = merge_fields_by_name(incoming.map((e) => e.schema));
    const dataInputs = incoming.filter((e) => {
      const src = nodes.get(e.source);
      const port = src?.outputs.find((p) => p.id === e.sourcePort);
      return port?.role !== 'signal' && !runtime.has(e.source + '\u0000' + e.sourcePort);
    }).length;
    issues.push(...schema_issues(node, ir, dataInputs));
  }
  return { ir: { ...ir, nodes: ir.nodes.map((n) => nodes.get(n.id)!), edges }, issues };
}

export { parse_json };
