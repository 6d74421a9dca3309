// Data quality: Configuration (rules, weights, thresholds, output) and Mapping (rules per incoming
// field). Both tabs keep `outputSchema` = incoming fields plus the object output field.
import { useState } from 'react';
import { dq_output_field, parse_dq_config, type DqConfig } from '../../model/fields';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useDerivedSchema, useIncomingFields, useMaterializeNames, useProps } from '../../panel_kit/store_context';
import { useSettingCheck } from '../../panel_kit/setting_check';
import { SettingCheckNote } from '../../panel_kit/SettingCheckNote';
import type { TextCheck } from '../../compiler/expression_scope';
import { Field, Note, Row, SearchSelect, Section, field_options, opts } from '../../panel_kit/widgets';
import { dq_schema } from '../../schema/derived_schemas';
import { DQ_CHECKS, DQ_DIMENSIONS, DQ_REPAIRS, new_rule, rule_summary, type DqRule } from '../dq_catalogue';

const PARAM_LABELS: Record<string, [string, string]> = {
  pattern: ['Regex pattern', ''], min: ['Min', '0'], max: ['Max', '100'], list: ['Value list (comma)', 'val1, val2, val3'],
  refField: ['Column of the Materialize', 'id'], expression: ['KXEL expression', 'age >= 18 && age <= 120'],
  repairDefault: ['Default value', 'N/D'], repairFields: ['Fields to concatenate (comma)', 'name, surname'], repairSeparator: ['Delimiter', ''],
  repairFileKey: ['Key field', 'code'], repairFileValue: ['Value column', 'description'], repairExpression: ['KXEL expression', "name + ' ' + surname"],
};

function useDq(nodeId: string) {
  const p = useProps(nodeId);
  const incoming = useIncomingFields(nodeId);
  const text = p.node?.data.props.dqConfig;
  const cfg = parse_dq_config(text);
  useDerivedSchema(nodeId, dq_schema(incoming, text), true, !!p.node);
  const save = (next: DqConfig) => p.set('dqConfig', JSON.stringify(next));
  return { ...p, incoming, cfg, save, rules: cfg.rules as DqRule[], out: dq_output_field(cfg) };
}

function RuleCard({ rule, i, count, fields, mats, check: checkText, update, move, remove }: {
  rule: DqRule; i: number; count: number; fields: { name: string; type: string }[]; mats: string[]; check: (text: string) => TextCheck;
  update: (r: DqRule) => void; move: (d: number) => void; remove: () => void;
}) {
  const [open, setOpen] = useState(!rule.field);
  const check = DQ_CHECKS.find((c) => c.type === rule.checkType);
  const repair = DQ_REPAIRS.find((x) => x.strategy === rule.repair);
  const dim = DQ_DIMENSIONS.find((d) => d[0] === rule.dimension) ?? DQ_DIMENSIONS[0];
  const set = (k: string, v: unknown) => update({ ...rule, [k]: v });
  const fieldInput = (k: string) => fields.length
    ? <SearchSelect value={String(rule[k] ?? '')} options={field_options(fields)} onChange={(e) => set(k, e.target.value)} />
    : <input className="kp-input" placeholder="field_name" value={String(rule[k] ?? '')} onChange={(e) => set(k, e.target.value)} />;
  const param = (k: string) => {
    if (k === 'compareField' || k === 'repairField') return <Field key={k} label={k === 'compareField' ? 'Field to compare' : 'Source field'}>{fieldInput(k)}</Field>;
    if (k === 'compareOp') return <Field key={k} label="Op."><SearchSelect value={String(rule.compareOp ?? '>')} options={['>', '>=', '<', '<=', '==', '!='].map((o) => ({ value: o, label: o }))} onChange={(e) => set(k, e.target.value)} /></Field>;
    if (k === 'matName') {
      return <Field key={k} label={rule.checkType === 'referential' ? 'Reference Materialize' : 'Materialize'}>{mats.length ? <SearchSelect value={String(rule.matName ?? '')} options={[{ value: '', label: '— select —' }, ...mats.map((m) => ({ value: m, label: m }))]} onChange={(e) => set(k, e.target.value)} /> : <input className="kp-input" value={String(rule.matName ?? '')} onChange={(e) => set(k, e.target.value)} />}</Field>;
    }
    const [label, ph] = PARAM_LABELS[k] ?? [k, ''];
    const text = String(rule[k] ?? (k === 'repairSeparator' ? ' ' : ''));
    const kxel = (k === 'expression' || k === 'repairExpression') && text.trim() !== '';
    return (
      <Field key={k} label={label}>
        <input className="kp-input" placeholder={ph} value={text} onChange={(e) => set(k, e.target.value)} />
        {kxel ? <SettingCheckNote check={checkText(text)} testId={`dq-check-${k}`} /> : null}
      </Field>
    );
  };
  return (
    <div className="kp-cond" style={{ borderLeftColor: dim[2] }}>
      <div className="kp-cond__head">
        <button type="button" className="kp-btn kp-btn--small" disabled={i === 0} onClick={() => move(-1)}>↑</button>
        <button type="button" className="kp-btn kp-btn--small" disabled={i === count - 1} onClick={() => move(1)}>↓</button>
        <span className="kp-tag" style={{ color: dim[2] }}>{dim[1].slice(0, 5).toUpperCase()}</span>
        <span style={{ flex: 1 }}>{rule.field || '—'} · {check?.label ?? rule.checkType}{rule.repair !== 'none' ? ` ✦ ${repair?.label ?? `${rule.repair} (not supported)`}` : ''}</span>
        <span className="kp-tag">{rule.severity}</span>
        <input type="checkbox" checked={rule.enabled !== false} onChange={(e) => set('enabled', e.target.checked)} />
        <button type="button" className="kp-btn kp-btn--small" onClick={() => setOpen(!open)}>{open ? '▾' : '▸'}</button>
        <button type="button" className="kp-btn kp-btn--small" onClick={remove}>✕</button>
      </div>
      {open ? (
        <>
          <Row>
            <Field label="Field">{fieldInput('field')}</Field>
            <Field label="Label"><input className="kp-input" placeholder="rule description" value={rule.label} onChange={(e) => set('label', e.target.value)} /></Field>
          </Row>
          <Row>
            <Field label="DTS dimension"><SearchSelect value={rule.dimension} options={DQ_DIMENSIONS.map(([v, l]) => ({ value: v, label: l }))} onChange={(e) => set('dimension', e.target.value)} /></Field>
            <Field label="Severity"><SearchSelect value={rule.severity} options={opts([['error', 'error — if not repaired, level = error'], ['warn', 'warn — lowers the score only']])} onChange={(e) => set('severity', e.target.value)} /></Field>
          </Row>
          <Field label="Check type" hint={check?.description}>
            <SearchSelect value={rule.checkType} options={DQ_DIMENSIONS.map(([d, l]) => ({ label: l, options: DQ_CHECKS.filter((x) => x.dimension === d).map((x) => ({ value: x.type, label: x.label })) }))} onChange={(e) => set('checkType', e.target.value)} />
          </Field>
          <Row>{check?.params.map(param)}</Row>
          <Field label="Repair strategy" hint={repair?.description}>
            <SearchSelect value={rule.repair} options={[...DQ_REPAIRS.map((x) => ({ value: x.strategy, label: x.label })), ...(repair ? [] : [{ value: rule.repair, label: `${rule.repair} (not supported)` }])]} onChange={(e) => set('repair', e.target.value)} />
          </Field>
          {rule.repair === 'lookup_from_file' ? <Note tone="warn">File lookup is not supported: load the file with File Source → Materialize and use "Lookup in Materialize".</Note> : null}
          <Row>{repair?.params.map(param)}</Row>
        </>
      ) : null}
    </div>
  );
}

function Configuration({ nodeId }: PanelProps) {
  const check = useSettingCheck(nodeId, 'input');
  const { node, incoming, cfg, save, rules, out } = useDq(nodeId);
  const mats = useMaterializeNames(nodeId);
  if (!node) return null;
  const setRules = (l: DqRule[]) => save({ ...cfg, rules: l });
  const counts = DQ_DIMENSIONS.map(([d, l]) => [l, rules.filter((x) => x.dimension === d).length] as const).filter(([, n]) => n > 0);
  return (
    <div>
      <Section title="◈ Data Trust Score">
        <Note>Each row receives a trust score 0–1 in the {out} field. Problematic fields are repaired automatically where possible. The rows always all pass — use a Filter afterwards to separate them by score.</Note>
        {rules.length ? <Note>{counts.map(([l, n]) => `${l}: ${n}`).join(' · ')} · {rules.filter((x) => x.repair && x.repair !== 'none').length} with repair</Note> : null}
      </Section>
      <Section title={<>Rules — {rules.length} <button type="button" className="kp-btn kp-btn--small" onClick={() => setRules([...rules, new_rule()])}>+ Add rule</button></>}>
        {rules.length === 0 ? <Note>Add rules to assess data quality and, if needed, repair them automatically.</Note> : null}
        {rules.map((r, i) => (
          <RuleCard key={r.id ?? i} rule={r} i={i} count={rules.length} fields={incoming} mats={mats} check={check}
            update={(x) => setRules(rules.map((y, j) => (j === i ? x : y)))}
            move={(d) => { const l = [...rules]; [l[i], l[i + d]] = [l[i + d], l[i]]; setRules(l); }}
            remove={() => setRules(rules.filter((_, j) => j !== i))} />
        ))}
      </Section>
      <Section title="DTS dimension weights">
        <Note>Relative weight of each dimension in the final score. Dimensions without rules are left out and the other weights are rescaled.</Note>
        {DQ_DIMENSIONS.map(([d, l]) => (
          <Row key={d}><span style={{ width: 110 }}>{l}</span>
            <input type="range" min={0} max={1} step={0.05} value={cfg.weights[d] ?? 0} onChange={(e) => save({ ...cfg, weights: { ...cfg.weights, [d]: Number(e.target.value) } })} />
            <span>{Math.round((cfg.weights[d] ?? 0) * 100)}%</span></Row>
        ))}
      </Section>
      <Section title="Quality thresholds">
        <Row>
          <Field label="Valid threshold (≥)" hint="score ≥ threshold → valid = true"><input className="kp-input" type="number" min={0} max={1} step={0.05} value={cfg.thresholds.valid} onChange={(e) => save({ ...cfg, thresholds: { ...cfg.thresholds, valid: Number(e.target.value) } })} /></Field>
          <Field label="Warning threshold (≥)" hint="below it → level = error"><input className="kp-input" type="number" min={0} max={1} step={0.05} value={cfg.thresholds.warning} onChange={(e) => save({ ...cfg, thresholds: { ...cfg.thresholds, warning: Number(e.target.value) } })} /></Field>
        </Row>
      </Section>
      <Section title="Output">
        <Field label="Output field name" hint="Field added to each row with the DTS result"><input className="kp-input" data-testid="dq-output" placeholder="_dq" value={cfg.outputField} onChange={(e) => save({ ...cfg, outputField: e.target.value })} /></Field>
        <Row>
          <Field label="Include the original row" hint="The row as it arrived, before the repairs"><SearchSelect value={String(cfg.showOriginal)} options={opts([['false', 'No'], ['true', 'Yes — in original_row']])} onChange={(e) => save({ ...cfg, showOriginal: e.target.value === 'true' })} /></Field>
          <Field label="Score pre-repair" hint="Compute score before and after"><SearchSelect value={String(cfg.scoreBeforeRepair)} options={opts([['false', 'No — final score only'], ['true', 'Yes — also score_original']])} onChange={(e) => save({ ...cfg, scoreBeforeRepair: e.target.value === 'true' })} /></Field>
        </Row>
      </Section>
    </div>
  );
}

function Mapping({ nodeId }: PanelProps) {
  const { node, incoming, cfg, rules, out } = useDq(nodeId);
  if (!node) return null;
  const active = rules.filter((r) => r.enabled !== false);
  const names = new Set(incoming.map((f) => f.name));
  const missing = [...new Set(active.map((r) => r.field).filter((f) => f && !names.has(f)))];
  return (
    <div>
      <Note>◈ Data Quality — every row goes out, with the fields repaired where a rule says so and the result in {out}. Use a Filter downstream to separate the rows by {out}.valid or score.</Note>
      {active.length ? (
        <Note>{active.filter((r) => r.severity === 'error').length} error · {active.filter((r) => r.severity === 'warn').length} warn · {active.length} rule(s) on {new Set(active.map((r) => r.field)).size} field(s) · {active.filter((r) => r.repair && r.repair !== 'none').length} with repair{rules.length > active.length ? ` · ${rules.length - active.length} disabled` : ''}</Note>
      ) : <Note>No active rule — every row goes out with score 1. Configure the rules in the Configuration tab.</Note>}
      <Section title={`Input fields — ${incoming.length}`}>
        <table className="kp-table"><tbody>
          {incoming.map((f) => {
            const own = active.filter((r) => r.field === f.name);
            return (
              <tr key={f.name}>
                <td>{f.name}</td><td>{f.type}</td>
                <td>{own.some((r) => r.repair && r.repair !== 'none') ? '→ may be repaired' : '→ unchanged'}</td>
                <td>{own.map((r) => `${DQ_CHECKS.find((c) => c.type === r.checkType)?.label ?? r.checkType} ${rule_summary(r)}${r.repair && r.repair !== 'none' ? ` ✦ ${DQ_REPAIRS.find((x) => x.strategy === r.repair)?.label ?? `${r.repair} (not supported)`}` : ''}`).join(' · ')}</td>
              </tr>
            );
          })}
        </tbody></table>
      </Section>
      <Section title="Node output">
        <Note>All the rows: the input fields plus {out} (object)</Note>
        <Note>{out}: score, valid, level, repaired, dimensions, issues{cfg.scoreBeforeRepair ? ', score_original' : ''}{cfg.showOriginal ? ', original_row' : ''}</Note>
      </Section>
      {missing.length ? (
        <Section title="Fields with rules not found in the input">
          <Note tone="warn">{missing.join(', ')}</Note>
          <Note>At run time a missing field is null: not_null and not_empty fail, most other checks let a null pass.</Note>
        </Section>
      ) : null}
    </div>
  );
}

register_panel('data_quality', 'connection', Configuration);
register_panel('data_quality', 'mapping', Mapping);
