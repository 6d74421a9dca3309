// Filter: Configuration (ordered conditions in visual, template or code mode, global options)
// and Mapping (read-only routing summary). Settings live in `config.filter`.
import { useState } from 'react';
import { condition_to_kxel, templates_by_category, find_condition_template, type VisualClause } from '../../analysis/filter_conditions';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useSettingCheck, type SettingSyntax } from '../../panel_kit/setting_check';
import { SettingCheckNote } from '../../panel_kit/SettingCheckNote';
import type { TextCheck } from '../../compiler/expression_scope';
import { useIncomingFields, useNode, usePanelStore } from '../../panel_kit/store_context';
import { CodeField, Field, Note, Row, SearchSelect, Section, ChoiceCards, opts } from '../../panel_kit/widgets';
import { is_legacy_code, new_clause, new_condition, switch_mode, carried_field, type PanelCondition } from '../filter_modes';

interface FilterBlock {
  conditions?: PanelCondition[];
  nullBehavior?: string;
  caseSensitive?: boolean;
  execMode?: string;
}

const OPERATORS = opts([
  ['==', '= equals'], ['!=', '≠ not equal'], ['>', '> greater than'], ['>=', '≥ greater or equal'], ['<', '< less than'], ['<=', '≤ less or equal'],
  ['contains', '∋ contains'], ['starts', '⊏ starts with'], ['ends', '⊐ ends with'], ['is_null', '∅ is null'], ['not_null', '≠∅ is not null'],
  ['in', '∈ is in list'], ['not_in', '∉ is not in list'], ['regex', '~ regex'],
]);
const MODE_TITLES: Record<string, [string, string]> = { visual: ['⊞', 'Visual builder'], template: ['⚡', 'Template'], code: ['λ', 'KXEL expression'] };

function useFilter(nodeId: string) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  const filter = (node?.data.config.filter ?? {}) as FilterBlock;
  const save = (next: FilterBlock) => api.getState().updateNodeConfig(nodeId, { filter: next });
  return { node, filter, save };
}

/** The compile message of a code condition: the check Compile makes, with the node's fields. */
function code_message(code: string, check: (text: string) => TextCheck): { tone: 'warn' | 'error' | 'ok'; text: string } {
  if (is_legacy_code(code)) return { tone: 'warn', text: 'This condition was written for the old JavaScript code mode, which never ran in the engine. Rewrite it as an KXEL expression.' };
  if (code.trim() === '') return { tone: 'error', text: 'The expression is empty' };
  const r = check(code);
  if (r.error) return { tone: 'error', text: r.error };
  return r.warnings.length > 0 ? { tone: 'warn', text: r.warnings.join('\n') } : { tone: 'ok', text: 'Valid KXEL expression' };
}

function ConditionCard({ c, index, count, fields, filter, check, update, move, remove }: {
  c: PanelCondition; index: number; count: number; fields: { name: string; type: string }[]; filter: FilterBlock; check: (text: string, syntax?: SettingSyntax) => TextCheck;
  update: (c: PanelCondition) => void; move: (d: number) => void; remove: () => void;
}) {
  const [open, setOpen] = useState(true);
  const cs = filter.caseSensitive !== false;
  const nb = filter.nullBehavior ?? 'exclude';
  const field = carried_field(c);
  const mode = c.mode ?? 'visual';
  const clauses = c.clauses ?? [];
  const setClause = (i: number, patch: Partial<VisualClause>) => update({ ...c, clauses: clauses.map((x, j) => (j === i ? { ...x, ...patch } : x)) });
  const template = find_condition_template(c.templateId);
  const equivalent = mode === 'code' ? '' : condition_to_kxel(c, cs, nb);
  const msg = mode === 'code' ? code_message(c.code ?? '', check) : null;
  const fieldOptions = [{ value: '', label: '— select —' }, ...fields.map((f) => ({ value: f.name, label: f.name }))];
  return (
    <div className="kp-cond" style={{ borderLeftColor: c.color }} data-testid={`condition-${index}`}>
      <div className="kp-cond__head">
        <strong>#{index + 1}</strong>
        <button type="button" className="kp-btn kp-btn--small" title="Move up" disabled={index === 0} onClick={() => move(-1)}>↑</button>
        <button type="button" className="kp-btn kp-btn--small" title="Move down" disabled={index === count - 1} onClick={() => move(1)}>↓</button>
        <input type="color" value={c.color ?? '#4a9eff'} onChange={(e) => update({ ...c, color: e.target.value })} />
        <input className="kp-input" style={{ flex: 1 }} placeholder="output name" value={c.label ?? ''} onChange={(e) => update({ ...c, label: e.target.value })} />
        {Object.entries(MODE_TITLES).map(([m, [icon, title]]) => (
          <button key={m} type="button" aria-pressed={m === mode} className={`kp-btn kp-btn--small${m === mode ? ' kp-btn--primary' : ''}`}
            title={m !== mode && field ? `${title} — keeps the field "${field}"` : title}
            onClick={() => update(switch_mode(c, m, cs, nb))}>{icon}</button>
        ))}
        <button type="button" className="kp-btn kp-btn--small" onClick={() => setOpen(!open)}>{open ? '▾' : '▸'}</button>
        <button type="button" className="kp-btn kp-btn--small" title="Delete" onClick={remove}>✕</button>
      </div>
      {open ? (
        <>
          {field ? <Note>Field: {field} — will be carried over if you change mode</Note> : null}
          {mode === 'visual' ? (
            <>
              {clauses.map((cl, i) => (
                <div key={cl.id ?? i}>
                  {i > 0 ? (
                    <div className="kp-row" style={{ margin: '2px 0' }}>
                      {(['AND', 'OR'] as const).map((l) => (
                        <button key={l} type="button" className={`kp-btn kp-btn--small${(clauses[i - 1].logic ?? 'AND') === l ? ' kp-btn--primary' : ''}`} onClick={() => setClause(i - 1, { logic: l })}>{l}</button>
                      ))}
                    </div>
                  ) : null}
                  <Row>
                    <Field label="Field">
                      {fields.length ? <SearchSelect value={cl.field} options={fieldOptions} onChange={(e) => setClause(i, { field: e.target.value })} />
                        : <input className="kp-input" placeholder="field_name" value={cl.field} onChange={(e) => setClause(i, { field: e.target.value })} />}
                      {cl.field ? <SettingCheckNote check={check(cl.field, 'field')} testId={`clause-check-${i}`} /> : null}
                    </Field>
                    <Field label="Operator"><SearchSelect value={cl.operator} options={OPERATORS} onChange={(e) => setClause(i, { operator: e.target.value })} /></Field>
                    {cl.operator === 'is_null' || cl.operator === 'not_null' ? null : (
                      <Field label={cl.operator === 'in' || cl.operator === 'not_in' ? 'Values (comma-separated)' : 'Value'}>
                        <input className="kp-input" placeholder={cl.operator === 'in' || cl.operator === 'not_in' ? 'val1, val2' : 'value'} value={cl.value} onChange={(e) => setClause(i, { value: e.target.value })} />
                      </Field>
                    )}
                    <button type="button" className="kp-btn kp-btn--small" style={{ alignSelf: 'center' }} disabled={clauses.length === 1} onClick={() => update({ ...c, clauses: clauses.filter((_, j) => j !== i) })}>✕</button>
                  </Row>
                </div>
              ))}
              <button type="button" className="kp-btn kp-btn--small" onClick={() => update({ ...c, clauses: [...clauses, new_clause()] })}>+ Add clause</button>
            </>
          ) : mode === 'template' ? (
            <>
              <Field label="Template">
                <SearchSelect value={c.templateId ?? ''} options={[{ value: '', label: '— select —' }, ...templates_by_category().map((g) => ({ label: g.category, options: g.templates.map((t) => ({ value: t.id, label: t.label })) }))]}
                  onChange={(e) => update({ ...c, templateId: e.target.value })} />
              </Field>
              {template ? (
                <>
                  <Note>{template.description}</Note>
                  <Row>
                    {template.params.map((p) => (
                      <Field key={p.key} label={p.label}>
                        <input className="kp-input" placeholder={p.placeholder} value={c.templateParams?.[p.key] ?? ''} onChange={(e) => update({ ...c, templateParams: { ...(c.templateParams ?? {}), [p.key]: e.target.value } })} />
                      </Field>
                    ))}
                  </Row>
                </>
              ) : null}
            </>
          ) : (
            <>
              <Note>A boolean KXEL expression on the row's fields — e.g. <code>amount &gt; 100 &amp;&amp; lower(country) == "it"</code>. The row matches when the result is true. Case sensitive does not apply here: use lower() / upper().</Note>
              <CodeField language="harrier" height={110} value={c.code ?? ''} schema={fields} onChange={(t) => update({ ...c, code: t })} />
              {msg ? <Note tone={msg.tone}>{msg.text}</Note> : null}
            </>
          )}
          {mode !== 'code' ? (
            <div className="kp-box"><span className="kp-field__label">Equivalent KXEL</span><br /><code className="kp-code-inline" data-testid="equivalent-kxel">{equivalent || '(select a template)'}</code></div>
          ) : null}
        </>
      ) : null}
    </div>
  );
}

function Configuration({ nodeId }: PanelProps) {
  const { node, filter, save } = useFilter(nodeId);
  const fields = useIncomingFields(nodeId);
  const check = useSettingCheck(nodeId, 'input');
  if (!node) return null;
  const conds = filter.conditions ?? [];
  const setConds = (list: PanelCondition[]) => save({ ...filter, conditions: list });
  return (
    <div>
      {fields.length ? <Note>Available fields: {fields.map((f) => f.name).join(', ')}</Note> : null}
      <Note>Conditions are evaluated in order — each row goes to the first that matches (first-match). Rows that satisfy no condition go to reject.</Note>
      <Section title={<>Conditions — {conds.length} <button type="button" className="kp-btn kp-btn--small" data-testid="add-condition" onClick={() => setConds([...conds, new_condition(conds.length)])}>+ Condition</button></>}>
        {conds.length === 0 ? <Note>No condition. All rows go to reject.</Note> : null}
        {conds.map((c, i) => (
          <ConditionCard key={c.id ?? i} c={c} index={i} count={conds.length} fields={fields} filter={filter} check={check}
            update={(next) => setConds(conds.map((x, j) => (j === i ? next : x)))}
            move={(d) => { const l = [...conds]; [l[i], l[i + d]] = [l[i + d], l[i]]; setConds(l); }}
            remove={() => setConds(conds.filter((_, j) => j !== i))} />
        ))}
        <div className="kp-cond" style={{ borderLeftColor: '#ff6b6b' }}>
          <strong>#{conds.length + 1}</strong> reject — <span className="kp-note">Rows that satisfy no condition — always present</span>
        </div>
      </Section>
      <Section title="Global options">
        <Row>
          <Field label="Null behavior" hint="Visual clauses only">
            <SearchSelect value={filter.nullBehavior ?? 'exclude'} options={opts([['exclude', 'Exclude (→ reject)'], ['include', 'Include in evaluation'], ['error', 'Error on null']])} onChange={(e) => save({ ...filter, nullBehavior: e.target.value })} />
          </Field>
          <Field label="Case sensitive" hint="Visual and template text comparisons">
            <SearchSelect value={filter.caseSensitive === false ? 'false' : 'true'} options={opts([['true', 'Yes'], ['false', 'No']])} onChange={(e) => save({ ...filter, caseSensitive: e.target.value === 'true' })} />
          </Field>
        </Row>
        <Field label="Branch execution mode">
          <ChoiceCards value={filter.execMode === 'ordered_wait' ? 'ordered_wait' : 'parallel'} onChoose={(v) => save({ ...filter, execMode: v })} cards={[
            { value: 'parallel', title: '⇉ All in parallel', text: 'Rows flow to every branch as soon as they are routed.' },
            { value: 'ordered_wait', title: '⏱ Ordered with wait', text: 'Branch #1 flows immediately; branch #N is held in memory and released only when everything downstream of branch #N-1 has finished (e.g. master rows before detail rows). If that part fails, the later branches are not emitted. Nodes reached by more than one branch cannot be waited for.' },
          ]} />
        </Field>
      </Section>
    </div>
  );
}

function Mapping({ nodeId }: PanelProps) {
  const { node, filter } = useFilter(nodeId);
  const fields = useIncomingFields(nodeId);
  if (!node) return null;
  const conds = filter.conditions ?? [];
  const cs = filter.caseSensitive !== false;
  const tag: Record<string, string> = { code: 'λ code', template: '⚡ template', visual: '⊞ visual' };
  return (
    <div>
      <Note>⊻ Filter — passthrough routing. Fields pass through unchanged on every output. The order of the conditions is the evaluation priority (first-match).</Note>
      <Section title="Fields passing through on every output">
        <div className="kp-chips">{fields.map((f) => <span key={f.name} className="kp-chip">{f.name}</span>)}</div>
      </Section>
      <Section title={`Outputs — ${conds.length + 1}`}>
        {conds.length === 0 ? (
          <><Note>No condition configured. Configure the conditions in the Configuration tab.</Note><Note>At the moment every row goes to reject.</Note></>
        ) : null}
        {conds.map((c, i) => (
          <div key={c.id ?? i} className="kp-cond" style={{ borderLeftColor: c.color }}>
            <strong>#{i + 1} {c.label}</strong> <span className="kp-tag">{tag[c.mode ?? 'visual'] ?? tag.visual}</span>
            <div>condition <code className="kp-code-inline">{condition_to_kxel(c, cs, filter.nullBehavior ?? 'exclude') || '(no condition)'}</code></div>
            <Note>All fields pass unchanged → {fields.length} fields</Note>
          </div>
        ))}
        <div className="kp-cond" style={{ borderLeftColor: '#ff6b6b' }}>
          <strong>#{conds.length + 1} reject</strong>
          <Note>Rows that satisfy none of the conditions above.</Note>
          <Note>All fields pass through unchanged.</Note>
        </div>
      </Section>
      <Note>Null behavior: {filter.nullBehavior ?? 'exclude'} · Case sensitive: {cs ? 'yes' : 'no'} · Branches: {filter.execMode === 'ordered_wait' ? 'ordered with wait' : 'parallel'} · Edit in the Configuration tab.</Note>
    </div>
  );
}

register_panel('filter', 'connection', Configuration);
register_panel('filter', 'mapping', Mapping);
