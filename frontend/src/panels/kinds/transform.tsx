// Transform: Mapping (field-by-field editor) and Preview (the engine applies the rules to test rows).
import { useRef, useState } from 'react';
import { invoke_command } from '../../bridge';
import { ExplainView } from '../../expressions/ExplainView';
import { FunctionDialog } from '../../expressions/FunctionDialog';
import { find_transformation } from '../../expressions/transformations';
import { FIELD_TYPES } from '../../model/fields';
import { push_schema_downstream } from '../../schema/live_propagation';
import { output_fields } from '../../schema/port_fields';
import { useSettingCheck } from '../../panel_kit/setting_check';
import { SettingCheckNote } from '../../panel_kit/SettingCheckNote';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useIncomingFields, useProps } from '../../panel_kit/store_context';
import { Field, Note, SearchSelect, Section, opts } from '../../panel_kit/widgets';
import { empty_row, passthrough_row, read_rows, type FieldRow } from '../../expressions/transform_field_rows';
import { preview_explanation, transform_preview_request, type PreviewRequest } from '../transform_rows';
import { answer_rows, ResultTable } from '../preview_table';
import { LanePreview } from '../LanePreview';

const TYPE_OPTS = FIELD_TYPES.map((t) => ({ value: t, label: t }));

function Mapping({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  const incoming = useIncomingFields(nodeId);
  const check = useSettingCheck(nodeId, 'input');
  const [picker, setPicker] = useState<{ index: number; kind: 'transform' | 'function' } | null>(null);
  const caret = useRef<Record<string, { start: number; end: number }>>({});
  if (!node) return null;
  const { rows } = read_rows(node.data.props.transformFields, incoming);
  const save = (list: FieldRow[]) => {
    set('transformFields', JSON.stringify(list));
    // What the run emits: the computed fields, after the incoming ones when those pass through.
    const s = api.getState();
    const schema = output_fields({ nodes: s.nodes, edges: s.edges, pool: s.pool }, nodeId, 'output').fields;
    set('outputSchema', JSON.stringify(schema));
    push_schema_downstream(api, nodeId, schema);
  };
  const edit = (i: number, patch: Partial<FieldRow>) => save(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const active = rows.filter((r) => r.enabled).length;
  const unused = incoming.filter((f) => !rows.some((r) => r.source === f.name));
  return (
    <div>
      <Section title={<>Fields · {active} active{' '}
        {incoming.length ? <button type="button" className="kp-btn kp-btn--small" onClick={() => save([...rows, ...unused.map(passthrough_row)])}>+ Import schema</button> : null}{' '}
        <button type="button" className="kp-btn kp-btn--small" data-testid="add-field" onClick={() => save([...rows, empty_row()])}>+ Field</button></>}>
        {rows.length === 0 ? <Note>No fields — click "+ Field" or "Import schema"</Note> : (
          <table className="kp-table" data-testid="transform-rows">
            <thead><tr><th /><th>Source</th><th /><th>Output</th><th>Type</th><th>Transform</th><th /></tr></thead>
            <tbody>
              {rows.map((r, i) => {
                const t = r.presetId !== 'passthrough' && r.presetId !== 'expr' ? find_transformation(r.presetId) : undefined;
                return (
                  <tr key={r.id}>
                    <td><input type="checkbox" checked={r.enabled} onChange={(e) => edit(i, { enabled: e.target.checked })} /></td>
                    <td>
                      {incoming.length ? (
                        <SearchSelect value={r.source} options={[{ value: '', label: '— field —' }, ...incoming.map((f) => ({ value: f.name, label: f.name }))]}
                          onChange={(e) => {
                            const f = incoming.find((x) => x.name === e.target.value);
                            edit(i, { source: e.target.value, output: e.target.value, type: f?.type || r.type, presetId: 'passthrough', params: {} });
                          }} />
                      ) : <input className="kp-input" placeholder="input_field" value={r.source} onChange={(e) => edit(i, { source: e.target.value, output: e.target.value, presetId: 'passthrough', params: {} })} />}
                    </td>
                    <td>→</td>
                    <td><input className="kp-input" placeholder="output" value={r.output} data-testid={`output-${i}`} onChange={(e) => edit(i, { output: e.target.value })} /></td>
                    <td><SearchSelect value={r.type} options={TYPE_OPTS} onChange={(e) => edit(i, { type: e.target.value, presetId: 'passthrough', params: {} })} /></td>
                    <td>
                      <button type="button" className="kp-btn kp-btn--small" title="Choose the transformation (with search)" onClick={() => setPicker({ index: i, kind: 'transform' })}>
                        {r.presetId === 'expr' ? 'KXEL expression' : t?.label ?? 'pass through unchanged…'}
                      </button>
                      {r.presetId !== 'passthrough' ? <button type="button" className="kp-btn kp-btn--small" title="Back to “pass unchanged”" aria-label="Back to “pass unchanged”" onClick={() => edit(i, { presetId: 'passthrough', params: {}, expression: '' })}>✕</button> : null}
                      {r.presetId === 'passthrough' ? <button type="button" className="kp-btn kp-btn--small" title="Write a KXEL expression" aria-label="Write a KXEL expression" onClick={() => edit(i, { presetId: 'expr' })}>ƒx</button> : null}
                      {t?.params?.map((p) => (
                        <Field key={p.key} label={p.label}>
                          {p.type === 'select' ? (
                            <SearchSelect value={r.params[p.key] ?? p.default} options={(p.options ?? []).map((o) => ({ value: o, label: o }))} onChange={(e) => edit(i, { params: { ...r.params, [p.key]: e.target.value } })} />
                          ) : <input className="kp-input" type={p.type === 'number' ? 'number' : 'text'} value={r.params[p.key] ?? p.default} onChange={(e) => edit(i, { params: { ...r.params, [p.key]: e.target.value } })} />}
                        </Field>
                      ))}
                      {t && t.outputType ? <Note>→ {t.outputType} · {t.description}</Note> : t ? <Note>{t.description}</Note> : null}
                      {r.presetId === 'expr' ? (
                        <div>
                          <button type="button" className="kp-btn kp-btn--small" title={`Insert ${r.source || 'field'} at the cursor`} onClick={() => {
                            const c = caret.current[r.id] ?? { start: r.expression.length, end: r.expression.length };
                            const name = r.source || 'field';
                            edit(i, { expression: r.expression.slice(0, c.start) + name + r.expression.slice(c.end) });
                          }}>{r.source || 'field'}</button>
                          <button type="button" className="kp-btn kp-btn--small" title="Apply a function: wraps the selection, or the whole expression if there is no selection (with search)" onClick={() => setPicker({ index: i, kind: 'function' })}>ƒ apply…</button>
                          <input className="kp-input" data-testid={`expression-${i}`} value={r.expression} placeholder={`${r.source || 'field'} — e.g. trim(name), concat(var("prefix"), "/", code)`}
                            onSelect={(e) => { caret.current[r.id] = { start: e.currentTarget.selectionStart ?? 0, end: e.currentTarget.selectionEnd ?? 0 }; }}
                            onChange={(e) => edit(i, { expression: e.target.value })} />
                          {r.expression.trim() !== '' ? <SettingCheckNote check={check(r.expression)} testId={`expression-check-${i}`} /> : null}
                          <Note>Use the field name as is, var("name") for lane variables (read-only). The result becomes {r.output || 'output'}</Note>
                        </div>
                      ) : null}
                    </td>
                    <td><button type="button" className="kp-btn kp-btn--small" title="Remove this field" aria-label="Remove this field" onClick={() => save(rows.filter((_, j) => j !== i))}>✕</button></td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </Section>
      <Section title="Unmapped fields">
        <SearchSelect testId="unmapped" value={get('unmappedFields')} options={opts([['drop', 'Drop — only the fields configured above pass'], ['passthrough', 'Pass unchanged — adds the unmapped fields']])} onChange={(e) => set('unmappedFields', e.target.value)} />
      </Section>
      {picker ? (
        <FunctionDialog type={rows[picker.index]?.type} transformsOnly={picker.kind === 'transform'} onClose={() => setPicker(null)} onChoose={(entry) => {
          const r = rows[picker.index];
          if (picker.kind === 'transform') {
            edit(picker.index, { presetId: entry.id.replace(/^t:/, ''), params: {}, expression: '' });
          } else {
            const c = caret.current[r.id];
            const sel = c && c.end > c.start ? r.expression.slice(c.start, c.end) : '';
            const expression = sel ? r.expression.slice(0, c.start) + entry.code.replaceAll('$sel', sel) + r.expression.slice(c.end)
              : entry.code.replaceAll('$sel', r.expression.trim() || r.source || 'field');
            edit(picker.index, { expression });
          }
          setPicker(null);
        }} />
      ) : null}
    </div>
  );
}

function Preview({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  const [result, setResult] = useState<{ rows: Record<string, unknown>[]; request: Extract<PreviewRequest, { ok: true }> } | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [explain, setExplain] = useState<{ col: string; row: number } | null>(null);
  if (!node) return null;
  const { rows, stored } = read_rows(node.data.props.transformFields, []);
  if (!stored || rows.length === 0) return <Note>Configure at least one field in the Mapping tab to try the preview.</Note>;
  const run = async () => {
    setError('');
    setResult(null);
    setBusy(true);
    try {
      const req = transform_preview_request(api.getState(), node);
      if (!req.ok) { setError(req.error); return; }
      const answer = await invoke_command('engine_preview_node', req.args);
      setResult({ rows: answer_rows(answer), request: req });
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  const sources = [...new Set(rows.map((r) => r.source).filter((s) => s !== ''))];
  const hasTrees = result && Object.keys(result.request.trees).length > 0;
  return (
    <div>
      <Section title="Test rows">
        <button type="button" className="kp-btn kp-btn--small" onClick={() => set('previewMockRows', JSON.stringify([Object.fromEntries(sources.map((s) => [s, '']))], null, 2))}>empty row from fields</button>
        <textarea className="kp-input kp-code" data-testid="mock-rows" value={get('previewMockRows')} placeholder={'[\n  { "field": "value" }\n]'} onChange={(e) => set('previewMockRows', e.target.value)} />
        <Note>A JSON array of objects; each object is an incoming row. They live on this node: the preview is independent from the upstream chain.</Note>
        <div className="kp-row" style={{ alignItems: 'center' }}>
          <button type="button" className="kp-btn kp-btn--primary" data-testid="run-preview" disabled={busy} onClick={() => void run()}>{busy ? 'processing…' : '▶ run with the engine'}</button>
          <Note>the engine runs it, as in production</Note>
        </div>
      </Section>
      {error ? <Note tone="error">{error}</Note> : null}
      {result ? (
        result.rows.length === 0 ? <Note>No output row.</Note> : (
          <Section title={`Output — ${result.rows.length} ${result.rows.length === 1 ? 'row' : 'rows'}${hasTrees ? ' · click a computed value to see how it was calculated' : ''}`}>
            <ResultTable rows={result.rows} clickable={(i, c) => c in result.request.trees && i < result.request.testRows.length} onCell={(i, c) => setExplain({ col: c, row: i })} />
          </Section>
        )
      ) : null}
      {explain && result ? (
        <ExplainView title={`How "${explain.col}" was calculated`} {...preview_explanation(result.request, explain.col, explain.row)} onClose={() => setExplain(null)} />
      ) : null}
      <LanePreview nodeId={nodeId} />
    </div>
  );
}

register_panel('transform', 'mapping', Mapping);
register_panel('transform', 'preview', Preview);
