// Webhook receiver (fixed per-event schema, written on open), webhook responder (headers built
// from rows or lane variables) and watchdog (header condition polled on an endpoint).
import { useState } from 'react';
import { WATCHDOG_FIELD_HINTS, WEBHOOK_FIELDS, WEBHOOK_FIELD_HINTS, watchdog_fields } from '../../schema/kind_outputs';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useDerivedSchema, useIncomingFields, useProject, useProps } from '../../panel_kit/store_context';
import { useLaneResource } from '../lane_resource';
import { Field, FieldTable, Note, PropSelect, PropText, Row, Section, opts } from '../../panel_kit/widgets';
import { WEBHOOK_OVERFLOW_DROPS } from '../../validation/listening_rules';


function ReceiverConfig({ nodeId }: PanelProps) {
  const { node, get } = useProps(nodeId);
  const overflow = String(get('overflow') ?? 'error');
  // A receiver on a webhook resource listens on the resource's server; its signature settings
  // default to the resource's.
  const { res: resource, text: shared } = useLaneResource(nodeId, 'webhook');
  useDerivedSchema(nodeId, WEBHOOK_FIELDS, true);
  if (!node) return null;
  return (
    <div>
      <Note>Webhook Receiver — Receives incoming events, answers 200 once each is kept on disk (503 with Retry-After while the buffer is full or the run stops, so the sender retries), propagates row by row</Note>
      {resource ? <Note>Port and IP whitelist come from the resource "{resource.label}"; the signature fields below default to the resource's.</Note> : null}
      <Section title="Endpoint HTTP">
        <Row>
          <Field label="Port">{resource
            ? <input className="kp-input" data-testid="prop-port" value={shared('port') ?? '9110'} disabled title={`The port of the resource "${resource.label}"`} />
            : <PropText nodeId={nodeId} k="port" type="number" min={1024} max={65535} />}</Field>
          <Field label="Path"><PropText nodeId={nodeId} k="path" /></Field>
          <Field label="Listen time (sec)" hint="0 = until the runner is stopped"><PropText nodeId={nodeId} k="listenSec" type="number" min={0} /></Field>
        </Row>
      </Section>
      <Section title="HMAC signature (webhook standard)">
        <Note>GitHub, Stripe, Shopify and most services sign the payload with HMAC-SHA256. If the secret is empty, the signature is not verified (accepts everything). If present, a request with a missing or invalid signature is refused with 401 and never enters the flow.</Note>
        <Row>
          <Field label="HMAC Secret" hint={shared('hmacSecret') ? 'Empty = the resource\'s secret' : 'Leave empty to disable verification'}><PropText nodeId={nodeId} k="hmacSecret" type="password" /></Field>
          <Field label="Signature header"><PropText nodeId={nodeId} k="sigHeader" fallback={shared('sigHeader')} /></Field>
          <Field label="Algorithm"><PropSelect nodeId={nodeId} k="sigAlgo" fallback={shared('sigAlgo')} options={opts([['sha256', 'HMAC-SHA256 (standard)'], ['sha1', 'HMAC-SHA1 (legacy)']])} /></Field>
        </Row>
      </Section>
      <Section title="Buffer & deduplication">
        <Note>The buffer accumulates events while the flow processes the previous ones. Deduplication uses the event_id (header X-Webhook-Delivery or payload hash) and discards duplicates within the TTL window.</Note>
        <Row>
          <Field label="TTL dedup (sec)" hint="0 = dedup disabled"><PropText nodeId={nodeId} k="dedupTtlSec" type="number" min={0} /></Field>
          <Field label="Max events in buffer"><PropText nodeId={nodeId} k="maxBuffer" type="number" min={1} /></Field>
          <Field label="Buffer overflow policy"><PropSelect nodeId={nodeId} k="overflow" options={opts([['error', 'Refuse — answer 503 so the sender retries'], ['drop_oldest', 'Drop the oldest — already answered (at most once)'], ['drop_newest', 'Drop the incoming one — 503, not kept']])} /></Field>
        </Row>
        {WEBHOOK_OVERFLOW_DROPS[overflow] ? <Note>With the buffer full, "{overflow}" {WEBHOOK_OVERFLOW_DROPS[overflow]}. Each drop is logged with the count so far.</Note> : null}
        <Row>
          <Field label="Poll interval (ms)" hint="Longest wait on an empty buffer; a request that arrives is taken at once"><PropText nodeId={nodeId} k="pollIntervalMs" type="number" min={50} /></Field>
          <Field label="Debounce (ms)" hint="0 = disabled. Drops events that are too close together"><PropText nodeId={nodeId} k="debounceMs" type="number" min={0} /></Field>
          <Field label="Set aside after failed runs" hint="A request whose write failed in this many runs goes to the dead-letter file beside the intake journal (kestrel-runner intake). 0 = never"><PropText nodeId={nodeId} k="deadLetterAfterRuns" type="number" min={0} /></Field>
        </Row>
      </Section>
      <Section title="Output schema — per event">
        <FieldTable fields={[...WEBHOOK_FIELDS, { name: '…payload.*', type: 'any' }]}
          extra={{ head: '', cell: (i) => WEBHOOK_FIELD_HINTS[i] ?? 'Payload JSON fields expanded at root' }} />
      </Section>
    </div>
  );
}

/** Rows of the header editor from the stored template, or null when it is not a JSON object of
 *  header names and values: the run then exposes no header at all. */
export function header_rows(text: string): { name: string; value: string }[] | null {
  try {
    const v = JSON.parse(text);
    if (v && typeof v === 'object' && !Array.isArray(v)) return Object.entries(v).map(([name, value]) => ({ name, value: typeof value === 'string' ? value : JSON.stringify(value) }));
  } catch { /* not a template */ }
  return null;
}
/** The compact template of the rows with a non-blank name. */
export const header_template = (rows: { name: string; value: string }[]) =>
  JSON.stringify(Object.fromEntries(rows.filter((r) => r.name.trim() !== '').map((r) => [r.name.trim(), r.value])));

function ResponderConfig({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  const fields = useIncomingFields(nodeId);
  const lanes = useProject((s) => s.pool.lanes);
  const [picker, setPicker] = useState(-1);
  if (!node) return null;
  const monitor = get('mode') === 'monitor';
  const vars = (lanes.find((l) => l.id === node.data.laneId)?.variables ?? []).map((v) => v.name);
  const names = monitor ? vars : fields.map((f) => f.name);
  const read = header_rows(get('headerTemplate'));
  const rows = read ?? [];
  const save = (l: { name: string; value: string }[]) => set('headerTemplate', header_template(l));
  return (
    <div>
      <Note>Webhook Responder — Exposes a HEAD/GET endpoint with headers built from the current state</Note>
      <Section title="Operating mode">
        <Field label="Mode"><PropSelect nodeId={nodeId} k="mode" options={opts([['flow', 'Flow — receives rows from the flow, builds headers from the fields'], ['monitor', 'Monitor — reads lane variables, always active']])} /></Field>
      </Section>
      <Section title="Endpoint HTTP">
        <Row>
          <Field label="Port"><PropText nodeId={nodeId} k="port" type="number" min={1024} max={65535} /></Field>
          <Field label="Path"><PropText nodeId={nodeId} k="path" /></Field>
          <Field label="Accepted methods"><PropSelect nodeId={nodeId} k="methods" options={opts([['HEAD', 'HEAD only'], ['HEAD,GET', 'HEAD and GET'], ['GET', 'GET only']])} /></Field>
        </Row>
        <Row>
          <Field label="Exposure time (sec)" hint="0 = until the runner is stopped"><PropText nodeId={nodeId} k="listenSec" type="number" min={0} /></Field>
          <Field label="Body on GET" hint="HEAD always stays body-less. Useful to inspect the endpoint from a browser/curl."><PropSelect nodeId={nodeId} k="exposeBody" options={opts([['true', 'Yes — GET returns the headers JSON'], ['false', 'No — headers only, empty body (pure endpoint)']])} /></Field>
        </Row>
      </Section>
      <Section title="Headers to expose">
        <Note>{monitor ? 'Write the header name on the left. In the value use $variableName to insert a lane variable.' : 'Write the header name on the left. In the value use $fieldName to insert the value of a row field.'}</Note>
        {read === null ? <Note tone="warn">The JSON template (advanced, below) is not an object of header names and values: no header is exposed. Write one such as {'{"X-Data-Ready":"$READY"}'}.</Note> : null}
        {names.length === 0 ? <Note>{monitor ? 'No variable defined in the lane. Add one from the variables sidebar.' : 'No incoming field. Connect an upstream source (e.g. a TMap) to pull its fields.'}</Note> : null}
        {rows.map((r, i) => (
          <Row key={i}>
            <input className="kp-input" data-testid={`hdr-name-${i}`} placeholder="X-Header-Name" value={r.name} onChange={(e) => save(rows.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)))} />
            <span>:</span>
            <input className="kp-input" data-testid={`hdr-value-${i}`} placeholder={monitor ? '$variableName or fixed value' : '$fieldName or fixed value'} value={r.value} onChange={(e) => save(rows.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)))} />
            <button type="button" className="kp-btn kp-btn--small" title={monitor ? 'Insert variable' : 'Insert incoming field'} onClick={() => setPicker(picker === i ? -1 : i)}>$</button>
            <button type="button" className="kp-btn kp-btn--small" title="Remove header" onClick={() => save(rows.filter((_, j) => j !== i))}>✕</button>
            {picker === i ? (
              <div className="kp-chips">Click to insert into the value:{' '}
                {names.map((n) => <button key={n} type="button" className="kp-chip" onClick={() => { save(rows.map((x, j) => (j === i ? { ...x, value: x.value + '$' + n } : x))); setPicker(-1); }}>${n}</button>)}
              </div>
            ) : null}
          </Row>
        ))}
        <button type="button" className="kp-btn kp-btn--small" onClick={() => save([...rows, { name: '', value: '' }])}>Add header</button>
        <details>
          <summary>JSON template (advanced)</summary>
          <PropText nodeId={nodeId} k="headerTemplate" multiline />
        </details>
      </Section>
      <Note>{monitor ? 'The headers are taken from the lane variables when the node starts and stay the same until the run ends.'
        : 'The incoming rows pass through unchanged. The Responder updates the headers on every received row — the last value is always the one exposed.'}</Note>
    </div>
  );
}

function WatchdogConfig({ nodeId }: PanelProps) {
  const { node, get } = useProps(nodeId);
  if (!node) return null;
  const mode = get('watchMode');
  const auth = get('authType');
  const timeout = <Field label="Request timeout (sec)"><PropText nodeId={nodeId} k="timeoutSec" type="number" min={1} /></Field>;
  const fields = watchdog_fields(mode);
  return (
    <div>
      <Note>Watchdog — {mode === 'stream' ? 'Emits a row on every positive detection — stays always active' : mode === 'edge' ? 'Emits a row only when the state changes (false→true or true→false)' : 'Blocks the flow until the condition is met, then unblocks and ends'}</Note>
      <Section title="Operating mode">
        <Field label="Mode"><PropSelect nodeId={nodeId} k="watchMode" options={opts([['gate', 'Gate — blocks until true, unblocks once and ends'], ['stream', 'Stream — emits on every positive detection, stays active'], ['edge', 'Edge — emits only on state change (transition)']])} /></Field>
      </Section>
      <Section title="Endpoint to check">
        <Field label="URL" hint="The endpoint to poll periodically"><PropText nodeId={nodeId} k="url" /></Field>
        <Row>
          <Field label="Method"><PropSelect nodeId={nodeId} k="method" options={opts([['HEAD', 'HEAD — headers only (recommended)'], ['GET', 'GET — headers + body (ignored)']])} /></Field>
          {timeout}
        </Row>
      </Section>
      <Section title="Authentication">
        <Field label="Type"><PropSelect nodeId={nodeId} k="authType" options={opts([['none', 'None'], ['bearer', 'Bearer token'], ['basic', 'Basic auth (user:password)'], ['api_key', 'API key in header']])} /></Field>
        {auth !== 'none' ? <Field label={auth === 'api_key' ? 'API Key (header: value)' : 'Credentials'}><PropText nodeId={nodeId} k="authValue" type="password" placeholder={auth === 'basic' ? 'user:password' : auth === 'api_key' ? 'X-API-Key:token' : 'token'} /></Field> : null}
      </Section>
      <Section title="Condition (header only)">
        <Row>
          <Field label="Header name to check"><PropText nodeId={nodeId} k="headerName" /></Field>
          <Field label="Expected value"><PropText nodeId={nodeId} k="headerValue" /></Field>
          <Field label="Comparison"><PropSelect nodeId={nodeId} k="matchMode" options={opts([['exact', 'Exact'], ['contains', 'Contains'], ['present', 'Present only (any value)']])} /></Field>
        </Row>
      </Section>
      <Section title="Frequency & limits">
        <Row>
          <Field label="Interval (sec)" hint="Pause between one check and the next"><PropText nodeId={nodeId} k="intervalSec" type="number" min={1} /></Field>
          {timeout}
        </Row>
        {mode === 'gate' ? (
          <Row>
            <Field label="Max attempts" hint="0 = unlimited"><PropText nodeId={nodeId} k="maxAttempts" type="number" min={0} /></Field>
            <Field label="Global timeout (min)" hint="0 = no limit"><PropText nodeId={nodeId} k="globalTtlMin" type="number" min={0} /></Field>
            <Field label="If timeout expired"><PropSelect nodeId={nodeId} k="onTimeout" options={opts([['error', 'Error — stops the pipeline'], ['proceed', 'Proceed anyway (watchdog_matched: false)']])} /></Field>
          </Row>
        ) : <Field label="Duration (min)" hint="0 = stays active until the runner is stopped"><PropText nodeId={nodeId} k="globalTtlMin" type="number" min={0} /></Field>}
        {mode === 'edge' ? <Field label="Transition to emit"><PropSelect nodeId={nodeId} k="edgeTrigger" options={opts([['rising', 'Rising only — when it becomes true (service comes back up)'], ['falling', 'Falling only — when it becomes false (service goes down)'], ['both', 'Both transitions']])} /></Field> : null}
      </Section>
      <Section title="Emitted row fields">
        <FieldTable fields={fields} extra={{ head: '', cell: (i) => WATCHDOG_FIELD_HINTS[fields[i].name] ?? '' }} />
      </Section>
    </div>
  );
}

register_panel('webhook_receiver', 'connection', ReceiverConfig);
register_panel('webhook_responder', 'connection', ResponderConfig);
register_panel('watchdog', 'connection', WatchdogConfig);
