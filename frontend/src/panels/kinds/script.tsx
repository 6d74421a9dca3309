// Script: Configuration (row source, output, code editor with templates, fields and instructions)
// and Mapping (declared output fields and the reject port). Outputs follow the code.
import { useEffect, useRef, useState } from 'react';
import { FunctionDialog } from '../../expressions/FunctionDialog';
import { FIELD_TYPES, read_schema, type SchemaField } from '../../model/fields';
import { push_schema_downstream, set_output_fields } from '../../schema/live_propagation';
import { output_fields } from '../../schema/port_fields';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useProject, useProps } from '../../panel_kit/store_context';
import { useSettingCheck } from '../../panel_kit/setting_check';
import { SettingCheckNote } from '../../panel_kit/SettingCheckNote';
import { FieldChip } from '../../expressions/FieldChip';
import { ChoiceCards, CodeField, Note, SearchSelect, Section } from '../../panel_kit/widgets';
import { next_script_outputs, rewrite_row_references } from '../script_outputs';
import { derived } from '../../project/derived_writes';

const TEMPLATES: [string, string, string, string, string][] = [
  ['base_trasforma', 'Base', 'Add fields', "Computes new fields; the ones you don't touch pass through unchanged", '// fields are read by name; assigning creates or overwrites\nprocessed_on = today()\nfull_name = concat_ws(" ", name, last_name)\n'],
  ['base_intermedi', 'Base', 'Intermediate values with let', "Helper calculations that don't end up in the output row", 'let taxable = price * qty\nlet vat = round(taxable * 0.22, 2)\ntotal = taxable + vat\n'],
  ['base_condizione', 'Base', 'Condition', 'Different branches based on the row content', 'if total > 1000 {\n  tier = "gold"\n} else if total > 100 {\n  tier = "silver"\n} else {\n  tier = "bronze"\n}\nlog concat("tier ", tier)\n'],
  ['base_filtro', 'Base', 'Filter (skip)', "The rows you don't care about exit through no port", '// skip stops the row: it leaves through no port\nif status != "active" {\n  skip\n}\n'],
  ['base_scarto', 'Base', 'Reject with a reason (reject)', 'Sends the row to the reject port explaining why', '// needs the reject port; the reason goes to _reject_reason\nif email is null || quantity <= 0 {\n  reject "missing email or quantity"\n}\n'],
  ['base_errore', 'Base', 'Fail (error)', "Stops the node and sends the error to the lane's error handler", '// unlike reject, the node fails\nif record_type is null {\n  error "record_type missing"\n}\n'],
  ['base_expect', 'Base', 'Data rules (expect)', 'Declares what the data must respect; the monitor counts the violations of each rule', 'expect amount >= 0 else reject "negative amount"\nexpect email is not null else warn\n'],
  ['fanout_ripeti', 'Multiple rows', 'One row -> N copies', 'Duplicates each row a number of times', 'repeat quantity as copy {\n  copy_number = copy\n  emit\n}\nskip\n'],
  ['fanout_array', 'Multiple rows', 'Expand an array', 'A field containing a JSON array becomes one row per element', 'for element in details {\n  item = element\n  emit\n}\nskip\n'],
  ['gen_serie', 'Multiple rows', 'Generate rows from nothing', 'Starting node: no input, it produces the rows itself', '// Row source: Generate\nrepeat 12 as month {\n  month_number = month\n  emit\n}\n'],
  ['str_normalizza', 'Strings', 'Normalize', 'Spaces, uppercase, accents', 'name = title_case(trim(name))\ncode = upper(code)\nslug = to_slug(remove_accents(name))\n'],
  ['str_maschera', 'Strings', 'Mask sensitive data', 'Obfuscated emails and credit cards', 'email = mask_email(email)\ncard = mask_card(card)\n'],
  ['str_estrai', 'Strings', 'Extract and replace', 'Substrings, padding, regular expressions', 'prefix = left(code, 3)\ncode = pad_left(code, 8, "0")\nphone = replace_regex(phone, "[^0-9]", "")\n'],
  ['data_formatta', 'Date', 'Format a date', 'From date to string in the format you need', '// the pattern accepts both dd/MM/yyyy and %d/%m/%Y\nday_text = date_format(order_date, "dd/MM/yyyy")\nperiod = date_format(order_date, "yyyy-MM")\n'],
  ['data_calcoli', 'Date', 'Date calculations', 'Deadlines, differences, quarters', 'due_date = add_days(order_date, 30)\nage_days = diff_days(today(), order_date)\nquarter = quarter(order_date)\nweekend = is_weekend(order_date)\n'],
  ['num_calcoli', 'Numbers', 'Calculations and rounding', 'Discounts, totals, values within a range', 'discount = clamp(discount, 0, 0.5)\ntotal = round(price * qty * (1 - discount), 2)\n'],
  ['num_sicuri', 'Numbers', 'Guard against missing values', 'Default values and safe divisions', '// division by zero gives null, so iif guards it\nqty = coalesce(qty, 0)\nunit_price = iif(qty == 0, null, total / qty)\n'],
  ['val_obbligatori', 'Checks', 'Required fields', 'Rejects incomplete rows saying what is missing', 'if code is null || len(description) < 3 {\n  reject "code or description missing"\n}\n'],
  ['val_formato', 'Checks', 'Field format', 'Checks the shape with a regular expression', 'email_ok = regex_match(email, "^[^@]+@[^@]+$")\nif !starts_with(iban, "IT") {\n  log "foreign IBAN"\n}\n'],
  ['chiave_hash', 'Checks', 'Stable key', 'A reproducible fingerprint from multiple fields', '// a separator keeps different splits from giving the same key\nrow_key = hash_sha256(concat_ws("|", customer_id, order_id))\n'],
  ['lane_leggi', 'Lane variables', 'Read a lane variable', 'Values shared in the lane, read with var()', '// var("name") reads a lane (or shared) variable; assigning writes it, privately to this node\nprefix = var("prefix")\n'],
];

const INSTRUCTIONS: [string, string, string][] = [
  ['let', 'let name = ', 'intermediate value: does not end up in the row'],
  ['var =', 'var("name") = ', 'writes a lane variable: survives across rows (totals, dedup)'],
  ['if', 'if condition {\n  \n}', 'branching'],
  ['repeat', 'repeat 3 as i {\n  \n}', 'repeats N times'],
  ['for', 'for x in field {\n  \n}', 'repeats over each element of an array'],
  ['emit', 'emit', 'sends a copy of the row downstream'],
  ['skip', 'skip', 'the row exits through no port'],
  ['reject', 'reject "reason"', 'sends the row to the reject port'],
  ['log', 'log "message"', 'writes to the log panel'],
  ['error', 'error "message"', 'makes the node fail'],
];

function useScriptInputs(nodeId: string): SchemaField[] {
  const nodes = useProject((s) => s.nodes);
  const edges = useProject((s) => s.edges);
  const pool = useProject((s) => s.pool);
  const e = edges.find((x) => x.target === nodeId);
  return e ? output_fields({ nodes, edges, pool }, e.source, e.sourceHandle || 'output').fields : [];
}

function Configuration({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  const inputs = useScriptInputs(nodeId);
  const check = useSettingCheck(nodeId, 'script');
  const lanes = useProject((s) => s.pool.lanes);
  const poolVars = useProject((s) => s.pool.variables);
  const [snippet, setSnippet] = useState<string | undefined>();
  const [wrap, setWrap] = useState<string | undefined>();
  const [picker, setPicker] = useState(false);
  const prevInputs = useRef<SchemaField[] | null>(null);
  const code = get('code');
  const generate = get('sourceMode') === 'genera';
  const inputKey = JSON.stringify(inputs.map((f) => [f.id, f.name, f.type]));
  useEffect(() => {
    if (!node) return;
    const prev = prevInputs.current;
    prevInputs.current = inputs;
    if (prev) {
      const renames = prev.flatMap((p) => { const now = inputs.find((f) => f.id === p.id); return now && now.name !== p.name ? [[p.name, now.name] as [string, string]] : []; });
      const removed = prev.filter((p) => !inputs.some((f) => f.id === p.id)).map((p) => p.name);
      const next = rewrite_row_references(code, renames, removed);
      if (next !== code) derived(() => set('code', next));
    }
  }, [inputKey]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!node) return;
    const stored = read_schema(node.data.props.outputFields);
    const next = next_script_outputs(code, generate, inputs, stored);
    if (next && (next.length || stored.length)) derived(() => set_output_fields(api, nodeId, next, read_schema(node.data.props.rejectFields)));
  }, [code, generate, inputKey]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!node) return null;
  const lane = lanes.find((l) => l.id === node.data.laneId);
  const laneVars = (lane?.variables ?? []).map((v) => ({ name: v.name, type: v.type }));
  const outs = read_schema(node.data.props.outputFields);
  const rejects = read_schema(node.data.props.rejectFields);
  const chip = (text: string, key: string, type: string, color: string, label = text) => (
    <FieldChip key={key} label={label} color={color} type={type || 'any'} text={text} onInsert={setSnippet} onWrap={setWrap} />
  );
  return (
    <div>
      <Section title="Row source">
        <ChoiceCards value={get('sourceMode')} onChoose={(v) => set('sourceMode', v)} cards={[
          { value: 'flusso', title: 'From the flow', text: 'one pass per row — the body runs once per incoming row; the row leaves at the end of the body even without emit, skip holds it back and emit adds more' },
          { value: 'genera', title: 'Generate', text: 'no input, a single pass — the input port disappears from the canvas; rows leave only through emit (without emit nothing comes out)' },
        ]} />
      </Section>
      <Section title="Output to downstream">
        <ChoiceCards value={get('outputMode')} onChoose={(v) => set('outputMode', v)} cards={[
          { value: 'passthrough', title: 'Data', text: 'processed rows' },
          { value: 'signal', title: 'Trigger', text: 'not yet available', disabled: true, disabledHint: 'The Script does not emit signals yet: coming in a later release' },
          { value: 'none', title: 'None', text: 'no output' },
        ]} />
      </Section>
      <Note>autocomplete active on {inputs.length ? `${inputs.length} fields, ` : ''}lane variables and functions</Note>
      <div className="kp-row" style={{ alignItems: 'center' }}>
        <SearchSelect value="" placeholder="⚡ template" options={[...new Set(TEMPLATES.map((t) => t[1]))].map((c) => ({ label: c, options: TEMPLATES.filter((t) => t[1] === c).map((t) => ({ value: t[0], label: `${t[2]} — ${t[3]}` })) }))}
          onChange={(e) => setSnippet(TEMPLATES.find((t) => t[0] === e.target.value)?.[4])} />
        <button type="button" className="kp-btn kp-btn--small" onClick={() => set('code', '')}>Clear editor</button>
        <button type="button" className="kp-btn kp-btn--small" onClick={() => setPicker(true)}>ƒ apply…</button>
        <Note>Alt+T suggestions · Ctrl+Shift+F format</Note>
      </div>
      <Section title="Available variables — click to insert · ▾ for transforms">
        {inputs.length || outs.length || laneVars.length ? (
          <>
            {inputs.length ? <div className="kp-chips"><span> input · {inputs.length} fields</span>{inputs.map((f) => chip(f.name, 'i' + f.name, f.type, '#3ddc84'))}</div> : null}
            {outs.length ? <div className="kp-chips"><span> out · {outs.length} fields</span>{outs.map((f) => chip(f.name, 'o' + f.name, f.type, '#4a9eff'))}</div> : null}
            {get('hasReject') === 'true' && rejects.length ? <div className="kp-chips"><span> reject · {rejects.length} fields</span>{rejects.map((f) => chip(f.name, 'r' + f.name, f.type, '#ff6b6b'))}</div> : null}
            {laneVars.length ? <div className="kp-chips"><span> lane · {laneVars.length} variables</span>{laneVars.map((v) => chip(`var("${v.name}")`, 'v' + v.name, v.type ?? 'any', '#ffb347'))}</div> : null}
          </>
        ) : <Note>Connect a source node and define the output fields in the Mapping tab</Note>}
        {poolVars.length ? <Note>The {poolVars.length} pool variables cannot be read by expressions: use lane variables.</Note> : null}
        <div className="kp-chips">{INSTRUCTIONS.map(([l, text, tip]) => <button key={l} type="button" className="kp-chip" title={tip} onClick={() => setSnippet(text)}>{l}</button>)}</div>
      </Section>
      <CodeField language="harrier" height={320} value={code} onChange={(t) => set('code', t)} schema={inputs} laneVars={laneVars}
        snippet={snippet} onSnippetDone={() => setSnippet(undefined)} wrap={wrap} onWrapDone={() => setWrap(undefined)} />
      {code.trim() !== '' ? <SettingCheckNote check={check(code, 'script')} testId="script-check" /> : null}
      {get('hasReject') === 'true' ? <Note>Reject flow active — handle visible on the node · configure the schema in the Mapping tab</Note> : null}
      <Note>Scripts cannot access files, the network or threads. To limit how long the node may run, set Max run time in the Advanced tab.</Note>
      {picker ? <FunctionDialog type="string" onClose={() => setPicker(false)} onChoose={(e) => { setWrap(e.code.replaceAll('$sel', '$selection')); setPicker(false); }} /> : null}
    </div>
  );
}

function Mapping({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  const edges = useProject((s) => s.edges);
  if (!node) return null;
  const outs = read_schema(node.data.props.outputFields);
  const rejects = read_schema(node.data.props.rejectFields);
  const main = edges.filter((e) => e.source === nodeId && e.sourceHandle !== 'reject').map((e) => e.target);
  const rej = edges.filter((e) => e.source === nodeId && e.sourceHandle === 'reject').map((e) => e.target);
  const apply = (list: SchemaField[]) => set_output_fields(api, nodeId, list, rejects);
  const rename = (i: number, name: string) => {
    const f = outs[i];
    const list = outs.map((x, j) => (j === i ? { ...x, name } : x));
    const rl = rejects.map((r) => (r.id === f.id || r.id === 'rf_' + f.id ? { ...r, name } : r));
    set('outputFields', JSON.stringify(list));
    set('rejectFields', JSON.stringify(rl));
    const schema = list.map((x) => ({ id: x.id, name: x.name, type: x.type, physicalName: x.name }));
    set('outputSchema', JSON.stringify(schema));
    push_schema_downstream(api, nodeId, schema);
    const rs = rl.map((x) => ({ id: x.id, name: x.name, type: x.type, physicalName: x.name }));
    set('rejectSchema', JSON.stringify(rs));
    for (const t of rej) api.getState().updateNodeProp(t, 'incomingSchema', JSON.stringify(rs));
  };
  const on = get('hasReject') === 'true';
  return (
    <div>
      <Section title={<>Main flow — out <span className="kp-tag">{main.length ? `→ ${main.join(', ')}` : 'no connection'}</span>{' '}
        <button type="button" className="kp-btn kp-btn--small" onClick={() => { const n = outs.length + 1; apply([...outs, { id: `of_${n}`, name: `field_${n}`, type: 'string', physicalName: `field_${n}` }]); }}>+ field</button></>}>
        {outs.length === 0 ? <Note>No field defined — click + field to add one</Note> : outs.map((f, i) => (
          <div key={f.id} className="kp-row" style={{ marginBottom: 4 }}>
            <input className="kp-input" placeholder="field name" value={f.name} onChange={(e) => rename(i, e.target.value)} />
            <SearchSelect value={f.type} options={FIELD_TYPES.map((t) => ({ value: t, label: t }))} onChange={(e) => apply(outs.map((x, j) => (j === i ? { ...x, type: e.target.value } : x)))} />
            <button type="button" className="kp-btn kp-btn--small" onClick={() => apply(outs.filter((_, j) => j !== i))}>✕</button>
          </div>
        ))}
      </Section>
      <Section title={<>Reject flow — reject <input type="checkbox" checked={on} onChange={(e) => set('hasReject', String(e.target.checked))} /> <span className="kp-tag">{on ? (rej.length ? `→ ${rej.join(', ')}` : 'handle active, no connection') : 'disabled'}</span></>}>
        {on ? (outs.length === 0 ? <Note>Add fields to the main flow — the reject uses the same names</Note> : (
          <><Note>Same fields as the main flow — independent instances with separate values</Note>{rejects.map((r) => <Note key={r.id}>reject.{r.name} · {r.type}</Note>)}</>
        )) : <Note>Turn on the toggle to enable the reject flow and show the handle on the node</Note>}
      </Section>
      {outs.length ? <Note>The fields are propagated automatically: out on the main handle, reject on the reject handle; the two flows share names with independent values.</Note> : null}
    </div>
  );
}

register_panel('script', 'connection', Configuration);
register_panel('script', 'mapping', Mapping);
