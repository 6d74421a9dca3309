// Log (configuration and message-template helpers), Stop, and Error handler (rules, and the
// lane's per-node error policy on the "Nodes" tab).
import { useState } from 'react';
import { node_kind } from '../../catalogue/palette';
import { ERROR_HANDLER_FIELDS, normalise_on_error, normalise_rule_action } from '../../catalogue/node_kinds';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useSettingCheck } from '../../panel_kit/setting_check';
import { SettingCheckNote } from '../../panel_kit/SettingCheckNote';
import { useIncomingFields, useProject, useProps } from '../../panel_kit/store_context';
import { ChoiceCards, Field, FieldTable, Note, PropSelect, PropText, Row, SearchSelect, Section, opts } from '../../panel_kit/widgets';

/** The stored log target for a choice: "Both" is panel plus Log Viewer. */
export const LOG_TARGETS: [string, string][] = [['panel', 'Studio log panel'], ['window', 'Dedicated window (Log Viewer)'], ['console', 'Browser console'], ['both_window', 'Both']];
/** Older projects stored "both" for Both. */
export const read_log_target = (v: string) => (v === 'both' ? 'both_window' : v);

function LogConfig({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  const check = useSettingCheck(nodeId, 'input');
  const fields = useIncomingFields(nodeId);
  if (!node) return null;
  const mode = get('sampleMode');
  // The run's prefix: the node's name as the compiler gives it, in brackets.
  const prefix = `[${String(node.data.config.displayName || '') || node.data.label || node.data.type}]`;
  return (
    <div>
      <Note>📋 Log — transparent node. Rows pass through unchanged — this node observes and logs them without modifying them. Remove it from the pipeline before deploying to production.</Note>
      <Section title="Log configuration">
        <Row>
          <Field label="Level"><PropSelect nodeId={nodeId} k="logLevel" options={opts([['debug', 'DEBUG — maximum detail'], ['info', 'INFO — normal'], ['warn', 'WARN — warning'], ['error', 'ERROR — error']])} /></Field>
          <Field label="Destination">
            <SearchSelect testId="prop-logTarget" value={read_log_target(get('logTarget'))} options={opts(LOG_TARGETS)} onChange={(e) => set('logTarget', e.target.value)} />
          </Field>
        </Row>
        <Field label="Message prefix" hint="Label shown in the log to identify this node"><PropText nodeId={nodeId} k="logPrefix" placeholder={prefix} /></Field>
        <Field label="Message template" hint="Use {field} to access the row values. Leave empty to log the whole row as JSON.">
          <PropText nodeId={nodeId} k="logTemplate" placeholder="id={id} name={name} status={status}" />
          <SettingCheckNote check={check(get('logTemplate'), 'template')} testId="log-template-check" />
        </Field>
        <div className="kp-chips">{fields.map((f) => <button key={f.name} type="button" className="kp-chip" onClick={() => set('logTemplate', get('logTemplate') + `{${f.name}}`)}>{`{${f.name}}`}</button>)}</div>
      </Section>
      <Section title="Sampling">
        <Note>On high-volume flows, log only a subset of rows to avoid flooding the log.</Note>
        <ChoiceCards value={mode} onChoose={(v) => set('sampleMode', v)} cards={[
          { value: 'all', title: 'All rows', text: 'Logs every row — careful on high volumes' },
          { value: 'first_n', title: 'First N rows', text: 'Logs only the first N rows of the flow' },
          { value: 'every_n', title: 'One every N rows', text: 'Uniform sampling — 1 every N rows' },
          { value: 'random', title: 'Random sampling', text: 'Logs a random percentage of the rows' },
        ]} />
        {mode === 'first_n' ? <Field label="Number of rows to log" hint="After N rows the node stops logging"><PropText nodeId={nodeId} k="sampleN" type="number" min={1} /></Field> : null}
        {mode === 'every_n' ? <Field label="Log 1 every N rows" hint="E.g. 10 = logs row 1, 11, 21, 31..."><PropText nodeId={nodeId} k="sampleN" type="number" min={2} /></Field> : null}
        {mode === 'random' ? <Field label="Percentage of rows to log (1-100)" hint="E.g. 10 = logs about 10% of the rows"><PropText nodeId={nodeId} k="samplePct" type="number" min={1} max={100} /></Field> : null}
      </Section>
      <Section title="Options">
        <Row>
          <Field label="Include row number in the message"><PropSelect nodeId={nodeId} k="showRowNum" options={opts([['true', 'Yes — show the row counter'], ['false', 'No']])} /></Field>
          <Field label="Limit output to N characters per row" hint="0 = no limit — useful to avoid huge logs"><PropText nodeId={nodeId} k="maxChars" type="number" min={0} /></Field>
          <Field label="Active"><PropSelect nodeId={nodeId} k="logEnabled" options={opts([['true', 'Yes — logs normally'], ['false', 'No — node disabled (silent passthrough)']])} /></Field>
        </Row>
      </Section>
      <Note>output — Original rows unchanged — the Log does not modify the data</Note>
    </div>
  );
}

/** Template helpers of the log's Mapping tab. */
export const key_value_template = (names: string[]) => names.map((n) => `${n}={${n}}`).join(' | ');
export const tab_template = (names: string[]) => names.map((n) => `{${n}}`).join('\t');

function LogMapping({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  const check = useSettingCheck(nodeId, 'input');
  const fields = useIncomingFields(nodeId);
  const [table, setTable] = useState(false);
  if (!node) return null;
  const names = fields.map((f) => f.name);
  return (
    <div>
      <Note>📋 Log — passthrough. All fields pass through unchanged — the Log node does not modify or filter the data. The output schema is identical to the input schema.</Note>
      <Section title="Log message template">
        <PropText nodeId={nodeId} k="logTemplate" multiline placeholder="id={id} name={name} — leave empty to log the whole row as JSON" />
        <SettingCheckNote check={check(get('logTemplate'), 'template')} />
        {fields.length ? (
          <Row>
            <button type="button" className="kp-btn kp-btn--small" onClick={() => set('logTemplate', key_value_template(names))}>All fields (key=value)</button>
            <button type="button" className="kp-btn kp-btn--small" onClick={() => set('logTemplate', tab_template(names))}>Tab-separated format</button>
            <button type="button" className="kp-btn kp-btn--small" onClick={() => set('logTemplate', '')}>✕</button>
          </Row>
        ) : null}
      </Section>
      <Section title={<>Fields passing through — {fields.length} <button type="button" className="kp-btn kp-btn--small" onClick={() => setTable(!table)}>{table ? 'List' : 'Table'}</button></>}>
        {fields.length === 0 ? <Note>Connect an input node to see the available fields.</Note> : fields.map((f) => (
          <Row key={f.name}><span>{f.name}</span><span className="kp-tag">{f.type}</span><span>{table ? f.physicalName ?? f.name : '→ unchanged'}</span>
            <button type="button" className="kp-btn kp-btn--small" title={`Insert {${f.name}} into the template`} onClick={() => set('logTemplate', get('logTemplate') + `{${f.name}}`)}>+</button></Row>
        ))}
        {fields.length ? <Note>Same output schema — {fields.length} fields passed to the nodes downstream.</Note> : null}
      </Section>
    </div>
  );
}

function StopConfig({ nodeId }: PanelProps) {
  const { node, get } = useProps(nodeId);
  if (!node) return null;
  return (
    <div>
      <Field label="Trigger" hint={get('trigger') === 'after_input' ? 'Waits for the upstream to exhaust its rows (processes/logs them all), then stops.' : 'Stops the lane as soon as a row reaches this node.'}>
        <PropSelect nodeId={nodeId} k="trigger" options={opts([['immediate', 'Immediate (on the 1st row)'], ['after_input', 'After input (when the branch is exhausted)']])} />
      </Field>
      <Field label="Message (optional)" hint="Accompanies the “deliberate stop” reason in interrupted nodes and in the log."><PropText nodeId={nodeId} k="message" placeholder="e.g. reject threshold exceeded" /></Field>
      <div className="kp-box">
        <strong>What it does</strong>
        <Note>The lane stops cleanly: its active transactions are rolled back and its connections closed; nodes still active are marked interrupted (not failed) with the reason “deliberate stop”. When the lane has an error handler, its side effects apply to the stop too. A state save that must survive the stop has to stay outside the transactional group, since the rollback would discard it.</Note>
      </div>
    </div>
  );
}

interface Rule { id: string; matchType: string; matchValue: string; action: string }

function HandlerConfig({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  if (!node) return null;
  let rules: Rule[] = [];
  try { const v = JSON.parse(get('rules') || '[]'); rules = Array.isArray(v) ? v.map((r) => ({ ...r, action: normalise_rule_action(r.action) })) : []; } catch { rules = []; }
  const save = (l: Rule[]) => set('rules', JSON.stringify(l));
  const descr: Record<string, string> = {
    _error_lane_id: 'ID of the lane where the error occurred', _error_source: "'node' (a node failed) or 'stop' (a Stop node stopped the lane)", _error_message: 'Exception message',
    _error_node_id: 'ID of the node that raised the error', _error_node_type: 'Node type', _error_at: 'Exception timestamp (epoch milliseconds)',
    _error_critical: "'true' if the error stopped the lane", _error_excluded: "'true' if the node is marked “exclude from log”",
  };
  return (
    <div>
      <Section title="Error Handler — Error management">
        <Note>Central collector for the errors of this lane. Every error not handled by an explicit catch or reject arrives here without a wire; an error handled on a node's catch port follows that path only. Each node's on-error policy (catch, retry, timeout) is set in its Advanced tab; error_out can be connected to a Sequencer or Filter to build a recovery or notification path.</Note>
      </Section>
      <Section title={`Automatic rules — ${rules.length}`}>
        <Note>Evaluated in order, top to bottom. The first matching rule determines the action; anything that matches no rule proceeds to error_out. A rule can raise severity, not lower it: a node marked critical stops the lane anyway, even if the rule says otherwise.</Note>
        {rules.length === 0 ? <Note>No rules — all errors proceed to error_out.</Note> : null}
        {rules.map((r, i) => (
          <div key={r.id} className="kp-box">
            <Row>
              <strong>#{i + 1}</strong>
              <SearchSelect value={r.matchType} options={[{ value: 'always', label: 'Always' }, { value: 'node_type', label: 'Node type is' }, { value: 'error_code', label: 'Error code contains — not yet available', disabled: true }]} onChange={(e) => save(rules.map((x, j) => (j === i ? { ...x, matchType: e.target.value } : x)))} />
              {r.matchType !== 'always' ? <input className="kp-input" placeholder={r.matchType === 'node_type' ? 'e.g. sink_db' : 'e.g. timeout'} value={r.matchValue} onChange={(e) => save(rules.map((x, j) => (j === i ? { ...x, matchValue: e.target.value } : x)))} /> : null}
              <span>→</span>
              <SearchSelect value={r.action} options={opts([['emit', 'Emit — log + error_out'], ['log_only', 'Log only — does not send downstream'], ['ignore', 'Ignore — neither log nor error_out'], ['stop', 'Stop the lane']])} onChange={(e) => save(rules.map((x, j) => (j === i ? { ...x, action: e.target.value } : x)))} />
              <button type="button" className="kp-btn kp-btn--small" onClick={() => save(rules.filter((_, j) => j !== i))}>✕</button>
            </Row>
            {r.action === 'stop' ? <Note>stops the nodes still running</Note> : r.action === 'ignore' ? <Note>the error disappears: the node stays red in the Monitor</Note> : null}
          </div>
        ))}
        <button type="button" className="kp-btn kp-btn--small" onClick={() => save([...rules, { id: `rule_${Date.now()}_${Math.random().toString(36).slice(2, 6)}`, matchType: 'always', matchValue: '', action: 'emit' }])}>Add rule</button>
      </Section>
      <Section title="Fields added to the outgoing rows (error_out)">
        <FieldTable fields={ERROR_HANDLER_FIELDS} extra={{ head: '', cell: (i) => descr[ERROR_HANDLER_FIELDS[i].name] ?? '' }} />
      </Section>
    </div>
  );
}

function HandlerNodes({ nodeId }: PanelProps) {
  const { node, api } = useProps(nodeId);
  const nodes = useProject((s) => s.nodes);
  if (!node) return null;
  const lane = nodes.filter((n) => n.data.laneId === node.data.laneId && n.data.type !== 'error_handler' && n.data.type !== 'lane_start' && n.data.type !== 'lane_end');
  const set = (id: string, k: string, v: string) => api.getState().updateNodeAdvanced(id, k, v);
  return (
    <div>
      <Section title="Lane nodes — error policy">
        <Note>Configure error handling for each node without opening the individual editors. "Exclude from log" means that the node's error is not copied to error_out even when the centralized log is active; "Critical" means that an error there always stops the lane, whatever the node's onError policy.</Note>
        {lane.length === 0 ? <Note>No node in this lane.</Note> : (
          <table className="kp-table" data-testid="handler-nodes">
            <thead><tr><th /><th>Node</th><th>On error</th><th>Retry</th><th>Exclude from log</th><th>Critical</th></tr></thead>
            <tbody>
              {lane.map((n) => {
                const adv = (n.data.config.advanced ?? {}) as unknown as Record<string, string>;
                const policy = normalise_on_error(adv.onError);
                const catching = policy === 'catch' || policy === 'retry_catch';
                const kind = node_kind(n.data.type);
                return (
                  <tr key={n.id}>
                    <td>{kind?.icon}</td>
                    <td>{n.data.config.displayName || kind?.label || n.data.label}<br /><small>{n.data.type}</small></td>
                    <td><SearchSelect value={policy} options={opts([['handler', 'Error handler'], ['catch', 'Catch'], ['retry_handler', 'Retry → handler'], ['retry_catch', 'Retry → catch']])} onChange={(e) => set(n.id, 'onError', e.target.value)} /></td>
                    <td>{policy.startsWith('retry') ? <input className="kp-input" type="number" min={1} value={adv.retryCount ?? '0'} onChange={(e) => set(n.id, 'retryCount', e.target.value)} /> : '—'}</td>
                    <td><input type="checkbox" checked={adv.excludeFromErrorLog === 'true'} onChange={(e) => set(n.id, 'excludeFromErrorLog', String(e.target.checked))} /></td>
                    <td><input type="checkbox" disabled={catching} checked={!catching && adv.critical === 'true'}
                      title={catching ? 'Not applicable: the node catches errors itself, they do not pass through the error handler' : 'An error from this node, after the handler completes, stops the pipeline'}
                      onChange={(e) => set(n.id, 'critical', String(e.target.checked))} /></td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </Section>
    </div>
  );
}

register_panel('log', 'connection', LogConfig);
register_panel('log', 'mapping', LogMapping);
register_panel('stop', 'connection', StopConfig);
register_panel('error_handler', 'connection', HandlerConfig);
register_panel('error_handler', 'mapping', HandlerNodes);
