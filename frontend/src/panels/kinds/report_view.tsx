// Report generator: the read-only output view on the Mapping tab (fields used and the output record).
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useIncomingFields, useProps } from '../../panel_kit/store_context';
import { parse_report_columns } from './report_generator';
import { FieldTable, Note, Section, split_names } from '../../panel_kit/widgets';

const TEMPLATES: Record<string, string> = {
  table: '⊞ Data table', summary: '◉ Summary KPI', bar_chart: '▦ Bar Chart', line_chart: '↗ Line Chart', pie_chart: '◔ Pie Chart', mixed: '⊕ Full report',
};

/** Incoming fields the report configuration uses. */
export function report_used_fields(template: string, incoming: string[], columns: string[], x: string, y: string, kpis: string[]): Set<string> {
  const used = new Set<string>();
  if (template === 'table' || template === 'mixed') for (const f of columns.length ? columns : incoming) used.add(f);
  if (['bar_chart', 'line_chart', 'pie_chart', 'mixed'].includes(template)) for (const f of [x, y]) if (f) used.add(f);
  if (template === 'summary' || template === 'mixed') for (const f of kpis) used.add(f);
  return used;
}

function ReportView({ nodeId }: PanelProps) {
  const { node, get } = useProps(nodeId);
  const incoming = useIncomingFields(nodeId);
  if (!node) return null;
  const template = get('templateId');
  const excel = get('outputFormat') === 'excel';
  const columns = parse_report_columns(get('columns')).map((c) => String(c?.field ?? '')).filter((c) => c);
  const kpis = split_names(get('kpiFields'));
  const used = report_used_fields(template, incoming.map((f) => f.name), columns, get('chartXField'), get('chartYField'), kpis);
  const record = [
    { name: 'content', type: 'string', d: excel ? 'Base64-encoded Excel content' : 'Full HTML document' },
    { name: 'content_type', type: 'string', d: excel ? 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' : 'text/html' },
    { name: 'filename', type: 'string', d: `Suggested file name (e.g. report.${excel ? 'xlsx' : 'html'})` },
    { name: 'row_count', type: 'integer', d: 'Number of rows processed' },
    { name: 'generated_at', type: 'date', d: 'ISO8601 generation timestamp' },
    { name: 'template', type: 'string', d: `Template used: ${template}` },
    { name: 'format', type: 'string', d: `Format: ${get('outputFormat')}` },
  ];
  const anySet = get('chartXField') || get('chartYField') || kpis.length || columns.length;
  return (
    <div>
      <Note>📊 Report Generator — Buffers all incoming rows and produces a single record as output with the full report in {get('outputFormat').toUpperCase()} format. {TEMPLATES[template] ?? template}</Note>
      <Section title={`Incoming fields — ${incoming.length}`}>
        {incoming.length ? <FieldTable fields={incoming} extra={{ head: '', cell: (i) => (used.has(incoming[i].name) ? 'used' : '') }} /> : <Note>Connect an incoming node to see the available fields.</Note>}
      </Section>
      {anySet || template === 'table' || template === 'mixed' ? (
        <Section title="Active configuration">
          {get('chartXField') ? <Note>X-axis / Category: {get('chartXField')}</Note> : null}
          {get('chartYField') ? <Note>Y-axis / Value: {get('chartYField')}</Note> : null}
          {kpis.length ? <Note>KPI: {kpis.join(', ')}</Note> : null}
          {columns.length ? <Note>Configured columns: {columns.length}</Note> : null}
          {(template === 'table' || template === 'mixed') && !columns.length ? <Note>No columns configured — all incoming fields will be used.</Note> : null}
        </Section>
      ) : null}
      <Section title="Output record — 1 record">
        <FieldTable fields={record} extra={{ head: '', cell: (i) => record[i].d }} />
      </Section>
      <Note>{excel ? 'To save the file: connect a File Output node with format "Excel from base64" — it decodes the content field.' : 'To save the HTML file: connect a File Output node with format "HTML" — it writes the content field.'}</Note>
    </div>
  );
}

register_panel('report_generator', 'mapping', ReportView);
