// The tabs every node kind shares (General, Advanced) and the generic panels of kinds without their own.
import { prop_text, useNode, usePanelStore, useProject } from './store_context';
import { Field, Note, Section, SearchSelect, opts } from './widgets';
import { node_kind } from '../catalogue/palette';
import { QuickTextField } from '../catalogue/QuickTextField';
import { CATCH_ROW_FIELDS, normalise_on_error, ON_ERROR_LABELS, type OnErrorPolicy } from '../catalogue/node_kinds';
import type { PanelProps } from './registry';

export function GeneralTab({ nodeId }: PanelProps) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  if (!node) return null;
  const c = node.data.config;
  const set = (key: string, value: string) => api.getState().updateNodeConfig(nodeId, { [key]: value });
  const label = node.data.label ?? '';
  const enabled = c.enabled === undefined || c.enabled === null ? 'true' : String(c.enabled);
  return (
    <div>
      <Section title="Identity">
        <Field label="Display name">
          <input className="kp-input" data-testid="general-displayName" value={c.displayName ?? label} placeholder={label} onChange={(e) => set('displayName', e.target.value)} />
        </Field>
        <Field label="Short label (canvas)">
          <input className="kp-input" value={c.shortLabel ?? ''} placeholder="e.g. orders" onChange={(e) => set('shortLabel', e.target.value)} />
        </Field>
        <Field label="Description">
          <textarea className="kp-input" value={c.description ?? ''} placeholder="What does this node do?" onChange={(e) => set('description', e.target.value)} />
        </Field>
        <Field label="Internal notes">
          <textarea className="kp-input" value={c.notes ?? ''} placeholder="Technical notes, warnings, TODO…" onChange={(e) => set('notes', e.target.value)} />
        </Field>
      </Section>
      <Section title="Behavior">
        <Field label="Enabled">
          <SearchSelect value={enabled} options={opts([['true', 'Yes'], ['false', 'No — skip during execution']])} onChange={(e) => set('enabled', e.target.value)} />
        </Field>
      </Section>
    </div>
  );
}

const RETRYABLE = ['source_db', 'sink_db', 'sink_ftp'];

/** Whether a node may be retried: the database nodes, sink_ftp, and nodes without incoming data. */
export function may_retry(type: string, hasIncoming: boolean): boolean {
  return RETRYABLE.includes(type) || (!hasIncoming && type !== 'bridge_in');
}

export function AdvancedTab({ nodeId }: PanelProps) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  const hasIncoming = useProject((s) => s.edges.some((e) => e.target === nodeId));
  if (!node) return null;
  const type = node.data.type;
  const adv = (node.data.config.advanced ?? {}) as unknown as Record<string, string | undefined>;
  const set = (key: string, value: string) => api.getState().updateNodeAdvanced(nodeId, key, value);
  const policy = normalise_on_error(adv.onError);
  const retrying = policy === 'retry_handler' || policy === 'retry_catch';
  const retryable = may_retry(type, hasIncoming);
  const watcher = type === 'dir_watcher';
  const choices: OnErrorPolicy[] = ['handler', 'catch'];
  if (retryable || policy === 'retry_handler') choices.push('retry_handler');
  if (retryable || policy === 'retry_catch') choices.push('retry_catch');
  const retryNote = type === 'sink_ftp'
    ? 'The node retries the connection and the upload, waiting the delay between attempts (the upload is not retried in append mode).'
    : type === 'source_db' || type === 'sink_db'
      ? 'The node retries opening the database connection, waiting the delay between attempts.'
      : 'If the node fails before emitting any row, it is run again from the start after the delay. Once rows have been emitted it is not retried, so downstream never gets duplicates.';
  return (
    <div>
      <Section title="Timeout and retry">
        {watcher ? (
          <Note>The Timeout field is synced with Watch timeout in the Configuration tab: changing one updates the other.</Note>
        ) : null}
        <Field
          label={watcher ? 'Watch timeout (seconds)' : 'Max run time (seconds)'}
          hint={watcher ? undefined : '0 = no limit. If the node runs longer, it is stopped and fails with a timeout error, handled like any other error (error handler or catch).'}
        >
          <input
            className="kp-input"
            data-testid="adv-timeoutSec"
            type="number"
            min={0}
            value={watcher ? prop_text(node, 'watchTimeoutSec') : adv.timeoutSec ?? '0'}
            onChange={(e) => {
              set('timeoutSec', e.target.value);
              if (watcher) api.getState().updateNodeProp(nodeId, 'watchTimeoutSec', e.target.value);
            }}
          />
        </Field>
        <Field label="On error">
          <SearchSelect
            testId="adv-onError"
            value={policy}
            options={choices.map((p) => ({ value: p, label: ON_ERROR_LABELS[p] }))}
            onChange={(e) => set('onError', e.target.value)}
          />
        </Field>
        {retrying ? (
          <>
            <Field label="Retry count">
              <input className="kp-input" type="number" min={0} value={adv.retryCount ?? '0'} onChange={(e) => set('retryCount', e.target.value)} />
            </Field>
            <Field label="Delay between retries (seconds)">
              <input className="kp-input" type="number" min={0} value={adv.retryDelaySec ?? '5'} onChange={(e) => set('retryDelaySec', e.target.value)} />
            </Field>
            {retryable ? <Note>{retryNote}</Note> : (
              <Note tone="warn">Retry is not available here: the node receives incoming data, which cannot be read twice. It applies to nodes without incoming data (sources) and to the database nodes.</Note>
            )}
          </>
        ) : null}
        {policy === 'catch' || policy === 'retry_catch' ? (
          <div className="kp-box" data-testid="catch-box">
            <strong>Catch handle active</strong>
            <p>The catch handle is shown on the node: a failure leaves through it as one row and counts as handled, and the lane goes on. Rows rejected one by one still go to the node's reject port where it has one.</p>
            <table className="kp-table">
              <tbody>
                {CATCH_ROW_FIELDS.map((f) => (
                  <tr key={f.name}><td>{f.name}</td><td>{f.type}</td><td>{f.description}</td></tr>
                ))}
              </tbody>
            </table>
            <p>If the catch handle isn't connected, the error goes to the lane's error handler. If the node belongs to a transaction group, the group is rolled back even when the error is caught.</p>
          </div>
        ) : null}
      </Section>
    </div>
  );
}

export function GenericConfiguration({ nodeId }: PanelProps) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  if (!node) return null;
  const fields = node_kind(node.data.type)?.fields ?? [];
  if (fields.length === 0) return <Note>No configurable field for this node.</Note>;
  return (
    <div>
      {fields.map((f) => {
        const raw = node.data.props[f.key];
        const value = raw === undefined || raw === null ? f.default : String(raw);
        const set = (v: string) => api.getState().updateNodeProp(nodeId, f.key, v);
        return (
          <Field key={f.key} label={f.label}>
            {f.text ? <QuickTextField field={f} stored={raw} className="kp-input kp-code" onStore={set} /> : f.type === 'select' ? (
              <SearchSelect value={value} options={(f.options ?? []).map((o) => ({ value: o, label: o }))} onChange={(e) => set(e.target.value)} />
            ) : f.type === 'code' ? (
              <textarea className="kp-input kp-code" value={value} onChange={(e) => set(e.target.value)} />
            ) : (
              <input className="kp-input" type={f.type === 'number' ? 'number' : (f as { type: string }).type === 'password' ? 'password' : 'text'} value={value} onChange={(e) => set(e.target.value)} />
            )}
          </Field>
        );
      })}
    </div>
  );
}

export function GenericQuery({ nodeId }: PanelProps) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  if (!node) return null;
  const fields = (node_kind(node.data.type)?.fields ?? []).filter((f) => f.type === 'code');
  if (fields.length === 0) return <Note>This node type has no code or query fields.</Note>;
  return (
    <div>
      {fields.map((f) => {
        const raw = node.data.props[f.key];
        const value = raw === undefined || raw === null ? f.default : String(raw);
        if (f.text) {
          return (
            <Section key={f.key} title={f.label}>
              <QuickTextField field={f} stored={raw} className="kp-input kp-code" testId={`query-${f.key}`} onStore={(v) => api.getState().updateNodeProp(nodeId, f.key, v)} />
            </Section>
          );
        }
        return (
          <Section key={f.key} title={f.label}>
            <textarea
              className="kp-input kp-code"
              value={value}
              onChange={(e) => api.getState().updateNodeProp(nodeId, f.key, e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== 'Tab') return;
                e.preventDefault();
                const t = e.currentTarget;
                const at = t.selectionStart;
                const next = t.value.slice(0, at) + '  ' + t.value.slice(t.selectionEnd);
                api.getState().updateNodeProp(nodeId, f.key, next);
                requestAnimationFrame(() => { t.selectionStart = t.selectionEnd = at + 2; });
              }}
            />
          </Section>
        );
      })}
      {fields.some((f) => !f.text) ? <Note>Tab inserts 2 spaces. The code runs on the server.</Note> : null}
    </div>
  );
}

const TRANSFORMS: [string, string][] = [
  ['', 'none'], ['uppercase', 'uppercase'], ['lowercase', 'lowercase'], ['trim', 'trim'], ['to_int', 'to_int'], ['to_float', 'to_float'], ['to_date', 'to_date'],
];

export function GenericMapping({ nodeId }: PanelProps) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  if (!node) return null;
  const rows = node.data.config.mappings ?? [];
  const ops = api.getState();
  return (
    <Section title="Field mapping input → output">
      {rows.length === 0 ? <Note>No mapping defined. Add a row to map the fields.</Note> : (
        <table className="kp-table">
          <thead><tr><th>Input field</th><th>Output field</th><th>Transformation</th><th /></tr></thead>
          <tbody>
            {rows.map((r) => (
              <tr key={r.id}>
                <td><input className="kp-input" placeholder="source_field" value={r.sourceField} onChange={(e) => ops.updateNodeMapping(nodeId, r.id, 'sourceField', e.target.value)} /></td>
                <td><input className="kp-input" placeholder="target_field" value={r.targetField} onChange={(e) => ops.updateNodeMapping(nodeId, r.id, 'targetField', e.target.value)} /></td>
                <td><SearchSelect value={r.transform ?? ''} options={opts(TRANSFORMS)} onChange={(e) => ops.updateNodeMapping(nodeId, r.id, 'transform', e.target.value)} /></td>
                <td><button type="button" className="kp-btn" onClick={() => ops.deleteNodeMapping(nodeId, r.id)}>✕</button></td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button type="button" className="kp-btn" onClick={() => ops.addNodeMapping(nodeId)}>Add mapping row</button>
    </Section>
  );
}
