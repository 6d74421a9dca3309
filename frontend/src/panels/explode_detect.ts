// Detect of an Explode that reads a flow field: the rows of the file feeding it, exploded by the
// engine as the run explodes them, give the fields of the elements.
import { setting_value } from '../catalogue/node_settings';
import { node_run_entry, type RunProject } from '../compiler/node_run_entry';
import { write_json } from '../kxel';
import type { CanvasNode } from '../model/model';
import type { ExplodeRow } from '../schema/derived_schemas';
import { infer_columns } from './file_schema';

/** The File Input feeding the Explode's input, when Detect can read its rows: one with a static
 *  path or glob. */
export function explode_detect_source(project: RunProject, node: CanvasNode): CanvasNode | null {
  const edge = project.edges.find((e) => e.target === node.id);
  const source = edge ? project.nodes.find((n) => n.id === edge.source) : undefined;
  if (!source || source.data.type !== 'source_file') return null;
  const props = source.data.props ?? {};
  const path = (key: string) => String(props[key] ?? '').trim() !== '';
  return setting_value('source_file', 'pathSource', props) === 'static' && (path('path') || path('glob')) ? source : null;
}

/** The request that explodes `rowsJson` (the file's rows, in the tagged form) as the run does,
 *  without a mapping and without the parent's fields, so that the rows are the elements' own. */
export function explode_detect_request(project: RunProject, node: CanvasNode, rowsJson: string) {
  const { entry, variables } = node_run_entry(project, node);
  const spec = { ...entry.spec, props: { ...entry.spec.props, explodeMapping: '[]', includeParent: 'false', limit: '0' } };
  return { nodeType: 'explode', specJson: write_json(spec), rowsJson, variablesJson: write_json(variables), limit: 200 };
}

/** One mapping row per field of the exploded elements, in the order they first appear, typed
 *  over the elements. */
export function detected_explode_mapping(rows: Record<string, unknown>[]): ExplodeRow[] {
  const names: string[] = [];
  for (const r of rows) for (const k of Object.keys(r)) if (!names.includes(k)) names.push(k);
  const filled = rows.map((r) => Object.fromEntries(names.map((k) => [k, r[k]])));
  return infer_columns(filled).map((f) => ({ sourceField: f.name, outputName: f.name, type: f.type, transform: '', include: true }));
}
