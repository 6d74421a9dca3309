// Explode: Configuration (source, structure, policies) and Mapping (emitted fields; derives the
// output schema and feeds downstream TMap inputs the fields they lack).
import { useEffect, useState } from 'react';
import { invoke_command } from '../../bridge';
import { materialize_mode } from '../../catalogue/node_kinds';
import { FIELD_TYPES, type SchemaField } from '../../model/fields';
import type { TMapConfig } from '../../model/model';
import type { ProjectStoreApi } from '../../project/store';
import { receive_fields } from '../../schema/live_propagation';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { RuntimeFieldsNote } from '../runtime_fields_note';
import { detected_explode_mapping, explode_detect_request, explode_detect_source } from '../explode_detect';
import { sample_request } from '../file_schema';
import { answer_rows } from '../preview_table';
import { write_json } from '../../kxel';
import { useHasIncomingEdge, useIncomingFields, useMaterializeNames, useProject, useProps, useSourceFields } from '../../panel_kit/store_context';
import { ChoiceCards, Field, FieldTable, Note, PropSelect, PropText, SearchSelect, Section, field_options, opts } from '../../panel_kit/widgets';
import { explode_schema, legacy_transform_type, type ExplodeRow } from '../../schema/derived_schemas';
import { derived } from '../../project/derived_writes';

const TRANSFORMS: [string, string][] = [['', 'none'], ['trim', 'trim'], ['uppercase', 'UPPER'], ['lowercase', 'lower'], ['nullify_empty', 'empty→null']];

function read_mapping(text: unknown): ExplodeRow[] | undefined {
  if (text === undefined || text === null) return undefined;
  try { const v = JSON.parse(String(text) || '[]'); return Array.isArray(v) ? v : []; } catch { return []; }
}

/** Writes the explode's schema and hands it on: TMap inputs gain missing fields, other nodes get it as incomingSchema. */
function store_schema(api: ProjectStoreApi, nodeId: string, schema: SchemaField[]) {
  const ops = api.getState();
  ops.updateNodeProp(nodeId, 'outputSchema', JSON.stringify(schema));
  for (const e of api.getState().edges.filter((x) => x.source === nodeId)) {
    const t = api.getState().nodes.find((n) => n.id === e.target);
    if (!t) continue;
    const tm = t.data.config.tmap as TMapConfig | undefined;
    const input = tm?.inputs.find((i) => i.id === e.targetHandle);
    if (t.data.type === 'tmap' && input) {
      const add = schema.filter((f) => !input.fields.some((x) => x.name === f.name)).map((f) => ({ name: f.name, type: f.type }));
      if (add.length) ops.updateTMapInput(t.id, input.id, { fields: [...input.fields, ...add] as never });
    } else if (t.data.type !== 'tmap') {
      receive_fields(api, t.id, schema);
    }
  }
}

function useExplode(nodeId: string) {
  const p = useProps(nodeId);
  const source = p.get('explodeSource');
  const dataset = useSourceFields(nodeId, true, p.get('materializeName'));
  const incoming = useIncomingFields(nodeId);
  const mapping = read_mapping(p.node?.data.props.explodeMapping);
  const schema = explode_schema({
    source, mapping, datasetFields: source === 'materialize' ? dataset : [], incoming,
    includeParent: p.get('includeParent') === 'true', flowField: p.get('flowField'),
  });
  useEffect(() => {
    if (!p.node || schema === undefined) return;
    const text = JSON.stringify(schema);
    const stored = p.get('outputSchema') || '[]';
    if (text !== stored && !(schema.length === 0 && p.node.data.props.outputSchema === undefined)) store_schema(p.api, nodeId, schema);
  }, [JSON.stringify(schema)]); // eslint-disable-line react-hooks/exhaustive-deps
  return { ...p, source, dataset, incoming, mapping };
}

function Configuration({ nodeId }: PanelProps) {
  const { node, get, set, source, dataset, incoming } = useExplode(nodeId);
  const mats = useMaterializeNames(nodeId);
  const connected = useHasIncomingEdge(nodeId);
  if (!node) return null;
  const structured = incoming.filter((f) => f.type === 'object' || f.type === 'any');
  const name = get('materializeName');
  return (
    <div>
      <Note>⊕ Explode — Transforms a dense structure into a flow of rows. One row for each element of the source structure.</Note>
      <Section title="Data source">
        <ChoiceCards value={source} onChoose={(v) => set('explodeSource', v)} cards={[
          { value: 'materialize', title: '◈ From Materialize', text: 'Reads a dataset stored in the lane by a Materialize node', disabled: mats.length === 0, disabledHint: 'No Materialize published in this lane' },
          { value: 'flow_field', title: '→ From flow field', text: 'Explodes an object/array field from each incoming row', disabled: !connected, disabledHint: 'Connect an incoming node' },
        ]} />
        {source === 'materialize' ? (
          <>
            <Field label="Materialize name" hint="Select the Materialize to read data from">
              {mats.length ? <PropSelect nodeId={nodeId} k="materializeName" options={[{ value: '', label: '— select —' }, ...mats.map((m) => ({ value: m, label: m }))]} /> : <PropText nodeId={nodeId} k="materializeName" placeholder="materialize_name" />}
            </Field>
            {name ? <Note>dataset {name}</Note> : null}
            {name && dataset.length ? <><FieldTable fields={dataset} /><Note>Choose, rename and convert the emitted fields in the Mapping tab.</Note></> : null}
            {name && !dataset.length ? <Note>The Materialize "{name}" has not received data yet. Check that it is connected to a source node.</Note> : null}
          </>
        ) : (
          <>
            <Field label="Field to explode" hint="Field of type object or array from the incoming row">
              {incoming.length ? <PropSelect nodeId={nodeId} k="flowField" options={field_options(structured.length ? structured : incoming, '— select field —')} /> : <PropText nodeId={nodeId} k="flowField" placeholder="content" />}
            </Field>
            <Field label="Propagate parent fields" hint="Also include the original row's fields in each exploded row">
              <PropSelect nodeId={nodeId} k="includeParent" options={opts([['false', "No — only the exploded element's fields"], ['true', "Yes — also include the parent row's fields"]])} />
            </Field>
            <Note>The exploded element's fields depend on the field's runtime content. Declare them in the Mapping tab: without a mapping every field is emitted as it is.</Note>
          </>
        )}
      </Section>
      <Section title="Data structure">
        <Field label="Source structure type">
          <PropSelect nodeId={nodeId} k="structureType" options={opts([['array', 'Array of objects — [ {...}, {...} ]'], ['object_values', 'Object values — { k1: {...}, k2: {...} }'], ['object_entries', 'Object entries — emits { key, value } for each field']])} />
        </Field>
      </Section>
      <Section title="Options">
        <Field label="On empty structure"><PropSelect nodeId={nodeId} k="onEmpty" options={opts([['skip', 'Skip — emits nothing'], ['null_row', 'Emit one row — mapped fields null'], ['error', 'Error — stops the flow']])} /></Field>
        <Field label="On non-object element" hint="What to do if an array element is a primitive value"><PropSelect nodeId={nodeId} k="onPrimitive" options={opts([['wrap', 'Wrap — emits { value: element }'], ['skip', 'Skip the element'], ['error', 'Error']])} /></Field>
        {source === 'flow_field'
          ? <Field label="Elements per row limit" hint="At most this many elements of each incoming row — 0 = no limit"><PropText nodeId={nodeId} k="limit" type="number" min={0} /></Field>
          : <Field label="Output row limit" hint="Rows emitted in all — 0 = no limit"><PropText nodeId={nodeId} k="limit" type="number" min={0} /></Field>}
      </Section>
      <Note>Typical pattern: Materialize → Explode → TMap → Sink</Note>
    </div>
  );
}

// Detect for a flow field: the file's rows feeding the node, exploded by the engine.
function useDetect(nodeId: string, save: (add: ExplodeRow[]) => void) {
  const { api, node } = useProps(nodeId);
  const edges = useProject((s) => s.edges);
  const nodes = useProject((s) => s.nodes);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState('');
  const from = node ? explode_detect_source({ ...api.getState(), nodes, edges }, node) : null;
  const detect = async () => {
    const project = api.getState();
    const self = project.nodes.find((n) => n.id === nodeId);
    const file = self ? explode_detect_source(project, self) : null;
    if (!self || !file) return;
    setReading(true);
    setError('');
    try {
      const rows = await invoke_command('engine_preview_node', sample_request(project, file, 50));
      const exploded = await invoke_command('engine_preview_node', explode_detect_request(project, self, typeof rows === 'string' ? rows : write_json(rows)));
      const found = detected_explode_mapping(answer_rows(exploded));
      if (found.length === 0) setError('The incoming rows hold no element to explode in this field.');
      else save(found);
    } catch (e) {
      setError(`Detect failed: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      setReading(false);
    }
  };
  return { from, detect, reading, error };
}

function Mapping({ nodeId }: PanelProps) {
  const { node, get, set, source, dataset, mapping, api } = useExplode(nodeId);
  const detected = useDetect(nodeId, (found) => {
    const now = read_mapping(api.getState().nodes.find((n) => n.id === nodeId)?.data.props.explodeMapping) ?? [];
    set('explodeMapping', JSON.stringify([...now, ...found.filter((f) => !now.some((r) => r.sourceField === f.sourceField))]));
  });
  const nodes = useProject((s) => s.nodes);
  const lanes = useProject((s) => s.pool.lanes);
  const name = get('materializeName');
  const rows = mapping ?? [];
  const datasetNames = dataset.map((f) => f.name).join('\u0000');
  useEffect(() => {
    if (node && source === 'materialize' && dataset.length && rows.length === 0) {
      derived(() => set('explodeMapping', JSON.stringify(dataset.map((f) => ({ sourceField: f.name, outputName: f.name, type: f.type, transform: '', include: true })))));
    }
  }, [datasetNames]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!node) return null;
  const save = (l: ExplodeRow[]) => set('explodeMapping', JSON.stringify(l));
  const edit = (i: number, patch: Partial<ExplodeRow>) => save(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const lane = lanes.find((l) => l.id === node.data.laneId);
  const matNode = nodes.find((n) => n.id === lane?.variables.find((v) => v.type === 'materialize' && v.name === name)?.value);
  const mode = matNode ? materialize_mode(matNode.data.props) : 'passthrough';
  const modeText = mode === 'passthrough' ? 'passthrough' : mode === 'buffer_signal' ? 'buffer→signal' : 'buffer→replay';
  return (
    <div>
      <Note>Source: {source === 'materialize' ? `Materialize "${name || '—'}" · ${modeText}` : 'Flow Field'}</Note>
      <Section title={<>Field mapping — {rows.filter((r) => r.include).length} of {rows.length} selected {dataset.length ? <button type="button" className="kp-btn kp-btn--small" onClick={() => save([...rows, ...dataset.filter((f) => !rows.some((r) => r.sourceField === f.name)).map((f) => ({ sourceField: f.name, outputName: f.name, type: f.type, transform: '', include: true }))])}>Sync</button> : null}</>}>
        {rows.length === 0 ? (
          <Note>{source === 'materialize' && !name ? 'Select a Materialize in the Configuration tab.'
            : source === 'materialize' && !dataset.length ? `The Materialize "${name}" has not received fields yet. Without a mapping every field is emitted as it is.`
              : 'No mapping: every field of the exploded element is emitted as it is. Add the fields to choose, rename and convert them.'}</Note>
        ) : (
          <table className="kp-table" data-testid="explode-mapping">
            <thead><tr><th /><th>✓</th><th>Physical col.</th><th>Logical name</th><th>Type</th><th>Transformation</th><th /></tr></thead>
            <tbody>
              {rows.map((r, i) => {
                const t = r.transform ?? '';
                const tOpts = TRANSFORMS.some(([v]) => v === t) ? TRANSFORMS : [...TRANSFORMS, [t, `${t} (legacy)`] as [string, string]];
                return (
                  <tr key={i}>
                    <td>
                      <button type="button" className="kp-btn kp-btn--small" disabled={i === 0} onClick={() => { const l = [...rows]; [l[i - 1], l[i]] = [l[i], l[i - 1]]; save(l); }}>↑</button>
                      <button type="button" className="kp-btn kp-btn--small" disabled={i === rows.length - 1} onClick={() => { const l = [...rows]; [l[i + 1], l[i]] = [l[i], l[i + 1]]; save(l); }}>↓</button>
                    </td>
                    <td><input type="checkbox" checked={r.include} onChange={(e) => edit(i, { include: e.target.checked })} /></td>
                    <td>{source === 'materialize' ? r.sourceField : <input className="kp-input" placeholder="source_col" value={r.sourceField} onChange={(e) => edit(i, { sourceField: e.target.value })} />}</td>
                    <td><input className="kp-input" placeholder="logical_name" disabled={!r.include} value={r.outputName} onChange={(e) => edit(i, { outputName: e.target.value })} /></td>
                    <td><SearchSelect disabled={!r.include} value={legacy_transform_type(t) ?? r.type} options={FIELD_TYPES.map((x) => ({ value: x, label: x }))} onChange={(e) => edit(i, { type: e.target.value })} /></td>
                    <td><SearchSelect disabled={!r.include} value={t} options={opts(tOpts)} onChange={(e) => edit(i, { transform: e.target.value })} /></td>
                    <td><button type="button" className="kp-btn kp-btn--small" onClick={() => save(rows.filter((_, j) => j !== i))}>✕</button></td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        <button type="button" className="kp-btn kp-btn--small" onClick={() => save(rows.map((r) => ({ ...r, include: true })))}>Select all</button>{' '}
        <button type="button" className="kp-btn kp-btn--small" onClick={() => save(rows.map((r) => ({ ...r, include: false })))}>Deselect all</button>{' '}
        <button type="button" className="kp-btn kp-btn--small" onClick={() => save([...rows, { sourceField: '', outputName: `field_${rows.length + 1}`, type: 'string', transform: '', include: true }])}>Add field manually</button>
        {source !== 'materialize' && detected.from ? <>{' '}
          <button type="button" className="kp-btn kp-btn--small kp-btn--primary" data-testid="explode-detect" disabled={detected.reading || !get('flowField')} onClick={() => void detected.detect()}>
            {detected.reading ? 'Reading...' : 'Detect from the incoming rows'}
          </button>
        </> : null}
        {detected.error ? <Note tone="error">{detected.error}</Note> : null}
      </Section>
      {source !== 'materialize' && !detected.from && !rows.some((r) => r.include && (r.sourceField || r.outputName))
        ? <RuntimeFieldsNote>without a mapping the rows carry the exploded element's own fields, so the nodes after it are offered none. Declare them here to offer them.</RuntimeFieldsNote> : null}
      <Note>Physical col. is the field name in the exploded element. Only the selected fields are emitted, with the logical name and the chosen type.{source !== 'materialize' && get('includeParent') === 'true' ? " The parent row's fields are added as they are." : ''} The schema is propagated automatically to downstream nodes.</Note>
    </div>
  );
}

register_panel('explode', 'connection', Configuration);
register_panel('explode', 'mapping', Mapping);
