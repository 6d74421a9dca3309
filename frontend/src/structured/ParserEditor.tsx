// The JSON and XML parser editors: a pasted sample becomes flows (output ports) with their fields,
// written at once into the node's parser block; the store pushes the fields to connected nodes.
import { useState } from 'react';
import { usePanelStore, useNode, useIncomingFields } from '../panels/store_context';
import { kept_source_handle, parse_json_sample } from './json_sample';
import { parse_xml, propose_xml_flows, xml_sample_tree } from './xml_sample';
import { EditorFrame } from './EditorFrame';
import './structured.css';

type Flow = { id: string; label: string; color: string; fields: { id: string; name: string; type: string; jsonPath?: string; xpath?: string }[]; jsonPath?: string; xpath?: string };

export function ParserEditor({ nodeId, onClose }: { nodeId: string; onClose(): void }) {
  const api = usePanelStore();
  const node = useNode(nodeId);
  const incoming = useIncomingFields(nodeId);
  const isJson = node?.data.type === 'json_parser';
  const key = isJson ? 'jsonParser' : 'xmlParser';
  const block = (node?.data.config[key] ?? {}) as Record<string, unknown>;
  const [sample, setSample] = useState(String(block[isJson ? '_sampleJson' : '_sampleXml'] ?? ''));
  const [status, setStatus] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  if (!node) return null;
  const flows = (block.flows ?? []) as Flow[];
  const base = isJson ? { sourceField: 'body', hasReject: false, flows: [] } : { sourceField: 'content', hasReject: false, flows: [], ignoreNamespaces: true, trimText: true, applyTypes: true, inputMode: 'xml' };
  const write = (partial: Record<string, unknown>) => api.getState().updateNodeConfig(nodeId, { [key]: { ...base, ...block, ...partial } });
  const parse = () => {
    let next: Flow[];
    let count: number;
    if (isJson) {
      const r = parse_json_sample(sample);
      if (!r.ok) { setStatus(r.error); return; }
      next = r.flows as Flow[];
      count = r.nodeCount;
      write({ flows: next, _sampleJson: sample });
    } else {
      const doc = parse_xml(sample);
      if (!doc) { setStatus('Invalid XML'); return; }
      const ignore = block.ignoreNamespaces !== false;
      next = propose_xml_flows(doc, ignore) as Flow[];
      let n = 0;
      const walk = (t: { children: unknown[] }) => { n++; (t.children as { children: unknown[] }[]).forEach(walk); };
      walk(xml_sample_tree(doc, ignore));
      count = n;
      write({ flows: next, _sampleXml: sample, inputMode: 'xml' });
    }
    const ids = next.map((f) => f.id);
    const st = api.getState();
    st.setEdges(st.edges.filter((e) => e.source !== nodeId || kept_source_handle(e.sourceHandle, ids)));
    setSelected(next[0]?.id ?? null);
    setStatus(`✓ ${count} nodes · ${next.length} flows`);
  };
  const kind = isJson ? 'JSON' : 'XML';
  return (
    <EditorFrame title={String(node.data.config.displayName || `${kind} Parser`)} subtitle={nodeId} startWidth={1100} minWidth={700} onClose={onClose} testId="parser-editor">
      <div className="sx-parser">
        <label>{kind} source field{' '}
          <select value={String(block.sourceField ?? '')} onChange={(e) => write({ sourceField: e.target.value })}>
            <option value="">— select —</option>
            {incoming.map((f) => <option key={f.name} value={f.name}>{`${f.name} (${f.type || 'any'})`}</option>)}
          </select>
        </label>
        <textarea aria-label="Sample" value={sample} onChange={(e) => setSample(e.target.value)} rows={6} />
        <button type="button" disabled={!sample.trim()} onClick={parse}>{`Parse ${kind} and generate flows`}</button>
        {status && <span data-testid="parse-status">{status}</span>}
        <h4>Output flows — {flows.length}</h4>
        {flows.map((f) => (
          <div key={f.id} className={`tm-card${selected === f.id ? ' is-selected' : ''}`} style={{ '--c': f.color } as React.CSSProperties}
            data-testid={`flow-${f.label}`} onClick={() => setSelected(selected === f.id ? null : f.id)}>
            <div className="tm-card__head"><b>{f.label}</b><small>{f.jsonPath ?? f.xpath}</small></div>
            {f.fields.map((x) => <div className="tm-row" key={x.id}><span>{x.name}</span><small>{x.jsonPath ?? x.xpath} · {x.type}</small></div>)}
          </div>
        ))}
      </div>
    </EditorFrame>
  );
}
