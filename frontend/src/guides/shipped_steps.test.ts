// Every step of every shipped guide, walked through the check engine from its start project: the
// step's checks are all unmet when it opens, each plausible wrong way of doing it (the wrong node,
// value, field, port, path or profile, or a run whose outputs are not those the text states)
// leaves it unmet, and the way its text gives meets it. The project each step leaves is the one
// the next step opens on.
import { describe, expect, it } from 'vitest';
import type { CanvasNode } from '../model/model';
import { describe_check } from './checks';
import { guide_registry } from './registry';
import { walk_guide, type Walk } from '../../tests/support/guide_walk';

type Act = (w: Walk) => void;
interface Step {
  title: string;
  /** What the text says to do; a step without checks may do nothing. */
  right?: Act;
  /** Plausible wrong ways, each done on the project the step opens on. */
  wrong?: [string, Act][];
}

// ---- what the panels write ----
const schema = (names: string[]) => JSON.stringify(names.map((name) => ({ id: `f_${name}`, name, type: 'string', physicalName: name })));
const rows_of = (w: Walk, n: CanvasNode | string) => {
  const node = typeof n === 'string' ? w.node(n) : n;
  const stored = w.api.getState().nodes.find((x) => x.id === node.id)?.data.props.transformFields;
  return typeof stored === 'string' && stored ? (JSON.parse(stored) as object[]) : [];
};
/** A row of the Transform's Mapping tab: an output and its KXEL expression (ƒx). */
const field = (w: Walk, n: CanvasNode | string, output: string, expression: string) =>
  w.prop(n, 'transformFields', JSON.stringify([...rows_of(w, n), { id: `f_${output}`, source: '', output, type: 'any', presetId: 'expr', params: {}, expression, enabled: true }]));
const visual = (label: string, fieldName: string, operator: string, value: string) =>
  ({ id: `cond_${label}`, label, color: '#4a9eff', mode: 'visual', clauses: [{ id: `c_${label}`, field: fieldName, operator, value, logic: 'AND' }] });
const code = (label: string, text: string) => ({ id: `cond_${label}`, label, color: '#4a9eff', mode: 'code', code: text });
const filter = (w: Walk, n: CanvasNode | string, conditions: object[], nullBehavior?: string) =>
  w.config(n, { filter: nullBehavior ? { conditions, nullBehavior } : { conditions } });
const null_behavior = (w: Walk, n: CanvasNode | string, nullBehavior: string) => {
  const node = typeof n === 'string' ? w.node(n) : n;
  const f = w.api.getState().nodes.find((x) => x.id === node.id)!.data.config.filter as object;
  w.config(node, { filter: { ...f, nullBehavior } });
};
const aggs = (list: [string, string, string?][]) => JSON.stringify(list.map(([fn, f, alias], i) => ({ id: String(i + 1), fn, field: f, alias: alias ?? '', filter: '' })));
/** The handle of a Filter's condition exit, as its card names it. */
const cond = (label: string) => `cond_${label}`;
const csv = (...lines: string[]) => lines.join('\n') + '\n';
const edit_tmap = (w: Walk, change: (t: { inputs: Record<string, unknown>[]; outputs: Record<string, unknown>[]; transforms?: Record<string, unknown>[] }) => void) => {
  const t = structuredClone(w.node('Enrich orders').data.config.tmap) as never;
  change(t);
  w.config('Enrich orders', { tmap: t });
};

// ---- the files the runs write, as the engine writes them ----
const CUSTOMERS_UPPER = csv('code,name,city,amount,name_upper', 'C001,Acme Tools,Turin,1200,ACME TOOLS', 'C002,Blue Fern,Milan,340,BLUE FERN',
  'C003,Cedar Works,Rome,980,CEDAR WORKS', 'C004,Delta Print,Naples,55,DELTA PRINT', 'C005,Echo Farms,Bari,2300,ECHO FARMS',
  'C006,Fable Books,Genoa,410,FABLE BOOKS', 'C007,Granite Co,Pisa,760,GRANITE CO', 'C008,Harbor Fish,Venice,130,HARBOR FISH');
const FILTER_HEADER = 'code,name,age,country,amount,gross';
const CUSTOMERS_3 = ['C01,Anna Rossi,34,IT,120,146.40', 'C02,Luca Bianchi,17,IT,40,48.80', 'C03,Marie Dubois,52,FR,300,366.00', 'C04,Jonas Weber,,DE,75,91.50',
  'C05,Sara Verdi,16,IT,12,14.64', 'C06,Paul Martin,41,FR,88,107.36', 'C07,Eva Klein,29,DE,150,183.00', 'C08,Tom Brown,,UK,60,73.20',
  'C09,Giulia Neri,65,IT,410,500.20', 'C10,Ines Costa,22,PT,95,115.90'];
const pick = (lines: string[], codes: string[]) => lines.filter((l) => codes.includes(l.split(',')[0]));
const ADULTS = csv(FILTER_HEADER, ...pick(CUSTOMERS_3, ['C01', 'C03', 'C06', 'C07', 'C09', 'C10']));
const REJECTED = csv(FILTER_HEADER, ...pick(CUSTOMERS_3, ['C02', 'C04', 'C05', 'C08']));
const ORDERS_CALCULATED = csv('order_id,customer,order_date,qty,unit_price,country,total,size,order_day,gross_total',
  '1,Acme Tools,2026-02-01,3,19.90,IT,59.70,small,01/02/2026,72.8340', '2,Blue Fern,2026-02-03,12,4.50,FR,54.00,large,03/02/2026,65.8800',
  '3,Cedar Works,2026-02-07,1,250.00,IT,250.00,small,07/02/2026,305.0000', '4,Delta Print,2026-02-10,40,1.20,DE,48.00,large,10/02/2026,58.5600',
  '5,Echo Farms,2026-02-11,7,12.00,IT,84.00,small,11/02/2026,102.4800', '6,Fable Books,2026-02-15,2,33.30,ES,66.60,small,15/02/2026,81.2520',
  '7,Granite Co,2026-02-20,25,8.00,IT,200.00,large,20/02/2026,244.0000', '8,Harbor Fish,2026-02-28,5,60.00,FR,300.00,small,28/02/2026,366.0000');
const JOINED = ['1001,C001,250,C001,Acme Tools,Turin,wholesale', '1002,C002,1200,C002,Blue Fern,Milan,retail', '1004,C003,640,C003,Cedar Works,Rome,wholesale',
  '1005,C005,3100,C005,Echo Farms,Bari,wholesale', '1006,C004,45,C004,Delta Print,Naples,retail'];
const JOIN_HEADER = 'order_id,customer,amount,code,name,city,segment';
const KPI = csv('region,count_all,revenue,avg_revenue', 'North,8,635.00,79.375', 'South,8,570.00,71.25', 'East,7,658.00,94', 'West,7,315.00,45');
const BY_MONTH = csv('region,2026-10,2026-11,2026-12', 'North,80.00,232.00,323.00', 'South,25.00,115.00,430.00', 'East,200.00,122.00,336.00', 'West,36.00,140.00,139.00');
const REPORT = '<!DOCTYPE html>\n<html lang="en"><head><title>Report</title></head><body><svg viewBox="0 0 600 300"><rect/></svg></body></html>\n';
const BIG_ORDERS = (...ids: string[]) => csv('order_id,customer,amount', ...['1001,C001,250', '1002,C002,1200', '1004,C003,640', '1005,C005,3100'].filter((l) => ids.includes(l.split(',')[0])));
const BY_CUSTOMER = csv('customer,count_all,sum_amount', 'C001,3,375', 'C002,2,4300', 'C003,2,735', 'C004,1,310');
const PROCESSED = (ids: string[]) => csv('order_id,customer,amount', ...ids.map((id) => `${id},C,1`));
const LINES_HEADER = 'order_id,customer,email,items,product,qty,unit_price';
const LINES = csv(LINES_HEADER, '1,Acme Tools,buy@acme.example,P01:2:9.90|P07:1:45.00,P01,2,9.9', '1,Acme Tools,buy@acme.example,P01:2:9.90|P07:1:45.00,P07,1,45',
  '2,Blue Fern,orders@bluefern.example,P03:5:2.50,P03,5,2.5', '3,Cedar Works,,P01:1:9.90|P02:3:12.00|P09:2:7.25,P01,1,9.9',
  '3,Cedar Works,,P01:1:9.90|P02:3:12.00|P09:2:7.25,P02,3,12', '3,Cedar Works,,P01:1:9.90|P02:3:12.00|P09:2:7.25,P09,2,7.25',
  '4,Delta Print,info@delta.example,P05:0:3.00,P05,0,3');
const LINES_RULED = csv(LINES_HEADER, ...LINES.trim().split('\n').slice(1).filter((l) => !l.startsWith('3,')));
const REJECTED_ORDERS = csv(`${LINES_HEADER},_reject_reason`, '3,Cedar Works,,P01:1:9.90|P02:3:12.00|P09:2:7.25,,,,no email');
const ENRICHED = csv('order_id,amount,name,gross', '1001,250,Acme Tools,305', '1002,1200,Blue Fern,1464', '1004,640,Cedar Works,780.8', '1005,3100,Echo Farms,3782', '1006,45,Delta Print,54.9');
const LOADED = csv('sale_id,store,amount,watchdog_matched', ...[1, 2, 3, 4, 5, 6, 7, 8].map((i) => `${i},Store,1,true`));
const artifact = (manifest: object) => JSON.stringify({ formatVersion: 2, kind: 'harrier-artifact', manifest, plan: {} });

// ---- the steps ----
const SCRIPT_CODE = 'for part in split(items, "|") {\n  product = split(part, ":", 0)\n  qty = to_int(split(part, ":", 1))\n  unit_price = to_float(split(part, ":", 2))\n  emit\n}\nskip\n';
const RULE = 'expect email is not null else reject "no email"\n';

// ---- steps done with one thing changed ----
type Fns = [string, string, string?][];
const REGION_KPIS: Fns = [['count', ''], ['sum', 'revenue', 'revenue'], ['avg', 'revenue']];
const aggregate_by_region = (o: { fns?: Fns; group?: string } = {}): Act => (w) => {
  w.add('aggregate'); w.connect('Prepare', 'Aggregate');
  if (o.group) w.prop('Aggregate', 'group_by', o.group);
  w.prop('Aggregate', 'aggFunctions', aggs(o.fns ?? REGION_KPIS));
};
const pivot_months = (o: { value?: string; months?: string[]; from?: string } = {}): Act => (w) => {
  w.add('pivot'); w.connect(o.from ?? 'Prepare', 'Pivot / Unpivot');
  w.prop('Pivot / Unpivot', 'identityField', 'region'); w.prop('Pivot / Unpivot', 'pivotField', 'month'); w.prop('Pivot / Unpivot', 'valueField', o.value ?? 'revenue');
  w.prop('Pivot / Unpivot', 'pivotColumns', JSON.stringify((o.months ?? ['2026-10', '2026-11', '2026-12']).map((value, i) => ({ id: `pc_${i}`, value, alias: '' }))));
  w.add('sink_file'); w.connect('Pivot / Unpivot', 'File Output'); w.prop('File Output', 'path', 'out/revenue_by_month.csv');
};
const bar_chart_report = (o: { y?: string; template?: boolean; htmlOn?: 'report' | 'pivot'; exit?: string } = {}): Act => (w) => {
  const pivot_out = w.node('File Output');
  w.add('report_generator'); w.connect('Aggregate', 'Report Generator');
  if (o.template !== false) w.prop('Report Generator', 'templateId', 'bar_chart');
  w.prop('Report Generator', 'chartXField', 'region'); w.prop('Report Generator', 'chartYField', o.y ?? 'revenue');
  const out = w.add('sink_file'); w.connect('Report Generator', out, o.exit); w.prop(out, 'path', 'out/kpi_report.html');
  w.prop((o.htmlOn ?? 'report') === 'report' ? out : pivot_out, 'format', 'html');
};
const category_dimension = (o: { fns?: Fns; counter?: string; into?: string } = {}): Act => (w) => {
  const a = w.add('aggregate'); w.connect('Sales for dimensions', a); w.prop(a, 'group_by', 'category'); w.prop(a, 'aggFunctions', aggs(o.fns ?? [['count', '']]));
  const t = w.add('transform'); w.connect(a, t); field(w, t, 'category_key', `next("${o.counter ?? 'category_key'}")`);
  w.connect(o.into === 'Region keys' ? 'Region keys' : t, 'dim_category');
};
const fact_join = (o: { rightKey?: string; swapped?: boolean; toFact?: boolean; exit?: string } = {}): Act => (w) => {
  const j = w.add('join');
  const [left, right] = o.swapped ? ['Transform fields', 'Region key'] : ['Region key', 'Transform fields'];
  w.connect(left, j, 'output', 'input_left'); w.connect(right, j, 'output', 'input_right');
  w.prop(j, 'leftKey', 'category'); w.prop(j, 'rightKey', o.rightKey ?? 'category');
  if (o.toFact !== false) w.connect(j, 'Fact', o.exit);
};
const shared_variables = (o: { threshold?: string; outDir?: string; condition?: boolean; path?: string } = {}): Act => (w) => {
  w.api.getState().addVariable('pool', null, { name: 'THRESHOLD', type: 'string', value: o.threshold ?? '100' });
  w.api.getState().addVariable('pool', null, { name: 'OUT_DIR', type: 'string', value: o.outDir ?? 'out/dev' });
  if (o.condition !== false) filter(w, 'Big orders', [code('Big', 'amount > to_int(var("THRESHOLD"))')], 'exclude');
  w.prop('Big orders file', 'path', o.path ?? '${OUT_DIR}/big_orders.csv');
};
const prod_profile = (o: { threshold?: string; outDir?: string | null; active?: boolean; written: Record<string, string> }): Act => (w) => {
  w.api.getState().addProfile('prod');
  w.api.getState().setProfileValue('prod', 'THRESHOLD', o.threshold ?? '500');
  if (o.outDir !== null) w.api.getState().setProfileValue('prod', 'OUT_DIR', o.outDir ?? 'out/prod');
  if (o.active !== false) w.api.getState().setActiveProfile('prod');
  w.run({ ok: true, files: o.written });
};
type Input = Record<string, unknown>;
const lookup = (o: { field?: string; joinType?: string } = {}): Act => (w) => {
  w.connect('Customers', 'Enrich orders', 'output', 'input_c');
  edit_tmap(w, (t) => {
    t.inputs.push({
      id: 'input_c', label: 'Customers', isMain: false, joinType: o.joinType ?? 'inner', fields: [],
      joinPairs: [{ id: 'jp_1', srcInputId: 'input_main', srcFields: [{ id: 'jf_1', field: o.field ?? 'customer_code', fn: 'none' }], dstFields: [{ id: 'jf_2', field: 'code', fn: 'none' }] }],
    } as Input);
  });
};
const gross_transform = (o: { expression?: string; type?: string } = {}): Act => (w) =>
  edit_tmap(w, (t) => { t.transforms = [{ id: 't1', outputName: 'gross', outputType: o.type ?? 'decimal', expression: o.expression ?? 'round(main.amount * 1.22, 2)' }]; });
const out_field = (name: string, expression: string) => ({ id: `o_${name}`, name, type: 'string', expression });
const three_outputs = (o: { main?: [string, string][]; rejected?: [string, string][]; bigFilter?: string } = {}): Act => (w) => edit_tmap(w, (t) => {
  t.outputs[0].fields = (o.main ?? [['order_id', 'main.order_id'], ['amount', 'main.amount'], ['name', 'Customers.name'], ['gross', 'gross']]).map(([n, e]) => out_field(n, e));
  t.outputs[1].fields = (o.rejected ?? [['order_id', 'main.order_id'], ['amount', 'main.amount']]).map(([n, e]) => out_field(n, e));
  t.outputs.push({ id: 'output_big', label: 'big', filter: o.bigFilter ?? 'gross > 1000', fields: [out_field('order_id', 'main.order_id'), out_field('gross', 'gross')] });
});
const file_outputs = (exits: [string, string][]): Act => (w) => {
  for (const [exit, path] of exits) {
    const o = w.add('sink_file'); w.connect('Enrich orders', o, exit); w.prop(o, 'path', path);
  }
};
const good_orders = (o: { condition?: string; keep?: boolean; swapped?: boolean; second?: boolean } = {}): Act => (w) => {
  if (!o.keep) w.disconnect('Read order', 'Orders');
  const f = w.add('filter'); w.connect('Read order', f);
  // `second`: + Condition pressed twice, and the exit of the one left as `true` connected.
  filter(w, f, [code('good', o.condition ?? 'amount > 0'), ...(o.second ? [code('output_2', 'true')] : [])]);
  const kept = o.second ? cond('output_2') : cond('good');
  const [to_orders, to_bad] = o.swapped ? ['reject', kept] : [kept, 'reject'];
  w.connect(f, 'Orders', to_orders);
  const bad = w.add('sink_file'); w.connect(f, bad, to_bad); w.prop(bad, 'path', 'out/bad_orders.csv');
};
const status_endpoint = (o: { header?: string; path?: string; condition?: string; second?: boolean } = {}): Act => (w) => {
  const f = w.add('filter'); w.connect('Read order', f);
  filter(w, f, [code('good', o.condition ?? 'amount > 0'), ...(o.second ? [code('output_2', 'true')] : [])]);
  const r = w.add('webhook_responder'); w.connect(f, r, cond(o.second ? 'output_2' : 'good')); w.prop(r, 'path', o.path ?? '/orders/last');
  w.prop(r, 'headerTemplate', JSON.stringify({ [o.header ?? 'X-Last-Order']: '$order_id', 'X-Status': 'ok' }));
};
const watchdog_settings = (o: { url?: string; interval?: string | null; attempts?: string } = {}): Act => (w) => {
  w.prop('Upstream ready?', 'url', o.url ?? 'http://127.0.0.1:9112/status');
  if (o.interval !== null) w.prop('Upstream ready?', 'intervalSec', o.interval ?? '2');
  w.prop('Upstream ready?', 'maxAttempts', o.attempts ?? '3');
};

const save_step = (title: string): Step => ({
  title, right: (w) => w.save(),
  wrong: [['not saved', () => undefined], ['saved, then changed again', (w) => { w.save(); w.add('log'); }]],
});

const GUIDES: Record<string, Step[]> = {
  'first-flow': [
    { title: 'The canvas' },
    { title: 'Add a File Input', right: (w) => { w.add('source_file'); }, wrong: [['a File Output dropped instead', (w) => { w.add('sink_file'); }]] },
    {
      title: 'Point it to the customers file',
      right: (w) => { w.prop('File Input', 'path', 'data/customers.csv'); w.prop('File Input', 'outputSchema', schema(['code', 'name', 'city', 'amount'])); },
      wrong: [
        ['the path without its folder', (w) => { w.prop('File Input', 'path', 'customers.csv'); w.prop('File Input', 'outputSchema', schema(['code', 'name', 'city', 'amount'])); }],
        ['the fields not detected', (w) => { w.prop('File Input', 'path', 'data/customers.csv'); }],
        ['the fields of another file', (w) => { w.prop('File Input', 'path', 'data/customers.csv'); w.prop('File Input', 'outputSchema', schema(['order_id', 'amount'])); }],
      ],
    },
    {
      title: 'Add Transform fields and connect it',
      right: (w) => { w.add('transform'); w.connect('File Input', 'Transform fields'); },
      wrong: [['the Transform left unconnected', (w) => { w.add('transform'); }], ['a Filter in its place', (w) => { w.add('filter'); w.connect('File Input', 'Filter'); }]],
    },
    {
      title: 'Calculate a new field',
      right: (w) => field(w, 'Transform fields', 'name_upper', 'upper(name)'),
      wrong: [['the city in capitals', (w) => field(w, 'Transform fields', 'name_upper', 'upper(city)')], ['upper(name) written over name', (w) => field(w, 'Transform fields', 'name', 'upper(name)')]],
    },
    {
      title: 'Write the result',
      right: (w) => { w.add('sink_file'); w.connect('Transform fields', 'File Output'); w.prop('File Output', 'path', 'out/customers_upper.csv'); },
      wrong: [
        ['written beside the project, not in out', (w) => { w.add('sink_file'); w.connect('Transform fields', 'File Output'); w.prop('File Output', 'path', 'customers_upper.csv'); }],
        ['fed by the File Input', (w) => { w.add('sink_file'); w.connect('File Input', 'File Output'); w.prop('File Output', 'path', 'out/customers_upper.csv'); }],
      ],
    },
    {
      title: 'Run it',
      right: (w) => w.run({ ok: true, rows: { 'File Output': 8 }, files: { 'out/customers_upper.csv': CUSTOMERS_UPPER } }),
      wrong: [
        ['the run failed', (w) => w.run({ ok: false })],
        ['the new row switched off before the run', (w) => w.run({ ok: true, rows: { 'File Output': 8 }, files: { 'out/customers_upper.csv': csv('code,name,city,amount', 'C001,Acme Tools,Turin,1200') } })],
      ],
    },
    save_step('Look at the result and save'),
  ],

  transactions: [
    { title: 'Before you start: a database' },
    {
      title: 'Connect to the database',
      right: (w) => { const l = w.lane(); w.api.getState().updateResourceConfig(l, 'res_zdoc9is0', 'port', '5433'); w.api.getState().setResourceStatus(l, 'res_zdoc9is0', 'ok'); },
      wrong: [['the test failed (a wrong password)', (w) => { const l = w.lane(); w.api.getState().updateResourceConfig(l, 'res_zdoc9is0', 'password', 'x'); w.api.getState().setResourceStatus(l, 'res_zdoc9is0', 'error'); }]],
    },
    {
      title: 'Run it once',
      right: (w) => w.run({ ok: true, tables: { node_1u33xtpl: 5, node_pft75v2s: 12 } }),
      wrong: [['the run failed', (w) => w.run({ ok: false })], ['a database whose tables hold other rows', (w) => w.run({ ok: true, tables: { node_1u33xtpl: 5, node_pft75v2s: 0 } })]],
    },
    {
      title: 'A line that does not fit',
      right: (w) => { w.prop('Lines file', 'path', 'data/order_lines_dup.csv'); w.run({ ok: false, logs: ['Lines table: duplicate key value violates unique constraint "order_lines_pkey"'] }); },
      wrong: [
        ['the path without .csv: the file is not found', (w) => { w.prop('Lines file', 'path', 'data/order_lines_dup'); w.run({ ok: false, logs: ["Lines file: Cannot open 'data/order_lines_dup'"] }); }],
        ['the Orders file changed instead', (w) => { w.prop('Orders file', 'path', 'data/order_lines_dup.csv'); w.run({ ok: false, logs: ['Orders table: column "line_no" of relation "orders" does not exist'] }); }],
      ],
    },
    {
      title: 'Create a transaction',
      right: (w) => { w.api.getState().addTransaction(w.lane(), { name: 'order', mode: 'native' }); },
      wrong: [['left as Transaction 1', (w) => { w.api.getState().addTransaction(w.lane(), { name: 'Transaction 1', mode: 'native' }); }]],
    },
    {
      title: 'Put both DB Sinks in it',
      right: (w) => { const tx = w.api.getState().pool.lanes[0].transactions[0].id; w.prop('Orders table', 'transactionId', tx); w.prop('Lines table', 'transactionId', tx); },
      wrong: [['only Orders table in it', (w) => w.prop('Orders table', 'transactionId', w.api.getState().pool.lanes[0].transactions[0].id)]],
    },
    {
      title: 'Repair the data, in a transaction',
      right: (w) => { w.prop('Lines file', 'path', 'data/order_lines.csv'); w.run({ ok: true, logs: ["Transaction 'order': committed"], tables: { node_1u33xtpl: 5, node_pft75v2s: 12 } }); },
      wrong: [
        ['run with the path left on the duplicated line', (w) => w.run({ ok: false, logs: ["Transaction 'order': rolled back — a member failed"], tables: { node_1u33xtpl: 5, node_pft75v2s: 12 } })],
        ['the path set to order_lines.csv without its folder', (w) => { w.prop('Lines file', 'path', 'order_lines.csv'); w.run({ ok: false, logs: ["Transaction 'order': rolled back — a member failed"] }); }],
      ],
    },
    {
      title: 'The same mistake, now harmless',
      right: (w) => { w.prop('Lines file', 'path', 'data/order_lines_dup.csv'); w.run({ ok: false, logs: ["Transaction 'order': rolled back — a member failed"], tables: { node_1u33xtpl: 5, node_pft75v2s: 12 } }); },
      wrong: [['run with the good lines', (w) => w.run({ ok: true, logs: ["Transaction 'order': committed"], tables: { node_1u33xtpl: 5, node_pft75v2s: 12 } })]],
    },
    save_step('Save, and where to go next'),
  ],

  filters: [
    { title: 'The project' },
    {
      title: 'Add a Filter', right: (w) => { w.add('filter'); w.connect('Add VAT', 'Filter'); },
      wrong: [['fed by Customers, before Add VAT', (w) => { w.add('filter'); w.connect('Customers', 'Filter'); }], ['dropped, not connected', (w) => { w.add('filter'); }]],
    },
    {
      title: 'Write the condition', right: (w) => filter(w, 'Filter', [visual('adults', 'age', '>=', '18')], 'exclude'),
      wrong: [
        ['the value 81', (w) => filter(w, 'Filter', [visual('adults', 'age', '>=', '81')])],
        ['greater than, not at least', (w) => filter(w, 'Filter', [visual('adults', 'age', '>', '18')])],
        ['on amount', (w) => filter(w, 'Filter', [visual('adults', 'amount', '>=', '18')])],
        ['the output left as output_1', (w) => filter(w, 'Filter', [visual('output_1', 'age', '>=', '18')])],
      ],
    },
    {
      title: 'Two exits', right: (w) => { w.connect('Filter', 'Adults', cond('adults')); w.connect('Filter', 'Rejected', 'reject'); },
      wrong: [
        ['the exits swapped', (w) => { w.connect('Filter', 'Rejected', cond('adults')); w.connect('Filter', 'Adults', 'reject'); }],
        ['the exit of a second condition to Adults', (w) => {
          filter(w, 'Filter', [visual('adults', 'age', '>=', '18'), visual('output_2', 'age', '<', '18')], 'exclude');
          w.connect('Filter', 'Adults', cond('output_2')); w.connect('Filter', 'Rejected', 'reject');
        }],
      ],
    },
    {
      title: 'Run and count',
      right: (w) => w.run({ ok: true, rows: { Adults: 6, Rejected: 4 }, files: { 'out/adults.csv': ADULTS, 'out/rejected.csv': REJECTED } }),
      wrong: [
        ['run after the value was changed to 81', (w) => w.run({ ok: true, rows: { Adults: 0, Rejected: 10 }, files: { 'out/adults.csv': csv(FILTER_HEADER), 'out/rejected.csv': csv(FILTER_HEADER, ...CUSTOMERS_3) } })],
        ['the run failed', (w) => w.run({ ok: false })],
      ],
    },
    {
      title: 'When a row must stop the flow',
      right: (w) => {
        null_behavior(w, 'Filter', 'error');
        w.add('log');
        w.connect('Error Handler', 'Log', 'error_out');
        w.run({ ok: false, logs: ["Filter: condition 'adults': Field 'age' is null"] });
      },
      wrong: [
        ['Null behavior left on Exclude: the run completes', (w) => { w.add('log'); w.connect('Error Handler', 'Log', 'error_out'); w.run({ ok: true }); }],
        ['Null behavior set to Include', (w) => { null_behavior(w, 'Filter', 'include'); w.add('log'); w.connect('Error Handler', 'Log', 'error_out'); w.run({ ok: true }); }],
        ['the Log left unconnected', (w) => { null_behavior(w, 'Filter', 'error'); w.add('log'); w.run({ ok: false, logs: ["Filter: condition 'adults': Field 'age' is null"] }); }],
      ],
    },
    {
      title: 'Three places for what is not good',
      right: (w) => { null_behavior(w, 'Filter', 'exclude'); w.run({ ok: true, rows: { Adults: 6, Rejected: 4 } }); w.save(); },
      wrong: [
        ['Null behavior left on Error', (w) => { w.run({ ok: false }); w.save(); }],
        ['Include in evaluation chosen: the same counts, another setting', (w) => { null_behavior(w, 'Filter', 'include'); w.run({ ok: true, rows: { Adults: 6, Rejected: 4 } }); w.save(); }],
        ['set back and run, not saved', (w) => { null_behavior(w, 'Filter', 'exclude'); w.run({ ok: true, rows: { Adults: 6, Rejected: 4 } }); }],
      ],
    },
  ],

  kxel: [
    { title: 'The project' },
    {
      title: 'A total', right: (w) => field(w, 'Calculate', 'total', 'round(qty * unit_price, 2)'),
      wrong: [['not rounded to 2 places', (w) => field(w, 'Calculate', 'total', 'round(qty * unit_price)')], ['the quantity plus the price', (w) => field(w, 'Calculate', 'total', 'round(qty + unit_price, 2)')], ['named totale', (w) => field(w, 'Calculate', 'totale', 'round(qty * unit_price, 2)')]],
    },
    {
      title: 'A condition', right: (w) => field(w, 'Calculate', 'size', 'iif(qty >= 10, "large", "small")'),
      wrong: [['large and small swapped', (w) => field(w, 'Calculate', 'size', 'iif(qty >= 10, "small", "large")')], ['above 10, not from 10', (w) => field(w, 'Calculate', 'size', 'iif(qty > 10, "large", "small")')]],
    },
    {
      title: 'A date', right: (w) => field(w, 'Calculate', 'order_day', 'date_format(order_date, "dd/MM/yyyy")'),
      wrong: [['month first', (w) => field(w, 'Calculate', 'order_day', 'date_format(order_date, "MM/dd/yyyy")')], ['mm (minutes) for the month', (w) => field(w, 'Calculate', 'order_day', 'date_format(order_date, "dd/mm/yyyy")')]],
    },
    {
      title: 'Your own function',
      right: (w) => { w.api.getState().setUserFunctions(['function gross(x) { return x * 1.22 }', 'example gross(100) == 122']); field(w, 'Calculate', 'gross_total', 'gross(qty * unit_price)'); },
      wrong: [
        ['22% written as 1.2', (w) => { w.api.getState().setUserFunctions(['function gross(x) { return x * 1.2 }', 'example gross(100) == 120']); field(w, 'Calculate', 'gross_total', 'gross(qty * unit_price)'); }],
        ['no example', (w) => { w.api.getState().setUserFunctions(['function gross(x) { return x * 1.22 }']); field(w, 'Calculate', 'gross_total', 'gross(qty * unit_price)'); }],
        ['the gross of the unit price alone', (w) => { w.api.getState().setUserFunctions(['function gross(x) { return x * 1.22 }', 'example gross(100) == 122']); field(w, 'Calculate', 'gross_total', 'gross(unit_price)'); }],
      ],
    },
    {
      title: 'Run it', right: (w) => w.run({ ok: true, rows: { 'Orders out': 8 }, files: { 'out/orders_calculated.csv': ORDERS_CALCULATED } }),
      wrong: [
        ['refused: no run', (w) => w.log('User function examples that are not true — fix them before running')],
        ['run with the date row switched off', (w) => w.run({ ok: true, rows: { 'Orders out': 8 }, files: { 'out/orders_calculated.csv': ORDERS_CALCULATED.replace(',order_day', '').replace(/,\d\d\/\d\d\/2026/g, '') } })],
      ],
    },
    {
      title: 'When an example fails',
      right: (w) => {
        w.api.getState().setUserFunctions(['function gross(x) { return x * 1.22 }', 'example gross(100) == 100']);
        w.examples(false);
        w.log('User function examples that are not true — fix them before running:\n  • gross(100) == 100');
        w.api.getState().setUserFunctions(['function gross(x) { return x * 1.22 }', 'example gross(100) == 122']);
        w.examples(true);
        w.save();
      },
      wrong: [
        ['the example left false', (w) => { w.api.getState().setUserFunctions(['function gross(x) { return x * 1.22 }', 'example gross(100) == 100']); w.examples(false); w.log('User function examples that are not true — fix them before running'); w.save(); }],
        ['the failing example deleted', (w) => { w.api.getState().setUserFunctions(['function gross(x) { return x * 1.22 }', 'example gross(100) == 100']); w.examples(false); w.log('User function examples that are not true — fix them before running'); w.api.getState().setUserFunctions(['function gross(x) { return x * 1.22 }']); w.examples(true); w.save(); }],
        ['no run tried', (w) => { w.save(); }],
      ],
    },
  ],

  join: [
    { title: 'The project' },
    {
      title: 'Add a Join and connect it',
      right: (w) => { w.add('join'); w.connect('Orders', 'Join', 'output', 'input_left'); w.connect('Customers', 'Join', 'output', 'input_right'); },
      wrong: [['the inputs the wrong way round', (w) => { w.add('join'); w.connect('Customers', 'Join', 'output', 'input_left'); w.connect('Orders', 'Join', 'output', 'input_right'); }]],
    },
    {
      title: 'Say how the rows match', right: (w) => { w.prop('Join', 'leftKey', 'customer'); w.prop('Join', 'rightKey', 'code'); },
      wrong: [['the keys swapped', (w) => { w.prop('Join', 'leftKey', 'code'); w.prop('Join', 'rightKey', 'customer'); }], ['the right field left on customer', (w) => { w.prop('Join', 'leftKey', 'customer'); w.prop('Join', 'rightKey', 'name'); }]],
    },
    {
      title: 'Matched and unmatched', right: (w) => { w.connect('Join', 'Orders with customer', 'output'); w.connect('Join', 'Unknown customer', 'reject'); },
      wrong: [['output and reject swapped', (w) => { w.connect('Join', 'Unknown customer', 'output'); w.connect('Join', 'Orders with customer', 'reject'); }]],
    },
    {
      title: 'Run it',
      right: (w) => w.run({ ok: true, files: { 'out/orders_with_customer.csv': csv(JOIN_HEADER, ...JOINED), 'out/unknown_customer.csv': csv('order_id,customer,amount', '1003,C009,80') } }),
      wrong: [['run with LEFT chosen already', (w) => w.run({ ok: true, files: { 'out/orders_with_customer.csv': csv(JOIN_HEADER, ...JOINED, '1003,C009,80,,,,'), 'out/unknown_customer.csv': csv('order_id,customer,amount') } })]],
    },
    {
      title: 'Keep every order: LEFT',
      right: (w) => { w.prop('Join', 'join_type', 'left'); w.run({ ok: true, files: { 'out/orders_with_customer.csv': csv(JOIN_HEADER, ...JOINED, '1003,C009,80,,,,') } }); },
      wrong: [
        ['RIGHT chosen', (w) => { w.prop('Join', 'join_type', 'right'); w.run({ ok: true, files: { 'out/orders_with_customer.csv': csv(JOIN_HEADER, ...JOINED, ',,,C006,Fable Books,Genoa,retail') } }); }],
        ['LEFT chosen, not run again', (w) => { w.prop('Join', 'join_type', 'left'); }],
      ],
    },
    save_step('Join or TMap?'),
  ],

  'kpi-report': [
    { title: 'The project' },
    {
      title: 'Totals by region: Aggregate', right: aggregate_by_region(),
      wrong: [
        ['the sum left on amount, only named revenue', aggregate_by_region({ fns: [['count', ''], ['sum', 'amount', 'revenue'], ['avg', 'revenue']] })],
        ['the average of qty', aggregate_by_region({ fns: [['count', ''], ['sum', 'revenue', 'revenue'], ['avg', 'qty']] })],
        ['no average', aggregate_by_region({ fns: [['count', ''], ['sum', 'revenue', 'revenue']] })],
        ['grouped by category', aggregate_by_region({ group: 'category' })],
      ],
    },
    {
      title: 'The KPI table',
      right: (w) => { w.connect('Aggregate', 'KPI by region'); w.run({ ok: true, files: { 'out/kpi_by_region.csv': KPI } }); },
      wrong: [
        ['Prepare connected to KPI by region instead', (w) => { w.connect('Prepare', 'KPI by region'); w.run({ ok: true, files: { 'out/kpi_by_region.csv': csv('order_date,region,category,qty,revenue,month', '2026-10-03,North,tools,2,80.00,2026-10') } }); }],
        ['connected, not run', (w) => { w.connect('Aggregate', 'KPI by region'); }],
      ],
    },
    {
      title: 'Months in columns: Pivot', right: pivot_months(),
      wrong: [['qty as the value field', pivot_months({ value: 'qty' })], ['only two months', pivot_months({ months: ['2026-10', '2026-11'] })], ['fed by the Aggregate', pivot_months({ from: 'Aggregate' })]],
    },
    {
      title: 'A report with a chart', right: bar_chart_report(),
      wrong: [['HTML set on the Pivot\'s File Output', bar_chart_report({ htmlOn: 'pivot' })], ['the count on the Y axis', bar_chart_report({ y: 'count_all' })], ['no chart template chosen', bar_chart_report({ template: false })],
        ['the File Output on the reject exit', bar_chart_report({ exit: 'reject' })]],
    },
    {
      title: 'Run and look', right: (w) => w.run({ ok: true, files: { 'out/kpi_report.html': REPORT, 'out/revenue_by_month.csv': BY_MONTH } }),
      wrong: [['the report written as CSV', (w) => w.run({ ok: true, files: { 'out/kpi_report.html': csv('content', '"<html>…"'), 'out/revenue_by_month.csv': BY_MONTH } })],
        ['no revenue_by_month.csv', (w) => w.run({ ok: true, files: { 'out/kpi_report.html': REPORT, 'out/revenue_by_month.csv': null } })],
        ['the Pivot\'s File Output disconnected: revenue_by_month.csv as an earlier run left it', (w) => {
          w.disconnect('Pivot / Unpivot', w.api.getState().nodes.find((n) => n.data.label === 'File Output')!);
          w.run({ ok: true, files: { 'out/kpi_report.html': REPORT }, left: { 'out/revenue_by_month.csv': BY_MONTH } });
        }]],
    },
    save_step('Where to go from here'),
  ],

  'star-schema': [
    { title: 'The project' },
    {
      title: 'Surrogate keys: a counter', right: (w) => w.api.getState().addVariable('lane', w.lane(), { name: 'category_key', type: 'counter', value: '1' }),
      wrong: [['a string variable', (w) => w.api.getState().addVariable('lane', w.lane(), { name: 'category_key', type: 'string', value: '' })], ['named new_var', (w) => w.api.getState().addVariable('lane', w.lane(), { name: 'new_var', type: 'counter', value: '1' })]],
    },
    {
      title: 'The category dimension', right: category_dimension(),
      wrong: [['the sum of amount kept', category_dimension({ fns: [['count', ''], ['sum', 'amount']] })], ['numbered with the region counter', category_dimension({ counter: 'region_key' })], ['Region keys connected to dim_category', category_dimension({ into: 'Region keys' })]],
    },
    {
      title: 'The facts get their keys', right: fact_join(),
      wrong: [['the Right field left on category_key', fact_join({ rightKey: 'category_key' })], ['the category Transform into the left input', fact_join({ swapped: true })], ['the new Join not connected to Fact', fact_join({ toFact: false })],
        ['the new Join\'s reject exit connected to Fact', fact_join({ exit: 'reject' })]],
    },
    {
      title: 'Load the warehouse', right: (w) => w.run({ ok: true, tables: { node_j76b2laj: 4, node_lj4h9du7: 3, node_2i0hz2ue: 30 } }),
      wrong: [['run with the Right field on region: no fact matches', (w) => w.run({ ok: true, tables: { node_j76b2laj: 4, node_lj4h9du7: 3, node_2i0hz2ue: 0 } })], ['the run failed', (w) => w.run({ ok: false })]],
    },
    { title: 'Ask the warehouse' },
    save_step('Where to go from here'),
  ],

  environments: [
    { title: 'The project' },
    {
      title: 'Shared variables', right: shared_variables(),
      wrong: [['THRESHOLD 1000', shared_variables({ threshold: '1000' })], ['the condition left on 100', shared_variables({ condition: false })], ['the path without its slash', shared_variables({ path: '${OUT_DIR}big_orders.csv' })], ['OUT_DIR left without its value', shared_variables({ outDir: '' })]],
    },
    {
      title: 'Run with the defaults', right: (w) => w.run({ ok: true, files: { 'out/dev/big_orders.csv': BIG_ORDERS('1001', '1002', '1004', '1005') } }),
      wrong: [['run with a THRESHOLD of 1000', (w) => w.run({ ok: true, files: { 'out/dev/big_orders.csv': BIG_ORDERS('1002', '1005') } })], ['the run failed', (w) => w.run({ ok: false })]],
    },
    {
      title: 'A profile for production', right: prod_profile({ written: { 'out/prod/big_orders.csv': BIG_ORDERS('1002', '1004', '1005') } }),
      wrong: [
        ['prod not made active', prod_profile({ active: false, written: { 'out/dev/big_orders.csv': BIG_ORDERS('1001', '1002', '1004', '1005') } })],
        ['OUT_DIR left empty in prod', prod_profile({ outDir: null, written: { 'out/dev/big_orders.csv': BIG_ORDERS('1002', '1004', '1005') } })],
        ['THRESHOLD 50 in prod', prod_profile({ threshold: '50', written: { 'out/prod/big_orders.csv': BIG_ORDERS('1001', '1002', '1004', '1005') } })],
      ],
    },
    {
      title: 'A password that never enters the file',
      right: (w) => { w.api.getState().addVariable('pool', null, { name: 'REPORTING_DB_PASSWORD', type: 'secret', value: '' }); w.api.getState().updateResourceConfig(w.lane(), 'res_kok16zv0', 'password', '${REPORTING_DB_PASSWORD}'); },
      wrong: [
        ['a plain shared variable, not a secret', (w) => { w.api.getState().addVariable('pool', null, { name: 'REPORTING_DB_PASSWORD', type: 'string', value: 'Reporting2026!' }); w.api.getState().updateResourceConfig(w.lane(), 'res_kok16zv0', 'password', '${REPORTING_DB_PASSWORD}'); }],
        ['the password left in the resource', (w) => { w.api.getState().addVariable('pool', null, { name: 'REPORTING_DB_PASSWORD', type: 'secret', value: '' }); }],
      ],
    },
    {
      title: 'Where to go from here',
      right: (w) => w.save('{"history":[],"plan":{"password":"${REPORTING_DB_PASSWORD}"}}'),
      wrong: [['saved with the start version still in its history', (w) => w.save('{"history":[{"plan":{"password":"Reporting2026!"}}],"plan":{"password":"${REPORTING_DB_PASSWORD}"}}')]],
    },
  ],

  'lanes-bridge': [
    { title: 'The project' },
    { title: 'A second lane', right: (w) => w.api.getState().addLane(), wrong: [['a Bridge Out dropped instead', (w) => { w.add('bridge_out'); }]] },
    {
      title: 'Bridge Out: the sending half', right: (w) => { w.add('bridge_out'); w.connect('Clean', 'Bridge Out'); w.prop('Bridge Out', 'channelName', 'orders'); },
      wrong: [['the channel named order', (w) => { w.add('bridge_out'); w.connect('Clean', 'Bridge Out'); w.prop('Bridge Out', 'channelName', 'order'); }], ['fed by Orders, before Clean', (w) => { w.add('bridge_out'); w.connect('Orders', 'Bridge Out'); w.prop('Bridge Out', 'channelName', 'orders'); }]],
    },
    {
      title: 'Bridge In: the receiving half', right: (w) => { w.add('bridge_in', w.lane('Lane 2')); w.prop('Bridge In', 'delivery', 'all'); },
      wrong: [['dropped into Intake: no partner', (w) => { w.add('bridge_in', w.lane('Intake')); w.prop('Bridge In', 'delivery', 'all'); }], ['delivery left as it arrives', (w) => { w.add('bridge_in', w.lane('Lane 2')); }]],
    },
    {
      title: 'The report',
      right: (w) => { const a = w.add('aggregate', w.lane('Lane 2')); w.connect('Bridge In', a); w.prop(a, 'group_by', 'customer'); const o = w.add('sink_file', w.lane('Lane 2')); w.connect(a, o); w.prop(o, 'path', 'out/orders_by_customer.csv'); },
      wrong: [
        ['grouped by region, as it came', (w) => { const a = w.add('aggregate', w.lane('Lane 2')); w.connect('Bridge In', a); const o = w.add('sink_file', w.lane('Lane 2')); w.connect(a, o); w.prop(o, 'path', 'out/orders_by_customer.csv'); }],
        ['the File Output fed by the Bridge In', (w) => { const a = w.add('aggregate', w.lane('Lane 2')); w.connect('Bridge In', a); w.prop(a, 'group_by', 'customer'); const o = w.add('sink_file', w.lane('Lane 2')); w.connect('Bridge In', o); w.prop(o, 'path', 'out/orders_by_customer.csv'); }],
      ],
    },
    {
      title: 'Run both lanes', right: (w) => w.run({ ok: true, files: { 'out/orders_by_customer.csv': BY_CUSTOMER } }),
      wrong: [['run with the delivery as it arrives: a report on part of the orders', (w) => w.run({ ok: true, files: { 'out/orders_by_customer.csv': csv('customer,count_all,sum_amount', 'C001,2,330', 'C002,1,1200') } })]],
    },
    save_step('Where to go from here'),
  ],

  'artifact-runner': [
    {
      title: 'The project', right: (w) => w.run({ ok: true, files: { 'out/dev/big_orders.csv': BIG_ORDERS('1001', '1002', '1004', '1005') } }),
      wrong: [['the run failed', (w) => w.run({ ok: false })], ['run with prod active: the file in out/prod', (w) => w.run({ ok: true, files: { 'out/dev/big_orders.csv': null } })]],
    },
    { title: 'Your signing key' },
    {
      title: 'Decide what operations may change', right: (w) => { const v = w.api.getState().pool.variables.find((x) => x.name === 'THRESHOLD')!; w.api.getState().updateVariable('pool', null, v.id, { configurable: {} }); },
      wrong: [['OUT_DIR made configurable', (w) => { const v = w.api.getState().pool.variables.find((x) => x.name === 'OUT_DIR')!; w.api.getState().updateVariable('pool', null, v.id, { configurable: {} }); }]],
    },
    {
      title: 'Compile for production',
      right: (w) => { w.log('Artifact generated: order-export.kvart (profile: prod, linux)'); w.read({ files: { 'order-export.kvart': artifact({ profile: 'prod', variables: { THRESHOLD: { type: 'string', default: '500' } } }) } }); },
      wrong: [
        ['compiled without a profile', (w) => { w.log('Artifact generated: order-export.kvart (profile: default, linux)'); w.read({ files: { 'order-export.kvart': artifact({ profile: '', variables: { THRESHOLD: { type: 'string', default: '100' } } }) } }); }],
        ['saved in another folder', (w) => { w.log('Artifact generated: order-export.kvart (profile: prod, linux)'); w.read({ files: { 'order-export.kvart': null } }); }],
        ['THRESHOLD frozen after all', (w) => { w.log('Artifact generated: order-export.kvart (profile: prod, linux)'); w.read({ files: { 'order-export.kvart': artifact({ profile: 'prod', variables: {} }) } }); }],
      ],
    },
    { title: 'Trust your key on the server' },
    { title: 'Run the artifact' },
    { title: 'Change the threshold without recompiling' },
    save_step('Where to go from here'),
  ],

  'service-mode': [
    { title: 'The project' },
    {
      title: 'First as a batch', right: (w) => w.run({ ok: true, files: { 'out/processed.csv': PROCESSED(['1001', '1002', '1003', '1004', '1005', '1006']) } }),
      wrong: [['run before the files were copied', (w) => w.run({ ok: true, files: { 'out/processed.csv': null } })], ['only the Monday file copied', (w) => w.run({ ok: true, files: { 'out/processed.csv': PROCESSED(['1001', '1002', '1003']) } })]],
    },
    {
      title: 'Then as a listener', right: (w) => { w.prop('New files', 'mode', 'watch'); w.prop('New files', 'submode', 'continuo'); w.prop('New files', 'events', 'new'); },
      wrong: [['listening for one session only', (w) => { w.prop('New files', 'mode', 'watch'); w.prop('New files', 'events', 'new'); }], ['every event, not new files only', (w) => { w.prop('New files', 'mode', 'watch'); w.prop('New files', 'submode', 'continuo'); }]],
    },
    {
      title: 'Drop files while it runs',
      right: (w) => { w.log('Session 1 — 1 events'); w.read({ files: { 'out/processed.csv': PROCESSED(['1001', '1002', '1003', '1004', '1005', '1006', '1001', '1002', '1003']) } }); },
      wrong: [['the file copied before Run: no new file', (w) => w.read({ files: { 'out/processed.csv': PROCESSED(['1001', '1002', '1003', '1004', '1005', '1006']) } })]],
    },
    {
      title: 'Stop it cleanly', right: (w) => w.run({ ok: true, files: { 'out/processed.csv': PROCESSED(['1001', '1002', '1003', '1004', '1005', '1006', '1001', '1002', '1003']) } }),
      wrong: [['still running', (w) => w.read({ files: { 'out/processed.csv': PROCESSED(['1001', '1002', '1003', '1004', '1005', '1006', '1001', '1002', '1003']) } })], ['stopped twice: abandoned', (w) => w.run({ ok: false, files: { 'out/processed.csv': PROCESSED(['1001', '1002', '1003', '1004', '1005', '1006']) } })]],
    },
    save_step('As a service on a server'),
  ],

  monitor: [
    { title: 'The project' },
    { title: 'Start the monitor' },
    {
      title: 'Compile with a monitor',
      right: (w) => { w.log('Artifact generated: order-export.kvart (profile: prod, linux)'); w.read({ files: { 'order-export.kvart': artifact({ profile: 'prod', monitor: '${MONITOR_URL}' }) } }); },
      wrong: [['the monitor left empty', (w) => { w.log('Artifact generated: order-export.kvart (profile: prod, linux)'); w.read({ files: { 'order-export.kvart': artifact({ profile: 'prod', monitor: null }) } }); }],
        ['the monitor\'s address written in', (w) => { w.log('Artifact generated: order-export.kvart (profile: prod, linux)'); w.read({ files: { 'order-export.kvart': artifact({ profile: 'prod', monitor: 'http://127.0.0.1:8765/events' }) } }); }]],
    },
    { title: 'A run, seen from the monitor' },
    { title: 'A run that fails' },
    { title: 'When the monitor is down' },
    save_step('Where to go from here'),
  ],

  script: [
    { title: 'The project' },
    {
      title: 'One row in, many rows out', right: (w) => { const s = w.add('script'); w.connect('Orders', s); w.connect(s, 'Lines'); w.prop(s, 'code', SCRIPT_CODE); },
      wrong: [
        ['without skip: the orders themselves go on too', (w) => { const s = w.add('script'); w.connect('Orders', s); w.connect(s, 'Lines'); w.prop(s, 'code', SCRIPT_CODE.replace('skip\n', '')); }],
        ['the quantity left as text', (w) => { const s = w.add('script'); w.connect('Orders', s); w.connect(s, 'Lines'); w.prop(s, 'code', SCRIPT_CODE.replace('to_int(split(part, ":", 1))', 'split(part, ":", 1)')); }],
        ['Lines fed by Orders', (w) => { const s = w.add('script'); w.connect('Orders', s); w.connect('Orders', 'Lines'); w.prop(s, 'code', SCRIPT_CODE); }],
      ],
    },
    {
      title: 'Run it', right: (w) => w.run({ ok: true, rows: { Lines: 7 }, files: { 'out/lines.csv': LINES } }),
      wrong: [['the run failed', (w) => w.run({ ok: false })], ['run with the old Lines file in place', (w) => w.run({ ok: true, rows: { Lines: 4 }, files: { 'out/lines.csv': csv('order_id,customer,email,items', '1,Acme Tools,buy@acme.example,P01:2:9.90|P07:1:45.00') } })]],
    },
    {
      title: 'Rules for the data',
      right: (w) => { w.prop('Script', 'code', RULE + SCRIPT_CODE); w.prop('Script', 'hasReject', 'true'); const o = w.add('sink_file'); w.connect('Script', o, 'reject'); w.prop(o, 'path', 'out/rejected_orders.csv'); },
      wrong: [
        ['the rule at the end, after skip', (w) => { w.prop('Script', 'code', SCRIPT_CODE + RULE); w.prop('Script', 'hasReject', 'true'); const o = w.add('sink_file'); w.connect('Script', o, 'reject'); w.prop(o, 'path', 'out/rejected_orders.csv'); }],
        ['the reject flow not ticked', (w) => { w.prop('Script', 'code', RULE + SCRIPT_CODE); const o = w.add('sink_file'); w.connect('Script', o); w.prop(o, 'path', 'out/rejected_orders.csv'); }],
        ['the reject exit connected to Lines', (w) => { w.prop('Script', 'code', RULE + SCRIPT_CODE); w.prop('Script', 'hasReject', 'true'); w.connect('Script', 'Lines', 'reject'); }],
      ],
    },
    {
      title: 'Run with the rules', right: (w) => w.run({ ok: true, files: { 'out/lines.csv': LINES_RULED, 'out/rejected_orders.csv': REJECTED_ORDERS } }),
      wrong: [['run before the reject flow was ticked: the order dropped', (w) => w.run({ ok: true, files: { 'out/lines.csv': LINES_RULED, 'out/rejected_orders.csv': null } })]],
    },
    save_step('Where to go from here'),
  ],

  tmap: [
    { title: 'The project' },
    {
      title: 'Join the lookup', right: lookup(),
      wrong: [['order_id joined to code', lookup({ field: 'order_id' })], ['left, not inner', lookup({ joinType: 'left' })]],
    },
    {
      title: 'A variable', right: gross_transform(),
      wrong: [['1.2 for 22%', gross_transform({ expression: 'round(main.amount * 1.2, 2)' })], ['an integer', gross_transform({ type: 'integer' })]],
    },
    {
      title: 'Three outputs', right: three_outputs(),
      wrong: [
        ['gross left off main_out', three_outputs({ main: [['order_id', 'main.order_id'], ['amount', 'main.amount'], ['name', 'Customers.name']] })],
        ['big routed on the amount', three_outputs({ bigFilter: 'main.amount > 1000' })],
        ['amount dropped onto order_id of rejected', three_outputs({ rejected: [['order_id', 'main.amount']] })],
      ],
    },
    {
      title: 'Connect the outputs', right: file_outputs([['output_main', 'out/enriched.csv'], ['output_rejected', 'out/unknown_customer.csv'], ['output_big', 'out/big_orders.csv']]),
      wrong: [
        ['the files of main_out and rejected swapped', file_outputs([['output_main', 'out/unknown_customer.csv'], ['output_rejected', 'out/enriched.csv'], ['output_big', 'out/big_orders.csv']])],
        ['big left unconnected', file_outputs([['output_main', 'out/enriched.csv'], ['output_rejected', 'out/unknown_customer.csv']])],
        ['main_out connected twice, once to the File Output writing out/big_orders.csv', file_outputs([['output_main', 'out/enriched.csv'], ['output_rejected', 'out/unknown_customer.csv'], ['output_main', 'out/big_orders.csv']])],
      ],
    },
    {
      title: 'Run it',
      right: (w) => w.run({ ok: true, files: { 'out/enriched.csv': ENRICHED, 'out/big_orders.csv': csv('order_id,gross', '1002,1464', '1005,3782'), 'out/unknown_customer.csv': csv('order_id,amount', '1003,80') } }),
      wrong: [
        ['big\'s File Output pointed elsewhere: big_orders.csv as an earlier run left it', (w) => {
          w.prop('File Output', 'path', 'out/big.csv');
          w.run({ ok: true, files: { 'out/enriched.csv': ENRICHED, 'out/unknown_customer.csv': csv('order_id,amount', '1003,80') }, left: { 'out/big_orders.csv': csv('order_id,gross', '1002,1464', '1005,3782') } });
        }],
        ['run with a left join: no order rejected', (w) => w.run({ ok: true, files: { 'out/enriched.csv': csv('order_id,amount,name,gross', ...ENRICHED.trim().split('\n').slice(1), '1003,80,,97.6'), 'out/big_orders.csv': csv('order_id,gross', '1002,1464', '1005,3782'), 'out/unknown_customer.csv': csv('order_id,amount') } })]],
    },
    save_step('Where to go from here'),
  ],

  'rest-service': [
    { title: 'The project' },
    {
      title: 'Send it a first order', right: (w) => { w.log('Webhook Receiver [/orders]: event evt_1'); w.run({ ok: true, files: { 'out/orders.csv': csv('order_id,amount', '1,10') } }); },
      wrong: [['stopped before the order was sent', (w) => w.run({ ok: true, files: { 'out/orders.csv': null } })], ['sent to /order: not found, not received', (w) => w.run({ ok: true, files: { 'out/orders.csv': null } })]],
    },
    {
      title: 'Keep the bad calls apart', right: good_orders(),
      wrong: [
        ['zero let through', good_orders({ condition: 'amount >= 0' })], ['Read order still connected to Orders', good_orders({ keep: true })], ['the exits swapped', good_orders({ swapped: true })],
        ['the exit of a second condition, still true, to Orders', good_orders({ second: true })],
      ],
    },
    {
      title: 'A status endpoint', right: status_endpoint(),
      wrong: [['the header name left as X-Data-Ready', status_endpoint({ header: 'X-Data-Ready' })], ['the path /orders', status_endpoint({ path: '/orders' })], ['the second Filter without its condition', status_endpoint({ condition: 'true' })],
        ['the exit of a second condition, still true, to the Responder', status_endpoint({ second: true })]],
    },
    {
      title: 'Run the service',
      right: (w) => {
        w.read({ http: { [w.node('Webhook Responder').id]: { 'X-Last-Order': '2', 'X-Status': 'ok' } } });
        w.run({ ok: true, files: { 'out/orders.csv': csv('order_id,amount', '1,10', '2,25'), 'out/bad_orders.csv': csv('order_id,amount', '3,-5') } });
      },
      wrong: [
        ['the status asked before the orders', (w) => {
          w.read({ http: { [w.node('Webhook Responder').id]: { 'X-Last-Order': '', 'X-Status': 'ok' } } });
          w.run({ ok: true, files: { 'out/orders.csv': csv('order_id,amount', '1,10', '2,25'), 'out/bad_orders.csv': csv('order_id,amount', '3,-5') } });
        }],
        ['stopped before the calls', (w) => w.run({ ok: true, files: { 'out/orders.csv': csv('order_id,amount', '1,10'), 'out/bad_orders.csv': csv('order_id,amount') } })],
        ['run again and the status asked while it goes on: the end and the files are the run before\'s', (w) => {
          w.read({ http: { [w.node('Webhook Responder').id]: { 'X-Last-Order': '', 'X-Status': 'ok' } } });
          w.run({ ok: true, files: { 'out/orders.csv': csv('order_id,amount', '1,10', '2,25'), 'out/bad_orders.csv': csv('order_id,amount', '3,-5') } });
          w.begin_run();
          w.read({ http: { [w.node('Webhook Responder').id]: { 'X-Last-Order': '2', 'X-Status': 'ok' } } });
        }],
      ],
    },
    save_step('Before it faces the world'),
  ],

  watchdog: [
    { title: 'The project' },
    {
      title: 'Configure the Watchdog', right: watchdog_settings(),
      wrong: [['the receiver\'s port 9111', watchdog_settings({ url: 'http://127.0.0.1:9111/status' })], ['the interval left at 30', watchdog_settings({ interval: null })], ['30 attempts', watchdog_settings({ attempts: '30' })]],
    },
    {
      title: 'When the upstream is not ready',
      right: (w) => w.run({ ok: false, logs: ['Watchdog [gate]: attempt 3 — HTTP 200 | X-Data-Ready: false', 'Watchdog [gate]: attempt limit (3)'], files: { 'out/loaded_sales.csv': null } }),
      wrong: [
        ['a closed port: refused, never asked', (w) => w.run({ ok: false, logs: ['Watchdog [gate]: attempt 3 — Connection refused', 'Watchdog [gate]: attempt limit (3)'], files: { 'out/loaded_sales.csv': null } })],
        ['READY already true: the sales go through', (w) => w.run({ ok: true, logs: ['Watchdog [gate]: condition met after 1 attempt(s)'], files: { 'out/loaded_sales.csv': LOADED } })],
      ],
    },
    {
      title: 'When it is',
      right: (w) => {
        const l = w.api.getState().pool.lanes.find((x) => x.label === 'Upstream (simulated)')!;
        w.api.getState().updateVariable('lane', l.id, l.variables[0].id, { value: 'true' });
        w.run({ ok: true, files: { 'out/loaded_sales.csv': LOADED } });
      },
      wrong: [
        ['READY set in the lane Load', (w) => { w.api.getState().addVariable('lane', w.lane('Load'), { name: 'READY', type: 'string', value: 'true' }); w.run({ ok: false, files: { 'out/loaded_sales.csv': null } }); }],
        ['True with a capital', (w) => {
          const l = w.api.getState().pool.lanes.find((x) => x.label === 'Upstream (simulated)')!;
          w.api.getState().updateVariable('lane', l.id, l.variables[0].id, { value: 'True' });
          w.run({ ok: false, files: { 'out/loaded_sales.csv': null } });
        }],
      ],
    },
    save_step('Watching a service over time'),
  ],
};

describe('every step of every shipped guide', () => {
  it('has its row in the table', () => {
    expect(Object.keys(GUIDES).sort()).toEqual(guide_registry().map((e) => e.guide.id).sort());
  });

  it.each(Object.entries(GUIDES))('%s: wrong ways leave each step unmet, the text\'s way meets it', (id, steps) => {
    const w = walk_guide(id);
    expect(steps.map((s) => s.title)).toEqual(w.entry.guide.steps.map((s) => s.title));
    for (const s of steps) {
      const step = w.step(s.title);
      if (step.checks.length === 0) {
        expect(s.wrong ?? [], `${s.title}: a step without checks has no wrong way`).toEqual([]);
        s.right?.(w);
        continue;
      }
      const texts = step.checks.map((c, i) => step.checkText[i] ?? describe_check(c));
      const listing = (met: boolean[]) => texts.map((t, i) => `${met[i] ? '✓' : '○'} ${t}`).join('\n');
      const opening = w.met();
      expect(opening.some(Boolean), `${id} / ${s.title} when it opens:\n${listing(opening)}`).toBe(false);
      expect(s.wrong?.length ?? 0, `${id} / ${s.title}: its wrong ways`).toBeGreaterThan(0);
      const before = w.snapshot();
      for (const [name, act] of s.wrong ?? []) {
        w.restore(before);
        act(w);
        const met = w.met();
        expect(met.every(Boolean), `${id} / ${s.title}, done wrong (${name}):\n${listing(met)}`).toBe(false);
      }
      w.restore(before);
      s.right!(w);
      const met = w.met();
      expect(met.every(Boolean), `${id} / ${s.title}, done as the text says:\n${listing(met)}`).toBe(true);
    }
  });
});
