import { describe, expect, it } from 'vitest';
import type { CanvasEdge, CanvasNode, Pool } from '../model/model';
import { type CheckContext, check_met, describe_check, parse_check } from './checks';
import { no_outcomes } from './outcomes';
import { parse_guide } from './guide';

const G = '```';
const guide = (header: string, body: string) => `---\n${header}\n---\nintro ignored\n${body}`;
const HEADER = 'id: demo\ntitle: Demo: a guide\nminutes: 5\nsummary: One line.\nstart: demo.kvplan';

describe('guide files', () => {
  it('reads the header, steps, highlights, checks with their own texts, and drops guide blocks from the body', () => {
    const r = parse_guide(guide(HEADER, `## First\r\nDo **this**.\n${G}guide\nhighlight: run\ncheck: node filter 2\ncheck: run ok | Run it once\nsolve: anything\n${G}\n\n## Second\n${G}guide\nsolve: only\n${G}\n${G}js\nkeep me\n${G}\n`));
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect([r.guide.title, r.guide.order, r.guide.group, r.guide.needs, r.guide.minutes]).toEqual(['Demo: a guide', 99, 'More guides', null, 5]);
    expect(r.guide.steps.map((s) => [s.title, s.body, s.highlight, s.checks.length, s.checkText])).toEqual([
      ['First', 'Do **this**.', 'run', 2, [null, 'Run it once']],
      ['Second', `${G}js\nkeep me\n${G}`, null, 0, []],
    ]);
  });
  it.each([
    ['no header', '## A\n', 'the guide must start with a --- header ---'],
    ['header not closed', `---\n${HEADER}\n## A\n`, 'the guide must start with a --- header ---'],
    ['missing minutes', guide(HEADER.replace('minutes: 5\n', ''), '## A\n'), 'header field "minutes" is missing'],
    ['no steps', guide(HEADER, 'text only'), 'the guide has no steps (## …)'],
    ['unknown block line', guide(HEADER, `## A\n${G}guide\nfoo bar\n${G}\n`), 'step "A": unknown line "foo bar"'],
    ['unknown check', guide(HEADER, `## A\n${G}guide\ncheck: nodes x\n${G}\n`), 'step "A": unknown check: "nodes x"'],
    ['a node reference not closed', guide(HEADER, `## A\n${G}guide\ncheck: prop (filter<@n1.path set\n${G}\n`), 'step "A": a ")" is missing in "prop (filter<@n1.path set"'],
    ['a check of code without code', guide(HEADER, `## A\n${G}guide\ncheck: script script.code = block\n${G}\n`), 'step "A": a check of code needs a code block in the step'],
  ])('%s is refused', (_n, text, error) => {
    expect(parse_guide(text)).toEqual({ ok: false, error });
  });
});

const node = (id: string, type: string, props: Record<string, unknown> = {}, config: Record<string, unknown> = {}, laneId = 'l1'): CanvasNode =>
  ({ id, type: 'flowNode', position: { x: 0, y: 0 }, data: { type, label: `label of ${id}`, props, config, status: 'idle', laneId } });
const edge = (source: string, target: string, sourceHandle?: string, targetHandle?: string): CanvasEdge => ({ id: `${source}-${target}-${sourceHandle}-${targetHandle}`, source, target, sourceHandle, targetHandle });

// The start project had `src`, `f`, `s1`, `s2`, `d`, `d2`, `w`; the user added `t`, `f2`, `out`, `rep`, `sc`.
const START = new Set(['src', 'f', 's1', 's2', 'd', 'd2', 'w', 'resp']);

function ctx(over: Partial<CheckContext> = {}): CheckContext {
  const pool: Pool = {
    id: 'p', label: 'P', userFunctions: ['function gross(a) { return a * 1.22 }', 'example gross(100) == 122'],
    variables: [{ id: 'v1', name: 'THRESHOLD', type: 'string', value: ' 100 ', scope: 'pool', configurable: {} }, { id: 'v2', name: 'PW', type: 'secret', value: '', scope: 'pool' }],
    lanes: [{ id: 'l1', label: 'A', color: '#000000', order: 0, collapsed: false, height: 200, variables: [{ id: 'v3', name: 'k', type: 'counter', value: '1', scope: 'lane' }],
      resources: [{ id: 'r1', kind: 'db', label: 'DB', config: { dialect: 'postgresql', password: '${PW}' }, actions: [], status: 'ok' }], transactions: [{ id: 'tx_1', name: 'order' }] }],
  };
  const conditions = [{ id: 'cond_adults', label: 'adults', mode: 'visual', clauses: [{ field: 'age', operator: '>=', value: '18' }] }, { id: 'cond_big', label: 'big', mode: 'code', code: 'amount>to_int(var("THRESHOLD"))' }];
  return {
    pool,
    nodes: [
      node('src', 'source_file', { path: 'data/customers.csv', outputSchema: JSON.stringify([{ name: 'code' }, { name: 'age' }]) }),
      node('f', 'filter', {}, { filter: { conditions, nullBehavior: 'error' } }),
      node('s1', 'sink_file', { path: './out//Customers.csv' }), node('s2', 'sink_file'),
      node('d', 'sink_db', { transactionId: 'tx_1' }), node('d2', 'sink_db', { transactionId: 'tx_9' }, { enabled: 'false' }),
      node('w', 'watchdog', { maxAttempts: '3.0', headerTemplate: '{"X-Last-Order":"$order_id","X-Status":"ok"}' }),
      node('resp', 'webhook_responder'),
      node('t', 'transform', { transformFields: JSON.stringify([{ output: 'k', presetId: 'expr', expression: 'next("category_key")' }, { output: 'g', expression: 'gross( qty )' }]) }),
      node('f2', 'filter', {}, { filter: JSON.stringify({ conditions: [{ label: 'good', mode: 'code', code: 'amount > 0' }] }) }),
      node('out', 'sink_file', { path: '/home/ann/project/out/bad.csv' }),
      node('rep', 'aggregate', { aggFunctions: JSON.stringify([{ id: '1', fn: 'count', field: '' }, { id: '2', fn: 'sum', field: 'revenue', alias: 'revenue' }]) }),
      node('sc', 'script', { code: 'expect email is not null else reject "no email"\nemit\n' }),
    ],
    edges: [edge('src', 'f'), edge('f', 's1', 'cond_adults'), edge('f', 's2', 'reject'), edge('src', 't'), edge('t', 's1'), edge('t', 's2'), edge('src', 'f2'), edge('f2', 'out', 'reject'), edge('t', 'rep')],
    logs: [{ message: "Transaction 'order': committed", at: 50 }, { message: 'old line', at: 5 }],
    lastRun: { ok: true, at: 20, startedAt: 12 }, running: false, environments: { active: 'prod', profiles: { prod: { THRESHOLD: '500' } }, profileRefs: {} }, stepStartedAt: 10, saved: false,
    examples: { ok: true, at: 15 }, savedFile: '{"password": "${PW}"}',
    startIds: START, folder: '/home/ann/project',
    nodeStats: { s1: { status: 'done', rowsIn: 6, rowsOut: 6 }, f: { status: 'done', rowsIn: 10, rowsOut: 6, perOutput: { cond_adults: 6, reject: 4 } } },
    outcomes: {
      files: {
        'out/adults.csv': { value: 'code,name\nC01,"Rossi, Anna"\r\nC03,Marie\n\n', at: 30, written: 18 },
        'out/old.csv': { value: 'code\nC01\n', at: 15, written: 14 },
        'out/none.csv': { value: null, at: 30 },
        'a.kvart': { value: '{"manifest":{"profile":"prod","variables":{"THRESHOLD":{"type":"string"}}}}', at: 30, written: 18 },
      },
      tables: { 'table @d rows 5': { value: 5, at: 30 }, 'table @d rows 5 where k IS NOT NULL': { value: 4, at: 30 } },
      http: { 'http @resp': { value: { 'x-last-order': '2' }, at: 12 } },
    },
    ...over,
  };
}

/** A check line parsed, or the test fails with its error. */
function check(line: string) {
  const c = parse_check(line);
  if (!c.ok) throw new Error(c.error);
  return c.check;
}

describe('checks', () => {
  it.each([
    ['node filter 2', true],
    ['node sink_db 2', false],
    // A start node by its id; the other nodes by their kind: the ones the user added.
    ['edge @f:cond* -> @s1', true],
    ['edge @f:reject -> @s1', false],
    // A condition's exit by the condition's name, as its card shows it.
    ['edge @f:[adults] -> @s1', true],
    ['edge @f:[big] -> @s1', false],
    ['edge @f:[adult] -> @s1', false],
    ['path (sink_file<(filter<@src):[reject]).path = out/bad.csv', true],
    ['edge @f -> sink_file', false],
    ['edge transform -> @s1', true],
    ['edge transform -> @s2:input', true],
    ['edge transform -> @s1 2', false],
    ['edge @src -> filter', true],
    ['noedge @src -> @s1', true],
    ['noedge transform -> @s1', false],
    // By what feeds a node or what it feeds, with the port of that connection.
    ['path (sink_file<(filter<@src):reject).path = out/bad.csv', true],
    ['path (sink_file<(filter<@src):cond*).path = out/bad.csv', false],
    ['expr (filter>sink_file)[good] = amount > 0', true],
    ['expr (filter>@s1)[good] = amount > 0', false],
    ['prop (aggregate<transform<@src).aggFunctions set', true],
    ['prop (aggregate<@src).aggFunctions set', false],
    // Values: a number as a number, a path as a path, JSON by its members, text exactly.
    ['prop @w.maxAttempts = 3', true],
    ['prop @w.maxAttempts = 30', false],
    ['prop @w.headerName = X-Data-Ready', true],
    ['prop @w.headerName = X-Data', false],
    ['prop @w.headerTemplate = {"X-Last-Order":"$order_id"}', true],
    ['prop @w.headerTemplate = {"X-Data-Ready":"$order_id"}', false],
    ['prop @w.url set', false],
    ['prop aggregate.aggFunctions = [{"fn":"count"},{"fn":"sum","field":"revenue"}]', true],
    ['prop aggregate.aggFunctions = [{"fn":"count"}]', false],
    ['prop aggregate.aggFunctions has {"fn":"sum","field":"revenue","alias":"revenue"}', true],
    ['prop aggregate.aggFunctions has {"fn":"sum","field":"amount"}', false],
    ['config @f.filter.nullBehavior = error', true],
    ['config filter.filter.conditions has {"label":"good"}', true],
    ['config @f.filter.nullBehavior = exclude', false],
    ['path @s1.path = out/Customers.csv', true],
    ['path @s1.path = /home/ann/project/out/Customers.csv', true],
    ['path @s1.path = out/customers.csv', false],
    ['path @s1.path = Customers.csv', false],
    // A backslash is part of a file's name here, as the run opens it.
    ['path @s1.path = out\\Customers.csv', false],
    ['path @s2.path = out/x.csv', false],
    // Expressions as compiled trees, each bound to its own row, output or condition.
    ['expr @f[adults] = age >= 18', true],
    ['expr @f[adults] = (age) >= 18', true],
    ['expr @f[adults] = age > 18', false],
    ['expr @f[adults] = age >= 81', false],
    ['expr @f[big] = amount > to_int(var("THRESHOLD"))', true],
    ['expr @f[big] = amount > to_int(var("threshold"))', false],
    ['expr @f[adults] = amount > to_int(var("THRESHOLD"))', false],
    ['expr transform[k] = next("category_key")', true],
    ['expr transform[k] = next("region_key")', false],
    ['expr transform[g] = gross(qty)', true],
    ['expr transform[g] = qty * 1.22', true],
    ['expr transform[k] = gross(qty)', false],
    ['fields @src = code,age', true],
    ['fields @src = age,code', false],
    ['function gross(a) = a * 1.22', true],
    ['function gross(a) = a * 1.2', false],
    ['function gross(x) = x * 1.22', false],
    ['example gross(100) == 122', true],
    ['example gross(100) == 100', false],
    ['variable k counter', true],
    ['resource db postgresql ok', true],
    ['resource db mysql', false],
    ['resfield db.password = ${PW}', true],
    ['shared THRESHOLD = 100', true],
    ['shared THRESHOLD = 1000', false],
    ['secret PW', true],
    ['configurable THRESHOLD', true],
    ['profile prod active', true],
    ['profilevalue prod.THRESHOLD = 500', true],
    ['transaction order', true],
    ['transaction Transaction_1', false],
    ['members sink_db', true],
    ['run ok', true],
    ['run failed', false],
    ['log ~ committed', true],
    ['log ~ old line', false],
    ['saved', false],
    ['saved without Secret!', true],
    ['saved without ${PW}', false],
    ['examples ok', true],
    // Outcomes: what the last run's events and the files, tables and answers read after it say.
    ['rows @s1 = 6', true],
    ['rows @s1 = 4', false],
    ['rows @f:reject = 4', true],
    ['rows @f:cond_adults = 4', false],
    ['rows @s2 = 4', false],
    ['file out/adults.csv header code,name', true],
    ['file out/adults.csv rows 2', true],
    ['file out/adults.csv column code = C03,C01', true],
    ['file out/adults.csv column code = C01', false],
    ['file out/adults.csv lines C03,Marie; C01,"Rossi, Anna"', true],
    ['file out/adults.csv lines C01,Rossi; C03,Marie', false],
    ['file out/adults.csv has Marie', true],
    ['file out/adults.csv starts code,name', true],
    ['file out/adults.csv starts name', false],
    ['file out/none.csv missing', true],
    ['file out/adults.csv missing', false],
    ['file out/none.csv rows 0', false],
    ['file a.kvart json manifest.profile = prod', true],
    ['file a.kvart json manifest.variables = {"THRESHOLD":{}}', true],
    ['file a.kvart json manifest.profile = dev', false],
    // Read before the last run ended: not this run's file.
    ['file out/old.csv header code', false],
    ['file out/unread.csv missing', false],
    ['table @d rows 5', true],
    ['table @d rows 5 where k IS NOT NULL', false],
    ['http @resp header X-Last-Order = 2', true],
    ['http @resp header X-Last-Order = 3', false],
  ])('%s → %s', (line, met) => {
    expect(check_met(check(line), ctx())).toBe(met);
  });
  it('a run that ended before the step opened does not count, nor its statistics', () => {
    for (const line of ['run ok', 'rows @s1 = 6']) {
      expect(check_met(check(line), ctx({ stepStartedAt: 30 }))).toBe(false);
    }
  });
  it('a run going on is the step\'s last run: the end and the outcomes of the one before it count no more', () => {
    for (const line of ['run ok', 'rows @s1 = 6', 'table @d rows 5', 'file out/none.csv missing', 'file out/adults.csv rows 2']) {
      expect(check_met(check(line), ctx()), line).toBe(true);
      expect(check_met(check(line), ctx({ running: true })), line).toBe(false);
    }
  });
  it('a file read before the step opened does not count', () => {
    expect(check_met(check('file out/adults.csv rows 2'), ctx({ stepStartedAt: 31 }))).toBe(false);
  });
  it.each([
    ['written since the step opened, no run', { lastRun: null, written: 12 }, true],
    ['written before the step opened, no run since', { lastRun: null, written: 8 }, false],
    // The step's run began before the step opened, as a service does, and wrote the file then.
    ['written before the step opened, by the run of the step', { lastRun: { ok: true, at: 20, startedAt: 5 }, written: 8 }, true],
    ['written since the step opened, before its last run began', { lastRun: { ok: true, at: 20, startedAt: 16 }, written: 12 }, false],
    ['written before the step opened, left as it was by the run of the step', { lastRun: { ok: true, at: 20, startedAt: 16 }, written: 8 }, false],
  ])('a file\'s check: %s', (_n, o, met) => {
    const base = ctx({ lastRun: o.lastRun });
    const files = { 'order-export.kvart': { value: '{"manifest":{"profile":"prod"}}', at: 30, written: o.written } };
    expect(check_met(check('file order-export.kvart json manifest.profile = prod'), { ...base, outcomes: { ...base.outcomes, files } })).toBe(met);
  });
  it.each([
    ['no file', null, undefined, true],
    ['the file as the run wrote it', 'code\n', 18, false],
    ['the file as an earlier run left it', 'code\n', 8, true],
  ])('"file … missing" after a run of the step, with %s', (_n, value, written, met) => {
    const base = ctx();
    const files = { 'out/x.csv': written === undefined ? { value, at: 30 } : { value, at: 30, written } };
    expect(check_met(check('file out/x.csv missing'), { ...base, outcomes: { ...base.outcomes, files } })).toBe(met);
  });
  it('nothing written takes a run of the step to say so', () => {
    expect(check_met(check('file out/none.csv missing'), ctx({ lastRun: null }))).toBe(false);
  });
  it.each([
    ['examples checked false', { examples: { ok: false, at: 15 } }],
    ['examples last checked before the step', { examples: { ok: true, at: 5 } }],
    ['examples not checked', { examples: null }],
  ])('examples ok is not met: %s', (_n, over) => {
    expect(check_met(check('examples ok'), ctx(over))).toBe(false);
  });
  it('examples ok is not met once the examples are deleted', () => {
    const base = ctx();
    expect(check_met(check('examples ok'), { ...base, pool: { ...base.pool, userFunctions: ['function gross(a) { return a * 1.22 }'] } })).toBe(false);
  });
  it('a check of code compares statements: spacing aside, the code the step gives', () => {
    const step = parse_guide(guide(HEADER, `## A\n${G}\nexpect  email is not null else reject "no email"\n${G}\n${G}guide\ncheck: script script.code begins block\ncheck: script script.code = block\n${G}\n`));
    if (!step.ok) throw new Error(step.error);
    expect(step.guide.steps[0].checks.map((c) => check_met(c, ctx()))).toEqual([true, false]);
  });
  it('outcomes read afresh are needed: none read means none met', () => {
    for (const line of ['file out/adults.csv rows 2', 'table @d rows 5', 'http @resp header X-Last-Order = 2']) {
      expect(check_met(check(line), ctx({ outcomes: no_outcomes() }))).toBe(false);
    }
  });
  it.each([
    ['node sink_file 2', '2 × File Output on the canvas'],
    ['edge @f:cond* -> @s1', 'a connection from “label of f” (cond) to “label of s1”'],
    ['edge @f:[adults] -> @s1', 'a connection from “label of f” (adults) to “label of s1”'],
    ['prop (join<@src).leftKey = customer', 'the Join fed by “label of src”: "leftKey" set to "customer"'],
    ['path (sink_file<(filter<@src):reject).path = out/bad.csv', 'the File Output fed by the Filter fed by “label of src” (reject): "path" the path out/bad.csv'],
    ['resource db postgresql ok', 'a postgresql resource, tested successfully'],
    ['profilevalue prod.OUT_DIR = out/prod', 'in "prod", OUT_DIR = out/prod'],
    ['file out/a.csv rows 3', 'out/a.csv with 3 rows'],
    ['rows @s1 = 1', '“label of s1”: 1 row in the run'],
  ])('%s reads %s', (line, text) => {
    expect(describe_check(check(line), (id) => `label of ${id}`)).toBe(text);
  });
});
