// XML Serializer: the node window's Configuration panel with the options the full editor shares
// and the simple per-row structure `xmlStructure` (elements, attributes, CDATA, groups).
import { useState } from 'react';
import './xml_serializer.css';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useIncomingFields, useProps } from '../../panel_kit/store_context';
import { Field, Note, PropSelect, PropText, Section, opts } from '../../panel_kit/widgets';
import {
  LEGACY_NULLABLE, LEGACY_TRANSFORMS, add_legacy_child, delete_legacy, legacy_from_fields, legacy_from_xsd, legacy_preview_lines, new_legacy_node,
  update_legacy, type LegacyNode,
} from '../../structured/xml_legacy';
import { legacy_from_xml, structure_of, unique_ids } from '../xml_structure';

const TAGS: Record<LegacyNode['kind'], string> = { element: '<elm>', attribute: '@attr', cdata: 'CDATA', group: '<grp>' };

function Configuration({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  const incoming = useIncomingFields(nodeId);
  const [importing, setImporting] = useState(false);
  const [importMode, setImportMode] = useState<'xsd' | 'xml'>('xsd');
  const [importText, setImportText] = useState('');
  const [preview, setPreview] = useState(false);
  if (!node) return null;
  const tree = structure_of(node.data.props.xmlStructure);
  const save = (next: LegacyNode[]) => set('xmlStructure', JSON.stringify(unique_ids(next)));
  const outField = get('outputField') || 'xml_output';
  const adders = (onAdd: (k: LegacyNode['kind']) => void, long: boolean) => (
    <>
      <button type="button" className="kp-btn kp-btn--small" onClick={() => onAdd('element')}>{long ? '+ element' : '+elm'}</button>
      <button type="button" className="kp-btn kp-btn--small" onClick={() => onAdd('attribute')}>{long ? '+ @attribute' : '@att'}</button>
      <button type="button" className="kp-btn kp-btn--small" onClick={() => onAdd('cdata')}>{long ? '+ CDATA' : 'CDA'}</button>
      <button type="button" className="kp-btn kp-btn--small" onClick={() => onAdd('group')}>{long ? '+ group' : 'grp'}</button>
    </>
  );
  const row = (n: LegacyNode, depth: number): React.ReactNode => (
    <div key={n.id}>
      <div className="xl-row" style={{ paddingLeft: depth * 18 }} data-testid={`legacy-${n.xmlName || n.id}`}>
        <span className="xl-tag">{TAGS[n.kind]}</span>
        <input className="kp-input xl-ns" placeholder="ns" title="Namespace prefix (optional)" value={n.namespace ?? ''} onChange={(e) => save(update_legacy(tree, n.id, { namespace: e.target.value }))} />
        <input className="kp-input xl-name" aria-label="XML name" placeholder={n.kind === 'attribute' ? 'attribute_name' : 'element_name'} value={n.xmlName} onChange={(e) => save(update_legacy(tree, n.id, { xmlName: e.target.value }))} />
        {n.kind !== 'group' && (
          <>
            <span>←</span>
            {incoming.length > 0 ? (
              <select className="kp-input" aria-label="Source field" value={n.sourceField ?? ''} onChange={(e) => save(update_legacy(tree, n.id, { sourceField: e.target.value }))}>
                <option value="">— source —</option>
                {incoming.map((f) => <option key={f.name} value={f.name}>{`${f.name} (${f.type})`}</option>)}
                {n.sourceField && !incoming.some((f) => f.name === n.sourceField) ? <option value={n.sourceField}>{n.sourceField}</option> : null}
              </select>
            ) : <input className="kp-input" aria-label="Source field" placeholder="source_field" value={n.sourceField ?? ''} onChange={(e) => save(update_legacy(tree, n.id, { sourceField: e.target.value }))} />}
            <select className="kp-input" aria-label="Transform" value={n.transform ?? ''} onChange={(e) => save(update_legacy(tree, n.id, { transform: e.target.value }))}>
              {LEGACY_TRANSFORMS.map(([v, l]) => <option key={v} value={v}>{l}</option>)}
            </select>
            <select className="kp-input" aria-label="If null" value={n.nullable ?? 'omit'} onChange={(e) => save(update_legacy(tree, n.id, { nullable: e.target.value }))}>
              {LEGACY_NULLABLE.map(([v, l]) => <option key={v} value={v}>{l}</option>)}
            </select>
          </>
        )}
        {(n.kind === 'element' || n.kind === 'group') && adders((k) => save(add_legacy_child(tree, n.id, new_legacy_node(k))), false)}
        <button type="button" className="kp-btn kp-btn--small" title="Delete" onClick={() => save(delete_legacy(tree, n.id))}>✕</button>
      </div>
      {(n.children ?? []).map((c) => row(c, depth + 1))}
    </div>
  );
  return (
    <div className="xl-panel">
      <Note>{'</> XML Serializer — converts flow rows into XML strings. The result is written to the field '}<b>{outField}</b>.</Note>
      <Section title="Root element">
        <Field label="Root element name" hint="Root element that contains each serialized row"><PropText nodeId={nodeId} k="rootElement" placeholder="record" /></Field>
        <Field label="Root namespace" hint="Namespace URI of the root element (optional)"><PropText nodeId={nodeId} k="rootNamespace" /></Field>
        <Field label="Root namespace prefix"><PropText nodeId={nodeId} k="rootNsPrefix" placeholder="ns" /></Field>
        <Field label="Output field in the record"><PropText nodeId={nodeId} k="outputField" placeholder="xml_output" /></Field>
      </Section>
      <Section title="Serialization options">
        <Field label="Pretty print"><PropSelect nodeId={nodeId} k="pretty" options={opts([['false', 'Compact — one line'], ['true', 'Indented — readable']])} /></Field>
        <Field label="XML declaration"><PropSelect nodeId={nodeId} k="xmlDeclaration" options={opts([['true', 'Include — <?xml version="1.0"?>'], ['false', 'Omit']])} /></Field>
        <Field label="Declared encoding" hint="Only the XML declaration: the bytes are encoded by the node that writes the file (e.g. File Output → Encoding)">
          <PropSelect nodeId={nodeId} k="encoding" options={opts([['UTF-8', 'UTF-8'], ['UTF-16', 'UTF-16'], ['ISO-8859-1', 'ISO-8859-1']])} /></Field>
        <Field label="On serialization error" hint="Applies when 'Check the output' finds malformed XML">
          <PropSelect nodeId={nodeId} k="onError" options={opts([['reject', 'Send to the reject output'], ['empty', 'Empty element'], ['skip', 'Skip the row'], ['stop', 'Stop the pipeline']])} /></Field>
        <Field label="Additional namespace declarations" hint="One declaration per line in the form prefix=URI">
          <PropText nodeId={nodeId} k="namespaces" multiline placeholder={'xsi=http://www.w3.org/2001/XMLSchema-instance\nxsd=http://www.w3.org/2001/XMLSchema'} /></Field>
      </Section>
      <Section title="Output XML structure">
        <div className="xl-legend">{'<elm> element · @att attribute · CDA CDATA · <grp> group'}</div>
        <div className="xl-bar">
          {adders((k) => save([...tree, new_legacy_node(k)]), true)}
          {incoming.length > 0 && <button type="button" className="kp-btn kp-btn--small" onClick={() => save(legacy_from_fields(incoming))}>Auto from schema</button>}
          <button type="button" className="kp-btn kp-btn--small" onClick={() => setImporting(!importing)}>Import XSD</button>
          <button type="button" className={'kp-btn kp-btn--small' + (preview ? ' is-on' : '')} onClick={() => setPreview(!preview)}>Preview</button>
        </div>
        {importing && (
          <div className="xl-import">
            <div className="xl-bar">
              <button type="button" className={'kp-btn kp-btn--small' + (importMode === 'xsd' ? ' is-on' : '')} onClick={() => setImportMode('xsd')}>XSD</button>
              <button type="button" className={'kp-btn kp-btn--small' + (importMode === 'xml' ? ' is-on' : '')} onClick={() => setImportMode('xml')}>XML</button>
              <small>{importMode === 'xsd' ? 'Paste an XSD — simple elements are imported as mappings' : 'Paste sample XML — the structure is imported as a template'}</small>
            </div>
            <textarea className="kp-input" aria-label={importMode === 'xsd' ? 'XSD' : 'Sample XML'} rows={4} value={importText} onChange={(e) => {
              setImportText(e.target.value);
              const found = importMode === 'xsd' ? legacy_from_xsd(e.target.value) : legacy_from_xml(e.target.value);
              if (found) save(found);
            }} />
          </div>
        )}
        {tree.length === 0 ? <Note>Add elements or import an XSD to define the output XML structure.</Note> : tree.map((n) => row(n, 0))}
        {preview && (
          <div className="xl-preview"><small>XML structure preview (values as placeholders)</small>
            <pre data-testid="legacy-preview">{legacy_preview_lines(tree, node.data.props as Record<string, string>).join('\n')}</pre></div>
        )}
      </Section>
      <Section title="Output validation">
        <Field label="Check the output" hint="Checks that every XML produced is well formed; a failure follows 'On serialization error'. There is no XSD validation.">
          <PropSelect nodeId={nodeId} k="validateOutput" options={opts([['false', 'No — skip the check'], ['true', 'Yes — well-formed XML only']])} /></Field>
      </Section>
      <Section title="Node output">
        <div><code>output</code> {`Original rows + ${outField} field with serialized XML`}</div>
        <div><code>reject</code> Non-serializable rows + _xml_error field</div>
      </Section>
    </div>
  );
}

register_panel('xml_serializer', 'connection', Configuration);
