// Pivot: Configuration (mode, source, fields, static columns or unpivot columns; derives the
// output schema) and the read-only field roles on the Mapping tab.
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useDerivedSchema, useMaterializeNames, useProps, useSourceFields } from '../../panel_kit/store_context';
import { ChoiceCards, Field, FieldTable, NameChips, Note, PropSelect, PropText, Row, Section, field_options, opts } from '../../panel_kit/widgets';
import { pivot_schema, PIVOT_DYNAMIC_FIELD, type PivotSettings } from '../../schema/derived_schemas';

const list = (t: string) => { try { const v = JSON.parse(t || '[]'); return Array.isArray(v) ? v : []; } catch { return []; } };

function usePivot(nodeId: string) {
  const p = useProps(nodeId);
  const fromMat = p.get('dataSource') === 'materialize';
  const input = useSourceFields(nodeId, fromMat, p.get('materializeName'));
  const s: PivotSettings = {
    pivotMode: p.get('pivotMode'), pivotType: p.get('pivotType'), identityField: p.get('identityField'),
    pivotColumns: list(p.get('pivotColumns')), addRowTotal: p.get('addRowTotal'), unpivotColumns: list(p.get('unpivotColumns')),
    unpivotKeyField: p.get('unpivotKeyField'), unpivotValueField: p.get('unpivotValueField'),
  };
  return { ...p, fromMat, input, s, schema: pivot_schema(s, input) };
}

function Configuration({ nodeId }: PanelProps) {
  const { node, get, set, fromMat, input, s, schema } = usePivot(nodeId);
  const mats = useMaterializeNames(nodeId);
  useDerivedSchema(nodeId, schema, true, !!node);
  if (!node) return null;
  const fieldChoice = (k: string, ph: string) => input.length ? <PropSelect nodeId={nodeId} k={k} options={field_options(input)} /> : <PropText nodeId={nodeId} k={k} placeholder={ph} />;
  const dynamic = s.pivotType === 'dynamic';
  const saveCols = (l: unknown[]) => set('pivotColumns', JSON.stringify(l));
  const saveUnpivot = (l: string[]) => set('unpivotColumns', JSON.stringify(l));
  return (
    <div>
      <ChoiceCards value={s.pivotMode} onChoose={(v) => set('pivotMode', v)} cards={[
        { value: 'pivot', title: '⊞ Pivot', text: 'Rows → Columns · Distinct values of a field become columns' },
        { value: 'unpivot', title: '⊟ Unpivot', text: 'Columns → Rows · Multiple columns collapsed into key/value pairs' },
      ]} />
      <Section title="Data source">
        <ChoiceCards value={get('dataSource')} onChoose={(v) => set('dataSource', v)} cards={[
          { value: 'flow', title: '→ From flow', text: 'Receives rows via edge — buffers internally, then computes.' },
          { value: 'materialize', title: '◈ From Materialize', text: 'The incoming row is a trigger. Data is read from the selected Materialize.', disabled: mats.length === 0, disabledHint: 'No Materialize published in this lane' },
        ]} />
        {fromMat ? (
          <Field label="Source Materialize" hint="Must already be populated when this node is activated">
            <PropSelect nodeId={nodeId} k="materializeName" options={[{ value: '', label: '— select —' }, ...mats.map((m) => ({ value: m, label: m }))]} />
            {get('materializeName') ? (input.length ? <Note>dataset {get('materializeName')}— {input.length} fields available</Note> : <Note>The Materialize "{get('materializeName')}" has not received any fields yet.</Note>) : null}
          </Field>
        ) : null}
      </Section>
      {s.pivotMode === 'pivot' ? (
        <>
          <Section title="Pivot type">
            <ChoiceCards value={s.pivotType} onChoose={(v) => set('pivotType', v)} cards={[
              { value: 'static', title: 'Static', text: 'Columns defined manually — schema known at design time' },
              { value: 'dynamic', title: 'Dynamic', text: 'Columns from distinct values at runtime — schema not propagable' },
            ]} />
            {dynamic ? <Note tone="warn">Dynamic Pivot requires an upstream Materialize containing all the distinct values of the pivot field. The output schema is not propagable at design time.</Note> : null}
          </Section>
          <Section title="Fields">
            <Field label="Identity field (GROUP BY)" hint="Fields that remain as fixed columns — comma-separated">
              <PropText nodeId={nodeId} k="identityField" placeholder="year, region" />
              <NameChips names={input.map((f) => f.name)} value={get('identityField')} onChange={(t) => set('identityField', t)} />
            </Field>
            <Row>
              <Field label="Pivot field" hint="The distinct values become columns">{fieldChoice('pivotField', 'month')}</Field>
              <Field label="Value field" hint="The data that goes into the cell">{fieldChoice('valueField', 'amount')}</Field>
            </Row>
            <Row>
              <Field label="Cell aggregation function"><PropSelect nodeId={nodeId} k="aggFn" options={opts([['sum', 'SUM — sum'], ['count', 'COUNT — count'], ['avg', 'AVG — average'], ['max', 'MAX — maximum'], ['min', 'MIN — minimum'], ['first', 'FIRST — first value'], ['last', 'LAST — last value']])} /></Field>
              <Field label="Null cell value" hint="Default value if the cell has no data"><PropText nodeId={nodeId} k="nullValue" placeholder="0" /></Field>
            </Row>
          </Section>
          {dynamic ? <Note>Dynamic pivot: the columns are the distinct values of the pivot field, collected from the data itself (non-null values, ordered by "Pivot columns order").</Note> : (
            <Section title="Output columns">
              {s.pivotColumns.length === 0 ? <Note>Add the distinct values of the pivot field to use as columns.</Note> : null}
              {s.pivotColumns.map((c, i) => (
                <Row key={c.id}>
                  <Field label="Value in pivot field"><input className="kp-input" placeholder="jan" value={c.value} onChange={(e) => saveCols(s.pivotColumns.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)))} /></Field>
                  <Field label="Output column name"><input className="kp-input" placeholder="January (empty = use value)" value={c.alias ?? ''} onChange={(e) => saveCols(s.pivotColumns.map((x, j) => (j === i ? { ...x, alias: e.target.value } : x)))} /></Field>
                  <button type="button" className="kp-btn kp-btn--small" style={{ alignSelf: 'center' }} onClick={() => saveCols(s.pivotColumns.filter((_, j) => j !== i))}>✕</button>
                </Row>
              ))}
              <button type="button" className="kp-btn kp-btn--small" onClick={() => saveCols([...s.pivotColumns, { id: `pc_${Date.now()}`, value: '', alias: '' }])}>+ Add pivot value</button>
            </Section>
          )}
          <Section title="Options">
            <Row>
              <Field label="Pivot columns order"><PropSelect nodeId={nodeId} k="pivotSort" options={opts([['asc', 'Ascending (A→Z, 1→9)'], ['desc', 'Descending (Z→A, 9→1)'], ['natural', 'Natural (data order)']])} /></Field>
              <Field label="Row total"><PropSelect nodeId={nodeId} k="addRowTotal" options={opts([['false', 'No'], ['true', 'Yes — add total column']])} /></Field>
            </Row>
          </Section>
        </>
      ) : (
        <>
          <Section title="Output fields">
            <Row>
              <Field label="Key field name" hint="Will contain the name of the original column"><PropText nodeId={nodeId} k="unpivotKeyField" placeholder="key" /></Field>
              <Field label="Value field name" hint="Will contain the value of the original column"><PropText nodeId={nodeId} k="unpivotValueField" placeholder="value" /></Field>
            </Row>
          </Section>
          <Section title="Columns to rotate into rows">
            {input.length === 0 ? <Note>{fromMat ? `The Materialize "${get('materializeName') || '—'}" has not received any fields yet.` : 'Connect an input node.'}</Note> : (
              <>
                <button type="button" className="kp-btn kp-btn--small" onClick={() => saveUnpivot(input.map((f) => f.name))}>Select all</button>{' '}
                <button type="button" className="kp-btn kp-btn--small" onClick={() => saveUnpivot([])}>Deselect all</button>
                <table className="kp-table"><thead><tr><th>✓</th><th>Field</th><th>Type</th><th>Role</th></tr></thead><tbody>
                  {input.map((f) => {
                    const on = s.unpivotColumns.includes(f.name);
                    return (
                      <tr key={f.name} style={{ cursor: 'pointer' }} onClick={() => saveUnpivot(on ? s.unpivotColumns.filter((x) => x !== f.name) : [...s.unpivotColumns, f.name])}>
                        <td>{on ? '✓' : ''}</td><td>{f.name}</td><td>{f.type}</td><td>{on ? '→ rows' : 'fixed'}</td>
                      </tr>
                    );
                  })}
                </tbody></table>
                <Note>{s.unpivotColumns.length} columns → rows · {input.length - input.filter((f) => s.unpivotColumns.includes(f.name)).length} kept</Note>
              </>
            )}
          </Section>
          <Section title="Options">
            <Row>
              <Field label="Null values"><PropSelect nodeId={nodeId} k="unpivotNullMode" options={opts([['exclude', 'Exclude rows with null'], ['include', 'Include rows with null'], ['zero', 'Replace null with 0']])} /></Field>
              <Field label="Output rows order"><PropSelect nodeId={nodeId} k="unpivotOrder" options={opts([['identity_first', 'By identity, then key'], ['key_first', 'By key, then identity'], ['natural', 'Natural (column by column)']])} /></Field>
            </Row>
          </Section>
        </>
      )}
      <SchemaView schema={schema} s={s} />
    </div>
  );
}

function SchemaView({ schema, s }: { schema: ReturnType<typeof pivot_schema>; s: PivotSettings }) {
  if (schema[0]?.name === PIVOT_DYNAMIC_FIELD.name) return <Note>Output schema determined at runtime — not propagated at design time.</Note>;
  const ids = s.identityField.split(',').map((x) => x.trim());
  const origin = (i: number) => {
    const f = schema[i];
    if (s.pivotMode === 'unpivot') return f.id === 'upv_key' ? 'key' : f.id === 'upv_value' ? 'value' : 'fixed';
    return ids.includes(f.name) && f.id.startsWith('pv_id_') ? 'fixed' : 'pivot';
  };
  return (
    <Section title="Schema output">
      <FieldTable fields={schema} testId="pivot-schema" extra={{ head: 'Origin', cell: origin }} />
      <Note>Schema propagated automatically to downstream nodes.</Note>
    </Section>
  );
}

function Mapping({ nodeId }: PanelProps) {
  const { node, get, fromMat, input, s, schema } = usePivot(nodeId);
  if (!node) return null;
  const ids = s.identityField.split(',').map((x) => x.trim());
  const role = (n: string) => s.pivotMode === 'unpivot' ? (s.unpivotColumns.includes(n) ? '→ rows' : 'fixed')
    : ids.includes(n) ? 'identity' : n === get('pivotField') ? 'pivot' : n === get('valueField') ? 'value' : 'ignored';
  return (
    <div>
      <Note>{s.pivotMode === 'unpivot' ? '⊟ Unpivot' : `⊞ Pivot · ${s.pivotType}`} · Source: {fromMat ? `Materialize "${get('materializeName') || '—'}"` : 'Incoming flow'}</Note>
      <Section title={`Incoming fields — ${input.length}`}>
        {input.length ? <FieldTable fields={input} extra={{ head: 'Role', cell: (i) => role(input[i].name) }} /> : <Note>Connect an input node.</Note>}
      </Section>
      {schema[0]?.name === PIVOT_DYNAMIC_FIELD.name ? <Note>Dynamic pivot — schema determined at runtime. Not propagated at design time.</Note>
        : schema.length === 0 ? <Note>Set the fields in the Configuration tab.</Note> : <SchemaView schema={schema} s={s} />}
      <Note>Edit fields and mode in the Configuration tab.</Note>
    </div>
  );
}

register_panel('pivot', 'connection', Configuration);
register_panel('pivot', 'mapping', Mapping);
