// The JSON and XML serializer editors: the incoming flows on the left, the output tree (stored in
// the node's `_treeNodes`) on the right. Fields are dragged onto the tree; rows carry sources,
// expressions, conditions, iteration and grouping; rows are reordered by dragging; a structure is
// imported from an example; "Copy JSON structure" and the XML structure preview show the result.
import { useSettingCheck } from '../panel_kit/setting_check';
import { SettingCheckNote } from '../panel_kit/SettingCheckNote';
import { strip_row_prefix } from '../compiler/expression_scope';
import { useEffect, useState } from 'react';
import { prop_text, usePanelStore, useNode, useProject } from '../panel_kit/store_context';
import { AdvancedTab, GeneralTab } from '../panel_kit/common_tabs';
import { serializer_flows, type Flow } from './serializer_flows';
import {
  add_child, auto_map, auto_mapping_fields, drop_field, import_json_example, import_xml_example, import_xsd_structure, input_mapping,
  is_value_like, iter_handle_choices, json_structure_text, map_tree, move_node, new_ser_node, remove_node, remove_source, set_iter_handle,
  used_fields, xml_preview_lines, type SerChildKind, type SerFlavor, type SerNode,
} from './serializer_tree';
import { parse_xml, xsd_tree } from './xml_sample';
import { EditorFrame } from './EditorFrame';
import './structured.css';
import { derived } from '../project/derived_writes';

const FIELD_DRAG = 'application/x-kestrel-field';
const ROW_DRAG = 'application/x-kestrel-row';
const sources_of = (n: SerNode) => n.sources ?? (n.sourceHandle && n.sourceField ? [{ handle: n.sourceHandle, field: n.sourceField }] : []);

export function SerializerEditor({ nodeId, onClose, onSettings }: { nodeId: string; onClose(): void; onSettings?(): void }) {
  const api = usePanelStore();
  const node = useNode(nodeId);
  const nodes = useProject((s) => s.nodes);
  const edges = useProject((s) => s.edges);
  const check = useSettingCheck(nodeId, 'serializer');
  const [preview, setPreview] = useState(false);
  const [options, setOptions] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; what: 'key' | 'expr' | 'condition'; text: string } | null>(null);
  const [foldedFlows, setFoldedFlows] = useState<Set<string>>(new Set());
  const [importText, setImportText] = useState('');
  const [importMode, setImportMode] = useState<'xml' | 'xsd'>('xml');
  const [importError, setImportError] = useState('');
  const flavor: SerFlavor = node?.data.type === 'json_serializer' ? 'json' : 'xml';
  const outputField = String(node?.data.props.outputField || '') || (flavor === 'json' ? 'content' : 'xml_output');

  useEffect(() => derived(() => {
    if (!node) return;
    const st = api.getState();
    const schema = JSON.stringify([{ name: outputField, type: 'string' }]);
    if (node.data.props.outputSchema !== schema) st.updateNodeProp(nodeId, 'outputSchema', schema);
    for (const e of st.edges.filter((x) => x.source === nodeId && (x.sourceHandle || 'output') === 'output')) {
      const t = st.nodes.find((n) => n.id === e.target);
      if (t && t.data.props.incomingSchema !== schema) st.updateNodeProp(t.id, 'incomingSchema', schema);
    }
    // Runs when the editor opens and when the output field changes.
  }), [outputField]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!node) return null;
  const flows = serializer_flows(nodes, edges, nodeId);
  const kind = flavor === 'json' ? 'JSON' : 'XML';
  const cfgKey = flavor === 'json' ? 'jsonSerializer' : 'xmlSerializer';
  const cfg = (node.data.config[cfgKey] ?? {}) as { mappings?: Record<string, Record<string, unknown>> };
  let tree: SerNode[] = [];
  try { tree = JSON.parse(String(node.data.props._treeNodes || '[]')) as SerNode[]; } catch { tree = []; }
  const save = (next: SerNode[]) => api.getState().updateNodeProp(nodeId, '_treeNodes', JSON.stringify(next));
  const setMapping = (handle: string, partial: Record<string, unknown>) => api.getState().updateNodeConfig(nodeId, {
    [cfgKey]: { ...cfg, mappings: { ...(cfg.mappings ?? {}), [handle]: { ...input_mapping(flavor, cfg.mappings?.[handle], handle), ...partial } } },
  });
  const prop = (k: string, dflt?: string) => prop_text(node, k, dflt);
  const setProp = (k: string, v: string) => api.getState().updateNodeProp(nodeId, k, v);
  const colorOf = (handle: string) => flows.find((f) => f.handle === handle)?.color ?? '#8593b5';

  const onDrop = (targetId: string | null) => (e: React.DragEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const row = e.dataTransfer.getData(ROW_DRAG);
    if (row && targetId) {
      const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
      save(move_node(tree, row, targetId, e.clientY > r.top + r.height / 2));
      return;
    }
    const raw = e.dataTransfer.getData(FIELD_DRAG);
    if (!raw) return;
    const { handle, field } = JSON.parse(raw) as { handle: string; field: string };
    const f = flows.find((x) => x.handle === handle)?.fields.find((x) => x.name === field);
    if (f) save(drop_field(flavor, tree, targetId, handle, { name: f.name, type: f.type }));
  };
  const allow = (e: React.DragEvent) => e.preventDefault();
  const commit = () => {
    if (!editing) return;
    const { id, what, text } = editing;
    const key = what === 'key' ? (flavor === 'json' ? 'key' : 'xmlName') : what;
    save(map_tree(tree, id, (n) => {
      const next: SerNode = { ...n, [key]: text };
      if (what !== 'key' && !text.trim()) delete next[what];
      return next;
    }));
    setEditing(null);
  };
  const editor = (what: 'key' | 'expr' | 'condition', placeholder?: string) => (
    <>
      <input autoFocus className="sx-edit" aria-label={what} value={editing!.text} placeholder={placeholder}
        onChange={(e) => setEditing({ ...editing!, text: e.target.value })} onBlur={commit}
        onKeyDown={(e) => { if (e.key === 'Enter') commit(); if (e.key === 'Escape') { e.stopPropagation(); setEditing(null); } }} />
      {what !== 'key' && editing!.text.trim() !== ''
        ? <SettingCheckNote check={check(strip_row_prefix(editing!.text.trim()))} testId="serializer-check" /> : null}
    </>
  );
  const child = (parent: string, k: SerChildKind) => save(add_child(flavor, tree, parent, new_ser_node(k, true)));
  const mark = (n: SerNode) => (flavor === 'json' ? (n.type === 'array' ? '[]' : n.type === 'object' ? '{}' : (n.type ?? '').slice(0, 3))
    : n.isArray ? '[]' : n.isLeaf ? '—' : n.kind === 'attribute' ? '@' : n.kind === 'cdata' ? 'CD' : n.kind === 'group' ? 'G' : '</>');
  const row = (n: SerNode, depth: number): React.ReactNode => {
    const container = !is_value_like(flavor, n) || (flavor === 'json' && n.type === 'array');
    const valueLike = is_value_like(flavor, n);
    const name = (flavor === 'json' ? n.key : n.xmlName) || 'unnamed';
    const srcs = sources_of(n);
    const firstSrc = srcs[0]?.field;
    const iterable = flavor === 'json' ? n.type === 'array' : n.kind === 'element' || n.kind === 'group';
    const iterFields = flows.find((f) => f.handle === n.iterHandle)?.fields ?? [];
    const hasKids = (n.children ?? []).length > 0;
    return (
      <div key={n.id}>
        <div className={`tm-row sx-srow${selected === n.id ? ' is-selected' : ''}`} style={{ paddingLeft: 6 + depth * 16 }} draggable
          onDragStart={(e) => { e.stopPropagation(); e.dataTransfer.setData(ROW_DRAG, n.id); }}
          onDragOver={allow} onDrop={onDrop(n.id)} onClick={() => setSelected(selected === n.id ? null : n.id)} data-testid={`tree-${name}`}>
          {container && hasKids ? <button type="button" className="sx-tog" onClick={(e) => { e.stopPropagation(); save(map_tree(tree, n.id, (x) => ({ ...x, collapsed: !x.collapsed }))); }}>{n.collapsed ? '▸' : '▾'}</button> : <span className="sx-tog" />}
          <small className="sx-mark">{mark(n)}</small>
          {editing?.id === n.id && editing.what === 'key' ? editor('key') : (
            <span title="Double click to rename" onDoubleClick={(e) => { e.stopPropagation(); setEditing({ id: n.id, what: 'key', text: (flavor === 'json' ? n.key : n.xmlName) ?? '' }); }}>
              {flavor === 'xml' && n.ns ? n.ns + ':' : ''}{name}{n.isArray ? ' [ ]' : ''}
            </span>
          )}
          {flavor === 'xml' && n.optional && !n.isArray && <small>opt</small>}
          {flavor === 'xml' && <input className="sx-ns" aria-label="ns" placeholder="ns" value={n.ns ?? ''} onClick={(e) => e.stopPropagation()}
            onChange={(e) => save(map_tree(tree, n.id, (x) => ({ ...x, ns: e.target.value })))} />}
          {!n.expr && srcs.map((s) => (
            <button type="button" key={s.handle + s.field} className="sx-chip" style={{ '--c': colorOf(s.handle) } as React.CSSProperties}
              title={`${s.handle} → ${s.field} (click to remove)`} onClick={(e) => { e.stopPropagation(); save(map_tree(tree, n.id, (x) => remove_source(x, s))); }}>{s.field}</button>
          ))}
          {(valueLike || n.kind === 'attribute') && (editing?.id === n.id && editing.what === 'expr'
            ? editor('expr', firstSrc ? `KXEL, e.g. upper(${firstSrc})` : 'KXEL, e.g. trim(field)')
            : <button type="button" className="sx-expr" title={n.expr ? (flavor === 'json' ? `Expression: ${n.expr}` : `Expr: ${n.expr}`) : flavor === 'json' ? 'Add custom expression' : 'Add a custom expression (KXEL)'}
              onClick={(e) => { e.stopPropagation(); setEditing({ id: n.id, what: 'expr', text: n.expr ?? '' }); }}>{n.expr ? n.expr : 'ƒ expr'}</button>)}
          {editing?.id === n.id && editing.what === 'condition' ? editor('condition', flavor === 'json' ? 'KXEL, e.g. age > 0' : 'KXEL, e.g. value is not null')
            : n.condition && <button type="button" className="sx-cond" onClick={(e) => { e.stopPropagation(); setEditing({ id: n.id, what: 'condition', text: n.condition ?? '' }); }}>{'if ' + n.condition}</button>}
          {iterable && flows.length > 0 && (
            <select className="sx-iter" aria-label="iter" value={n.iterHandle ?? ''} onClick={(e) => e.stopPropagation()}
              title={flavor === 'json' ? 'Flow that drives the iteration of this array' : 'Flow that drives the iteration'}
              onChange={(e) => save(flavor === 'json' ? set_iter_handle(flavor, tree, n.id, e.target.value)
                : map_tree(tree, n.id, (x) => ({ ...x, iterHandle: e.target.value || undefined })))}>
              <option value="">iter…</option>
              {iter_handle_choices(flavor, tree, flows.map((f) => f.handle), n.id).map((c) => (
                <option key={c.handle} value={c.handle} disabled={c.taken}>{c.handle + (c.taken ? ' ✓' : '')}</option>
              ))}
            </select>
          )}
          {iterable && n.iterHandle && (
            <select className="sx-iter" aria-label="group" value={n.groupBy ?? ''} onClick={(e) => e.stopPropagation()}
              onChange={(e) => save(map_tree(tree, n.id, (x) => ({ ...x, groupBy: e.target.value || undefined })))}>
              <option value="">group…</option>
              {iterFields.map((f) => <option key={f.name} value={f.name}>{f.name}</option>)}
            </select>
          )}
          <span className="sx-hover" onClick={(e) => e.stopPropagation()}>
            {flavor === 'json' ? (
              <>
                <button type="button" title="Add child field" onClick={() => child(n.id, 'field')}>+field</button>
                <button type="button" title="Add child object" onClick={() => child(n.id, 'object')}>+{'{}'}</button>
                <button type="button" title="Add child array" onClick={() => child(n.id, 'array')}>+[]</button>
                {valueLike && <button type="button" title="Add condition (the field is omitted if false)" onClick={() => setEditing({ id: n.id, what: 'condition', text: n.condition ?? '' })}>if</button>}
              </>
            ) : n.kind === 'element' || n.kind === 'group' ? (
              <>
                <button type="button" onClick={() => child(n.id, 'element')}>+elm</button>
                <button type="button" onClick={() => child(n.id, 'attribute')}>@att</button>
                <button type="button" onClick={() => child(n.id, 'cdata')}>CD</button>
                <button type="button" onClick={() => child(n.id, 'group')}>grp</button>
                {valueLike && <button type="button" title="Add a condition (KXEL): the node is omitted if false" onClick={() => setEditing({ id: n.id, what: 'condition', text: n.condition ?? '' })}>if</button>}
              </>
            ) : (
              <>
                <button type="button" title="Add child (converts to element with children)" onClick={() => child(n.id, 'element')}>+elm</button>
                <button type="button" title="Add a condition (KXEL): the node is omitted if false" onClick={() => setEditing({ id: n.id, what: 'condition', text: n.condition ?? '' })}>if</button>
              </>
            )}
            <button type="button" title="Delete" onClick={() => save(remove_node(tree, n.id))}>✕</button>
          </span>
        </div>
        {!n.collapsed && (n.children ?? []).map((c) => row(c, depth + 1))}
      </div>
    );
  };
  const doImport = () => {
    if (!importText.trim()) return;
    if (flavor === 'json') {
      const r = import_json_example(importText);
      if (typeof r === 'string') { setImportError(r); return; }
      save(r);
    } else {
      const doc = parse_xml(importText);
      const r = !doc ? [] : importMode === 'xsd' ? import_xsd_structure(xsd_tree(doc)) : import_xml_example(doc);
      if (r.length === 0) { setImportError('No structure detected'); return; }
      save(r);
    }
    setImportError('');
  };
  const autoMap = (f: Flow) => {
    save(auto_map(flavor, tree, f.handle, f.fields, selected ?? undefined));
    if (flavor === 'json' && f.fields.length > 0) setMapping(f.handle, { fields: auto_mapping_fields(f.fields) });
  };
  const configuration = (
    <div className="sx-ser">
      <div className="sx-strip">
        <span>{`Drag the fields onto the output ${kind} tree on the right.`}</span>
        <code>{'→ ' + outputField}</code>
        <button type="button" className={options ? 'is-on' : ''} onClick={() => setOptions(!options)}>options</button>
      </div>
      {options && (
        <div className="sx-options">
          <label>Output field <input value={prop('outputField', '')} placeholder={flavor === 'json' ? 'content' : 'xml_output'} onChange={(e) => setProp('outputField', e.target.value)} /></label>
          {flavor === 'json' ? (
            <>
              <label>Envelope <input value={prop('envelope')} onChange={(e) => setProp('envelope', e.target.value)} /></label>
              <label>Format <select value={prop('pretty')} onChange={(e) => setProp('pretty', e.target.value)}><option value="false">Compact</option><option value="true">Pretty print</option></select></label>
              <label title="string / number / boolean of each field applied to the value">Field types <select value={prop('applyTypes')} onChange={(e) => setProp('applyTypes', e.target.value)}><option value="true">Applied</option><option value="false">Values as they come</option></select></label>
              <label>Null values <select value={prop('nullDefault')} onChange={(e) => setProp('nullDefault', e.target.value)}><option value="null">null</option><option value="omit">Omit</option><option value="empty">""</option></select></label>
            </>
          ) : (
            <>
              <label>Root element <input value={prop('rootElement', '')} placeholder="record" onChange={(e) => setProp('rootElement', e.target.value)} /></label>
              <label>Root NS prefix <input value={prop('rootNsPrefix')} onChange={(e) => setProp('rootNsPrefix', e.target.value)} /></label>
              <label>Pretty print <select value={prop('pretty')} onChange={(e) => setProp('pretty', e.target.value)}><option value="false">Compact</option><option value="true">Indented</option></select></label>
              <label>XML declaration <select value={prop('xmlDeclaration')} onChange={(e) => setProp('xmlDeclaration', e.target.value)}><option value="true">Include</option><option value="false">Omit</option></select></label>
              <label>Namespace root URI <input value={prop('rootNamespace')} placeholder="http://example.com/schema" onChange={(e) => setProp('rootNamespace', e.target.value)} /></label>
              <label>Additional namespaces (prefix=uri, one per line) <textarea value={prop('namespaces')} placeholder="xsi=http://www.w3.org/2001/XMLSchema-instance" onChange={(e) => setProp('namespaces', e.target.value)} /></label>
            </>
          )}
        </div>
      )}
      <div className="tm-mapper sx-sercols" style={{ gridTemplateColumns: '320px 1fr' }}>
        <div className="tm-col">
          <h4>{`Incoming flows — ${flows.length}`}</h4>
          {flows.length === 0 && <div className="tm-empty">Connect a flow on the canvas</div>}
          {flows.map((f) => {
            const used = used_fields(tree, f.handle);
            const mapped = new Set([...used, ...((cfg.mappings?.[f.handle]?.fields as { sourceField?: string }[] | undefined) ?? []).map((x) => x.sourceField ?? '')]);
            const dedup = cfg.mappings?.[f.handle]?.dedup === true;
            return (
              <div className="tm-card" key={f.handle} style={{ '--c': f.color } as React.CSSProperties} data-testid={`ser-flow-${f.handle}`}>
                <div className="tm-card__head">
                  <span className="sx-flowdot" />
                  <b>{f.handle}</b>
                  <span className="sx-spacer" />
                  <button type="button" title={flavor === 'json' ? 'Auto-map all fields into the selected tree node (or in root if none selected)' : 'Auto-map into the selected node'} onClick={() => autoMap(f)}>⚡ auto</button>
                  <button type="button" className={dedup ? 'is-on' : ''}
                    title={flavor === 'json' ? (dedup ? 'Deduplication active — click to disable' : 'Enable row deduplication') : dedup ? 'Dedup active' : 'Enable deduplication'}
                    onClick={() => setMapping(f.handle, { dedup: !dedup })}>dedup</button>
                  <button type="button" title="Fold" onClick={() => setFoldedFlows((s) => { const x = new Set(s); if (x.has(f.handle)) x.delete(f.handle); else x.add(f.handle); return x; })}>{foldedFlows.has(f.handle) ? '▸' : '▾'}</button>
                </div>
                {!foldedFlows.has(f.handle) && f.fields.length === 0 && flavor === 'xml' && <div className="tm-empty">Schema not available — connect the source node</div>}
                {!foldedFlows.has(f.handle) && f.fields.map((x) => (
                  <div className="tm-row" key={x.name}>
                    <span className={`tm-dot${mapped.has(x.name) ? '' : ' tm-dot--join'}`} draggable title={`Drag onto the ${kind} tree`} data-field={x.name} data-handle={f.handle}
                      onDragStart={(e) => e.dataTransfer.setData(FIELD_DRAG, JSON.stringify({ handle: f.handle, field: x.name }))} />
                    <span>{x.name}</span><small>{x.type || '—'}</small>
                  </div>
                ))}
              </div>
            );
          })}
        </div>
        <div className="tm-col tm-dropzone sx-tree-col" onDragOver={allow} onDrop={onDrop(null)} data-testid="ser-tree">
          <h4>{`Output ${kind} structure`}
            <span>
              {flavor === 'json' ? (
                <>
                  <button type="button" onClick={() => save([...tree, new_ser_node('field')])}>+field</button>
                  <button type="button" onClick={() => save([...tree, new_ser_node('object')])}>+{'{}'}</button>
                  <button type="button" onClick={() => save([...tree, new_ser_node('array')])}>+[]</button>
                  <button type="button" title="Copy JSON structure" onClick={() => void navigator.clipboard.writeText(json_structure_text(tree))}>copy</button>
                </>
              ) : (
                <>
                  <button type="button" onClick={() => save([...tree, new_ser_node('element')])}>+elm</button>
                  <button type="button" onClick={() => save([...tree, new_ser_node('attribute')])}>@att</button>
                  <button type="button" onClick={() => save([...tree, new_ser_node('cdata')])}>CDA</button>
                  <button type="button" onClick={() => save([...tree, new_ser_node('group')])}>+grp</button>
                  <button type="button" title="XML preview" className={preview ? 'is-on' : ''} onClick={() => setPreview(!preview)}>👁</button>
                </>
              )}
              <button type="button" title="Empty the tree" onClick={() => { if (window.confirm('Empty the tree?')) save([]); }}>🗑</button>
            </span>
          </h4>
          {tree.length === 0 && <div className="tm-empty">Empty tree<br />{flavor === 'json' ? 'Drag fields here · use +field/+{}/+[] · or import from JSON' : 'Drag fields · use +elm/@att/CDA/+grp · or import XML/XSD'}</div>}
          {tree.map((n) => row(n, 0))}
          {preview && flavor === 'xml' && (
            <div className="sx-preview"><small>Structure preview (values as placeholders)</small>
              <pre data-testid="xml-preview">{xml_preview_lines(tree, node.data.props as Record<string, string>).join('\n')}</pre></div>
          )}
          <div className="sx-import">
            {flavor === 'json' ? <small>IMPORT STRUCTURE FROM EXAMPLE JSON</small> : (
              <div className="sx-modes">
                <button type="button" className={importMode === 'xml' ? 'is-on' : ''} onClick={() => setImportMode('xml')}>XML</button>
                <button type="button" className={importMode === 'xsd' ? 'is-on' : ''} onClick={() => setImportMode('xsd')}>XSD</button>
                <small>{importMode === 'xml' ? 'Paste example XML — structure imported as template' : 'Paste XSD — simple elements imported as structure'}</small>
              </div>
            )}
            <textarea aria-label="Import structure" rows={3} value={importText} onChange={(e) => setImportText(e.target.value)}
              placeholder={flavor === 'json' ? '{"id":1,"name":"...","orders":[]}' : importMode === 'xml' ? '<record><id>1</id><name>John</name></record>' : '<xs:schema>...</xs:schema>'} />
            <div className="sx-modes"><button type="button" onClick={doImport}>⇩ Import</button>{importError && <span className="sx-warn">{importError}</span>}</div>
          </div>
        </div>
      </div>
    </div>
  );
  const title = String(node.data.config.displayName || '') || (flavor === 'json' ? node.data.label : '') || `${kind} Serializer`;
  return (
    <EditorFrame title={title} subtitle={`${nodeId} · ${node.data.laneId}`}
      startWidth={Math.min(flavor === 'json' ? 1000 : 1100, window.innerWidth * 0.8)} minWidth={600} onClose={onClose} onSettings={onSettings} testId="serializer-editor"
      tabs={{ names: ['General', 'Configuration', 'Advanced'], main: 'Configuration', extra: { General: <GeneralTab nodeId={nodeId} />, Advanced: <AdvancedTab nodeId={nodeId} /> } }}>
      {configuration}
    </EditorFrame>
  );
}
