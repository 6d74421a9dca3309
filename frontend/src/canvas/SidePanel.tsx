// The properties side panel: the resource editor for a selected resource, else the tabs Node
// (quick settings, the file source and directory watcher forms, the bridge picker), Lane
// (variables), Transactions and Bridge (channel list).
import { Fragment, useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { confirm } from '../bridge';
import { find_bridge_partner } from '../catalogue/bridges';
import { dir_watcher_fields } from '../catalogue/node_kinds';
import { node_kind, quick_field_keys } from '../catalogue/palette';
import { QuickTextField } from '../catalogue/QuickTextField';
import { schema_placeholder, sink_key_fields_note } from '../panels/db_sql';
import { SOURCE_FORMAT_VALUES, choose_source_format } from '../panels/file_formats';
import { node_label, type CanvasNode, type Lane, type LaneResource } from '../model/model';
import { node_selection, project_store } from '../project/store';
import { db_source_query } from '../analysis/sql_params';
import { profile_value } from '../model/environments';
import { BridgePicker } from '../panel_kit/BridgePicker';
import { RESOURCE_ICONS, RESOURCE_MENU, accepts_number_or_variable, add_resource_node, linked_receivers, resource_sections, test_failures, test_resource } from './resources';
import { derived } from '../project/derived_writes';

const api = project_store;
const t = (v: unknown) => (v == null ? '' : String(v));
const STATUS_TEXT: Record<string, string> = { untested: 'not tested', testing: 'testing…', ok: 'connected', error: 'error' };

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return <label className="field"><span className="field__label">{label}</span>{children}</label>;
}

function ResourceEditor({ lane, r }: { lane: Lane; r: LaneResource }) {
  const nodes = useStore(api, (s) => s.nodes);
  const std = RESOURCE_MENU.find((m) => m.kind === r.kind && (m.kind === 'ldap' || m.kind === 'github'))?.actions ?? [];
  const actions = [...std, ...r.actions.filter((a) => !std.some((x) => x.id === a.id))];
  const users = nodes.filter((n) => n.data.laneId === lane.id && n.data.config?.resourceId === r.id);
  const linked = r.kind === 'webhook' ? linked_receivers(lane.id, r, nodes) : [];
  const failure = useStore(test_failures, (f) => f[r.id]);
  return (
    <div className="resource-editor" data-testid="resource-editor">
      <div className="resource-editor__crumbs"><button type="button" className="link" onClick={() => api.getState().selectResource(null)}>Resources</button> / {r.label}</div>
      <div className="resource-editor__head">
        <span>{RESOURCE_ICONS[r.kind]}</span>
        <input value={r.label} aria-label="Resource name" onChange={(e) => api.getState().updateResource(lane.id, r.id, { label: e.target.value })} />
        {r.kind === 'webhook' ? <span className="badge">HTTP server</span> : (
          <>
            <span className={`badge badge--${r.status}`}>{STATUS_TEXT[r.status] ?? r.status}</span>
            <button type="button" disabled={r.status === 'testing'} onClick={() => void test_resource(api, lane.id, r)}>{r.status === 'testing' ? 'Testing…' : 'Test connection'}</button>
          </>
        )}
        <button type="button" title="Delete" onClick={async () => {
          if (await confirm(`Delete the resource "${r.label}"?`, 'Delete resource', 'Delete')) { api.getState().deleteResource(lane.id, r.id); api.getState().selectResource(null); }
        }}>🗑</button>
      </div>
      {r.status === 'error' && failure && <p className="resource-editor__failure" data-testid="resource-test-failure">{failure}</p>}
      {resource_sections(r).map(([title, fields, note]) => (
        <section key={title}>
          <h4>{title}</h4>
          {note && <p className="muted resource-editor__note">{note}</p>}
          {fields.map((f) => {
            const value = t(r.config[f.key] ?? (f.key === 'dialect' ? r.config.driver : f.key === 'user' ? r.config.username : undefined));
            const set = (v: string) => api.getState().updateResourceConfig(lane.id, r.id, f.key, v);
            return (
              <Field key={f.key} label={f.label}>
                {f.kind === 'select' ? (
                  <select value={value || f.def} onChange={(e) => set(e.target.value)}>{f.options!.map((o) => <option key={o} value={o}>{o}</option>)}</select>
                ) : f.kind === 'multiline' ? (
                  <textarea rows={3} value={value} placeholder={f.def} onChange={(e) => set(e.target.value)} />
                ) : f.kind === 'number_or_variable' ? (
                  <input type="text" inputMode="numeric" value={value} placeholder={f.def} title="A number, or a variable such as ${DB_PORT}"
                    onChange={(e) => { if (accepts_number_or_variable(e.target.value)) set(e.target.value); }} />
                ) : (
                  <input type={f.kind === 'secret' ? 'password' : f.kind === 'number' ? 'number' : 'text'} value={value} placeholder={f.def} onChange={(e) => set(e.target.value)} />
                )}
                {f.note && <small className="muted">{f.note}</small>}
              </Field>
            );
          })}
        </section>
      ))}
      {r.kind === 'webhook' && linked.length > 0 && (
        <section data-testid="linked-receivers">
          <h4>Linked receivers</h4>
          {linked.map((x) => <div key={x.id}><code>{x.address}</code> {x.name}</div>)}
        </section>
      )}
      <section>
        <h4>Add to canvas</h4>
        {actions.map((a) => <button type="button" key={a.id} onClick={() => add_resource_node(api, lane.id, r, a, false)}>{a.label}</button>)}
      </section>
      {r.kind !== 'webhook' && (
        <section>
          <h4>Used by</h4>
          {users.length === 0 ? <p className="muted">—</p> : users.map((n) => <div key={n.id}>{n.data.label || n.data.type}</div>)}
        </section>
      )}
    </div>
  );
}

function path_line(p: Record<string, unknown>, staticKey: string): string {
  const src = t(p.pathSource) || 'static';
  if (src === 'lane_var') return t(p.laneVarName) ? `var("${t(p.laneVarName)}")` : '';
  if (src === 'flow') return `row.${t(p.pathField) || 'path'}`;
  return t(p[staticKey]);
}

function LaneVarChoice({ node, lane, placeholder }: { node: CanvasNode; lane?: Lane; placeholder: string }) {
  const vars = (lane?.variables ?? []).filter((v) => v.type === 'string' || v.type === 'object');
  if (vars.length === 0) return <p className="muted">No string variable in the lane</p>;
  return (
    <select value={t(node.data.props.laneVarName)} onChange={(e) => api.getState().updateNodeProp(node.id, 'laneVarName', e.target.value)}>
      <option value="">{placeholder}</option>
      {vars.map((v) => <option key={v.id} value={v.name}>{v.name}{v.value ? ` = "${v.value}"` : ''}</option>)}
    </select>
  );
}

function FileSourceForm({ node, lane, hasInput }: { node: CanvasNode; lane?: Lane; hasInput: boolean }) {
  const p = node.data.props;
  const set = (k: string) => (e: { target: { value: string } }) => api.getState().updateNodeProp(node.id, k, e.target.value);
  const src = t(p.pathSource) || 'static';
  const format = t(p.format) || 'csv';
  // A glob replaces the path: the run reads its files, as the card shows.
  const glob = t(p.glob).trim() !== '';
  const line = path_line(p, glob ? 'glob' : 'path');
  return (
    <div className="quick-form">
      <div className="quick-form__head">{src === 'lane_var' ? '◎ Lane variable' : src === 'flow' ? '→ From flow' : '📄 Static'} · {format.toUpperCase()}</div>
      {src === 'static' && glob && <Field label="Glob pattern"><input value={t(p.glob)} title="Wildcards * and ? in the file name; files are read in name order" onChange={set('glob')} /></Field>}
      {src === 'static' && (
        <Field label={glob ? 'Path — IGNORED' : 'Path'}>
          <input value={t(p.path)} placeholder="/data/input.csv" disabled={glob} title={glob ? 'Ignored: "Glob pattern" takes precedence' : 'Absolute or relative path'} onChange={set('path')} />
        </Field>
      )}
      {src === 'lane_var' && <Field label="Lane variable"><LaneVarChoice node={node} lane={lane} placeholder="— select variable —" /></Field>}
      {src === 'flow' && <Field label="Path field from flow"><input value={t(p.pathField)} placeholder="path" title={hasInput ? 'Row field with the file path' : '⚠ No incoming edge'} onChange={set('pathField')} /></Field>}
      {line && <code className="quick-form__path">{line}</code>}
      <Field label="Format">
        <select value={format} onChange={(e) => choose_source_format(api, node.id, e.target.value)}>
          {SOURCE_FORMAT_VALUES.map((f) => <option key={f} value={f}>{f.toUpperCase()}</option>)}
          {!SOURCE_FORMAT_VALUES.includes(format) && <option value={format}>{format} — not available</option>}
        </select>
      </Field>
      {(format === 'csv' || format === 'tsv') && <Field label="Delimiter"><input value={t(p.delimiter)} placeholder={format === 'tsv' ? '\\t' : ','} onChange={set('delimiter')} /></Field>}
      <Field label="Row limit"><input value={t(p.limit)} placeholder="0" title="0 = all" onChange={set('limit')} /></Field>
      <p className="muted">Double-click for the full configuration</p>
    </div>
  );
}

function DirWatcherForm({ node, lane, hasInput }: { node: CanvasNode; lane?: Lane; hasInput: boolean }) {
  const p = node.data.props;
  const mode = t(p.mode) || 'scan';
  useEffect(() => {
    const schema = JSON.stringify(dir_watcher_fields(mode));
    if (t(p.outputSchema) !== schema) derived(() => api.getState().updateNodeProp(node.id, 'outputSchema', schema));
  }, [node.id, mode, p.outputSchema]);
  const set = (k: string) => (e: { target: { value: string } }) => api.getState().updateNodeProp(node.id, k, e.target.value);
  const src = t(p.pathSource) || 'static';
  const line = path_line(p, 'directory');
  return (
    <div className="quick-form">
      <div className="quick-form__head">{mode === 'watch' ? '👁 Watch' : '⊞ Scan'} · {src === 'lane_var' ? '◎ Lane variable' : src === 'flow' ? '→ From flow' : '📁 Static'}</div>
      {src === 'static' && <Field label="Directory"><input value={t(p.directory)} placeholder="/data/incoming" onChange={set('directory')} /></Field>}
      {src === 'lane_var' && <Field label="Lane variable"><LaneVarChoice node={node} lane={lane} placeholder="— select —" /></Field>}
      {src === 'flow' && <Field label="Path field from flow"><input value={t(p.pathField)} placeholder="path" title={hasInput ? '' : '⚠ No incoming edge'} onChange={set('pathField')} /></Field>}
      {line && <code className="quick-form__path">{line}</code>}
      <Field label="File pattern"><input value={t(p.pattern)} placeholder="*" title="Empty: every file (*)" onChange={set('pattern')} /></Field>
      <div className="button-row">
        <button type="button" className={mode === 'scan' ? 'is-on' : ''} onClick={() => api.getState().updateNodeProp(node.id, 'mode', 'scan')}>⊞ Scan</button>
        <button type="button" className={mode === 'watch' ? 'is-on' : ''} onClick={() => api.getState().updateNodeProp(node.id, 'mode', 'watch')}>👁 Watch</button>
        {mode === 'watch' && <>
          <button type="button" className={t(p.submode || 'oneshot') === 'oneshot' ? 'is-on' : ''} onClick={() => api.getState().updateNodeProp(node.id, 'submode', 'oneshot')}>Once</button>
          <button type="button" className={t(p.submode) === 'continuo' ? 'is-on' : ''} onClick={() => api.getState().updateNodeProp(node.id, 'submode', 'continuo')}>Continuous</button>
        </>}
      </div>
      <p className="muted">Double-click for the full configuration</p>
    </div>
  );
}

function NodeTab({ node }: { node: CanvasNode | undefined }) {
  const lanes = useStore(api, (s) => s.pool.lanes);
  const hasInput = useStore(api, (s) => !!node && s.edges.some((e) => e.target === node.id));
  const kind = node && node_kind(node.data.type);
  const together = useStore(api, (s) => node_selection(s).length);
  if (!node && together > 1) return <p className="muted">{together} nodes selected: select one to edit its properties.</p>;
  if (!node || !kind) return <p className="muted">Select a node on the canvas to edit its properties.</p>;
  const lane = lanes.find((l) => l.id === node.data.laneId);
  const laneNode = node.data.type === 'lane_start' || node.data.type === 'lane_end';
  const props = node.data.props;
  const fields = kind.fields;
  // A DB source's starter query is no query: its table is read.
  const filled = (key: string) => (node.data.type === 'source_db' && key === 'query' ? db_source_query(props) : t(props[key]).trim()) !== '';
  const ignored = fields.filter((f) => f.ignoredWhenSet && filled(f.ignoredWhenSet));
  const u = ignored.length > 0 ? (fields.find((f) => f.key === ignored[0].ignoredWhenSet)?.label ?? ignored[0].ignoredWhenSet!) : '';
  // An empty Schema of a DB node takes its resource's, as the editor's field says.
  const db_resource = (lane?.resources ?? []).find((r) => r.id === node.data.config?.resourceId && r.kind === 'db');
  const hint = (key: string) => (key === 'querySchema' && (node.data.type === 'source_db' || node.data.type === 'sink_db') ? schema_placeholder(db_resource?.config.schema) : undefined);
  return (
    <div className="node-tab" data-testid="node-tab">
      <div className="node-tab__head">
        <span>{kind.icon}</span> <strong>{String(node.data.config?.displayName || '') || kind.label}</strong>
        {!laneNode && <button type="button" onClick={() => api.getState().openNodeEditor(node.id)}>Editor</button>}
      </div>
      <div className="muted">{node.id}</div>
      <div className="muted">lane: {lane?.label ?? node.data.laneId}</div>
      <p>{kind.description}</p>
      {node.data.config?.description && <p>{String(node.data.config.description)}</p>}
      {laneNode && <p className="notice">Required node — cannot be deleted</p>}
      {node.data.type === 'source_file' ? <FileSourceForm node={node} lane={lane} hasInput={hasInput} />
        : node.data.type === 'dir_watcher' ? <DirWatcherForm node={node} lane={lane} hasInput={hasInput} />
        : (
          <div className="quick-form">
            {ignored.length > 0 && (
              <p className="warning"><b>"{u}" takes precedence.</b> The engine runs that one and ignores: {ignored.map((f) => f.label).join(', ')}. Clear the "{u}" field to use them again.</p>
            )}
            {fields.map((f) => {
              const isIgnored = ignored.includes(f);
              const value = t(props[f.key] ?? f.default);
              const set = (v: string) => { for (const k of quick_field_keys(f)) api.getState().updateNodeProp(node.id, k, v); };
              const note = node.data.type === 'sink_db' && f.key === 'keyFields' ? sink_key_fields_note(props) : null;
              return (
                <Fragment key={f.key}>
                  <Field label={f.label + (isIgnored ? ' — IGNORED' : '')}>
                    {f.text ? <QuickTextField field={f} stored={props[f.key]} onStore={set} testId={`quick-${f.key}`} />
                      : f.type === 'select' ? <select value={value} onChange={(e) => set(e.target.value)}>{(f.options ?? []).map((o) => <option key={o} value={o}>{o}</option>)}</select>
                      : f.type === 'code' ? <textarea rows={3} value={value} onChange={(e) => set(e.target.value)} />
                      : <input type={f.type === 'number' ? 'number' : 'text'} value={value} placeholder={hint(f.key)} disabled={isIgnored} title={isIgnored ? `Ignored: "${u}" takes precedence` : undefined} onChange={(e) => set(e.target.value)} />}
                  </Field>
                  {note && <p className="warning" data-testid="key-fields-note">{note}</p>}
                </Fragment>
              );
            })}
          </div>
        )}
      {(node.data.type === 'bridge_out' || node.data.type === 'bridge_in') && <BridgePicker node={node} />}
      {!laneNode && <>
        <p className="muted">Double-click the node for the full editor</p>
        <button type="button" className="danger" onClick={() => api.getState().deleteNode(node.id)}>Delete node</button>
      </>}
    </div>
  );
}

const VAR_TYPES = ['string', 'number', 'boolean', 'json', 'object', 'counter'];

function LaneTab({ lane, onGoToNode }: { lane: Lane | undefined; onGoToNode: () => void }) {
  const running = useStore(api, (s) => s.running);
  const pool = useStore(api, (s) => s.pool);
  const env = useStore(api, (s) => s.environments);
  if (!lane) return <p className="muted">Click on a lane's canvas to select it.</p>;
  const mats = lane.variables.filter((v) => v.type === 'materialize');
  const normal = lane.variables.filter((v) => v.type !== 'materialize');
  const shared = pool.variables.filter((v) => v.type !== 'materialize');
  const upd = (id: string, p: Record<string, string>) => api.getState().updateVariable('lane', lane.id, id, p);
  return (
    <div className="lane-tab" data-testid="lane-tab">
      <div className="lane-tab__head"><strong>{lane.label}</strong> <span>{lane.variables.length} var</span></div>
      {running && lane.variables.length > 0 && <p className="notice">Live values — updated in real time by the runner</p>}
      {mats.length > 0 && <section><h4>◈ Materialize</h4>{mats.map((v) => (
        <div key={v.id} className="var-row"><b>{v.name}</b> <span className="muted">materialize · in-memory per run</span>
          <button type="button" onClick={() => { api.getState().selectLane(lane.id); api.getState().selectNode(v.value); onGoToNode(); }}>Go to node</button>
          <button type="button" onClick={() => api.getState().deleteVariable('lane', lane.id, v.id)}>Remove from lane</button></div>))}</section>}
      {lane.variables.length === 0 && <p className="muted">No local variable in this lane.</p>}
      {lane.variables.length > 0 && normal.length === 0 && <p className="muted">No normal variables</p>}
      {shared.length > 0 && <section data-testid="lane-tab-shared">
        <h4>from the pool — readable here, edited in "Environments"</h4>
        {shared.map((v) => {
          const covered = lane.variables.some((x) => x.name === v.name);
          const pv = profile_value(env, v.name);
          const value = pv !== undefined && pv !== '' ? pv : v.value;
          return (
            <div key={v.id} className="var-row" title={covered ? 'A local variable with the same name takes precedence in this lane' : 'Shared variable: value of the active profile'}>
              <b>{v.name}</b> {v.type === 'secret' ? <span>🔒 secret</span> : <span>{value || '(empty)'}</span>} {covered && <span className="muted">covered by the lane</span>}
            </div>
          );
        })}
      </section>}
      {normal.map((v) => running ? (
        <div key={v.id} className="var-card"><b>{v.name}</b> <span>{v.type}</span> <span>{v.value || '—'}</span></div>
      ) : (
        <div key={v.id} className="var-card">
          <input value={v.name} placeholder="name" onChange={(e) => upd(v.id, { name: e.target.value })} />
          <button type="button" title={`Promote "${v.name}" to a shared variable (pool): it can have a value per profile. It leaves this lane.`} onClick={() => {
            const err = api.getState().promuoviVariabile(lane.id, v.id);
            if (err) api.getState().addLog('warn', 'Promotion failed — ' + err);
            else api.getState().addLog('info', 'Variable promoted to shared: it now has a value per profile ("Environments" editor).');
          }}>⇪</button>
          <button type="button" title="Delete" onClick={() => api.getState().deleteVariable('lane', lane.id, v.id)}>✕</button>
          <select value={v.type} onChange={(e) => upd(v.id, { type: e.target.value })}>{VAR_TYPES.map((x) => <option key={x}>{x}</option>)}</select>
          <input value={v.value} placeholder={v.type === 'counter' ? 'start (empty = 1)' : 'value'} onChange={(e) => upd(v.id, { value: e.target.value })}
            title={v.type === 'counter' ? `First value given by next("${v.name}"). Empty: the shared variable with the same name, if any, otherwise 1.` : undefined} />
          {v.type === 'counter' && <div className="var-card__counter">step · reset
            <input value={v.counterStep ?? ''} placeholder="1" title="Added at every next(): a whole number, also negative, not 0" onChange={(e) => upd(v.id, { counterStep: e.target.value })} />
            <select value={v.counterReset ?? 'run'} onChange={(e) => upd(v.id, { counterReset: e.target.value })}>
              <option value="run">restart every run</option><option value="session">restart every session</option>
            </select></div>}
        </div>
      ))}
      {!running && <button type="button" onClick={() => api.getState().addVariable('lane', lane.id, { name: 'new_var', type: 'string', value: '' })}>Add variable</button>}
    </div>
  );
}

function TransactionsTab() {
  const lanes = useStore(api, (s) => s.pool.lanes);
  const nodes = useStore(api, (s) => s.nodes);
  return (
    <div className="tx-tab">
      {lanes.map((l) => (
        <section key={l.id}>
          <h4>{l.label} <button type="button" onClick={() => api.getState().addTransaction(l.id, { name: `Transaction ${l.transactions.length + 1}`, mode: 'native' })}>+ Transaction</button></h4>
          {l.transactions.length === 0 && <p className="muted">No transactions in this lane.</p>}
          {l.transactions.map((tx) => {
            const members = nodes.filter((n) => n.data.props?.transactionId === tx.id);
            return (
              <div key={tx.id} className="tx">
                <input value={t(tx.name)} onChange={(e) => api.getState().updateTransaction(l.id, tx.id, { name: e.target.value })} />
                <button type="button" onClick={() => api.getState().deleteTransaction(l.id, tx.id)}>delete</button>
                <Field label="Mode">
                  <select value={t(tx.mode) || 'native'} onChange={(e) => api.getState().updateTransaction(l.id, tx.id, { mode: e.target.value })}>
                    <option value="native">Native (one resource)</option><option value="xa">XA (multiple resources, PostgreSQL only)</option>
                  </select>
                </Field>
                <p className="muted">All or nothing: the members commit together at the end of the lane; if one of them fails, every member is rolled back.</p>
                <div>Member nodes ({members.length})</div>
                {members.length === 0 ? <p className="muted">No nodes. Attach a DB sink to this transaction from its panel.</p>
                  : members.map((n) => <button type="button" className="link" key={n.id} onClick={() => { api.getState().selectLane(n.data.laneId); api.getState().selectNode(n.id); }}>{node_label(n)}</button>)}
              </div>
            );
          })}
        </section>
      ))}
    </div>
  );
}

export interface ChannelEntry { name: string; color: string; sync: string; complete: boolean; out?: CanvasNode; in?: CanvasNode }

/** One entry per Bridge Out and per unpaired Bridge In; complete ones first, then by name. */
export function channel_list(nodes: CanvasNode[]): ChannelEntry[] {
  const list: ChannelEntry[] = [];
  for (const o of nodes.filter((n) => n.data.type === 'bridge_out')) {
    const p = find_bridge_partner(o, nodes);
    list.push({
      name: t(o.data.props.channelName) || '(no name)', color: t(o.data.props.channelColor) || '#a78bfa',
      sync: t(o.data.props.syncMode) || t(p?.data.props.syncMode) || 'fire_and_forget', complete: !!p, out: o, in: p,
    });
  }
  for (const i of nodes.filter((n) => n.data.type === 'bridge_in' && !find_bridge_partner(n, nodes))) {
    list.push({ name: i.data.label || 'Bridge In', color: t(i.data.props.channelColor) || '#a78bfa', sync: 'fire_and_forget', complete: false, in: i });
  }
  return list.sort((a, b) => Number(b.complete) - Number(a.complete) || a.name.localeCompare(b.name));
}

function BridgeTab() {
  const nodes = useStore(api, (s) => s.nodes);
  const lanes = useStore(api, (s) => s.pool.lanes);
  const list = channel_list(nodes);
  const laneLabel = (n?: CanvasNode) => (n ? lanes.find((l) => l.id === n.data.laneId)?.label ?? n.data.laneId : 'missing');
  const go = (n?: CanvasNode) => n && (api.getState().selectLane(n.data.laneId), api.getState().selectNode(n.id));
  const syncLabel = (s: string) => (s === 'fire_and_forget' ? '→ Fire & Forget' : s === 'wait_for_ack' ? '⇄ Wait for Ack' : '⊟ Gate');
  return (
    <div className="bridge-tab" data-testid="bridge-tab">
      <p className="muted">Bridge channels connect BridgeOut and BridgeIn nodes in different lanes.</p>
      {list.length === 0 ? <><p>No bridge channel configured.</p><p className="muted">Add BridgeOut and BridgeIn nodes from the palette.</p></> : list.map((c, i) => (
        <div key={i} className="channel" style={{ borderColor: c.color }} data-testid="channel">
          <div><b>{c.name}</b> <span>{c.complete ? '✓ complete' : '⚠ incomplete'}</span></div>
          <div>OUT <button type="button" className="link" onClick={() => go(c.out)}>{laneLabel(c.out)}</button> {syncLabel(c.sync)} IN <button type="button" className="link" onClick={() => go(c.in)}>{laneLabel(c.in)}</button></div>
          {!c.complete && <div className="muted">{!c.out && !c.in ? 'Both nodes missing' : !c.in ? `Missing BridgeIn node with channel "${c.name}"` : `Missing BridgeOut node with channel "${c.name}"`}</div>}
        </div>
      ))}
      <p className="muted">{list.filter((c) => c.complete).length} / {list.length} channels complete</p>
    </div>
  );
}

type Tab = 'props' | 'lane-vars' | 'transactions' | 'bridge';
const TABS: [Tab, string][] = [['props', 'Node'], ['lane-vars', 'Lane'], ['transactions', 'Transactions'], ['bridge', 'Bridge']];

export function SidePanel({ onClose }: { onClose: () => void }) {
  const [tab, setTab] = useState<Tab>('props');
  const selectedNodeId = useStore(api, (s) => s.selectedNodeId);
  const selectedLaneId = useStore(api, (s) => s.selectedLaneId);
  const selectedResourceId = useStore(api, (s) => s.selectedResourceId);
  const node = useStore(api, (s) => s.nodes.find((n) => n.id === selectedNodeId));
  const lanes = useStore(api, (s) => s.pool.lanes);
  const resLane = lanes.find((l) => l.resources.some((r) => r.id === selectedResourceId));
  const resource = resLane?.resources.find((r) => r.id === selectedResourceId);
  const lane = lanes.find((l) => l.id === (node?.data.laneId ?? selectedLaneId));
  const wide = !!node || !!resource;
  return (
    <aside className="side-panel" style={{ width: wide ? 360 : 240 }} data-testid="side-panel">
      <header className="side-panel__head"><h2>Properties</h2><button type="button" title="Close Properties panel" onClick={onClose}>✕</button></header>
      {resource && resLane ? <ResourceEditor lane={resLane} r={resource} /> : (
        <>
          <nav className="tabs">
            {TABS.map(([id, label]) => <button type="button" key={id} data-guide={`tab:${id}`} className={tab === id ? 'is-active' : ''} onClick={() => setTab(id)}>{label}</button>)}
          </nav>
          <div className="side-panel__body">
            {tab === 'props' && <NodeTab node={node} />}
            {tab === 'lane-vars' && <LaneTab lane={lane} onGoToNode={() => setTab('props')} />}
            {tab === 'transactions' && <TransactionsTab />}
            {tab === 'bridge' && <BridgeTab />}
          </div>
        </>
      )}
    </aside>
  );
}
