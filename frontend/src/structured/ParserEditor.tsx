// The JSON and XML parser editors: a pasted sample (or, for XML, an XSD) becomes a structure tree
// and flows (output ports) with their fields, written at once into the node's parser block; the
// flows' fields then reach the connected nodes.
import { useMemo, useState } from 'react';
import { usePanelStore, useNode, useIncomingFields } from '../panel_kit/store_context';
import { AdvancedTab, GeneralTab } from '../panel_kit/common_tabs';
import { push_bridge_fields } from '../schema/live_propagation';
import { build_json_tree, kept_source_handle, parse_json_sample, toggle_tree_field, type JsonFlow, type JsonFlowField, type JsonTreeNode } from './json_sample';
import { parse_xml, propose_xml_flows, xml_sample_tree, xsd_tree, type XmlFlow, type XmlFlowField, type XmlTreeNode } from './xml_sample';
import {
  json_flow_from_element, manual_field, manual_flow, parent_candidates, switch_parents, toggle_attribute, toggle_parent, toggle_xml_tree_field,
  xml_flow_from_element, type ParentCandidate,
} from './parser_flows';
import { EditorFrame } from './EditorFrame';
import './structured.css';

type Flow = (JsonFlow | XmlFlow) & { parentSchema?: ParentCandidate[] };
type Field = JsonFlowField | XmlFlowField;
type TreeNode = JsonTreeNode | XmlTreeNode;

const JSON_TYPES = ['string', 'integer', 'decimal', 'number', 'boolean', 'date', 'datetime', 'object', 'any'];
const XML_TYPES = ['string', 'integer', 'decimal', 'boolean', 'date', 'object', 'any'];
const TRANSFORMS: [string, string][] = [['none', 'none'], ['trim', 'trim'], ['uppercase', 'UPPER'], ['lowercase', 'lower'], ['nullify_empty', 'empty→null']];
const ON_MISSING: [string, string][] = [['null', 'null'], ['default', 'Default'], ['skip', 'Skip row'], ['error', 'Reject']];
const JSON_PLACEHOLDER = '{\n  "orders": [{ "id": 1, "total": 9.5 }],\n  "customers": [{ "id": 7, "name": "Ada" }]\n}';

const path_of = (x: { jsonPath?: string; xpath?: string }) => x.jsonPath ?? x.xpath ?? '';
const tree_path = (n: TreeNode) => ('path' in n ? n.path : n.xpath);

function count_nodes(n: { children: unknown[] }): number {
  return 1 + (n.children as { children: unknown[] }[]).reduce((a, c) => a + count_nodes(c), 0);
}

/** The structure tree of a stored sample, as the editor shows it on opening. */
function tree_of(isJson: boolean, sample: string, mode: string, ignoreNs: boolean): TreeNode[] {
  if (!sample.trim()) return [];
  if (isJson) {
    try {
      const v: unknown = JSON.parse(sample);
      return v && typeof v === 'object' ? [build_json_tree(v).tree] : [];
    } catch {
      return [];
    }
  }
  const doc = parse_xml(sample);
  if (!doc) return [];
  return mode === 'xsd' ? xsd_tree(doc) : [xml_sample_tree(doc, ignoreNs)];
}

export function ParserEditor({ nodeId, onClose }: { nodeId: string; onClose(): void }) {
  const api = usePanelStore();
  const node = useNode(nodeId);
  const incoming = useIncomingFields(nodeId);
  const isJson = node?.data.type === 'json_parser';
  const key = isJson ? 'jsonParser' : 'xmlParser';
  const block = (node?.data.config[key] ?? {}) as Record<string, unknown>;
  const [sample, setSample] = useState(String(block[isJson ? '_sampleJson' : '_sampleXml'] ?? ''));
  const [tree, setTree] = useState<TreeNode[]>(() => tree_of(isJson, sample, String(block.inputMode ?? 'xml'), block.ignoreNamespaces !== false));
  const [open, setOpen] = useState<Set<string>>(() => new Set());
  const [status, setStatus] = useState('');
  const [selected, setSelected] = useState<string | null>(null);
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const [grown, setGrown] = useState<Set<string>>(new Set());
  const candidates = useMemo(() => parent_candidates(incoming, String(block.sourceField ?? '')), [incoming, block.sourceField]);
  if (!node) return null;
  const flows = (block.flows ?? []) as Flow[];
  const mode = String(block.inputMode ?? 'xml');
  const base = isJson ? { sourceField: 'body', hasReject: false, flows: [] }
    : { sourceField: 'content', hasReject: false, flows: [], ignoreNamespaces: true, trimText: true, applyTypes: true, inputMode: 'xml' };
  const write = (partial: Record<string, unknown>) => {
    api.getState().updateNodeConfig(nodeId, { [key]: { ...base, ...block, ...partial } });
    if (!isJson) {
      for (const f of (partial.flows ?? flows) as Flow[]) {
        const fields = f.fields.filter((x) => x.name).map((x) => ({ id: x.id, name: x.name, type: x.type || 'string', physicalName: x.name }));
        if (fields.length > 0) push_bridge_fields(api, nodeId, fields, f.id, 'retype');
      }
    }
  };
  const setFlows = (next: Flow[]) => write({ flows: next });
  const setFlow = (id: string, fn: (f: Flow) => Flow) => setFlows(flows.map((f) => (f.id === id ? fn(f) : f)));
  const dropEdges = (keep: (handle: string | null | undefined) => boolean) => {
    const st = api.getState();
    st.setEdges(st.edges.filter((e) => e.source !== nodeId || keep(e.sourceHandle)));
  };
  const parse = () => {
    try {
      if (isJson) {
        const r = parse_json_sample(sample);
        if (!r.ok) { setStatus(r.error); return; }
        write({ flows: r.flows, _sampleJson: sample });
        dropEdges((h) => kept_source_handle(h, r.flows.map((f) => f.id)));
        setTree([r.tree]);
        setSelected(r.flows[0]?.id ?? null);
        setStatus(`✓ ${r.nodeCount} nodes · ${r.flows.length} flows`);
        return;
      }
      const doc = parse_xml(sample);
      if (mode === 'xsd') {
        const roots = doc ? xsd_tree(doc) : [];
        if (roots.length === 0) { setStatus('Invalid XSD or unrecognized structure'); return; }
        write({ _sampleXml: sample, inputMode: 'xsd' });
        setTree(roots);
        setStatus(`✓ ${roots.reduce((a, r) => a + count_nodes(r), 0)} nodes · ${flows.length} flows`);
        return;
      }
      if (!doc) { setStatus('Invalid XML'); return; }
      const ignore = block.ignoreNamespaces !== false;
      const next = propose_xml_flows(doc, ignore);
      const t = xml_sample_tree(doc, ignore);
      write({ flows: next, _sampleXml: sample, inputMode: 'xml' });
      dropEdges((h) => kept_source_handle(h, next.map((f) => f.id)));
      setTree([t]);
      setSelected(next[0]?.id ?? null);
      setStatus(`✓ ${count_nodes(t)} nodes · ${next.length} flows`);
    } catch (e) {
      setStatus(e instanceof Error && e.message ? e.message : 'Parsing failed');
    }
  };
  const kind = isJson ? 'JSON' : 'XML';
  const types = isJson ? JSON_TYPES : XML_TYPES;
  const selFlow = flows.find((f) => f.id === selected);
  const toggleDot = (f: Flow, n: TreeNode) => setFlow(f.id, (x) => (isJson
    ? toggle_tree_field(x as JsonFlow, n as JsonTreeNode) : toggle_xml_tree_field(x as XmlFlow, n as XmlTreeNode)) as Flow);
  const flowFrom = (n: TreeNode) => {
    const f = (isJson ? json_flow_from_element(n as JsonTreeNode, flows.length) : xml_flow_from_element(n as XmlTreeNode, flows.length)) as Flow;
    setFlows([...flows, f]);
    setSelected(f.id);
  };
  const isOpen = (n: TreeNode) => (open.has(n.id) ? n.collapsed : !n.collapsed);
  const treeRow = (n: TreeNode, depth: number): React.ReactNode => {
    const p = tree_path(n);
    const xml = n as XmlTreeNode;
    const j = n as JsonTreeNode;
    const glyph = isJson ? (j.valueType === 'array' ? '[]' : j.valueType === 'object' ? '{}' : '—')
      : xml.nodeType === 'attribute' ? '@' : xml.isRepeating ? '[]' : n.children.length === 0 ? '—' : '<>';
    return (
      <div key={n.id}>
        <div className="sx-tree__row" style={{ paddingLeft: 4 + depth * 14 }} data-testid={`tree-node-${p}`}>
          {n.children.length > 0 ? <button type="button" className="sx-tog" onClick={() => setOpen((s) => { const x = new Set(s); if (x.has(n.id)) x.delete(n.id); else x.add(n.id); return x; })}>{isOpen(n) ? '▾' : '▸'}</button> : <span className="sx-tog" />}
          <span className="sx-glyph">{glyph}</span>
          <span>{n.name}</span>
          {isJson && n.children.length === 0 && <small>{j.valueType}</small>}
          {!isJson && xml.isRepeating && <small>{`×${xml.occurrences}`}</small>}
          {!isJson && xml.nodeType === 'element' && n.children.length === 0 && <small>text</small>}
          <span className="sx-spacer" />
          {flows.map((f) => {
            const on = f.fields.some((x) => path_of(x) === p);
            return <button type="button" key={f.id} className={`sx-fdot${on ? ' is-on' : ''}`} style={{ '--c': f.color } as React.CSSProperties}
              title={on ? `Remove from "${f.label}"` : `Add to "${f.label}"`} onClick={() => toggleDot(f, n)} />;
          })}
          {((isJson && (j.valueType === 'array' || j.valueType === 'object')) || (!isJson && xml.nodeType === 'element' && n.children.length > 0)) && (
            <button type="button" className="sx-flowbtn" title={isJson ? undefined : 'Generate flow from this element'} onClick={() => flowFrom(n)}>+ flow</button>
          )}
        </div>
        {isOpen(n) && n.children.map((c) => treeRow(c as TreeNode, depth + 1))}
      </div>
    );
  };
  const fieldRow = (f: Flow, x: Field, i: number) => {
    const set = (partial: Partial<Field>) => setFlow(f.id, (fl) => ({ ...fl, fields: (fl.fields as Field[]).map((y, k) => (k === i ? { ...y, ...partial } : y)) } as Flow));
    const tr = TRANSFORMS.some(([v]) => v === x.transform) ? TRANSFORMS : [...TRANSFORMS, [x.transform, `${x.transform} (legacy)`] as [string, string]];
    const xf = x as XmlFlowField;
    return (
      <tr key={x.id}>
        <td><input aria-label="Field name" value={x.name} onChange={(e) => set({ name: e.target.value })} /></td>
        <td><input aria-label={isJson ? 'JSONPath' : 'XPath'} placeholder={isJson ? '$.field' : '/root/field'} value={path_of(x)}
          onChange={(e) => set(isJson ? { jsonPath: e.target.value } : { xpath: e.target.value, isAttribute: (e.target.value.split('/').pop() ?? '').startsWith('@') })} /></td>
        {!isJson && <td><button type="button" className={xf.isAttribute ? 'is-on' : ''}
          title={xf.isAttribute ? 'XML attribute (@ in the XPath) — click for an element' : 'Element — click for an attribute (@ in the XPath)'}
          onClick={() => set(toggle_attribute(xf))}>@</button></td>}
        <td><select aria-label="Type" value={x.type} onChange={(e) => set({ type: e.target.value })}>{types.map((t) => <option key={t} value={t}>{t}</option>)}</select></td>
        <td><select aria-label="Transform" value={x.transform} onChange={(e) => set({ transform: e.target.value })}>{tr.map(([v, l]) => <option key={v} value={v}>{l}</option>)}</select></td>
        <td>
          <select aria-label="If missing" value={x.onMissing} onChange={(e) => set({ onMissing: e.target.value })}>{ON_MISSING.map(([v, l]) => <option key={v} value={v}>{l}</option>)}</select>
          {x.onMissing === 'default' && <input className="sx-def" aria-label="Default value" value={x.defaultValue ?? ''} onChange={(e) => set({ defaultValue: e.target.value })}
            title={isJson ? 'Value used when the path is missing or null (converted to the field type)' : 'Value used when the node is missing or empty'} />}
        </td>
        <td><button type="button" title="Delete field" onClick={() => setFlow(f.id, (fl) => ({ ...fl, fields: (fl.fields as Field[]).filter((_, k) => k !== i) } as Flow))}>✕</button></td>
      </tr>
    );
  };
  const flowCard = (f: Flow) => {
    const jf = f as JsonFlow & { parentSchema?: ParentCandidate[] };
    const xf = f as XmlFlow;
    const arr = isJson ? jf.isArray : xf.isRepeating;
    const incomingNames = new Set(candidates.map((c) => c.name));
    return (
      <div key={f.id} className={`tm-card sx-flow${selected === f.id ? ' is-selected' : ''}`} style={{ '--c': f.color } as React.CSSProperties} data-testid={`flow-${f.label}`}>
        <div className="tm-card__head" onClick={(e) => { if ((e.target as HTMLElement).closest('button, input')) return; setSelected(selected === f.id ? null : f.id); }}>
          <span className="sx-flowdot" />
          <input aria-label="Flow label" value={f.label} onChange={(e) => setFlow(f.id, (x) => ({ ...x, label: e.target.value }))} />
          <small>{path_of(f)}</small>
          {arr && <small>[ ]</small>}
          {isJson && jf.mergeParent && <small title={`Parent fields: ${jf.parentFields.join(', ')}`}>{`⊕ ${jf.parentFields.length}`}</small>}
          <button type="button" title={grown.has(f.id) ? 'Limit the field list' : 'Show all fields'} onClick={() => setGrown((s) => { const x = new Set(s); if (x.has(f.id)) x.delete(f.id); else x.add(f.id); return x; })}>↕</button>
          <button type="button" title="Fold" onClick={() => setFolded((s) => { const x = new Set(s); if (x.has(f.id)) x.delete(f.id); else x.add(f.id); return x; })}>{folded.has(f.id) ? '▸' : '▾'}</button>
          <button type="button" title="Delete flow" onClick={() => {
            if (selected === f.id) setSelected(null);
            setFlows(flows.filter((x) => x.id !== f.id));
            if (!isJson) dropEdges((h) => (h || 'output') !== f.id);
          }}>✕</button>
        </div>
        {!folded.has(f.id) && (
          <div className="sx-flow__body">
            <div className="sx-flow__opts">
              <input aria-label="Flow path" placeholder={isJson ? '$.path' : '/root/element'} value={path_of(f)}
                onChange={(e) => setFlow(f.id, (x) => ({ ...x, ...(isJson ? { jsonPath: e.target.value } : { xpath: e.target.value }) }))} />
              <button type="button" className={arr ? 'is-on' : ''}
                title={isJson ? 'Array → one row per element (off: only the first element)' : 'One row per match (off: only the first match)'}
                onClick={() => setFlow(f.id, (x) => ({ ...x, ...(isJson ? { isArray: !arr } : { isRepeating: !arr }) }))}>{isJson ? '[ ] Array' : '[ ] Repeating'}</button>
              {isJson && (
                <button type="button" className={jf.mergeParent ? 'is-on' : ''} disabled={!jf.mergeParent && candidates.length === 0}
                  title={!jf.mergeParent && candidates.length === 0 ? 'Connect an input first: the parent fields are the fields of the incoming row'
                    : 'Parent fields → every row of this flow also carries the chosen fields of the incoming row (master-detail)'}
                  onClick={() => setFlow(f.id, (x) => switch_parents(x as JsonFlow, !jf.mergeParent, candidates) as Flow)}>⊕ Parent fields</button>
              )}
              <button type="button" onClick={() => setFlow(f.id, (x) => ({ ...x, fields: [...(x.fields as Field[]), manual_field(isJson, x.fields.length)] } as Flow))}>+ field</button>
            </div>
            {isJson && jf.mergeParent && (
              <div className="sx-parents">From the incoming row:{' '}
                {[...candidates.map((c) => c.name), ...jf.parentFields.filter((n) => !incomingNames.has(n))].map((n) => {
                  const on = jf.parentFields.includes(n);
                  const gone = !incomingNames.has(n);
                  const shadow = on && f.fields.some((x) => x.name === n);
                  const type = candidates.find((c) => c.name === n)?.type ?? 'any';
                  return (
                    <button type="button" key={n} className={`sx-parent${on ? ' is-on' : ''}${gone ? ' is-gone' : ''}${shadow ? ' is-shadow' : ''}`}
                      title={gone ? 'No longer in the incoming schema — click to remove' : shadow ? `${type} · a flow field has the same name and wins` : type}
                      onClick={() => setFlow(f.id, (x) => toggle_parent(x as JsonFlow, n, candidates) as Flow)}>{n}</button>
                  );
                })}
              </div>
            )}
            {f.fields.length === 0 ? (
              <div className="tm-empty">{isJson ? (selected === f.id ? 'Selected flow — click "+ field" in the tree to add fields' : 'Select the flow and click "+ field" in the tree, or add manually') : 'Select the fields from the tree or add manually'}</div>
            ) : (
              <div className="sx-fields" style={grown.has(f.id) ? undefined : { maxHeight: 200 }}>
                <table>
                  <thead><tr><th>Name</th><th>{isJson ? 'JSONPath' : 'XPath'}</th>{!isJson && <th>@</th>}<th>{!isJson && block.applyTypes === false ? 'Type (off)' : 'Type'}</th><th>Transform</th><th>If missing</th><th /></tr></thead>
                  <tbody>{(f.fields as Field[]).map((x, i) => fieldRow(f, x, i))}</tbody>
                </table>
              </div>
            )}
          </div>
        )}
      </div>
    );
  };
  const sw = (k: string, label: string, dflt: boolean) => {
    const on = block[k] === undefined ? dflt : block[k] === true;
    return <button type="button" className={on ? 'is-on' : ''} onClick={() => write({ [k]: !on })}>{label}</button>;
  };
  const configuration = (
    <div className="sx-parser">
      <div className="sx-global">
        <h4>Global configuration</h4>
        <label>{kind} source field{' '}
          <select value={String(block.sourceField ?? '')} onChange={(e) => write({ sourceField: e.target.value })}>
            {incoming.length === 0 ? <option value="" disabled>— connect a source node —</option> : <option value="">— select —</option>}
            {incoming.map((f) => <option key={f.name} value={f.name}>{`${f.name} (${f.type || 'any'})`}</option>)}
          </select>
          {incoming.length === 0 && <span className="sx-warn"> No incoming node</span>}
        </label>
        {!isJson && (
          <div className="sx-modes">
            <button type="button" className={mode !== 'xsd' ? 'is-on' : ''} onClick={() => write({ inputMode: 'xml' })}>XML (sample)</button>
            <button type="button" className={mode === 'xsd' ? 'is-on' : ''} onClick={() => write({ inputMode: 'xsd' })}>XSD (schema)</button>
          </div>
        )}
        <textarea aria-label="Sample" value={sample} onChange={(e) => setSample(e.target.value)} rows={6}
          placeholder={isJson ? JSON_PLACEHOLDER : mode === 'xsd' ? '<xs:schema>...</xs:schema>' : '<orders><order id="1"><sku>A</sku></order></orders>'} />
        <div className="sx-modes">
          <button type="button" disabled={!sample.trim()} onClick={parse}>{`Parse ${isJson ? 'JSON' : mode === 'xsd' ? 'XSD' : 'XML'} and generate flows`}</button>
          {status && <span data-testid="parse-status">{status}</span>}
          <span className="sx-spacer" />
          <button type="button" className={block.hasReject === true ? 'is-on' : ''} onClick={() => write({ hasReject: block.hasReject !== true })}>{block.hasReject === true ? 'Reject on' : 'Reject off'}</button>
          {!isJson && <>{sw('applyTypes', 'Apply field types', true)}{sw('ignoreNamespaces', 'Ignore namespaces', true)}{sw('trimText', 'Automatic text trim', true)}</>}
        </div>
      </div>
      <div className="sx-cols" style={{ gridTemplateColumns: tree.length ? '300px 1fr' : '1fr' }}>
        {tree.length > 0 && (
          <div className="sx-tree" data-testid="structure-tree">
            <h4>{`Structure — ${tree.reduce((a, r) => a + count_nodes(r), 0)} nodes`}{selFlow && <small>{'→ ' + selFlow.label}</small>}</h4>
            {tree.map((r) => treeRow(r, 0))}
            <div className="sx-legend">{isJson ? '[] array · {} object · — value · ● mapped' : '<> element · [] repeated · @ attribute · — leaf'}</div>
          </div>
        )}
        <div>
          <h4>{`Output flows — ${flows.length}`}{selFlow && <small>{'selected: ' + selFlow.label}</small>}
            <button type="button" onClick={() => setFlows([...flows, manual_flow(isJson, flows.length) as Flow])}>+ Flow</button></h4>
          {flows.length === 0 && <div className="tm-empty">{`Paste an example ${isJson ? 'JSON' : 'XML or XSD'} and click "Parse" to generate the flows automatically, or add a manual flow.`}</div>}
          {flows.map(flowCard)}
        </div>
      </div>
    </div>
  );
  return (
    <EditorFrame title={String(node.data.config.displayName || `${kind} Parser`)} subtitle={nodeId} startWidth={Math.min(1100, window.innerWidth * 0.96)} minWidth={700}
      onClose={onClose} testId="parser-editor"
      tabs={{ names: ['Configuration', 'General', 'Advanced'], main: 'Configuration', extra: { General: <GeneralTab nodeId={nodeId} />, Advanced: <AdvancedTab nodeId={nodeId} /> } }}>
      {configuration}
    </EditorFrame>
  );
}
