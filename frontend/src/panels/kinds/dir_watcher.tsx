// Directory watcher: stores its defaults when opened, keeps its fixed output fields for the mode,
// and syncs the watch timeout with the Advanced tab.
import { useEffect } from 'react';
import { dir_watcher_fields } from '../../catalogue/node_kinds';
import { shown_default } from '../../catalogue/node_settings';
import { push_schema_downstream } from '../../schema/live_propagation';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useHasIncomingEdge, useProject, useProps } from '../../panel_kit/store_context';
import { Field, FieldTable, Note, PropCards, PropSelect, PropText, Row, Section, opts } from '../../panel_kit/widgets';
import { derived } from '../../project/derived_writes';

// The settings a watcher stores, at their declared defaults, when its panel first opens.
const STORED_ON_OPEN = [
  'mode', 'submode', 'pathSource', 'pattern', 'recursive', 'minSize', 'maxAgeMin',
  'stabilityMs', 'debounceMs', 'watchTimeoutSec', 'events', 'sortBy', 'sortDir', 'limit',
];

const DESCRIPTIONS: Record<string, string> = {
  path: 'Absolute file path', filename: 'File name with extension', extension: 'Extension without dot', directory: 'Container directory',
  size: 'Size in bytes', created_at: 'Creation date', modified_at: 'Last modified date', event: 'new / update / rename / delete',
  old_path: 'Previous path (atomic rename only), otherwise null',
};

export const watcher_schema = dir_watcher_fields;

function Configuration({ nodeId }: PanelProps) {
  const { node, get, set, api } = useProps(nodeId);
  const hasEdge = useHasIncomingEdge(nodeId);
  const lanes = useProject((s) => s.pool.lanes);
  const mode = get('mode');
  useEffect(() => derived(() => {
    if (!node) return;
    for (const k of STORED_ON_OPEN) {
      if (node.data.props[k] === undefined || node.data.props[k] === null) set(k, shown_default('dir_watcher', k));
    }
    const adv = node.data.config.advanced as unknown as Record<string, string> | undefined;
    if (!adv?.timeoutSec) api.getState().updateNodeAdvanced(nodeId, 'timeoutSec', shown_default('dir_watcher', 'watchTimeoutSec'));
  }), []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (!node) return;
    const schema = watcher_schema(mode);
    const text = JSON.stringify(schema);
    if (get('outputSchema') !== text) {
      derived(() => {
        set('outputSchema', text);
        push_schema_downstream(api, nodeId, schema);
      });
    }
  }, [mode]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!node) return null;
  const source = get('pathSource');
  const watch = mode === 'watch';
  const continuous = get('submode') === 'continuo';
  // The run's cap is watchTimeoutSec; the Advanced tab's Timeout follows it.
  const timeout = get('watchTimeoutSec');
  const lane = lanes.find((l) => l.id === node.data.laneId);
  const vars = (lane?.variables ?? []).filter((v) => v.type === 'string' || v.type === 'object');
  const dedup = get('dedupMode');
  return (
    <div>
      <Section title="Mode">
        <PropCards nodeId={nodeId} k="mode" cards={[
          { value: 'scan', title: '⊞ Scan', text: 'Enumerates existing files in a directory' },
          { value: 'watch', title: '👁 Watch', text: 'Listens to OS events for new files' },
        ]} />
      </Section>
      <Section title="Directory path source">
        <PropCards nodeId={nodeId} k="pathSource" cards={[
          { value: 'static', title: '📁 Static', text: 'Path configured directly below' },
          { value: 'lane_var', title: '◎ Lane variable', text: 'Reads the path from a lane variable' },
          { value: 'flow', title: '→ From flow', text: 'Uses the path field from each incoming row (requires edge)' + (hasEdge ? '' : ' — connect an edge first'), disabled: !hasEdge && source !== 'flow' },
        ]} />
        {source === 'static' ? <Field label="Directory" hint="Absolute path of the directory to watch"><PropText nodeId={nodeId} k="directory" placeholder="/data/incoming" /></Field> : null}
        {source === 'lane_var' ? (vars.length ? (
          <Field label="Lane variable" hint="String variable that contains the directory path">
            <PropSelect nodeId={nodeId} k="laneVarName" options={vars.map((v) => ({ value: v.name, label: v.value ? `${v.name} = "${v.value}"` : `${v.name} (empty)` }))} />
          </Field>
        ) : <Note>No string variable available in this lane.</Note>) : null}
        {source === 'flow' ? <Field label="Path field from flow" hint="Name of the row field that contains the directory path"><PropText nodeId={nodeId} k="pathField" placeholder="path" /></Field> : null}
        {source === 'flow' && watch && continuous ? <Note tone="warn">In continuous listening there is no incoming row before the first session: use a static path or a lane variable.</Note> : null}
      </Section>
      <Section title="File filters">
        <Row>
          <Field label="Pattern" hint="Glob — e.g. *.csv, data_*.json"><PropText nodeId={nodeId} k="pattern" placeholder="*" /></Field>
          <Field label="Recursive"><PropSelect nodeId={nodeId} k="recursive" options={opts([['false', 'No — root only'], ['true', 'Yes — include subdir']])} /></Field>
        </Row>
        <Row>
          <Field label="Min size (bytes)" hint="0 = no limit"><PropText nodeId={nodeId} k="minSize" placeholder="0" type="number" min={0} /></Field>
          <Field label="Max age (minutes)" hint="By modified date — 0 = no limit"><PropText nodeId={nodeId} k="maxAgeMin" placeholder="0" type="number" min={0} /></Field>
        </Row>
      </Section>
      <Section title="Integrity and deduplication">
        <Note>A file counts as processed only when the downstream nodes finished without errors: after a failure it is picked up again.</Note>
        <Field label="Deduplication"><PropSelect nodeId={nodeId} k="dedupMode" options={opts([['none', 'Disabled — every file / event is emitted'], ['path', 'By path — the same path is not emitted again'], ['path_mtime', 'Path + modified date — emitted again if the file changed'], ['hash', 'By content (SHA-256) — also catches renamed copies']])} /></Field>
        {dedup !== 'none' ? <Field label="Deduplication memory" hint="Where to remember the processed files"><PropSelect nodeId={nodeId} k="dedupStore" options={opts([['memory', 'In memory — for this run (in continuous: across sessions)'], ['file', 'To file — persists across runs']])} /></Field> : null}
        {dedup !== 'none' && node.data.props.dedupStore === 'file' ? <Field label="State file path" hint="JSON file of the processed files; a relative path is inside the watched directory"><PropText nodeId={nodeId} k="dedupFile" placeholder=".kestrel_dw_state.json" /></Field> : null}
      </Section>
      {watch ? (
        <Section title="Watch options">
          <Row>
            <Field label="Listening" hint="One-shot: waits for a batch of events, emits and ends. Continuous: the lane re-runs for each group of events (with commit) until you press Stop."><PropSelect nodeId={nodeId} k="submode" options={opts([['oneshot', 'Once (one-shot)'], ['continuo', 'Continuous (per session)']])} /></Field>
            <Field label="Events"><PropSelect nodeId={nodeId} k="events" options={opts([['new', 'New files only'], ['new,update', 'New + updates'], ['all', 'All (new/update/rename/delete)']])} /></Field>
          </Row>
          <Row>
            <Field label="Debounce (ms)" hint="Events closer than this form one group (minimum 50)"><PropText nodeId={nodeId} k="debounceMs" placeholder="300" type="number" min={0} /></Field>
            <Field label="File stability (ms)" hint="A file is emitted when its size and date do not change for this long (0 = at once)"><PropText nodeId={nodeId} k="stabilityMs" placeholder="0" type="number" min={0} /></Field>
          </Row>
          {!continuous ? (
            <Field label="Watch timeout (seconds)" hint="Synced with Timeout in the Advanced tab — 0 = infinite">
              <input className="kp-input" data-testid="watch-timeout" type="number" min={0} value={timeout} placeholder="300" onChange={(e) => { set('watchTimeoutSec', e.target.value); api.getState().updateNodeAdvanced(nodeId, 'timeoutSec', e.target.value); }} />
            </Field>
          ) : null}
          {continuous ? <Note>Continuous listening stays active until you click Stop.</Note> : timeout === '0' ? <Note>Timeout 0 = stays active until you click Stop.</Note> : null}
        </Section>
      ) : (
        <Section title="Scan options">
          <Row>
            <Field label="Sorting"><PropSelect nodeId={nodeId} k="sortBy" options={opts([['name', 'File name'], ['created', 'Creation date'], ['modified', 'Modified date'], ['size', 'Size']])} /></Field>
            <Field label="Direction"><PropSelect nodeId={nodeId} k="sortDir" options={opts([['asc', 'Ascending'], ['desc', 'Descending']])} /></Field>
            <Field label="File limit" hint="0 = no limit"><PropText nodeId={nodeId} k="limit" placeholder="0" type="number" min={0} /></Field>
          </Row>
        </Section>
      )}
      <Section title="Output schema (row by row)">
        <Note>Each file produces one row with these fields</Note>
        <FieldTable fields={watcher_schema(mode)} extra={{ head: '', cell: (i) => DESCRIPTIONS[watcher_schema(mode)[i].name] }} />
        <Note>The node emits one row per file found or detected; a File Input node reading the path field follows it.</Note>
      </Section>
    </div>
  );
}

register_panel('dir_watcher', 'connection', Configuration);
