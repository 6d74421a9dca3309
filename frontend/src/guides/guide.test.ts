import { describe, expect, it } from 'vitest';
import type { CanvasEdge, CanvasNode, Pool } from '../model/model';
import { type CheckContext, check_met, describe_check, parse_check } from './checks';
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
  ])('%s is refused', (_n, text, error) => {
    expect(parse_guide(text)).toEqual({ ok: false, error });
  });
});

const node = (id: string, type: string, props: Record<string, unknown> = {}, config: Record<string, unknown> = {}, laneId = 'l1'): CanvasNode =>
  ({ id, type: 'flowNode', position: { x: 0, y: 0 }, data: { type, label: id, props, config, status: 'idle', laneId } });
const edge = (source: string, target: string, sourceHandle?: string, targetHandle?: string): CanvasEdge => ({ id: `${source}-${target}-${sourceHandle}`, source, target, sourceHandle, targetHandle });

function ctx(over: Partial<CheckContext> = {}): CheckContext {
  const pool: Pool = {
    id: 'p', label: 'P', userFunctions: ['function gross(a) { return a * 1.22 }'],
    variables: [{ id: 'v1', name: 'THRESHOLD', type: 'string', value: ' 100 ', scope: 'pool', configurable: {} }, { id: 'v2', name: 'PW', type: 'secret', value: '', scope: 'pool' }],
    lanes: [{ id: 'l1', label: 'A', color: '#000000', order: 0, collapsed: false, height: 200, variables: [{ id: 'v3', name: 'k', type: 'counter', value: '1', scope: 'lane' }],
      resources: [{ id: 'r1', kind: 'db', label: 'DB', config: { dialect: 'postgresql', password: '${PW}' }, actions: [], status: 'ok' }], transactions: [{ id: 'tx_1', name: 'order' }] }],
  };
  return {
    pool,
    nodes: [node('f', 'filter', {}, { filter: { nullBehavior: 'error', code: 'age >= var("MIN_AGE") and matches(code, "^\\d+$")' } }), node('s1', 'sink_file', { path: 'out/Customers_UPPER.csv' }), node('s2', 'sink_file'),
      node('d', 'sink_db', { transactionId: 'tx_1' }), node('d2', 'sink_db', { transactionId: 'tx_9' }, { enabled: 'false' }),
      node('t', 'transform', { transformFields: JSON.stringify([{ output: 'k', expression: 'next("category_key")' }]) }),
      node('w', 'watchdog', { maxAttempts: '3' })],
    edges: [edge('f', 's1', 'cond_adults'), edge('f', 's2', 'reject'), edge('t', 's1'), edge('t', 's2')],
    logs: [{ message: "Transaction 'order': committed", at: 50 }, { message: 'old line', at: 5 }],
    lastRun: { ok: true, at: 20 }, environments: { active: 'prod', profiles: { prod: { THRESHOLD: '500' } }, profileRefs: {} }, stepStartedAt: 10, saved: false,
    examples: { ok: true, at: 15 }, savedFile: '{"password": "${PW}"}',
    ...over,
  };
}

describe('checks', () => {
  it.each([
    ['node filter', true],
    ['node sink_db', true],
    ['node sink_db 2', false],
    ['edge filter:cond* -> sink_file', true],
    ['edge filter:reject -> sink_file', true],
    ['edge filter:output -> sink_file', false],
    ['edge transform -> sink_file 2', true],
    ['edge transform -> sink_file:input 3', false],
    ['config filter.filter ~ "nullBehavior":"error"', true],
    ['config filter.filter ~ \\"nullbehavior\\":\\"ERROR\\"', true],
    ['config filter.filter ~ var("MIN_AGE")', true],
    ['config filter.filter ~ "^\\d+$"', true],
    ['config filter.filter ~ var(\\"min_age\\")', true],
    ['prop sink_file.path ~ customers_upper', true],
    // A setting kept as JSON text reads with its escapes undone too.
    ['prop transform.transformFields ~ next("category_key")', true],
    ['prop transform.transformFields ~ next("other")', false],
    ['prop sink_file.path = out/x', false],
    ['prop sink_file.path set', true],
    // A key left absent counts with the default its field shows, which is what the run uses.
    ['prop watchdog.headerName = X-Data-Ready', true],
    ['prop watchdog.onTimeout = error', true],
    ['prop watchdog.headerName set', true],
    ['prop watchdog.maxAttempts = 3', true],
    ['prop watchdog.maxAttempts = 0', false],
    ['prop watchdog.url set', false],
    ['functions ~ function GROSS', true],
    ['variable k counter', true],
    ['variable k', true],
    ['resource db ok', true],
    ['resource db postgresql ok', true],
    ['resource db mysql', false],
    ['resfield db.password = ${PW}', true],
    ['shared THRESHOLD = 100', true],
    ['shared PW', false],
    ['secret PW', true],
    ['configurable THRESHOLD', true],
    ['profile prod active', true],
    ['profilevalue prod.THRESHOLD = 500', true],
    ['lanes 2', false],
    ['noedge transform -> filter', true],
    ['bridge', false],
    ['transaction', true],
    ['members sink_db', true],
    ['run ok', true],
    ['run failed', false],
    ['log ~ committed', true],
    ['log ~ old line', false],
    ['log ~ COMMITTED', false],
    ['saved', false],
    // A named node: the one of that kind with that label.
    ['edge filter[f]:cond* -> sink_file[s1]', true],
    ['edge filter[f]:cond* -> sink_file[s2]', false],
    ['edge transform[t] -> sink_file[s2]', true],
    ['edge transform[other] -> sink_file', false],
    ['prop sink_file[s1].path ~ customers_upper', true],
    ['prop sink_file[s2].path ~ customers_upper', false],
    ['noedge transform[t] -> sink_file[s1]', false],
    ['noedge filter[f] -> sink_file[d]', true],
    ['examples ok', true],
    ['file !~ Secret!', true],
    ['file !~ ${PW}', false],
  ])('%s → %s', (line, met) => {
    const c = parse_check(line);
    expect(c.ok).toBe(true);
    if (c.ok) expect(check_met(c.check, ctx())).toBe(met);
  });
  it('a run that ended before the step started does not count', () => {
    const c = parse_check('run ok');
    if (c.ok) expect(check_met(c.check, ctx({ stepStartedAt: 30 }))).toBe(false);
  });
  it.each([
    ['examples checked false', { examples: { ok: false, at: 15 } }],
    ['examples last checked before the step', { examples: { ok: true, at: 5 } }],
    ['examples not checked', { examples: null }],
  ])('examples ok is not met: %s', (_n, over) => {
    const c = parse_check('examples ok');
    if (c.ok) expect(check_met(c.check, ctx(over))).toBe(false);
  });
  it('a file check is not met while the file is unread', () => {
    const c = parse_check('file !~ Secret!');
    if (c.ok) expect(check_met(c.check, ctx({ savedFile: null }))).toBe(false);
  });
  it('a TMap output check looks in that output only', () => {
    const tmap = { outputs: [
      { id: 'output_main', label: 'main_out', fields: [{ name: 'amount', expression: 'main.amount' }] },
      { id: 'output_rejected', label: 'rejected', fields: [] },
    ] };
    const nodes = [node('m', 'tmap', {}, { tmap: JSON.stringify(tmap) })];
    const met = (line: string) => {
      const c = parse_check(line);
      if (!c.ok) throw new Error(c.error);
      return check_met(c.check, ctx({ nodes }));
    };
    expect(met('output tmap[m].main_out ~ "expression":"main.amount"')).toBe(true);
    expect(met('output tmap[m].rejected ~ "expression":"main.amount"')).toBe(false);
    expect(met('output tmap[other].main_out ~ "expression":"main.amount"')).toBe(false);
  });
  it.each([
    ['node sink_file 2', '2 × File Output on the canvas'],
    ['edge filter:cond* -> sink_file', 'a connection from Filter (cond) to File Output'],
    ['prop join.leftKey = customer', 'Join: "leftKey" set to "customer"'],
    ['resource db postgresql ok', 'a postgresql resource, tested successfully'],
    ['resfield db.password ~ ${X}', 'the database resource: "password" containing "${X}"'],
    ['profilevalue prod.OUT_DIR = out/prod', 'in "prod", OUT_DIR = out/prod'],
    ['variable category_key counter', 'the lane counter "category_key"'],
    ['edge source_file[Orders] -> join:input_left', 'a connection from “Orders” to Join'],
  ])('%s reads %s', (line, text) => {
    const c = parse_check(line);
    if (c.ok) expect(describe_check(c.check)).toBe(text);
    else throw new Error(c.error);
  });
});
