// A File Input of XML or JSON whose one reader is its parser hands each file to the
// parser, which reads it one record at a time. The parser's paths that need the whole
// document make the File Input read it whole instead: said here, for the same reasons
// and in the same words as the engine (nodes/document/streamed_documents), which
// tests/fixtures/documents/read_whole_cases.json holds both to.
import { issue, label_of, type GraphView } from './graph';
import type { IRNode } from '../analysis/ir';
import type { ValidationIssue } from './issue';

type Obj = Record<string, unknown>;
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const list = (v: unknown) => (Array.isArray(v) ? (v as Obj[]) : []);
const bare = (path: string) => path.split('[*]').join('');
const pieces = (path: string) => path.split('/').filter((p) => p !== '');

/** Why an XML parser flow's records need the whole document; undefined when they stream. */
export function xml_flow_whole_reason(flow: Obj): string | undefined {
  const xpath = text(flow.xpath);
  const steps = pieces(bare(xpath));
  if (steps.some((p, i) => i > 0 && p === steps[i - 1])) {
    return `the flow path '${xpath}' names one element twice in a row, which selects by the number of such elements`;
  }
  let base = bare(xpath);
  while (base.endsWith('/')) base = base.slice(0, -1);
  for (const field of list(flow.fields)) {
    const path = bare(text(field.xpath));
    if (path === '' || !path.startsWith('/')) continue;
    if (path === base || (path.length > base.length && path.startsWith(base) && path[base.length] === '/')) continue;
    const at = path.lastIndexOf('/@');
    if (at >= 0) {
      const above = pieces(path.slice(0, at));
      if (above.length < steps.length && above.every((p, i) => p === steps[i])) continue;
    }
    return `the field '${text(field.name)}' reads '${text(field.xpath)}', outside its record and not an attribute of an element above it`;
  }
  return undefined;
}

/** A JSON parser flow path json_path_get can walk: member names and one plain index per segment. */
function walkable(path: string): boolean {
  let p = path;
  if (p === '' || p === '$') return true;
  if (p.startsWith('$')) p = p.slice(1);
  if (p.startsWith('.')) p = p.slice(1);
  if (p.endsWith('[*]')) p = p.slice(0, -3);
  return p.split('.').every((segment) => {
    const open = segment.indexOf('[');
    if (open < 0 || !segment.endsWith(']')) return true;
    return /^\+?[0-9]+$/.test(segment.slice(open + 1, -1));
  });
}

function json_field_reads_document(prefix: string, path: string): boolean {
  if (path === '$' || path === prefix || path === `${prefix}[*]`) return false;
  if (path.startsWith(`${prefix}.`) || path.startsWith(`${prefix}[*].`)) return false;
  return path.startsWith('$');
}

/** Why a JSON parser's flows need the whole document; undefined when they stream. */
export function json_parser_whole_reason(flows: Obj[]): string | undefined {
  for (const flow of flows) {
    const path = text(flow.jsonPath);
    const name = text(flow.label) || text(flow.id);
    if (!walkable(path)) return `the flow path '${path}' is not a path of names and list indexes`;
    if (flow.mergeParent === true) {
      const parents = list(flow.parentFields) as unknown as string[];
      if (parents.length === 0) return `the flow '${name}' adds the input row's fields, which hold the whole document`;
      const whole = parents.find((p) => p === 'raw' || p === 'content');
      if (whole) return `the flow '${name}' adds the field '${whole}', which holds the whole document`;
    }
    let prefix = path.split('[*]')[0];
    while (prefix.endsWith('.')) prefix = prefix.slice(0, -1);
    for (const field of list(flow.fields)) {
      const fieldPath = text(field.jsonPath);
      if (json_field_reads_document(prefix, fieldPath)) {
        return `the field '${text(field.name)}' reads '${fieldPath}' from the whole document when its element lacks it`;
      }
    }
  }
  return undefined;
}

export function document_read_whole_rule(g: GraphView): ValidationIssue[] {
  const out: ValidationIssue[] = [];
  for (const n of g.ir.nodes) {
    if (n._uiRef.type !== 'source_file') continue;
    const props = (n._uiRef.props ?? {}) as Obj;
    const format = text(props.format) || 'csv';
    if (format !== 'xml' && (format !== 'json' || text(props.jsonStructure) === 'array')) continue;
    const edges = g.outgoing(n.id);
    if (edges.length !== 1) continue;
    const parser: IRNode | undefined = g.byId.get(edges[0].target);
    if (!parser || g.incoming(parser.id).length !== 1) continue;
    const config = (parser._uiRef.config ?? {}) as Obj;
    let reason: string | undefined;
    if (format === 'xml' && parser._uiRef.type === 'xml_parser') {
      const block = (config.xmlParser ?? {}) as Obj;
      if (text(block.sourceField) !== 'content') continue;
      reason = list(block.flows).map(xml_flow_whole_reason).find((r) => r !== undefined);
    } else if (format === 'json' && parser._uiRef.type === 'json_parser') {
      const block = (config.jsonParser ?? {}) as Obj;
      if (!['content', 'raw'].includes(text(block.sourceField))) continue;
      reason = json_parser_whole_reason(list(block.flows));
    }
    if (!reason) continue;
    out.push(issue(parser, 'DOCUMENT_READ_WHOLE', 'warning',
      `"${label_of(n)}" reads each ${format.toUpperCase()} file whole for "${label_of(parser)}": ${reason}`,
      'Memory then grows with the document. Paths that read inside the record (or an attribute of an element above it) let the file stream one record at a time.'));
  }
  return out;
}
