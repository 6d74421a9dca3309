// The JSON and XML serializer editors: incoming fields dragged onto an output tree stored in the
// node's `_treeNodes`; auto-map, a JSON skeleton to the clipboard and the XML structure preview.
import { useState } from 'react';
import { usePanelStore, useNode, useIncomingFields } from '../panels/store_context';
import { add_source, auto_map, json_structure_text, ser_node_id, xml_preview_lines, type SerNode } from './serializer_tree';
import { EditorFrame } from './EditorFrame';
import './structured.css';

const DRAG_TYPE = 'application/x-kestrel-field';

export function SerializerEditor({ nodeId, onClose }: { nodeId: string; onClose(): void }) {
  const api = usePanelStore();
  const node = useNode(nodeId);
  const fields = useIncomingFields(nodeId);
  const [preview, setPreview] = useState(false);
  if (!node) return null;
  const flavor = node.data.type === 'json_serializer' ? 'json' : 'xml';
  let tree: SerNode[] = [];
  try { tree = JSON.parse(String(node.data.props._treeNodes || '[]')) as SerNode[]; } catch { tree = []; }
  const save = (next: SerNode[]) => api.getState().updateNodeProp(nodeId, '_treeNodes', JSON.stringify(next));
  const handle = 'input';
  const drop = (targetId: string | null) => (e: React.DragEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const field = e.dataTransfer.getData(DRAG_TYPE);
    const f = fields.find((x) => x.name === field);
    if (!f) return;
    const leaf: SerNode = flavor === 'json'
      ? { id: ser_node_id('jn'), key: f.name, type: f.type || 'string', sourceHandle: handle, sourceField: f.name }
      : { id: ser_node_id('xn'), xmlName: f.name, kind: 'element', children: [], sourceHandle: handle, sourceField: f.name };
    const into = (list: SerNode[]): SerNode[] => list.map((n) => {
      if (n.id !== targetId) return n.children ? { ...n, children: into(n.children) } : n;
      const container = flavor === 'json' ? n.type === 'object' || n.type === 'array' : (n.kind === 'element' || n.kind === 'group') && (n.children ?? []).length > 0;
      return container ? { ...n, children: [...(n.children ?? []), leaf] } : add_source(n, { handle, field: f.name });
    });
    save(targetId ? into(tree) : [...tree, leaf]);
  };
  const allow = (e: React.DragEvent) => e.preventDefault();
  const addRoot = (n: SerNode) => save([...tree, n]);
  const row = (n: SerNode, depth: number): React.ReactNode => (
    <div key={n.id}>
      <div className="tm-row" style={{ paddingLeft: 8 + depth * 16 }} onDragOver={allow} onDrop={drop(n.id)} data-testid={`tree-${n.key ?? n.xmlName}`}>
        <small style={{ marginLeft: 0 }}>{flavor === 'json' ? (n.type === 'array' ? '[]' : n.type === 'object' ? '{}' : (n.type ?? '').slice(0, 3)) : n.kind === 'attribute' ? '@' : '</>'}</small>
        <span>{(flavor === 'json' ? n.key : n.xmlName) || 'unnamed'}</span>
        {(n.sources ?? (n.sourceField ? [{ handle: n.sourceHandle, field: n.sourceField }] : [])).map((s) => <span key={s.field} className="tm-badge">{s.field}</span>)}
        {n.expr && <code>{n.expr}</code>}
      </div>
      {(n.children ?? []).map((c) => row(c, depth + 1))}
    </div>
  );
  const kind = flavor === 'json' ? 'JSON' : 'XML';
  return (
    <EditorFrame title={String(node.data.config.displayName || `${kind} Serializer`)} subtitle={`${nodeId} · ${node.data.laneId}`}
      startWidth={Math.min(flavor === 'json' ? 1000 : 1100, window.innerWidth * 0.8)} minWidth={600} onClose={onClose} testId="serializer-editor">
      <div className="tm-mapper" style={{ gridTemplateColumns: '320px 1fr' }}>
        <div className="tm-col">
          <h4>Incoming flows — {fields.length ? 1 : 0}
            <button type="button" title="Auto-map all fields into the selected tree node (or in root if none selected)" onClick={() => save(auto_map(flavor, tree, handle, fields))}>⚡ auto</button></h4>
          {fields.length === 0 && <div className="tm-empty">Connect a flow on the canvas</div>}
          {fields.map((f) => (
            <div className="tm-row" key={f.name}>
              <span className="tm-dot" style={{ '--c': '#22d3ee' } as React.CSSProperties} draggable title={`Drag onto the ${kind} tree`} data-field={f.name}
                onDragStart={(e) => e.dataTransfer.setData(DRAG_TYPE, f.name)} />
              <span>{f.name}</span><small>{f.type || '—'}</small>
            </div>
          ))}
        </div>
        <div className="tm-col tm-dropzone" onDragOver={allow} onDrop={drop(null)} data-testid="ser-tree">
          <h4>{`Output ${kind} structure`}
            <span>
              {flavor === 'json' ? (
                <>
                  <button type="button" onClick={() => addRoot({ id: ser_node_id('jn'), key: 'object', type: 'object', children: [] })}>+{'{}'}</button>
                  <button type="button" title="Copy JSON structure" onClick={() => void navigator.clipboard.writeText(json_structure_text(tree))}>copy</button>
                </>
              ) : (
                <>
                  <button type="button" onClick={() => addRoot({ id: ser_node_id('xn'), xmlName: '', kind: 'element', children: [] })}>+elm</button>
                  <button type="button" title="XML preview" onClick={() => setPreview(!preview)}>👁</button>
                </>
              )}
            </span>
          </h4>
          {tree.length === 0 && <div className="tm-empty">Empty tree</div>}
          {tree.map((n) => row(n, 0))}
          {preview && <pre data-testid="xml-preview">{xml_preview_lines(tree, node.data.props as Record<string, string>).join('\n')}</pre>}
        </div>
      </div>
    </EditorFrame>
  );
}
