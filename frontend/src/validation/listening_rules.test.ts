import { describe, expect, it } from 'vitest';
import { validate_project } from './driver';
import { ed, mk, pool_of } from '../../tests/support/canvas_graphs';

const placed_at_end = (source: ReturnType<typeof mk>, mode?: string) => {
  const sink = mk('out', 'sink_file', mode ? { path: '/tmp/o.csv', mode } : { path: '/tmp/o.csv' }, {}, 'L1');
  const t = mk('t', 'transform', {}, {}, 'L1');
  return validate_project([source, t, sink], [ed(source.id, 't'), ed('t', 'out')], pool_of()).issues
    .filter((i) => i.code === 'FILE_PLACED_AT_RUN_END');
};

describe('File Output behind a listening source', () => {
  it('says that overwrite, new and error put the file in place at the run end, however far back the listener is', () => {
    const hook = () => mk('in', 'webhook_receiver', { path: '/orders' }, {}, 'L1');
    const cases: [ReturnType<typeof mk>, string | undefined, number][] = [
      [hook(), undefined, 1],
      [hook(), 'new', 1],
      [hook(), 'error', 1],
      [hook(), 'append', 0],
      [mk('in', 'dir_watcher', { mode: 'watch' }, {}, 'L1'), 'overwrite', 1],
      [mk('in', 'dir_watcher', { mode: 'scan' }, {}, 'L1'), 'overwrite', 0],
      [mk('in', 'source_file', { path: '/tmp/in.csv' }, {}, 'L1'), 'overwrite', 0],
    ];
    for (const [source, mode, count] of cases) expect(placed_at_end(source, mode).length, `${source.data.type} ${mode}`).toBe(count);
    const [note] = placed_at_end(hook());
    expect(note.nodeId).toBe('out');
    expect(note.severity).toBe('warning');
    expect(note.message).toMatch(/puts its file in place once, when the run ends: behind ".*", which listens, the target shows its rows only after Stop$/);
  });
});

describe('An append-mode File Output behind a listening source', () => {
  type Shape = { nodes: ReturnType<typeof mk>[]; edges: ReturnType<typeof ed>[] };
  const hook = (id = 'in') => mk(id, 'webhook_receiver', { path: '/orders' }, {}, 'L1');
  const out = (props: Record<string, string> = {}, id = 'out') =>
    mk(id, 'sink_file', { path: '/tmp/o.jsonl', mode: 'append', ...props }, {}, 'L1');
  const t = (id = 't') => mk(id, 'transform', {}, {}, 'L1');
  const appended_at_end = ({ nodes, edges }: Shape) =>
    validate_project(nodes, edges, pool_of()).issues.filter((i) => i.code === 'FILE_APPENDED_AT_RUN_END').map((i) => i.nodeId);

  it('is told when its shape adds the rows only at the run end, and not when it adds them as the service runs', () => {
    const cases: [string, Shape, string[]][] = [
      ['a direct edge', { nodes: [hook(), out()], edges: [ed('in', 'out')] }, []],
      ['through Transforms', { nodes: [hook(), t(), t('t2'), out()], edges: [ed('in', 't'), ed('t', 't2'), ed('t2', 'out')] }, []],
      ['an Aggregate before it', { nodes: [hook(), mk('agg', 'aggregate', {}, {}, 'L1'), out()], edges: [ed('in', 'agg'), ed('agg', 'out')] }, ['out']],
      ['two sinks behind a Transform', { nodes: [hook(), t(), out(), out({}, 'o2')], edges: [ed('in', 't'), ed('t', 'out'), ed('t', 'o2')] }, ['out', 'o2']],
      ['a second input', { nodes: [hook(), mk('f', 'source_file', { path: '/tmp/i.csv' }, {}, 'L1'), out()], edges: [ed('in', 'out'), ed('f', 'out')] }, ['out']],
      ['a broker source', { nodes: [mk('in', 'source_mqtt', {}, {}, 'L1'), out()], edges: [ed('in', 'out')] }, ['out']],
      ['a partitioned append', { nodes: [hook(), out({ partition: 'field', partitionField: 'k' })], edges: [ed('in', 'out')] }, ['out']],
      ['an interval of 0 asks for the end', { nodes: [hook(), mk('agg', 'aggregate', {}, {}, 'L1'), out({ appendIntervalMs: '0' })], edges: [ed('in', 'agg'), ed('agg', 'out')] }, []],
      ['no listener', { nodes: [mk('f', 'source_file', { path: '/tmp/i.csv' }, {}, 'L1'), out()], edges: [ed('f', 'out')] }, []],
    ];
    for (const [name, shape, warned] of cases) expect(appended_at_end(shape), name).toEqual(warned);
  });

  it('names the node and its listener', () => {
    const issues = validate_project([hook(), mk('agg', 'aggregate', {}, {}, 'L1'), out()], [ed('in', 'agg'), ed('agg', 'out')], pool_of()).issues;
    const note = issues.find((i) => i.code === 'FILE_APPENDED_AT_RUN_END')!;
    expect(note.severity).toBe('warning');
    expect(note.message).toMatch(/^".*" adds its rows to the file once, when the run ends: behind ".*", which listens, the target shows them only after Stop$/);
  });
});

describe('A Webhook Receiver whose overflow policy lets requests go', () => {
  it('is told what its policy does with a full buffer; the default and "error" keep every answered request', () => {
    const warned = (props: Record<string, string>) =>
      validate_project([mk('in', 'webhook_receiver', { path: '/orders', ...props }, {}, 'L1')], [], pool_of()).issues
        .filter((i) => i.code === 'WEBHOOK_OVERFLOW_DROPS');
    const cases: [Record<string, string>, RegExp | null][] = [
      [{}, null],
      [{ overflow: 'error' }, null],
      [{ overflow: 'drop_oldest' }, /"drop_oldest" drops the oldest waiting request, which was already answered 200: .* at most once$/],
      [{ overflow: 'drop_newest' }, /"drop_newest" refuses the incoming request with 503 and does not keep it/],
    ];
    for (const [props, message] of cases) {
      const issues = warned(props);
      expect(issues.length, JSON.stringify(props)).toBe(message ? 1 : 0);
      if (message) {
        expect(issues[0].severity).toBe('warning');
        expect(issues[0].nodeId).toBe('in');
        expect(issues[0].message).toMatch(message);
      }
    }
  });
});
