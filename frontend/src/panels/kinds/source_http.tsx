// HTTP source: endpoint, request body, authentication, headers, response, pagination, retries and
// the connection test through the back end; Mapping shows the fixed fields and the JSON fields.
import { useState } from 'react';
import { invoke_command, is_desktop } from '../../bridge';
import { push_schema_downstream } from '../../schema/live_propagation';
import { FIELD_TYPES } from '../../model/fields';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useIncomingFields, useProps } from '../../panel_kit/store_context';
import { useLaneResource } from '../lane_resource';
import { Field, FieldChips, Note, PropCards, PropFieldPick, PropSelect, PropText, field_options, ResourcePicker, Row, SearchSelect, Section, opts } from '../../panel_kit/widgets';
import { HTTP_DEFAULTS } from '../db_constants';
import { detect_json_fields, http_fixed_fields, http_node_test_args, type HttpNodeTestAnswer } from '../http_request';

interface Custom { id: string; name: string; type: string; fixed: boolean }
const read_custom = (t: string): Custom[] => { try { const v = JSON.parse(t || '[]'); return Array.isArray(v) ? v : []; } catch { return []; } };
const schema_of = (type: string, custom: Custom[]) => [...http_fixed_fields(type).map(({ hint: _h, ...f }) => f), ...(type === 'json' ? custom.map((c) => ({ id: c.id, name: c.name, type: c.type, physicalName: c.name })) : [])];

const BODY_MODES = [
  { value: 'none', title: 'Do not send', text: 'URL interpolation only' },
  { value: 'json', title: 'As JSON body', text: 'Map fields → JSON properties' },
  { value: 'raw', title: 'Field as body', text: 'One field becomes the body' },
  { value: 'binary', title: 'Binary / PDF', text: 'content field → binary body' },
];
const BINARY_TYPES: [string, string][] = [['application/octet-stream', 'application/octet-stream (generic)'],
  ...['application/pdf', 'image/jpeg', 'image/png', 'image/gif', 'audio/mpeg', 'video/mp4', 'application/zip'].map((t): [string, string] => [t, t])];

function HttpConfig({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  const fields = useIncomingFields(nodeId);
  // The resource's value of a setting the node falls back on.
  const { res: resource, text: from_resource } = useLaneResource(nodeId, 'http');
  const [result, setResult] = useState<{ text: string; body?: string; count?: number } | null>(null);
  const [busy, setBusy] = useState(false);
  if (!node) return null;
  const known = fields.length > 0;
  const method = get('method', from_resource('method'));
  const auth = get('authType');
  const bodyMode = get('inputBodyMode', 'json');
  const rtype = get('responseType');
  const pag = get('pagination');
  const T = (k: string, extra: Record<string, unknown> = {}) => <PropText nodeId={nodeId} k={k} {...extra} />;
  const S = (k: string, o: [string, string][], fallback?: string) => <PropSelect nodeId={nodeId} k={k} fallback={fallback} options={opts(o)} />;
  const test = async () => {
    if (!is_desktop()) { setResult({ text: 'Error: The test runs in the desktop app: the call is made by the backend, which also resolves the ${SECRET} references — credentials never pass through the page.' }); return; }
    const started = Date.now();
    setBusy(true);
    try {
      const a = await invoke_command<HttpNodeTestAnswer>('http_node_test', http_node_test_args(api.getState(), node));
      const detected = rtype === 'json' || (a.contentType ?? '').includes('json') ? detect_json_fields(a.data) : [];
      const custom = read_custom(get('customFields'));
      let schema;
      if (rtype === 'json' && detected.length) {
        const added = detected.filter((d) => !custom.some((c) => c.name === d.name)).map((d, i) => ({ id: `cf_${Date.now()}_${i}`, name: d.name, type: d.type, fixed: false }));
        const all = [...custom, ...added];
        set('customFields', JSON.stringify(all));
        schema = schema_of('json', all);
      } else schema = schema_of(rtype, []);
      set('outputSchema', JSON.stringify(schema));
      push_schema_downstream(api, nodeId, schema);
      setResult({ text: `HTTP ${a.status} · ${a.latencyMs ?? Date.now() - started}ms · ${a.contentType || 'unknown content-type'}`, body: (a.body ?? '').slice(0, 4000), count: detected.length });
    } catch (e) { setResult({ text: 'Error: ' + String(e) }); } finally { setBusy(false); }
  };
  return (
    <div>
      {known ? (
        <Section title={`Incoming data — ${fields.length} fields available`}>
          <Note>One HTTP call is made per received row; ${'{field}'} interpolates the values.</Note>
          <Field label="Available fields — click to insert into the URL">
            <FieldChips testId="chips-all" fields={fields} onInsert={(ph) => set('url', get('url') + ph)} />
          </Field>
          <Field label="How to send the incoming data in the request">
            <PropCards nodeId={nodeId} k="inputBodyMode" fallback="json" cards={BODY_MODES} />
          </Field>
          {bodyMode === 'json' ? (
            <>
              <h5>Field mapping → JSON body</h5>
              <Note>All incoming fields are automatically included in the JSON body. You can exclude or rename fields in the template field below.</Note>
              <Field label="JSON body template" hint="Leave empty to send all fields · use ${field} for specific values">{T('inputBodyTemplate', { multiline: true })}</Field>
              <FieldChips testId="chips-template" fields={fields} onInsert={(ph) => set('inputBodyTemplate', get('inputBodyTemplate') + ph)} />
            </>
          ) : null}
          {bodyMode === 'raw' ? (
            <Row>
              <Field label="Field to use as body"><PropFieldPick nodeId={nodeId} k="inputRawField" fields={fields} placeholder="" /></Field>
              <Field label="Content-Type to send">{T('inputRawContentType')}</Field>
            </Row>
          ) : null}
          {bodyMode === 'binary' ? (
            <>
              <Row>
                <Field label="Field containing the binary (base64)" hint="Typically the 'content' field from an HTTP or File Input node">
                  <PropSelect nodeId={nodeId} k="inputBinaryField" options={field_options(fields)} />
                </Field>
                <Field label="Content-Type to send">{S('inputBinaryContentType', BINARY_TYPES)}</Field>
              </Row>
              <Note>The base64 field is decoded and sent as a binary body. Make sure the field actually contains valid base64.</Note>
            </>
          ) : null}
          <Field label="Field → header mapping (JSON)" hint='E.g. {"tenant_id": "X-Tenant-Id", "token": "Authorization"}'>{T('inputHeaderMapping')}</Field>
          <Field label="Include incoming fields in the output schema" hint="The next node sees both the HTTP response and the row's original data">{S('passthroughInput', [['false', 'Off'], ['true', 'On']])}</Field>
        </Section>
      ) : null}
      <Section title="Endpoint">
        <Field label="HTTP connection" hint="Uses the resource's base URL and authentication"><ResourcePicker nodeId={nodeId} kind="http" emptyText="— manual configuration —" /></Field>
        <Row>
          <Field label="Method">{S('method', [['GET', 'GET'], ['POST', 'POST'], ['PUT', 'PUT'], ['PATCH', 'PATCH'], ['DELETE', 'DELETE']], from_resource('method'))}</Field>
          <Field label="Timeout (s)">{T('timeout', { fallback: from_resource('timeoutSec'), type: 'number', min: 1 })}</Field>
        </Row>
        <Field label="URL" hint={resource ? `A URL without a scheme is joined to the resource's base URL (${from_resource('baseUrl') ?? from_resource('url') ?? ''})` : known ? 'Use ${field} to interpolate values from the incoming row' : undefined}>{T('url', { placeholder: HTTP_DEFAULTS.url + '/${id}', testId: 'prop-url' })}
          {known ? <FieldChips testId="chips-url" fields={fields} limit={6} onInsert={(ph) => set('url', get('url') + ph)} /> : null}
        </Field>
        <Field label="Query parameters (JSON)" hint={known ? 'Supports ${field}' : 'E.g. {"page": "1"}'}>{T('queryParams')}</Field>
      </Section>
      {['POST', 'PUT', 'PATCH'].includes(method) && (!known || bodyMode === 'none') ? (
        <Section title="Request body">
          <Field label="Content-Type">{S('contentType', [['application/json', 'application/json'], ['application/x-www-form-urlencoded', 'form-urlencoded'], ['multipart/form-data', 'multipart/form-data'], ['text/plain', 'text/plain']])}</Field>
          <Field label="Body">{T('body', { multiline: true })}</Field>
        </Section>
      ) : null}
      <Section title="Authentication">
        <Field label="Type">{S('authType', [['none', 'None'], ['basic', 'Basic Auth'], ['bearer', 'Bearer Token'], ['api_key', 'API Key'], ['digest', 'Digest Auth'], ['oauth2_cc', 'OAuth2 — Client Credentials'], ['oauth2_ac', 'OAuth2 — Authorization Code']])}</Field>
        {resource && auth === 'none' && (from_resource('authType') ?? 'none') !== 'none' ? <Note>From the resource "{resource.label}": {from_resource('authType')} — choose a type here to use the node's own instead.</Note> : null}
        {auth === 'basic' || auth === 'digest' ? <Row><Field label="Username">{T('username')}</Field><Field label="Password">{T('password', { type: 'password' })}</Field></Row> : null}
        {auth === 'digest' ? <Note>Digest Auth — the password is not transmitted in clear text.</Note> : null}
        {auth === 'bearer' ? <Field label="Bearer token">{T('bearerToken', { type: 'password' })}</Field> : null}
        {auth === 'api_key' ? (
          <Row>
            <Field label="Position">{S('apiKeyIn', [['header', 'Header'], ['query', 'Query parameter']])}</Field>
            <Field label="Name">{T('apiKeyName')}</Field>
            <Field label="API Key">{T('apiKeyValue', { type: 'password' })}</Field>
          </Row>
        ) : null}
        {auth === 'oauth2_cc' || auth === 'oauth2_ac' ? (
          <>
            <Note>{auth === 'oauth2_cc' ? 'Token obtained automatically using client_id and client_secret.' : 'Authorization Code — paste the token obtained externally.'}</Note>
            <Field label="Token URL">{T('oauth2TokenUrl', { placeholder: auth === 'oauth2_cc' ? HTTP_DEFAULTS.url : 'https://auth.example.com/oauth/token' })}</Field>
            <Row><Field label="Client ID">{T('oauth2ClientId')}</Field><Field label="Client Secret">{T('oauth2ClientSecret', { type: 'password' })}</Field></Row>
          </>
        ) : null}
        {auth === 'oauth2_cc' ? (
          <Row>
            <Field label="Scope" hint="Space-separated">{T('oauth2Scope', { placeholder: 'openid profile' })}</Field>
            <Field label="Audience" hint="Optional">{T('oauth2Audience')}</Field>
            <Field label="Client auth">{S('oauth2ClientAuth', [['body', 'In the body'], ['basic', 'Basic Auth header']])}</Field>
            <Field label="Auto-refresh" hint="On HTTP 401, get a new token and repeat the request once">{S('oauth2AutoRefresh', [['true', 'Yes'], ['false', 'No']])}</Field>
          </Row>
        ) : null}
        {auth === 'oauth2_ac' ? (
          <>
            <Field label="Access Token">{T('oauth2AccessToken', { multiline: true })}</Field>
            <Field label="Refresh Token" hint="Optional — with the Token URL, used to get a new access token when the server answers 401">{T('oauth2RefreshToken', { type: 'password' })}</Field>
          </>
        ) : null}
      </Section>
      <Section title="Additional headers">
        <Field label="Headers (JSON)" hint={known ? 'Supports ${field} · e.g. {"X-Id": "${id}"}' : 'E.g. {"Accept": "application/json"}'}>{T('headers')}</Field>
        {resource ? <Note>The resource's headers are sent too; a header named here replaces the resource's header of that name.</Note> : null}
      </Section>
      <Section title="Response">
        <Field label="Expected response type">{S('responseType', [['json', 'JSON — extract individual fields'], ['json_raw', 'JSON raw — full body as object'], ['text', 'Text — raw string'], ['xml', 'XML — raw string'], ['binary', 'Binary — base64'], ['pdf', 'PDF — base64'], ['csv', 'CSV — raw string']])}</Field>
        {rtype === 'json' ? <Field label="Data JSON Path" hint="E.g. $.data.items · $ = root · member names only, no array index">{T('jsonPath')}</Field> : null}
        {rtype === 'json_raw' ? <Note>The body is in body (string) and body_parsed (object).</Note> : null}
      </Section>
      <Section title="Pagination">
        <Row>
          <Field label="Type">{S('pagination', [['none', 'None'], ['page', 'Page number'], ['cursor', 'Cursor based'], ['offset', 'Offset / limit'], ['link', 'Link header']])}</Field>
          <Field label="Page size">{T('pageSize', { type: 'number', min: 1 })}</Field>
          {pag !== 'none' ? <Field label="Max pages" hint="0 = no limit">{T('maxPages', { type: 'number', min: 0 })}</Field> : null}
        </Row>
        {pag === 'page' ? <Row><Field label="Page param">{T('pageParam')}</Field><Field label="Start page">{T('pageStart', { type: 'number', min: 0 })}</Field></Row> : null}
        {pag === 'cursor' ? <Row><Field label="Cursor param">{T('cursorParam')}</Field><Field label="Next cursor JSON Path">{T('cursorPath')}</Field></Row> : null}
        {pag === 'offset' ? <Row><Field label="Offset param">{T('offsetParam')}</Field><Field label="Limit param">{T('limitParam')}</Field></Row> : null}
      </Section>
      <Section title="Resilience">
        <Row>
          <Field label="Retry on error">{T('retryCount', { type: 'number', min: 0, max: 10 })}</Field>
          <Field label="Retry delay (s)">{T('retryDelay', { type: 'number', min: 0 })}</Field>
          <Field label="HTTP codes to retry" hint="Comma-separated">{T('retryCodes')}</Field>
        </Row>
      </Section>
      <Section title="Connection test">
        <button type="button" className="kp-btn" data-testid="http-test" disabled={busy || !get('url')} onClick={test}>{busy ? 'Calling...' : 'Test connection'}</button>
        {result ? (
          <div className="kp-box" data-testid="http-result">
            <strong>{result.text}</strong>
            {result.count ? <Note>{result.count} fields detected — added to the mapping</Note> : null}
            {result.body !== undefined ? <details><summary>Show response body</summary><pre className="kp-code">{result.body}</pre></details> : null}
          </div>
        ) : null}
      </Section>
    </div>
  );
}

const TYPE_LABELS: Record<string, string> = { json: 'JSON — extracted fields', json_raw: 'JSON raw — full body', text: 'Text', xml: 'XML', csv: 'CSV', binary: 'Binary', pdf: 'PDF' };

function HttpMapping({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  if (!node) return null;
  const rtype = get('responseType');
  const custom = read_custom(get('customFields'));
  const save = (list: Custom[]) => {
    set('customFields', JSON.stringify(list));
    const schema = schema_of(rtype, list);
    set('outputSchema', JSON.stringify(schema));
    push_schema_downstream(api, nodeId, schema);
  };
  return (
    <div>
      <Note>Response type: {TYPE_LABELS[rtype] ?? rtype} — Configure the type in the Configuration tab · the fixed fields change accordingly</Note>
      <Section title="Fixed fields — always present">
        <table className="kp-table"><tbody>{http_fixed_fields(rtype).map((f) => <tr key={f.name}><td>{f.name}</td><td>{f.type}</td><td>{f.hint}</td></tr>)}</tbody></table>
      </Section>
      {rtype === 'json_raw' ? <Note>To extract fields from body_parsed, add a JSON Parser or Script node after this one.</Note> : null}
      {rtype === 'json' ? (
        <Section title="JSON fields to extract">
          <Note>Declare the JSON fields you want to propagate to downstream nodes</Note>
          {custom.length === 0 ? <Note>Add the fields that the response JSON contains — or use the "Test connection" button to detect them automatically</Note> : null}
          {custom.map((c, i) => (
            <Row key={c.id}>
              <input className="kp-input" placeholder="field name" value={c.name} onChange={(e) => save(custom.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)))} />
              <SearchSelect value={c.type} options={FIELD_TYPES.map((t) => ({ value: t, label: t }))} onChange={(e) => save(custom.map((x, j) => (j === i ? { ...x, type: e.target.value } : x)))} />
              <button type="button" className="kp-btn kp-btn--small" onClick={() => save(custom.filter((_, j) => j !== i))}>✕</button>
            </Row>
          ))}
          <button type="button" className="kp-btn kp-btn--small" onClick={() => save([...custom, { id: `cf_${custom.length + 1}`, name: `field_${custom.length + 1}`, type: 'string', fixed: false }])}>+ field</button>
        </Section>
      ) : null}
    </div>
  );
}

register_panel('source_http', 'connection', HttpConfig);
register_panel('source_http', 'mapping', HttpMapping);
