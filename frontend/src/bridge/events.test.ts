// Reading the event stream: complete events only, split chunks kept, keep-alives skipped.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { listen, on_stream_end, open_stream, parse_event_stream } from './events';

describe('parse_event_stream', () => {
  it.each([
    ['one event', 'data: {"name":"kx:close-requested","payload":null}\n\n',
      [{ name: 'kx:close-requested', payload: null }], ''],
    ['the opening comment and a keep-alive', ': open\n\n: keep-alive\n\n', [], ''],
    ['two events in one chunk', 'data: {"name":"a","payload":1}\n\ndata: {"name":"b","payload":{"x":[2]}}\n\n',
      [{ name: 'a', payload: 1 }, { name: 'b', payload: { x: [2] } }], ''],
    ['an event cut in the middle', 'data: {"name":"a","payload":1}\n\ndata: {"name":"b",',
      [{ name: 'a', payload: 1 }], 'data: {"name":"b",'],
    ['CRLF line ends', 'data: {"name":"a","payload":"x"}\r\n\r\n', [{ name: 'a', payload: 'x' }], ''],
    ['data without the space', 'data:{"name":"a"}\n\n', [{ name: 'a', payload: null }], ''],
    ['a block that is not JSON', 'data: nope\n\ndata: {"name":"a","payload":2}\n\n', [{ name: 'a', payload: 2 }], ''],
  ])('%s', (_name, text, events, rest) => {
    expect(parse_event_stream(text)).toEqual({ events, rest });
  });

  it('joins the pieces of an event that arrive in separate chunks', () => {
    const whole = 'data: {"name":"db_stream_row_7","payload":{"id":7,"v":"é"}}\n\n';
    for (let cut = 1; cut < whole.length; cut++) {
      const first = parse_event_stream(whole.slice(0, cut));
      const second = parse_event_stream(first.rest + whole.slice(cut));
      expect([...first.events, ...second.events]).toEqual([
        { name: 'db_stream_row_7', payload: { id: 7, v: 'é' } },
      ]);
    }
  });
});

describe('the stream', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    window.history.replaceState(null, '', '/');
  });

  it('tells its watchers when it ends, and opens again when asked', async () => {
    window.history.replaceState(null, '', '/#kx=t0k3n');
    let opened = 0;
    vi.stubGlobal('fetch', async () => {
      opened += 1;
      return new Response(new ReadableStream({ start(c) { c.close(); } }));
    });
    let ended = 0;
    const stop_end = on_stream_end(() => { ended += 1; });
    const stop = listen('a', () => undefined);
    await vi.waitFor(() => expect(ended).toBe(1));
    open_stream();
    await vi.waitFor(() => expect(ended).toBe(2));
    expect(opened).toBe(2);
    stop();
    stop_end();
  });
});
