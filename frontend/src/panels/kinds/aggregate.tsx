// Aggregate: Configuration (source, grouping, functions, HAVING, ordering, options; derives the
// output schema) and the read-only output view on the Mapping tab.
import { useEffect } from 'react';
import { AGGREGATE_FUNCTIONS, aggregate_output_name, aggregate_output_type } from '../../kxel';
import { push_schema_downstream } from '../../schema/live_propagation';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useSettingCheck } from '../../panel_kit/setting_check';
import { SettingCheckNote } from '../../panel_kit/SettingCheckNote';
import { useMaterializeNames, useProps, useSourceFields } from '../../panel_kit/store_context';
import { ChoiceCards, Field, FieldTable, NameChips, Note, PropSelect, PropText, Row, SearchSelect, Section, field_options, split_names, opts } from '../../panel_kit/widgets';
import { DEFAULT_AGG_ROWS, aggregate_schema } from '../../schema/derived_schemas';
import type { AggRow } from '../../catalogue/aggregate_text';
import { stored_agg_rows } from '../../catalogue/aggregate_text';
import { OrderByEditor } from '../order_by_editor';
import { derived } from '../../project/derived_writes';

const read_rows = (stored: unknown): AggRow[] => stored_agg_rows(stored) ?? DEFAULT_AGG_ROWS;

function useAggregate(nodeId: string) {
  const p = useProps(nodeId);
  const fromMat = p.get('dataSource') === 'materialize';
  const fields = useSourceFields(nodeId, fromMat, p.get('materializeName'));
  const rows = read_rows(p.node?.data.props.aggFunctions);
  const groupBy = split_names(p.get('group_by'));
  return { ...p, fromMat, fields, rows, groupBy };
}

function Configuration({ nodeId }: PanelProps) {
  const { node, get, set, api, fromMat, fields, rows, groupBy } = useAggregate(nodeId);
  const mats = useMaterializeNames(nodeId);
  const check = useSettingCheck(nodeId, 'input');
  const checkGroups = useSettingCheck(nodeId, 'aggregate_output');
  const store = (list: AggRow[]) => {
    const schema = aggregate_schema(groupBy, list, fields);
    const texts: [string, string][] = [['aggFunctions', JSON.stringify(list)], ['outputSchema', JSON.stringify(schema)]];
    const n = api.getState().nodes.find((x) => x.id === nodeId);
    let changed = false;
    for (const [k, v] of texts) if (n?.data.props[k] !== v) { set(k, v); changed = true; }
    if (changed) push_schema_downstream(api, nodeId, schema);
  };
  const fieldNames = fields.map((f) => f.name).join('\u0000');
  // The functions and schema follow the grouping and the incoming fields.
  useEffect(() => { if (node) derived(() => store(rows)); }, [get('group_by'), fieldNames]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!node) return null;
  const edit = (i: number, patch: Partial<AggRow>) => store(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const outNames = [...groupBy, ...rows.map((r) => aggregate_output_name(r))];
  const schema = aggregate_schema(groupBy, rows, fields);
  return (
    <div>
      <Note>Groups the rows by one or more fields and computes functions for each group. Emits one row per group.</Note>
      <Section title="Data source">
        <ChoiceCards value={get('dataSource')} onChoose={(v) => set('dataSource', v)} cards={[
          { value: 'flow', title: '→ From flow', text: 'Receives rows via edge — buffers internally until the flow is exhausted, then computes.' },
          { value: 'materialize', title: '◈ From Materialize', text: 'The incoming row is only a trigger. Data is read from the selected Materialize.', disabled: mats.length === 0, disabledHint: 'No Materialize published in this lane' },
        ]} />
        {fromMat ? (
          <Field label="Source Materialize" hint="Must already be populated when this node is activated">
            {mats.length ? <PropSelect nodeId={nodeId} k="materializeName" options={[{ value: '', label: '— select —' }, ...mats.map((m) => ({ value: m, label: m }))]} /> : <PropText nodeId={nodeId} k="materializeName" placeholder="materialize_name" />}
            {get('materializeName') ? (fields.length ? <Note>dataset {get('materializeName')} — {fields.length} fields available</Note> : <Note>The Materialize "{get('materializeName')}" has not received any fields yet.</Note>) : null}
            <Note>Typical pattern: Materialize(buffer_signal) → Bridge Out → Bridge In → Aggregate</Note>
          </Field>
        ) : null}
      </Section>
      <Section title="Group by (GROUP BY)">
        <PropText nodeId={nodeId} k="group_by" placeholder="region, category" />
        <em className="kp-field__hint">Comma-separated — e.g. region, category, year</em>
        {fields.length ? <NameChips names={fields.map((f) => f.name)} value={get('group_by')} onChange={(t) => set('group_by', t)} /> : null}
        <Note>Aggregate collapses the rows (one group, one row); Window with a partition function keeps the rows.</Note>
      </Section>
      <Section title="Aggregation functions">
        <Note>Each function produces an output field. Give each one a meaningful alias.</Note>
        {rows.map((r, i) => {
          const def = AGGREGATE_FUNCTIONS.find((a) => a.value === r.fn);
          return (
            <div key={r.id} className="kp-box" data-testid={`agg-row-${i}`}>
              <Row>
                <Field label="Function">
                  <SearchSelect value={r.fn} options={AGGREGATE_FUNCTIONS.map((a) => ({ value: a.value, label: `${a.label} — ${a.help}` }))} onChange={(e) => edit(i, { fn: e.target.value })} />
                </Field>
                <Field label="Alias output">
                  <input className="kp-input" value={r.alias ?? ''} placeholder={aggregate_output_name({ ...r, alias: '' })} onChange={(e) => edit(i, { alias: e.target.value })} />
                </Field>
                <button type="button" className="kp-btn kp-btn--small" style={{ alignSelf: 'center' }} disabled={rows.length === 1} onClick={() => store(rows.filter((_, j) => j !== i))}>✕</button>
              </Row>
              <Note>{def?.help} → output type: {aggregate_output_type(r.fn)}</Note>
              <Row>
                {def?.needsField !== false ? (
                  <Field label="Field to apply to">
                    {fields.length ? <SearchSelect value={r.field ?? ''} options={field_options(fields, '— select field —')} onChange={(e) => edit(i, { field: e.target.value })} />
                      : <input className="kp-input" placeholder="field_name" value={r.field ?? ''} onChange={(e) => edit(i, { field: e.target.value })} />}
                  </Field>
                ) : null}
                {r.fn === 'string_agg' ? (
                  <Field label="Separator (LISTAGG)"><input className="kp-input" placeholder=", " value={r.separator ?? ''} onChange={(e) => edit(i, { separator: e.target.value })} /></Field>
                ) : null}
                <Field label="FILTER WHERE (optional)">
                  <input className="kp-input" placeholder="status = 'active'" value={r.filter ?? ''} onChange={(e) => edit(i, { filter: e.target.value })} />
                  {(r.filter ?? '').trim() !== '' ? <SettingCheckNote check={check(r.filter ?? '')} testId={`aggregate-filter-check-${i}`} /> : null}
                </Field>
              </Row>
            </div>
          );
        })}
        <button type="button" className="kp-btn kp-btn--small" onClick={() => store([...rows, { id: String(Date.now()), fn: 'sum', field: '', alias: '', filter: '' }])}>+ Add function</button>
      </Section>
      <Section title="Post-aggregation filter (HAVING)">
        <Note>HAVING filters the groups after aggregation and uses the alias names (count &gt; 10).</Note>
        <PropText nodeId={nodeId} k="having" placeholder="count > 10 AND sum_amount > 1000" />
        {get('having').trim() !== '' ? <SettingCheckNote check={checkGroups(get('having'))} testId="aggregate-having-check" /> : null}
      </Section>
      <Section title="Sorting and limit">
        <OrderByEditor value={get('orderBy')} defaultDir={get('orderDir')} names={outNames} emptyText="No ordering" onChange={(t) => set('orderBy', t)} />
        <Field label="Result limit" hint="0 = no limit"><PropText nodeId={nodeId} k="limit" type="number" min={0} /></Field>
      </Section>
      <Section title="Options">
        <Field label="Nulls in GROUP BY"><PropSelect nodeId={nodeId} k="nullGroups" options={opts([['include', 'Include as a separate group'], ['exclude', 'Exclude rows with null']])} /></Field>
      </Section>
      <Section title="Derived output schema">
        <FieldTable fields={schema} testId="agg-schema" extra={{ head: 'Origin', cell: (i) => (i < groupBy.length ? 'GROUP BY' : rows[i - groupBy.length].fn.toUpperCase()) }} />
        <Note>Schema propagated automatically to downstream nodes.</Note>
      </Section>
    </div>
  );
}

function OutputView({ nodeId }: PanelProps) {
  const { node, get, fromMat, fields, rows, groupBy } = useAggregate(nodeId);
  if (!node) return null;
  const stored = node.data.props.aggFunctions === undefined ? [] : rows;
  const out = aggregate_schema(groupBy, stored, fields);
  const origin = (i: number) => {
    if (i < groupBy.length) return 'GROUP BY';
    const r = stored[i - groupBy.length];
    const label = AGGREGATE_FUNCTIONS.find((a) => a.value === r.fn)?.label ?? r.fn;
    return `${label}${r.field ? ` ← ${r.field}` : ''}${r.filter ? ` WHERE ${r.filter}` : ''}`;
  };
  return (
    <div>
      <Note>Σ Aggregate · Source: {fromMat ? `Materialize "${get('materializeName') || '—'}"` : 'Incoming flow'} · GROUP BY: {groupBy.join(', ')}</Note>
      <Section title={`Incoming fields — ${fields.length}`}>
        {fields.length ? <FieldTable fields={fields} extra={{ head: '', cell: (i) => (groupBy.includes(fields[i].name) ? 'GROUP BY' : 'not used') }} />
          : <Note>{fromMat ? `The Materialize "${get('materializeName') || '—'}" has not received any fields yet.` : 'Connect an input node.'}</Note>}
      </Section>
      <Section title={`Output fields — ${out.length} (1 row per group)`}>
        {out.length ? <FieldTable fields={out} extra={{ head: 'Origin', cell: origin }} /> : <Note>Set GROUP BY and functions in the Configuration tab.</Note>}
      </Section>
      <Note>Schema derived automatically from the configuration. Edit GROUP BY and functions in the Configuration tab.</Note>
    </div>
  );
}

register_panel('aggregate', 'connection', Configuration);
register_panel('aggregate', 'mapping', OutputView);
