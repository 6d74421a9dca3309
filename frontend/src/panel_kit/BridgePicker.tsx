// The bridge picker: the bridges of the opposite type in the other lanes, to go to, link or unlink.
import { useStore } from 'zustand';
import { channel_display_name, find_bridge_partner } from '../catalogue/bridges';
import { node_label, type CanvasNode } from '../model/model';
import { project_store, type ProjectStoreApi } from '../project/store';

export function BridgePicker({ node, api = project_store, titled = true }: { node: CanvasNode; api?: ProjectStoreApi; titled?: boolean }) {
  const nodes = useStore(api, (s) => s.nodes);
  const lanes = useStore(api, (s) => s.pool.lanes);
  const want = node.data.type === 'bridge_out' ? 'bridge_in' : 'bridge_out';
  const partner = find_bridge_partner(node, nodes);
  const candidates = nodes.filter((n) => n.data.type === want && n.data.laneId !== node.data.laneId);
  const laneLabel = (id: string) => lanes.find((l) => l.id === id)?.label ?? id;
  return (
    <section className="bridge-picker" data-testid="bridge-picker">
      {titled && <h4>{node.data.type === 'bridge_out' ? 'Linked Bridge In' : 'Source Bridge Out'}</h4>}
      {candidates.length === 0 && <p className="muted">{want === 'bridge_in' ? 'No Bridge In in the other lanes yet.' : 'No Bridge Out in the other lanes yet.'}</p>}
      {candidates.map((c) => {
        const other = find_bridge_partner(c, nodes);
        const name = channel_display_name(c, nodes);
        return (
          <div key={c.id} className="bridge-picker__row">
            <div>{laneLabel(c.data.laneId)} · {node_label(c)}</div>
            <div className="muted">{name ? `channel "${name}"` : 'no channel'}{other && other.id !== node.id ? ` · linked to ${laneLabel(other.data.laneId)}` : ''}</div>
            <button type="button" onClick={() => { api.getState().selectLane(c.data.laneId); api.getState().selectNode(c.id); }}>Go to the node</button>
            {partner?.id === c.id
              ? <button type="button" onClick={() => api.getState().linkBridge(node.id, null)}>Unlink</button>
              : <button type="button" title={other ? 'It is linked to another bridge: linking here frees that one' : undefined} onClick={() => api.getState().linkBridge(node.id, c.id)}>Link</button>}
          </div>
        );
      })}
    </section>
  );
}
