// Output schemas of a TMap: the fields pushed to the nodes after an output once its field list is
// edited in the mapper, the import of fields from a downstream node or a field-schema file, and
// the export of an output's fields.
import type { CanvasEdge, CanvasNode, TMapConfig, TMapField, TMapOutput } from '../model/model';
import type { ProjectStoreApi } from '../project/store';
import type { SchemaField } from '../model/fields';
import { field_schema_file } from '../model/fields';
import { input_port_schema } from '../schema/live_propagation';

/** The fields of an output as nodes downstream receive them: named fields only. */
export function output_schema(o: TMapOutput): SchemaField[] {
  return o.fields.filter((f) => f.name).map((f) => ({ id: f.id, name: f.name, type: f.type || 'string', physicalName: f.name }));
}

/** Marks the TMap's schema as edited here and gives every node after the output its fields. */
export function push_output_schema(api: ProjectStoreApi, nodeId: string, outputId: string): void {
  const st = api.getState();
  const node = st.nodes.find((n) => n.id === nodeId);
  const out = (node?.data.config.tmap as TMapConfig | undefined)?.outputs.find((o) => o.id === outputId);
  if (!node || !out) return;
  if (node.data.props._schemaLocked !== 'true') st.updateNodeProp(nodeId, '_schemaLocked', 'true');
  const text = JSON.stringify(output_schema(out));
  const targets = new Set(st.edges.filter((e) => e.source === nodeId && (e.sourceHandle || 'output') === outputId).map((e) => e.target));
  for (const id of targets) {
    const t = api.getState().nodes.find((n) => n.id === id);
    if (t && String(t.data.props.incomingSchema ?? '') !== text) api.getState().updateNodeProp(id, 'incomingSchema', text);
  }
}

const has_field = (o: TMapOutput, f: SchemaField, byId: boolean) =>
  o.fields.some((x) => (byId && x.id === f.id) || (x.name === f.name && (x.type || 'string') === (f.type || 'string')));

/** Fields of `fields` the output does not hold yet (same id, or same name and type, counts as held). */
export function new_output_fields(o: TMapOutput, fields: SchemaField[], byId = true): SchemaField[] {
  return fields.filter((f) => !has_field(o, f, byId));
}

/** Appends the fields chosen from a downstream node, keeping their ids; expressions start empty. */
export function import_from_node(o: TMapOutput, fields: SchemaField[]): TMapOutput {
  const add: TMapField[] = new_output_fields(o, fields).map((f) => ({ id: f.id, name: f.name, type: f.type || 'string', expression: '' }));
  return { ...o, fields: [...o.fields, ...add] };
}

/** Appends the fields of a schema file not present by name and type, each with a fresh id. */
export function import_from_file(o: TMapOutput, fields: SchemaField[], ms = Date.now(), rand: () => string = () => Math.random().toString(36).slice(2, 7)): TMapOutput {
  const add: TMapField[] = new_output_fields(o, fields, false).map((f) => ({
    id: 'field_' + ms + '_' + rand() + '_' + f.name, name: f.name, type: f.type || 'string', expression: '',
  }));
  return { ...o, fields: [...o.fields, ...add] };
}

/** The field-schema file of an output's fields. */
export function output_schema_file(o: TMapOutput): string {
  const file = JSON.parse(field_schema_file(output_schema(o))) as object;
  return JSON.stringify({ ...file, node: 'tmap' }, null, 2);
}

const KIND_LABELS: Record<string, string> = {
  sink_db: 'DB Sink', sink_file: 'File Sink', sink_kafka: 'Kafka Sink', sink_ftp: 'FTP Sink', sink_mqtt: 'MQTT Sink', sink_activemq: 'ActiveMQ Sink',
  json_serializer: 'JSON Serializer', xml_serializer: 'XML Serializer', tmap: 'TMap', filter: 'Filter', log: 'Log', materialize: 'Materialize',
  bridge_out: 'Bridge Out', script: 'Script', aggregate: 'Aggregate', pivot: 'Pivot', window: 'Window', explode: 'Explode',
};

export interface ImportSource {
  nodeId: string;
  name: string;
  shortId: string;
  fields: SchemaField[];
}

/** The nodes an output's edges reach, with the schema each expects on the edge's target handle. */
export function import_sources(nodes: CanvasNode[], edges: CanvasEdge[], nodeId: string, outputId: string): ImportSource[] {
  return edges.filter((e) => e.source === nodeId && (e.sourceHandle || 'output') === outputId).flatMap((e) => {
    const t = nodes.find((n) => n.id === e.target);
    if (!t) return [];
    const name = String(t.data.config.displayName || '') || KIND_LABELS[t.data.type] || t.data.type;
    const shortId = t.id.length > 20 ? t.id.slice(0, 20) + '…' : t.id;
    return [{ nodeId: t.id, name, shortId, fields: input_port_schema(t, e.targetHandle || 'input') }];
  });
}
