// Report generator: template, output format, header texts, the report columns with their
// conditional formatting rules, the chart/KPI fields and the style. Columns are stored as one JSON list.
import { useState } from 'react';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useIncomingFields, useProps } from '../../panel_kit/store_context';
import { ChoiceCards, Field, Note, PropFieldPick, PropSelect, PropText, Row, SearchSelect, Section, field_options, opts } from '../../panel_kit/widgets';

export interface ReportRule {
  id: string; condition: string; value: string; target: string; style: string; icon: string;
  expression?: string; bgColor?: string; textColor?: string;
}
export interface ReportColumn { id: string; field: string; label: string; type: string; total: string; rules: ReportRule[] }

export const new_report_column = (now = Date.now()): ReportColumn => ({ id: `col_${now}`, field: '', label: '', type: 'text', total: 'none', rules: [] });
export const new_report_rule = (now = Date.now()): ReportRule => ({ id: `r_${now}`, condition: 'lt', value: '0', target: 'cell', style: 'danger', icon: '' });

const CONDITIONS: [string, string][] = [
  ['lt', '< less than'], ['lte', '≤ less than or equal'], ['gt', '> greater than'], ['gte', '≥ greater than or equal'],
  ['eq', '= equal to'], ['neq', '≠ not equal to'], ['contains', '∋ contains'], ['is_null', '∅ is empty/null'],
  ['not_null', '≠∅ is not empty'], ['custom', 'Custom expression'],
];
/** Whether a rule's condition compares with a value. */
export const condition_takes_value = (c: string) => !['is_null', 'not_null', 'custom'].includes(c);

/** The stored columns list; anything else reads as no columns. */
export function parse_report_columns(text: string): ReportColumn[] {
  try { const v = JSON.parse(text || '[]'); return Array.isArray(v) ? v : []; } catch { return []; }
}

/** The chart title the run writes while "Chart title" is empty: the value field by the category field. */
export const report_chart_title = (x: string, y: string) => (x && y ? `${y} by ${x}` : '');

const CHART_TEMPLATES = ['bar_chart', 'line_chart', 'pie_chart', 'mixed', 'summary'];

function RuleEditor({ rule, field, onChange, onRemove }: { rule: ReportRule; field: string; onChange: (r: ReportRule) => void; onRemove: () => void }) {
  const put = (patch: Partial<ReportRule>) => onChange({ ...rule, ...patch });
  const colour = (k: 'bgColor' | 'textColor', shown: string) => (
    <span>
      <input type="color" value={rule[k] || shown} onChange={(e) => put({ [k]: e.target.value })} />
      <input className="kp-input" data-testid={`rule-${k}`} value={rule[k] || shown} onChange={(e) => put({ [k]: e.target.value })} />
    </span>
  );
  return (
    <div className="kp-rule" data-testid="report-rule">
      <Row>
        <Field label="Condition"><SearchSelect testId="rule-condition" value={rule.condition} options={opts(CONDITIONS)} onChange={(e) => put({ condition: e.target.value })} /></Field>
        {condition_takes_value(rule.condition) ? <Field label="Value"><input className="kp-input" data-testid="rule-value" placeholder="0" value={rule.value} onChange={(e) => put({ value: e.target.value })} /></Field> : null}
        <Field label="Apply to"><SearchSelect value={rule.target} options={opts([['cell', 'Cell'], ['row', 'Whole row']])} onChange={(e) => put({ target: e.target.value })} /></Field>
        <button type="button" onClick={onRemove}>✕</button>
      </Row>
      {rule.condition === 'custom' ? (
        <Field label="Expression">
          <input className="kp-input" data-testid="rule-expression" placeholder={`row.${field || 'field'} < row.minimum`} value={rule.expression ?? ''} onChange={(e) => put({ expression: e.target.value })} />
          <Note>Use <code>row.field</code> — must return true/false</Note>
        </Field>
      ) : null}
      <Row>
        <Field label="Style"><SearchSelect value={rule.style} options={opts([['danger', '🔴 Danger — red'], ['warning', '🟡 Warning — orange'], ['success', '🟢 Success — green'], ['info', '🔵 Info — blue'], ['custom', '🎨 Custom']])} onChange={(e) => put({ style: e.target.value })} /></Field>
        <Field label="Icon"><SearchSelect value={rule.icon} options={opts([['', 'None'], ['arrow_up', '↑ Up'], ['arrow_down', '↓ Down'], ['warning', '⚠ Warning'], ['check', '✓ Check'], ['dot', '● Dot'], ['star', '★ Star']])} onChange={(e) => put({ icon: e.target.value })} /></Field>
      </Row>
      {rule.style === 'custom' ? <Row><Field label="Background">{colour('bgColor', '#fff0f0')}</Field><Field label="Text">{colour('textColor', '#c0392b')}</Field></Row> : null}
    </div>
  );
}

function ColumnEditor({ col, fields, onChange, onRemove }: { col: ReportColumn; fields: { name: string; type: string }[]; onChange: (c: ReportColumn) => void; onRemove: () => void }) {
  const [open, setOpen] = useState(false);
  const put = (patch: Partial<ReportColumn>) => onChange({ ...col, ...patch });
  const rules = col.rules ?? [];
  return (
    <div className="kp-report-column" data-testid="report-column">
      <Row>
        <Field label="Field">
          {fields.length
            ? <SearchSelect value={col.field} options={field_options(fields)} onChange={(e) => put({ field: e.target.value })} />
            : <input className="kp-input" placeholder="field_name" value={col.field} onChange={(e) => put({ field: e.target.value })} />}
        </Field>
        <Field label="Label"><input className="kp-input" placeholder="Header" value={col.label} onChange={(e) => put({ label: e.target.value })} /></Field>
        <button type="button" onClick={onRemove}>✕</button>
      </Row>
      <Row>
        <Field label="Type"><SearchSelect value={col.type} options={opts([['text', 'Text'], ['number', 'Number'], ['currency', 'Currency'], ['date', 'Date']])} onChange={(e) => put({ type: e.target.value })} /></Field>
        <Field label="Row total"><SearchSelect value={col.total} options={opts([['none', 'None'], ['sum', 'Sum'], ['avg', 'Average'], ['count', 'Count']])} onChange={(e) => put({ total: e.target.value })} /></Field>
      </Row>
      <button type="button" data-testid="rules-toggle" onClick={() => setOpen(!open)}>Formatting rules ({rules.length})</button>
      {open ? (
        <div>
          {rules.map((r, i) => (
            <RuleEditor key={r.id} rule={r} field={col.field}
              onChange={(x) => put({ rules: rules.map((y, j) => (j === i ? x : y)) })}
              onRemove={() => put({ rules: rules.filter((_, j) => j !== i) })} />
          ))}
          <button type="button" onClick={() => put({ rules: [...rules, new_report_rule()] })}> Add rule</button>
        </div>
      ) : null}
    </div>
  );
}

function ReportGeneratorConfig({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  const fields = useIncomingFields(nodeId);
  if (!node) return null;
  const template = get('templateId');
  const format = get('outputFormat');
  const columns = parse_report_columns(get('columns'));
  const store = (next: ReportColumn[]) => set('columns', JSON.stringify(next));
  const T = (k: string, extra: Record<string, unknown> = {}) => <PropText nodeId={nodeId} k={k} {...extra} />;
  const pick = (k: string, placeholder: string) => <PropFieldPick nodeId={nodeId} k={k} fields={fields} placeholder={placeholder} />;
  return (
    <div>
      <Section title="Report template">
        <ChoiceCards testId="cards-templateId" value={template} onChoose={(v) => set('templateId', v)} cards={[
          { value: 'table', title: '⊞ Data table', text: 'Rows and columns with totals' },
          { value: 'summary', title: '◉ Summary KPI', text: 'Cards with key metrics' },
          { value: 'bar_chart', title: '▦ Bar Chart', text: 'Compare values by category' },
          { value: 'line_chart', title: '↗ Line Chart', text: 'Trend over time' },
          { value: 'pie_chart', title: '◔ Pie / Donut', text: 'Percentage distribution' },
          { value: 'mixed', title: '⊕ Full report', text: 'Summary + chart + table' },
        ]} />
      </Section>
      <Section title="Output format">
        <ChoiceCards testId="cards-outputFormat" value={format} onChoose={(v) => set('outputFormat', v)} cards={['html', 'excel'].map((v) => ({ value: v, title: v.toUpperCase() }))} />
      </Section>
      <Section title="Header">
        <Field label="Report title">{T('reportTitle', { placeholder: 'Report' })}</Field>
        <Row>
          <Field label="Subtitle">{T('reportSubtitle', { placeholder: 'e.g. March sales' })}</Field>
          <Field label="Output file name" hint="Written as it is; without a dot the name gets .html or .xlsx">{T('filename', { placeholder: 'report' })}</Field>
        </Row>
      </Section>
      {template === 'table' || template === 'mixed' ? (
        <Section title={<>Columns — {columns.length} <button type="button" data-testid="add-column" onClick={() => store([...columns, new_report_column()])}> Column</button></>}>
          {columns.length === 0 ? <Note>No columns — all incoming fields will be used (without conditional formatting).</Note> : null}
          {columns.map((c, i) => (
            <ColumnEditor key={c.id} col={c} fields={fields}
              onChange={(x) => store(columns.map((y, j) => (j === i ? x : y)))}
              onRemove={() => store(columns.filter((_, j) => j !== i))} />
          ))}
        </Section>
      ) : null}
      <Section title="If there is a Data Quality node upstream">
        <Note>Flagged cells are highlighted and marked automatically — you don't need to configure anything:</Note>
        <ul className="kp-list">
          <li>✦ value repaired by Data Quality (hovering shows the value before the repair)</li>
          <li>! unresolved quality error</li>
          <li>⚠ quality warning</li>
          <li>DTS a column with the quality score per row: green at 80 % or more, orange at 60 % or more, red below</li>
        </ul>
        <Note>The field read is set by "Data Quality field" under Style (default _dq).</Note>
      </Section>
      {CHART_TEMPLATES.includes(template) ? (
        <Section title="Chart/KPI configuration">
          <Row>
            <Field label="X-axis / category field" hint="The chart is drawn only with both fields set">{pick('chartXField', 'field name')}</Field>
            <Field label="Value field (Y-axis)">{pick('chartYField', 'field name')}</Field>
          </Row>
          <Field label="Chart title">{T('chartTitle', { placeholder: report_chart_title(get('chartXField'), get('chartYField')) || 'no title' })}</Field>
          {template === 'summary' ? <Field label="KPI fields" hint="Fields to show as cards (comma-separated) — empty = all">{T('kpiFields', { placeholder: 'total, average, count' })}</Field> : null}
        </Section>
      ) : null}
      <Section title="Style">
        <Row>
          <Field label="Color theme"><PropSelect nodeId={nodeId} k="colorTheme" options={opts([['blue', 'Blue — professional'], ['green', 'Green — nature/finance'], ['dark', 'Dark — modern'], ['orange', 'Orange — energy'], ['custom', 'Custom']])} /></Field>
          <Field label="Language"><PropSelect nodeId={nodeId} k="locale" options={opts([['en', 'English'], ['it', 'Italian']])} /></Field>
        </Row>
        {get('colorTheme') === 'custom' ? (
          <Row>
            <Field label="Primary color"><input type="color" data-testid="prop-primaryColor" value={get('primaryColor')} onChange={(e) => set('primaryColor', e.target.value)} /></Field>
            <Field label="Accent color"><input type="color" data-testid="prop-accentColor" value={get('accentColor')} onChange={(e) => set('accentColor', e.target.value)} /></Field>
          </Row>
        ) : null}
        <Field label="Data Quality field" hint="Name of the _dq field added by the Data Quality node — default: _dq">{T('dqField')}</Field>
      </Section>
    </div>
  );
}

register_panel('report_generator', 'connection', ReportGeneratorConfig);
