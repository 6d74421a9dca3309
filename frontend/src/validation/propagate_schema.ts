// Schema propagation over the validation graph: derives the field lists of every node, port and
// edge in topological order from the node's inputs and settings, and the schema issues.
import { BRIDGE_SIGNAL_FIELDS, FILE_SINK_SIGNAL_FIELDS, FTP_SINK_SIGNAL_FIELDS, MATERIALIZE_SIGNAL_FIELDS, dir_watcher_fields, materialize_mode } from '../catalogue/node_kinds';
import { aggregate_output_type, parse_script, script_output_fields, type KxelType } from '../compiler/kxel';
import type { TMapConfig } from '../model/model';
import { json_list, merge_fields_by_name, parse_json, type SchemaField } from '../model/fields';
import { topological_order, type IRNode, type ValidationIR } from '../analysis/ir';
import type { ValidationIssue } from './issue';

/** Normalised list: ids, names from name/sourceField/outputName, type default "string"; nameless dropped. */
export function normalise_fields(list: Record<string, unknown>[]): SchemaField[] {
  const out: SchemaField[] = [];
  list.forEach((f, i) => {
    if (!f || typeof f !== 'object') return;
    const name = (f.name as string) || (f.sourceField as string) || (f.outputName as string) || '';
    if (!name) return;
    const field: SchemaField = {
      id: (f.id as string) || (f.name as string) || 'field_' + i,
      name,
      type: (f.type as string) || 'string',
      physicalName: (f.physicalName as string) || name,
    };
    if (f.nullable !== undefined) field.nullable = f.nullable as boolean;
    out.push(field);
  });
  return out;
}

const nonEmpty = (text: unknown) => {
  const l = json_list(text);
  return l && l.length > 0 ? l : undefined;
};

/** `aggregate_alias`: the alias trimmed, else fn_field, else fn_all. */
export function aggregate_alias(fn: { alias?: unknown; fn?: unknown; field?: unknown }): string {
  const alias = typeof fn.alias === 'string' ? fn.alias.trim() : '';
  if (alias) return alias;
  const field = typeof fn.field === 'string' ? fn.field : '';
  return field ? `${fn.fn}_${field}` : `${fn.fn}_all`;
}

function operation_output_fields(node: IRNode, input: SchemaField[]): SchemaField[] {
  const type = node._uiRef.type;
  const props = node._uiRef.props ?? {};
  const config = node._uiRef.config ?? {};
  const cfgProps = (config.props ?? {}) as Record<string, unknown>;
  switch (node.operation) {
    case 'scan': {
      const l = nonEmpty(props.outputSchema) ?? nonEmpty(cfgProps.outputSchema) ?? nonEmpty(config.outputSchema);
      if (l) return normalise_fields(l);
      if (type === 'dir_watcher') return dir_watcher_fields(String(props.mode ?? 'scan'));
      return [];
    }
    case 'branch':
      return input;
    case 'projection': {
      const maps = Array.isArray(config.mappings) ? config.mappings : [];
      if (maps.length > 0) {
        return maps
          .map((m, i) => ({ m, i }))
          .filter(({ m }) => m.targetField)
          .map(({ m, i }) => ({ id: m.id || 'proj_' + i, name: m.targetField, type: 'string', physicalName: m.sourceField }));
      }
      const tm = config.tmap as TMapConfig | undefined;
      const o = tm?.outputs.find((x) => !x.id.includes('rejected'));
      const named = (o?.fields ?? []).filter((f) => f.name);
      if (named.length > 0) return named.map((f) => ({ id: f.id, name: f.name, type: f.type || 'string', physicalName: f.name }));
      return input;
    }
    case 'join': {
      const seen = new Set<string>();
      return input.filter((f) => (seen.has(f.name) ? false : (seen.add(f.name), true)));
    }
    case 'aggregate': {
      if (type === 'materialize') return materialize_mode(props) === 'buffer_signal' ? MATERIALIZE_SIGNAL_FIELDS.map(strip) : input;
      const own = nonEmpty(props.outputSchema);
      if (own) return own as unknown as SchemaField[];
      if (type === 'pivot') return input;
      const groups = String(props.group_by ?? '').split(',').map((s) => s.trim()).filter(Boolean);
      const fns = json_list(props.aggFunctions) ?? [];
      if (groups.length === 0 && fns.length === 0) return input;
      const out: SchemaField[] = groups.map((g) => {
        const f = input.find((x) => x.name === g);
        return f ? { id: f.id, name: g, type: f.type, physicalName: f.physicalName } : { id: 'agg_grp_' + g, name: g, type: 'string', physicalName: g };
      });
      fns.forEach((fn, i) => {
        const name = aggregate_alias(fn);
        let t: string = 'any';
        try {
          t = aggregate_output_type(String(fn.fn)) ?? 'any';
        } catch {
          t = 'any';
        }
        out.push({ id: `agg_fn_${i}_${name}`, name, type: t, physicalName: name });
      });
      return out;
    }
    case 'transform': {
      if (type === 'script') {
        const base = props.sourceMode === 'genera' ? [] : input;
        const parsed = parse_script(String(props.code ?? ''));
        if (!parsed.ok) return input;
        const types = new Map(base.map((f) => [f.name, f.type as KxelType]));
        const extra = script_output_fields(parsed.value, (n) => types.get(n))
          .filter((f) => !base.some((b) => b.name === f.name))
          .map((f) => ({ name: f.name, type: f.type }) as Record<string, unknown>);
        return [...base, ...normalise_fields(extra)];
      }
      const l = json_list(props.outputSchema) ?? json_list(cfgProps.outputSchema);
      return l ? normalise_fields(l) : input;
    }
    case 'parse':
      return input;
    case 'lane_boundary': {
      if (type === 'bridge_in') return normalise_fields(json_list(props.outputSchema) ?? []);
      if (type === 'bridge_out') return props.outputMode === 'signal' ? BRIDGE_SIGNAL_FIELDS.map(strip) : input;
      return input;
    }
    case 'sink':
      if (type === 'sink_file') return (props.outputMode ?? 'signal') === 'replay' ? input : FILE_SINK_SIGNAL_FIELDS.map(strip);
      if (type === 'sink_ftp') return (props.outputMode ?? 'signal') === 'passthrough' ? input : FTP_SINK_SIGNAL_FIELDS.map(strip);
      return [];
    case 'window':
      return (nonEmpty(props.outputSchema) as unknown as SchemaField[]) ?? input;
    default:
      return input;
  }
}

const strip = ({ id, name, type, physicalName }: SchemaField): SchemaField => ({ id, name, type, physicalName });

function port_output_fields(node: IRNode, input: SchemaField[]): Map<string, SchemaField[]> {
  const out = new Map<string, SchemaField[]>();
  const tm = node._uiRef.config?.tmap as TMapConfig | undefined;
  const type = node._uiRef.type;
  if (type === 'tmap' && tm) {
    for (const p of node.outputs) {
      if (p.role === 'reject') { out.set(p.id, input); continue; }
      const o = tm.outputs.find((x) => x.id === p.id);
      const named = (o?.fields ?? []).filter((f) => f.name);
      out.set(p.id, named.length > 0 ? named.map((f) => ({ id: f.id, name: f.name, type: f.type || 'string', physicalName: f.name })) : input);
    }
    return out;
  }
  const flows = (type === 'json_parser' || type === 'xml_parser') && node.outputs.some((p) => p.schema && p.role === 'data');
  const opFields = flows ? [] : operation_output_fields(node, input);
  for (const p of node.outputs) {
    if (p.role === 'catch') out.set(p.id, p.schema ?? []);
    else if (flows) out.set(p.id, p.role === 'reject' ? input : p.schema ?? []);
    else out.set(p.id, p.role === 'reject' ? [] : opFields);
  }
  return out;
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
    const missing = output.filter((f) => f.physicalName && !inNames.has(f.physicalName)).map((f) => f.name);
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

export function propagate_schema(ir: ValidationIR): Propagated {
  const order = topological_order(ir);
  if (!order) {
    return { ir, issues: [{ code: 'CYCLE_DETECTED', severity: 'error', message: 'The DAG contains a cycle — cannot propagate the schema' }] };
  }
  const nodes = new Map(ir.nodes.map((n) => [n.id, { ...n, schema: { input: [] as SchemaField[], output: [] as SchemaField[] }, outputs: n.outputs.map((p) => ({ ...p })) }]));
  const edges = ir.edges.map((e) => ({ ...e, schema: [] as SchemaField[] }));
  const issues: ValidationIssue[] = [];
  for (const o of order) {
    const node = nodes.get(o.id)!;
    const incoming = edges.filter((e) => e.target === node.id);
    node.schema.input = merge_fields_by_name(incoming.map((e) => e.schema));
    const perPort = port_output_fields(node, node.schema.input);
    for (const p of node.outputs) p.schema = perPort.get(p.id) ?? [];
    node.schema.output = merge_fields_by_name(node.outputs.filter((p) => p.role !== 'reject').map((p) => p.schema ?? []));
    for (const e of edges.filter((x) => x.source === node.id)) {
      const port = node.outputs.find((p) => p.id === e.sourcePort);
      e.schema = port ? port.schema ?? [] : node.schema.output;
    }
    const dataInputs = incoming.filter((e) => {
      const src = nodes.get(e.source);
      const port = src?.outputs.find((p) => p.id === e.sourcePort);
      return port?.role !== 'signal';
    }).length;
    issues.push(...schema_issues(node, ir, dataInputs));
  }
  return { ir: { ...ir, nodes: ir.nodes.map((n) => nodes.get(n.id)!), edges }, issues };
}

export { parse_json };
