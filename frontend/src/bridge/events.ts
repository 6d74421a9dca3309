// Window events from the back end: one server-sent-events stream per page, read with fetch (so the
// token travels as a header), opened by the first listener. Each event is {name, payload}; a
// listener gets the payloads of its exact name. Outside the desktop window nothing is opened.
import { bridge_token, TOKEN_HEADER } from './transport';

/** Route of the event stream. */
export const EVENTS_ROUTE = '/__kx/events';

export interface WindowEvent {
  name: string;
  payload: unknown;
}

/**
 * Splits stream text into complete events: the `data:` lines of each block that ends with a blank
 * line, joined by newlines and read as JSON. Comment lines (keep-alives) and blocks without data
 * give nothing. `rest` is the unfinished tail to keep for the next chunk.
 */
export function parse_event_stream(text: string): { events: WindowEvent[]; rest: string } {
  const events: WindowEvent[] = [];
  const normalized = text.replace(/\r\n?/g, '\n');
  const blocks = normalized.split('\n\n');
  const rest = blocks.pop() ?? '';
  for (const block of blocks) {
    const data = block
      .split('\n')
      .filter((line) => line.startsWith('data:'))
      .map((line) => line.slice(line.startsWith('data: ') ? 6 : 5));
    if (data.length === 0) continue;
    try {
      const event = JSON.parse(data.join('\n')) as WindowEvent;
      if (event && typeof event.name === 'string') events.push({ name: event.name, payload: event.payload ?? null });
    } catch {
      // a block that is not one event of ours is skipped
    }
  }
  return { events, rest };
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();
let stream: Promise<void> | null = null;

function dispatch(event: WindowEvent): void {
  for (const cb of [...(listeners.get(event.name) ?? [])]) cb(event.payload);
}

async function read_stream(token: string): Promise<void> {
  const response = await fetch(EVENTS_ROUTE, { headers: { [TOKEN_HEADER]: token } });
  if (!response.ok || !response.body) return;
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let pending = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    const { events, rest } = parse_event_stream(pending + value);
    pending = rest;
    events.forEach(dispatch);
  }
}

const endWatchers = new Set<() => void>();

/** Opens the stream when it is not open and the page is in the desktop window. */
export function open_stream(): void {
  const token = bridge_token();
  if (stream !== null || token === null) return;
  stream = read_stream(token).catch(() => undefined).finally(() => {
    stream = null;
    endWatchers.forEach((f) => f());
  });
}

/** Calls `cb` with the payload of every event named `name`; answers the function that stops it. */
export function listen(name: string, cb: Listener): () => void {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(cb);
  open_stream();
  return () => {
    set.delete(cb);
  };
}

/** Calls `cb` whenever the stream ends (the back end closed it, or went away); `open_stream` opens
 *  it again. Answers the function that stops it. */
export function on_stream_end(cb: () => void): () => void {
  endWatchers.add(cb);
  return () => {
    endWatchers.delete(cb);
  };
}
