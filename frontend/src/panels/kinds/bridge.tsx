// Bridge Out and Bridge In: Configuration (link box, channel name and code, partner picker, channel
// colour; output and sync on a Bridge Out; delivery and wait timeout on a Bridge In).
import { confirm } from '../../bridge';
import { channel_display_name, channel_key, find_bridge_partner } from '../../catalogue/bridges';
import { BridgePicker } from '../../panel_kit/BridgePicker';
import { FIELD_TYPES, read_schema, type SchemaField } from '../../model/fields';
import { bridge_out_fields, push_bridge_fields } from '../../schema/live_propagation';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { usePanelStore, useProject, useProps } from '../../panel_kit/store_context';
import { ChoiceCards, Field, Note, PropText, Section } from '../../panel_kit/widgets';

export const CHANNEL_COLORS = ['#a78bfa', '#f472b6', '#22d3ee', '#3ddc84', '#ffb347', '#4a9eff', '#fb923c', '#84cc16'];
const CRITICAL = '"critical"';

function Configuration({ nodeId }: PanelProps) {
  const api = usePanelStore();
  const { node, get, set } = useProps(nodeId);
  const nodes = useProject((s) => s.nodes);
  const edges = useProject((s) => s.edges);
  const lanes = useProject((s) => s.pool.lanes);
  if (!node) return null;
  const out = node.data.type === 'bridge_out';
  const partner = find_bridge_partner(node, nodes);
  const shown = channel_display_name(node, nodes);
  const laneLabel = (id: string) => lanes.find((l) => l.id === id)?.label ?? id;
  const code = get('channelId').trim();
  const color = get('channelColor');
  const rename = (name: string) => {
    set('channelName', name);
    if (partner) api.getState().updateNodeProp(partner.id, 'channelName', name);
  };
  const fields = out ? bridge_out_fields(node, nodes, edges) : [];
  const sync = get('syncMode') === 'wait_for_ack' ? 'wait_for_ack' : 'fire_and_forget';
  return (
    <div data-testid="bridge-config">
      <div className="kp-bridge-link" style={{ borderColor: color }}>
        <div>{out ? 'This lane (OUT)' : 'This lane (IN)'}: <b>{laneLabel(node.data.laneId)}</b></div>
        <div>{out ? '→' : '←'} {shown}</div>
        <div>{out ? 'Target lane (IN)' : 'Source lane (OUT)'}:{' '}
          {partner
            ? <button type="button" className="kp-btn kp-btn--small" onClick={() => { api.getState().selectLane(partner.data.laneId); api.getState().selectNode(partner.id); }}>{laneLabel(partner.data.laneId)}</button>
            : <span>{get('channelName') ? 'Not found' : '—'}</span>}
        </div>
        {!partner && <Note tone="warn">{out ? 'Not linked: choose the Bridge In below.' : 'Not linked: choose the Bridge Out below.'}</Note>}
      </div>
      <Note>{out
        ? `A failure of a node in this lane reaches the downstream lane only if that node is marked ${CRITICAL}. Otherwise the delivery closes normally and the downstream lane receives 0 rows without noticing anything.`
        : `A failure in the source lane reaches here only if the failing node is marked ${CRITICAL}. Otherwise the delivery is considered complete and this node receives 0 rows as if everything were fine.`}</Note>
      <Section title="Channel">
        {out ? (
          <Field label="Channel name" hint="A label for people: renaming does not break the link, which is the channel code.">
            <input value={get('channelName')} placeholder="orders" data-testid="bridge-channel-name" onChange={(e) => rename(e.target.value)} />
          </Field>
        ) : (
          <Field label="Channel name" hint="Set on the Bridge Out it is linked to."><input value={shown} readOnly /></Field>
        )}
        {code && <Note><span title="The code that links the two bridges. It stays the same when you rename the channel or import lanes from another project.">code {code}</span></Note>}
      </Section>
      <Section title={out ? 'Linked Bridge In' : 'Source Bridge Out'}>
        <BridgePicker node={node} api={api} titled={false} />
      </Section>
      <Section title="Channel color">
        <div className="kp-bridge-colors">
          {CHANNEL_COLORS.map((c) => (
            <button key={c} type="button" className={`kp-bridge-swatch${c === color ? ' is-current' : ''}`} style={{ background: c }} title={c} onClick={() => set('channelColor', c)} />
          ))}
          <input type="color" value={color} onChange={(e) => set('channelColor', e.target.value)} />
        </div>
      </Section>
      {out ? <>
        <Section title={`Transferred fields (${fields.length})`}>
          {fields.length === 0
            ? <Note>No schema detected upstream. Connect BridgeOut to a node with a defined schema; if the connection already exists, reopen or edit the upstream node to re-propagate the schema.</Note>
            : fields.map((f) => <div key={f.id} className="kp-bridge-field">{f.name} <span className="muted">{f.type}</span></div>)}
        </Section>
        <Section title="Output to current lane">
          <ChoiceCards value={get('outputMode')} onChoose={(v) => set('outputMode', v)} cards={[
            { value: 'none', title: '✕ No output', text: 'BridgeOut is a terminator — the lane stops here. The data has been delivered to the channel.' },
            { value: 'passthrough', title: '↻ Passthrough', text: 'The same rows sent to the channel are also emitted as output. Useful to log, write to file or do something else after the bridge.' },
            { value: 'signal', title: '⚡ Signal', text: 'Emits a single status row { channel, rows_sent, status, sent_at } when the delivery is done. Useful for notifications or completion logs without reprocessing the data.' },
          ]} />
        </Section>
        <Section title="Sync">
          <ChoiceCards value={sync} onChoose={(v) => set('syncMode', v)} cards={[
            { value: 'fire_and_forget', title: '→ Fire & Forget', text: 'This node ends as soon as all rows are handed to the channel.' },
            { value: 'wait_for_ack', title: '⇄ Wait for ack', text: 'This node ends only when the other lane has received all the rows. The status row then says "delivered"; if the other lane stops first, this node fails.' },
          ]} />
        </Section>
      </> : <>
        <Section title="Delivery to this lane">
          <ChoiceCards value={get('delivery')} onChoose={(v) => set('delivery', v)} cards={[
            { value: 'stream', title: '▶▶ As it arrives', text: 'Rows go downstream as soon as they arrive. If the source lane stops halfway, the rows already passed stay passed and this node fails.' },
            { value: 'all', title: '⬛ All at once', text: 'Rows are held until the whole flow has arrived and the source lane has confirmed it, then passed downstream. If the source lane stops, nothing is passed (no partial data). Rows are kept in memory.' },
          ]} />
        </Section>
        <Section title="Timeout">
          <Field label="Wait timeout (seconds)" hint="Maximum wait for the first row (or the end of an empty flow) from the source lane. 0 = no limit. If it expires, this node fails.">
            <PropText nodeId={nodeId} k="waitTimeoutSec" type="number" min={0} max={86400} step={1} />
          </Field>
        </Section>
      </>}
      <Section title={out ? 'BridgeOut — how it works' : 'BridgeIn — how it works'}>
        {(out ? [
          `• Receives the flow from the lane and publishes it to the channel ${shown || '…'}`,
          '• Optionally passes the same rows, or a status row, to the next nodes of this lane',
          '• If the other lane is slower, this lane waits (backpressure)',
          '• The channel is isolated per run: concurrent executions do not interfere',
        ] : [
          `• Receives the rows that BridgeOut publishes on the channel ${shown || '…'}`,
          '• Emits them to the next nodes of this lane — as they arrive, or all at once',
          '• The wait timeout protects against a source lane that never produces',
        ]).map((l) => <Note key={l}>{l}</Note>)}
      </Section>
    </div>
  );
}

/** The Bridge In's declared output fields, edited by hand in its own window and pushed to the nodes after it. */
export function BridgeInSchema({ nodeId }: PanelProps) {
  const api = usePanelStore();
  const { node, set } = useProps(nodeId);
  if (!node) return null;
  const fields = read_schema(node.data.props.outputSchema);
  const store = (list: SchemaField[]) => {
    set('outputSchema', JSON.stringify(list));
    push_bridge_fields(api, nodeId, list);
  };
  const edit = (i: number, patch: Partial<SchemaField>) => store(fields.map((f, j) => (j === i ? { ...f, ...patch } : f)));
  const move = (i: number, by: number) => {
    const j = i + by;
    if (j < 0 || j >= fields.length) return;
    const list = fields.slice();
    [list[i], list[j]] = [list[j], list[i]];
    store(list);
  };
  return (
    <div data-testid="bridge-in-schema">
      <Section title={<>Output schema of BridgeIn{' '}
        <button type="button" className="kp-btn kp-btn--small" data-testid="bridge-in-add-field" onClick={() => {
          const name = `field_${fields.length + 1}`;
          store([...fields, { id: `f_${Date.now()}`, name, physicalName: name, type: 'string' }]);
        }}>+ Add field</button>{' '}
        {fields.length > 0 && <button type="button" className="kp-btn kp-btn--small" title="Clear the schema" onClick={async () => {
          if (await confirm('Clear the schema?', 'Schema output', 'Clear')) store([]);
        }}>✕ Clear</button>}</>}>
        <Note>Declare here the fields that BridgeIn will receive from the channel. These fields are propagated automatically to the downstream nodes (TMap, Filter, etc.) as input schema.</Note>
        <Note>The schema is used only for visual configuration — at runtime BridgeIn receives the real data from the channel regardless of this declaration.</Note>
        {fields.length === 0 ? <Note>No field defined — add the fields that BridgeIn will emit</Note> : (
          <table className="kp-table">
            <thead><tr><th>Field name</th><th>Physical name / alias</th><th>Type</th><th /></tr></thead>
            <tbody>{fields.map((f, i) => (
              <tr key={f.id}>
                <td><input className="kp-input" aria-label="Field name" value={f.name} onChange={(e) => edit(i, { name: e.target.value, ...(f.physicalName === f.name ? { physicalName: e.target.value } : {}) })} /></td>
                <td><input className="kp-input" aria-label="Physical name / alias" placeholder={f.name} value={f.physicalName === f.name ? '' : f.physicalName ?? ''}
                  onChange={(e) => edit(i, { physicalName: e.target.value || f.name })} /></td>
                <td><select className="kp-input" aria-label="Type" value={f.type} onChange={(e) => edit(i, { type: e.target.value })}>{FIELD_TYPES.map((t) => <option key={t} value={t}>{t}</option>)}</select></td>
                <td className="kp-nowrap">
                  <button type="button" className="kp-btn kp-btn--small" title="Move up" disabled={i === 0} onClick={() => move(i, -1)}>↑</button>
                  <button type="button" className="kp-btn kp-btn--small" title="Move down" disabled={i === fields.length - 1} onClick={() => move(i, 1)}>↓</button>
                  <button type="button" className="kp-btn kp-btn--small" title="Remove" onClick={() => store(fields.filter((_, j) => j !== i))}>✕</button>
                </td>
              </tr>
            ))}</tbody>
          </table>
        )}
      </Section>
    </div>
  );
}

/** The Bridge In's Mapping tab: the schema derived from the channel's one Bridge Out, read-only. */
function BridgeInMapping({ nodeId }: PanelProps) {
  const { node } = useProps(nodeId);
  const nodes = useProject((s) => s.nodes);
  const edges = useProject((s) => s.edges);
  const lanes = useProject((s) => s.pool.lanes);
  if (!node) return null;
  const key = channel_key(node);
  const name = channel_display_name(node, nodes) || key;
  const outs = key ? nodes.filter((n) => n.data.type === 'bridge_out' && channel_key(n) === key) : [];
  const producer = outs.length === 1 ? outs[0] : undefined;
  const fields = producer ? bridge_out_fields(producer, nodes, edges) : [];
  return (
    <div data-testid="bridge-in-mapping">
      <Note>Schema <b>derived</b> from the channel's BridgeOut: BridgeIn emits exactly what it is sent. To change it, act on BridgeOut.</Note>
      {!key ? <Note tone="warn">Not linked: choose the Bridge Out in the node panel.</Note>
        : outs.length > 1 ? <Note tone="warn">The channel {name} has more than one BridgeOut: the producer is ambiguous and the schema cannot be derived. See the Validation panel.</Note>
        : !producer ? <Note tone="warn">No BridgeOut on the channel {name}: while the producer is missing there is nothing to derive.</Note>
        : <>
          <Note>Source: {lanes.find((l) => l.id === producer.data.laneId)?.label ?? 'unknown lane'} · {producer.data.label || producer.id} — {fields.length} {fields.length === 1 ? 'field' : 'fields'}</Note>
          {fields.length === 0 && <Note>The BridgeOut has no incoming schema yet — connect a source in its lane.</Note>}
        </>}
      {fields.length > 0 && (
        <table className="kp-table">
          <thead><tr><th>Field name</th><th>Physical name</th><th>Type</th></tr></thead>
          <tbody>{fields.map((f) => <tr key={f.id}><td>{f.name}</td><td>{f.physicalName}</td><td>{f.type}</td></tr>)}</tbody>
        </table>
      )}
      <Note>Propagated automatically to the TMaps and other nodes connected to the output.</Note>
    </div>
  );
}

register_panel(['bridge_out', 'bridge_in'], 'connection', Configuration);
register_panel('bridge_in', 'mapping', BridgeInMapping);
