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
