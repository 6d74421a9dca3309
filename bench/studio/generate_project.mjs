#!/usr/bin/env node
// Writes a large studio project for the designer's benchmarks, in the form the studio saves it.
//
//   node bench/studio/generate_project.mjs --nodes N --lanes L --out FILE [--data DIR]
//
// N nodes (the lanes' Error Handlers not counted) spread evenly over L lanes. Each lane is built
// of groups of ten nodes, five groups side by side, then the next row: two File Inputs (orders and
// customers), a Filter of three conditions, a Transform of ten KXEL fields, a Join of the
// transformed orders with the customers, an Aggregate per region and four File Outputs (joined
// rows, totals, and the Filter's two other branches). A lane's remainder of fewer than ten nodes is
// a File Input, Transforms and a File Output in a chain (a remainder of one node is refused). The
// two CSV inputs are written into DIR (default: the folder "data" beside FILE); the outputs go to
// DIR/out. The project validates clean and runs from the studio.
//
// Examples: --nodes 100 --lanes 1, --nodes 300 --lanes 10, --nodes 900 --lanes 30.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

function fail(message) {
  process.stderr.write(`generate_project: ${message}\n`);
  process.exit(2);
}

function parse_args(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i++) {
    const key = argv[i];
    const value = argv[i + 1];
    if (!['--nodes', '--lanes', '--out', '--data'].includes(key)) fail(`unknown option "${key}"`);
    if (value === undefined || value.startsWith('--')) fail(`option ${key} needs a value`);
    opts[key.slice(2)] = value;
    i++;
  }
  for (const k of ['nodes', 'lanes', 'out']) if (opts[k] === undefined) fail(`option --${k} is missing`);
  const nodes = Number(opts.nodes);
  const lanes = Number(opts.lanes);
  if (!Number.isInteger(nodes) || nodes < 2) fail(`--nodes must be a whole number of at least 2, not "${opts.nodes}"`);
  if (!Number.isInteger(lanes) || lanes < 1) fail(`--lanes must be a whole number of at least 1, not "${opts.lanes}"`);
  const out = resolve(opts.out);
  const data = resolve(opts.data ?? join(dirname(out), 'data'));
  return { nodes, lanes, out, data };
}

const COLORS = ['#185FA5', '#993C1D', '#2E7D32', '#6A1B9A', '#00838F', '#AD1457'];

const field = (id, name, type) => ({ id, name, type, physicalName: name });
const schema = (fields) => JSON.stringify(fields);

const ORDERS = [field('o_id', 'id', 'integer'), field('o_customer', 'customer_id', 'integer'), field('o_region', 'region', 'string'), field('o_amount', 'amount', 'decimal'), field('o_item', 'item', 'string')];
const CUSTOMERS = [field('c_id', 'id', 'integer'), field('c_name', 'name', 'string'), field('c_tier', 'tier', 'string')];

// The ten fields of every Transform: name, type, KXEL expression.
const TRANSFORM_FIELDS = [
  ['order_id', 'integer', 'id'],
  ['customer_id', 'integer', 'customer_id'],
  ['region', 'string', 'upper(trim(region))'],
  ['amount', 'decimal', 'amount'],
  ['amount_x2', 'decimal', 'amount * 2'],
  ['tax', 'decimal', 'amount * 0.2'],
  ['item_code', 'string', 'left(item, 3)'],
  ['item_len', 'integer', 'length(item)'],
  ['label', 'string', 'concat(region, "-", item)'],
  ['big', 'boolean', 'amount > 100'],
];

function write_data(dir) {
  mkdirSync(join(dir, 'out'), { recursive: true });
  const regions = ['north', 'south', 'east', 'west'];
  const items = ['widget', 'gadget', 'sprocket', 'bolt', 'lever'];
  const orders = ['id,customer_id,region,amount,item'];
  for (let i = 1; i <= 24; i++) orders.push(`${i},${(i % 6) + 1},${regions[i % 4]},${(i * 17) % 160}.50,${items[i % 5]}`);
  const tiers = ['gold', 'silver', 'bronze'];
  const customers = ['id,name,tier'];
  for (let i = 1; i <= 6; i++) customers.push(`${i},Customer ${i},${tiers[i % 3]}`);
  writeFileSync(join(dir, 'orders.csv'), orders.join('\n') + '\n');
  writeFileSync(join(dir, 'customers.csv'), customers.join('\n') + '\n');
}

function default_config(displayName, extra = {}) {
  return {
    displayName, shortLabel: '', description: '', notes: '', enabled: 'true', resourceId: '', mappings: [],
    advanced: { timeoutSec: '0', retryCount: '0', retryDelaySec: '5', onError: 'handler', excludeFromErrorLog: 'false', critical: 'false' },
    ...extra,
  };
}

const COMPONENT = { filter: 'filterNode', join: 'joinNode', error_handler: 'errorHandlerNode' };

function node(id, type, laneId, x, y, label, props, extra = {}) {
  return {
    id, type: COMPONENT[type] ?? 'flowNode', position: { x, y },
    data: { type, label, props, config: default_config(label, extra), status: 'idle', laneId },
  };
}

function edge(source, sourceHandle, target, targetHandle = 'input') {
  return { id: `e_${source}_${sourceHandle}_${target}_${targetHandle}_1700000000000`, source, sourceHandle, target, targetHandle };
}

// The Error Handler's fixed output, as a new lane's handler carries it.
const ERROR_HANDLER_SCHEMA = schema([
  ['catch_error_message', '_error_message', 'string'], ['catch_error_code', '_error_code', 'string'],
  ['catch_error_node_id', '_error_node_id', 'string'], ['catch_error_node_type', '_error_node_type', 'string'],
  ['catch_error_at', '_error_at', 'date'], ['catch_error_row', '_error_row', 'object'],
  ['error_lane_id', '_error_lane_id', 'string'], ['error_source', '_error_source', 'string'],
  ['tx_group_id', '_transaction_group_id', 'string'], ['tx_mode', '_transaction_mode', 'string'],
  ['tx_participants', '_transaction_participants', 'object'], ['error_critical', '_error_critical', 'string'],
  ['error_excluded', '_error_excluded', 'string'],
].map(([id, n, t]) => field(id, n, t)));

function transform_rows(prefix) {
  return TRANSFORM_FIELDS.map(([output, type, expression], i) => ({
    id: `f_${prefix}_${i}`, source: '', output, type, presetId: 'expr', params: {}, expression, enabled: true,
  }));
}
const TRANSFORM_SCHEMA = (prefix) => TRANSFORM_FIELDS.map(([name, type], i) => field(`f_${prefix}_${i}`, name, type));

function file_input(id, lane, x, y, label, file, fields, data) {
  return node(id, 'source_file', lane, x, y, label, { path: join(data, file), format: 'csv', outputSchema: schema(fields) });
}
function file_output(id, lane, x, y, label, data) {
  return node(id, 'sink_file', lane, x, y, label, { path: join(data, 'out', `${id}.csv`), format: 'csv' });
}

const COL = 230;
const ROW = 90;
const GROUP_WIDTH = 4 * COL + 40;
const GROUP_HEIGHT = 3 * ROW + 30;
const GROUPS_PER_ROW = 5;

/** One group of ten nodes, four columns by three rows, its top-left corner at (x, y). */
function group(p, lane, x, y, data) {
  const id = (s) => `node_${p}_${s}`;
  const conditions = [
    { id: `cond_${p}_big`, label: 'big', color: '#4a9eff', mode: 'visual', clauses: [{ id: `c_${p}_1`, field: 'amount', operator: '>', value: '50', logic: 'AND' }] },
    { id: `cond_${p}_north`, label: 'north', color: '#3ddc84', mode: 'visual', clauses: [{ id: `c_${p}_2`, field: 'region', operator: '==', value: 'north', logic: 'AND' }] },
    { id: `cond_${p}_small`, label: 'small', color: '#ffb347', mode: 'visual', clauses: [{ id: `c_${p}_3`, field: 'amount', operator: '<=', value: '50', logic: 'AND' }] },
  ];
  const tfields = TRANSFORM_SCHEMA(p);
  const joined = [...tfields, field(`j_${p}_id`, 'r_id', 'integer'), field(`j_${p}_name`, 'r_name', 'string'), field(`j_${p}_tier`, 'r_tier', 'string')];
  const totals = [field(`g_${p}_region`, 'region', 'string'), field(`g_${p}_total`, 'total', 'decimal'), field(`g_${p}_n`, 'n', 'integer')];
  const nodes = [
    file_input(id('orders'), lane, x, y, `Orders ${p}`, 'orders.csv', ORDERS, data),
    file_input(id('customers'), lane, x, y + 2 * ROW, `Customers ${p}`, 'customers.csv', CUSTOMERS, data),
    node(id('filter'), 'filter', lane, x + COL, y, `Filter ${p}`, { outputSchema: schema(ORDERS) }, { filter: { conditions, nullBehavior: 'exclude', caseSensitive: true, execMode: 'parallel' } }),
    file_output(id('out_north'), lane, x + COL, y + ROW, `North ${p}`, data),
    file_output(id('out_small'), lane, x + COL, y + 2 * ROW, `Small ${p}`, data),
    node(id('shape'), 'transform', lane, x + 2 * COL, y, `Shape ${p}`, { transformFields: JSON.stringify(transform_rows(p)), outputSchema: schema(tfields) }),
    node(id('join'), 'join', lane, x + 2 * COL, y + ROW, `Join ${p}`, { join_type: 'inner', leftKey: 'customer_id', rightKey: 'id', outputSchema: schema(joined) }),
    file_output(id('out_joined'), lane, x + 3 * COL, y, `Joined ${p}`, data),
    node(id('totals'), 'aggregate', lane, x + 3 * COL, y + ROW, `Totals ${p}`, {
      group_by: 'region', aggFunctions: JSON.stringify([{ fn: 'sum', field: 'amount', alias: 'total' }, { fn: 'count', field: '', alias: 'n' }]), outputSchema: schema(totals),
    }),
    file_output(id('out_totals'), lane, x + 3 * COL, y + 2 * ROW, `Region totals ${p}`, data),
  ];
  const edges = [
    edge(id('orders'), 'output', id('filter')),
    edge(id('filter'), conditions[0].id, id('shape')),
    edge(id('filter'), conditions[1].id, id('out_north')),
    edge(id('filter'), conditions[2].id, id('out_small')),
    edge(id('shape'), 'output', id('join'), 'input_left'),
    edge(id('customers'), 'output', id('join'), 'input_right'),
    edge(id('join'), 'output', id('out_joined')),
    edge(id('join'), 'output', id('totals')),
    edge(id('totals'), 'output', id('out_totals')),
  ];
  return { nodes, edges };
}

/** A chain of k >= 2 nodes: File Input, k - 2 Transforms, File Output. */
function chain(p, lane, x, y, k, data) {
  const id = (s) => `node_${p}_${s}`;
  const nodes = [file_input(id('src'), lane, x, y, `Orders ${p}`, 'orders.csv', ORDERS, data)];
  const edges = [];
  let prev = id('src');
  for (let i = 0; i < k - 2; i++) {
    const t = id(`shape${i}`);
    const q = `${p}_${i}`;
    nodes.push(node(t, 'transform', lane, x + (i + 1) * COL, y, `Shape ${q}`, { transformFields: JSON.stringify(transform_rows(q)), outputSchema: schema(TRANSFORM_SCHEMA(q)) }));
    edges.push(edge(prev, 'output', t));
    prev = t;
  }
  const sink = id('out');
  nodes.push(file_output(sink, lane, x + (k - 1) * COL, y, `Output ${p}`, data));
  edges.push(edge(prev, 'output', sink));
  return { nodes, edges };
}

function build(opts) {
  const lanes = [];
  const nodes = [];
  const edges = [];
  for (let l = 0; l < opts.lanes; l++) {
    const count = Math.floor(opts.nodes / opts.lanes) + (l < opts.nodes % opts.lanes ? 1 : 0);
    const rest = count % 10;
    if (rest === 1) fail(`lane ${l + 1} would hold ${count} nodes: a lane's remainder after groups of ten cannot be one node; choose other --nodes or --lanes`);
    const laneId = `lane_g${String(l).padStart(4, '0')}`;
    const groups = Math.floor(count / 10);
    const parts = [];
    const at = (g) => [20 + (g % GROUPS_PER_ROW) * GROUP_WIDTH, 20 + Math.floor(g / GROUPS_PER_ROW) * GROUP_HEIGHT];
    for (let g = 0; g < groups; g++) parts.push(group(`${l}_${g}`, laneId, ...at(g), opts.data));
    if (rest > 0) parts.push(chain(`${l}_r`, laneId, ...at(groups), rest, opts.data));
    for (const part of parts) {
      nodes.push(...part.nodes);
      edges.push(...part.edges);
    }
    nodes.push({
      id: `error_handler_${laneId}`, type: 'errorHandlerNode', position: { x: 20 + Math.min(GROUPS_PER_ROW, groups + (rest > 0 ? 1 : 0)) * GROUP_WIDTH, y: 20 }, deletable: false,
      data: { type: 'error_handler', label: 'Error Handler', props: { rules: '[]', outputSchema: ERROR_HANDLER_SCHEMA }, config: default_config(''), status: 'idle', laneId },
    });
    const height = 40 + Math.ceil((groups + (rest > 0 ? 1 : 0)) / GROUPS_PER_ROW) * GROUP_HEIGHT;
    lanes.push({ id: laneId, label: `Lane ${l + 1}`, color: COLORS[l % COLORS.length], order: l, collapsed: false, height: Math.max(200, height), variables: [], resources: [], transactions: [] });
  }
  return {
    formatVersion: 2,
    version: { id: 'v1700000000000', savedAt: new Date(1700000000000).toISOString(), label: '' },
    plan: { pool: { id: 'pool_bench000', label: 'Main Pool', variables: [], userFunctions: [], lanes }, nodes, edges },
    environments: { active: '', profiles: {}, profileRefs: {} },
    history: [],
  };
}

const opts = parse_args(process.argv.slice(2));
write_data(opts.data);
const project = build(opts);
mkdirSync(dirname(opts.out), { recursive: true });
writeFileSync(opts.out, JSON.stringify(project, null, 2));
const flow = project.plan.nodes.filter((n) => n.data.type !== 'error_handler').length;
process.stdout.write(`${opts.out}: ${flow} nodes in ${opts.lanes} lanes, ${project.plan.edges.length} edges; data in ${opts.data}\n`);
