// Schema export and import of one TMap output: the export writes a field-schema file; the import
// menu offers the nodes the output reaches and a field-schema file; Escape closes only the menu.
import { useState } from 'react';
import { useEscapeLayer } from '../ui/escape_layers';
import { first_path, is_desktop, open_file_dialog, readFile, save_file_dialog, writeFile } from '../bridge';
import type { TMapOutput } from '../model/model';
import { useProject } from '../panel_kit/store_context';
import { field_schema_file_name, parse_field_schema_file } from '../model/fields';
import { import_from_file, import_from_node, import_sources, new_output_fields, output_schema_file } from '../tmap/output_schema';

const SCHEMA_FILTER = { name: 'Schema JSON', extensions: ['json'] };

/** Writes the output's fields to a file the user chooses (a download outside the desktop window). */
export async function export_output_schema(o: TMapOutput): Promise<void> {
  const text = output_schema_file(o);
  const name = field_schema_file_name('tmap-output', new Date());
  if (!is_desktop()) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
    a.download = name;
    a.click();
    URL.revokeObjectURL(a.href);
    return;
  }
  const path = await save_file_dialog({ title: 'Export field schema', defaultPath: name, filters: [SCHEMA_FILTER] });
  if (!path) return;
  try {
    await writeFile(path, text);
  } catch (e) {
    window.alert('Cannot save the schema: ' + String(e instanceof Error ? e.message : e));
  }
}

export function OutputSchemaMenu({ nodeId, output, onImport }: { nodeId: string; output: TMapOutput; onImport(next: TMapOutput): void }) {
  const [open, setOpen] = useState(false);
  useEscapeLayer(() => setOpen(false), open);
  const nodes = useProject((s) => s.nodes);
  const edges = useProject((s) => s.edges);
  const sources = open ? import_sources(nodes, edges, nodeId, output.id) : [];
  const fromFile = async () => {
    setOpen(false);
    const path = first_path(await open_file_dialog({ title: 'Import fields schema', filters: [SCHEMA_FILTER] }));
    if (!path) return;
    try {
      onImport(import_from_file(output, parse_field_schema_file(await readFile(path))));
    } catch (e) {
      window.alert('Invalid schema: ' + String(e instanceof Error ? e.message : e));
    }
  };
  return (
    <span className="tm-menu">
      <button type="button" title="Import schema from downstream node" onClick={() => setOpen(!open)}>⇧</button>
      {open && (
        <div className="tm-menu__list" role="menu" data-testid={`tmap-import-${output.id}`}>
          <div className="tm-menu__head">Import schema from</div>
          {sources.length === 0 && <div className="tm-empty">No node connected to this output</div>}
          {sources.map((s) => {
            const fresh = new_output_fields(output, s.fields).length;
            return (
              <button type="button" role="menuitem" key={s.nodeId} disabled={s.fields.length === 0}
                onClick={() => { setOpen(false); onImport(import_from_node(output, s.fields)); }}>
                <b>{s.name}</b> <small>{s.shortId}</small>{' '}
                <small>{s.fields.length === 0 ? 'no schema' : `${s.fields.length} fields · ${fresh > 0 ? `+${fresh} new` : 'already present'}`}</small>
              </button>
            );
          })}
          <button type="button" role="menuitem" onClick={() => void fromFile()}>from a file (.json)…</button>
        </div>
      )}
    </span>
  );
}
