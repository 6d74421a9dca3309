// Field lineage over the canvas graph: where each field of a port comes from, what it feeds, and
// the CSV export of every field a target writes. Pure: nodes, edges and user-function lines in,
// plain records out. Port definitions, fields per port and backward traces are memoised per
// lineage object, so graphs with shared branches (diamonds) stay linear; a step met again within
// one drawn trace is drawn once, its later occurrences without sources.
import type { CanvasEdge, CanvasNode, TMapConfig } from '../model/model';
import { node_ports } from '../catalogue/node_ports';
import { flow_fields, materialize_mode } from '../catalogue/node_kinds';
import { output_fields } from '../schema/port_fields';
import { union_run_columns } from '../schema/union_mapping';
import { channel_key } from '../catalogue/bridges';
import { compile_tmap } from '../compiler/tmap';
import { compile_transform_fields } from '../expressions/compile_transform_fields';
import { read_rows } from '../expressions/transform_field_rows';
import { print_expression } from '../expressions/print_expression';
import { expr_children, parse_expression, parse_user_functions, type ExprNode, type ScriptStmt, type UserFunction } from '../kxel';
import { parse_script } from '../kxel/script';

export type Come = 'origin' | 'pass' | 'expr' | 'agg' | 'parsed' | 'serialized' | 'generated' | 'dynamic' | 'assumed';

export const COME_BADGE: Record<Come, [string, string]> = {
  origin: ['source', 'The field is born here: a column of a file, of a query, a field of the source'],
  pass: ['passed', 'Passed through unchanged'],
  expr: ['computed', 'Computed by an expression'],
  agg: ['aggregated', 'Aggregate or window function'],
  parsed: ['extracted', 'Extracted from another field (JSON/XML, elements of a list)'],
  serialized: ['document', 'A document built from several fields'],
  generated: ['by the node', 'Written by the node itself (reject reason, status row, quality result)'],
  dynamic: ['runtime', 'Known only at runtime (pivoted columns)'],
  assumed: ['assumed', 'This node type does not declare what it does with fields: it is assumed to pass them'],
};

export interface Dep { handle: string; field: string }
export interface Derivation {
  come: Come;
  testo?: string;
  da: Dep[];
  passi?: { nome: string; testo: string }[];
  variabili?: string[];
  condizionale?: boolean;
  errore?: string;
}
interface PortDef { calcolati: Map<string, Derivation>; passa?: string; assunto?: boolean }

export interface BackStep {
  node: string; handle: string; field: string; label: string; type: string;
  der?: Derivation; sorgenti: BackStep[]; ciclo?: boolean;
}
export interface ForwardStep {
  node: string; handle: string; field: string; label: string; type: string;
  der?: Derivation; scritto?: string; usi: ForwardStep[];
}
export interface ExportRow {
  nodo: string; porta: string; campo: string;
  origini: { nodo: string; campo: string; come: Come | 'not found' }[];
  percorso: string[];
}

const CHANNEL = '__channel';
const LANE_MARKERS = new Set(['lane_start', 'lane_end']);
const str = (v: unknown): string => (v == null ? '' : String(v));
const last_segment = (p: string): string => p.split(/[\\/]/).filter(Boolean).pop() ?? '';
const is_target = (t: string): boolean => t.startsWith('sink_') || t === 'mail_sink' || t === 'report_generator';

/** Field references an expression reads: {input, '' for the main input or '__local' for a script local; field}; lane variables apart. */
function expr_deps(e: ExprNode, out: { refs: Dep[]; vars: string[] }, lambdas = new Set<string>()): void {
  if (e.kind === 'FieldRef') {
    out.refs.push({ handle: e.input, field: e.field });
    return;
  }
  if (e.kind === 'DirectFieldRef') {
    if (e.field.startsWith('lane.')) out.vars.push(e.field.slice(5));
    else if (!lambdas.has(e.field)) out.refs.push({ handle: '', field: e.field });
    return;
  }
  if (e.kind === 'FunctionCall') {
    const a0 = e.args[0];
    if (e.name === 'var' && a0?.kind === 'Literal' && typeof a0.value === 'string') { out.vars.push(a0.value); return; }
    if (e.name === 'lambda_arg') return;
    if (e.name === 'lambda' && a0?.kind === 'Literal' && typeof a0.value === 'string') {
      const inner = new Set(lambdas); inner.add(a0.value);
      for (const c of e.args.slice(1)) expr_deps(c, out, inner);
      return;
    }
  }
  for (const c of expr_children(e)) expr_deps(c, out, lambdas);
}

const PLAIN_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;
const is_obj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** Field references anywhere in a serializer's tree or mappings: source fields, source lists and KXEL texts. */
function serializer_refs(v: unknown, out: Dep[]): void {
  if (Array.isArray(v)) { for (const x of v) serializer_refs(x, out); return; }
  if (!is_obj(v)) return;
  if (typeof v.sourceField === 'string' && v.sourceField) out.push({ handle: str(v.sourceHandle), field: v.sourceField });
  if (typeof v.handle === 'string') {
    if (typeof v.field === 'string' && v.field) out.push({ handle: v.handle, field: v.field });
    if (Array.isArray(v.fields)) for (const f of v.fields) if (typeof f === 'string' && f) out.push({ handle: v.handle, field: f });
  }
  for (const key of ['expr', 'condition', 'expression']) {
    const text = v[key];
    if (typeof text !== 'string' || !text.trim()) continue;
    const parsed = parse_expression(text);
    if (!parsed.ok) continue;
    const found = { refs: [] as Dep[], vars: [] as string[] };
    expr_deps(parsed.value, found);
    out.push(...found.refs);
  }
  for (const x of Object.values(v)) if (typeof x === 'object') serializer_refs(x, out);
}

const uniq_deps = (list: Dep[]): Dep[] => {
  const seen = new Set<string>();
  return list.filter((d) => { const k = d.handle + '\u0000' + d.field; if (seen.has(k)) return false; seen.add(k); return true; });
};

interface Assigned { da: Dep[]; texts: string[]; passi: { nome: string; testo: string }[]; cond: boolean }

/** Fields a script assigns, with their dependencies on the main input q. */
function script_fields(stmts: ScriptStmt[], q: string | undefined): Map<string, Assigned> {
  const fields = new Map<string, Assigned>();
  const walk = (list: ScriptStmt[], scope: Map<string, Assigned>, cond: boolean): void => {
    for (const s of list) {
      if (s.kind === 'Let') scope.set(s.name, read(s.expr, scope, cond));
      else if (s.kind === 'Assign') {
        const r = read(s.expr, scope, cond);
        const before = fields.get(s.field);
        if (cond) {
          if (before) { r.da = uniq_deps([...before.da, ...r.da]); r.texts = [...before.texts, ...r.texts]; r.passi = [...before.passi, ...r.passi]; }
          else if (q !== undefined) r.da = uniq_deps([{ handle: q, field: s.field }, ...r.da]);
        }
        r.cond = cond;
        fields.set(s.field, r);
      } else if (s.kind === 'If') {
        walk(s.then, new Map(scope), true);
        walk(s.else, new Map(scope), true);
      } else if (s.kind === 'Repeat') {
        const inner = new Map(scope);
        if (s.varName) inner.set(s.varName, { da: [], texts: ['iteration counter'], passi: [], cond: false });
        walk(s.body, inner, true);
      } else if (s.kind === 'For') {
        const inner = new Map(scope);
        const l = read(s.list, scope, cond);
        inner.set(s.varName, { ...l, texts: ['element of ' + print_expression(s.list)] });
        walk(s.body, inner, true);
      }
    }
  };
  const read = (e: ExprNode, scope: Map<string, Assigned>, cond: boolean): Assigned => {
    const out = { refs: [] as Dep[], vars: [] as string[] };
    expr_deps(e, out);
    const da: Dep[] = [];
    const passi: { nome: string; testo: string }[] = [];
    for (const r of out.refs) {
      const local = r.handle === '__local' || r.handle === '' ? scope.get(r.field) : undefined;
      const earlier = r.handle === '' ? fields.get(r.field) : undefined;
      if (local) { da.push(...local.da); passi.push({ nome: 'let ' + r.field, testo: local.texts.join('  |  ') }, ...local.passi); }
      else if (earlier) { da.push(...earlier.da); passi.push({ nome: r.field, testo: earlier.texts.join('  |  ') }); }
      else if (q !== undefined) da.push({ handle: r.handle && r.handle !== '__local' ? r.handle : q, field: r.field });
    }
    return { da: uniq_deps(da), texts: [print_expression(e)], passi, cond };
  };
  walk(stmts, new Map(), false);
  return fields;
}

export interface Lineage {
  fields_out(node: string, handle: string): string[];
  fields_in(node: string, handle: string): string[];
  derivation(node: string, handle: string, field: string): Derivation | undefined;
  trace_back(node: string, handle: string, field: string): BackStep;
  trace_from_input(node: string, handle: string, field: string): BackStep[];
  trace_forward(node: string, handle: string, field: string): ForwardStep[];
  output_handles(node: string): string[];
  input_handles(node: string): string[];
  node_label(node: string): string;
  handle_label(node: string, handle: string): string;
  node_type(node: string): string;
}

export function build_lineage(nodes: CanvasNode[], edges: CanvasEdge[], userFunctionLines: string[] = []): Lineage {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  let ufs: UserFunction[] = [];
  try { ufs = parse_user_functions([...userFunctionLines]).functions; } catch { ufs = []; }
  const type_of = (id: string): string => byId.get(id)?.data.type ?? '?';
  const node_label = (id: string): string => {
    const n = byId.get(id);
    if (!n) return id;
    return str(n.data.props?.displayName) || n.data.label || n.data.type;
  };
  const input_handles = (id: string): string[] => {
    const hs: string[] = [];
    for (const e of edges) if (e.target === id) { const h = e.targetHandle || 'input'; if (!hs.includes(h)) hs.push(h); }
    return hs;
  };
  const main_input = (id: string): string => input_handles(id)[0] ?? 'input';
  const output_handles = (id: string): string[] => {
    const n = byId.get(id);
    const hs = n ? node_ports(n).outputs.map((p) => p.id).filter((h) => h !== 'catch') : [];
    for (const e of edges) if (e.source === id) { const h = e.sourceHandle || 'output'; if (!hs.includes(h)) hs.push(h); }
    return hs;
  };
  const handle_label = (id: string, h: string): string => {
    if (h === CHANNEL) return 'channel';
    const n = byId.get(id);
    if (!n) return h;
    const p = node_ports(n);
    return [...p.inputs, ...p.outputs].find((x) => x.id === h)?.label ?? h;
  };
  const feeders = (id: string, h: string): [string, string][] => {
    const n = byId.get(id);
    if (h === CHANNEL) {
      const key = n ? channel_key(n) : '';
      return key ? nodes.filter((o) => o.data.type === 'bridge_out' && channel_key(o) === key).map((o) => [o.id, CHANNEL]) : [];
    }
    return edges.filter((e) => e.target === id && (e.targetHandle || 'input') === h).map((e) => [e.source, e.sourceHandle || 'output']);
  };
  const receivers = (id: string, h: string): [string, string][] => {
    const n = byId.get(id);
    if (h === CHANNEL) {
      const key = n ? channel_key(n) : '';
      return key ? nodes.filter((o) => o.data.type === 'bridge_in' && channel_key(o) === key).map((o) => [o.id, CHANNEL]) : [];
    }
    return edges.filter((e) => e.source === id && (e.sourceHandle || 'output') === h).map((e) => [e.target, e.targetHandle || 'input']);
  };

  const defs = new Map<string, PortDef>();
  const port_def = (id: string, h: string): PortDef => {
    const k = id + '\u0000' + h;
    let d = defs.get(k);
    if (!d) { d = compute_def(id, h); defs.set(k, d); }
    return d;
  };
  const declared = (n: CanvasNode, h: string) => output_fields({ nodes, edges }, n.id, h === CHANNEL ? 'output' : h).fields;
  const compute_def = (id: string, h: string): PortDef => {
    const n = byId.get(id);
    const calc = new Map<string, Derivation>();
    if (!n) return { calcolati: calc };
    const t = n.data.type;
    const props = n.data.props ?? {};
    const q = main_input(id);
    const gen = (names: string[], testo: string) => { for (const f of names) calc.set(f, { come: 'generated', testo, da: [] }); };
    if (h === 'catch') { gen(declared(n, 'catch').map((f) => f.name), 'error row written when the node fails'); return { calcolati: calc }; }
    if (h === 'reject' && t !== 'tmap') {
      if (t === 'script') gen(['_reject_reason'], 'reason written by the node');
      if (t === 'json_parser' || t === 'xml_parser') gen(['_reject_reason', '_reject_detail'], 'reason written by the node');
      return { calcolati: calc, passa: q };
    }
    if (t.startsWith('source_') || ['dir_watcher', 'ldap_source', 'github_source'].includes(t)) {
      const path = str(props.path) || str(props.remotePath);
      for (const f of declared(n, h)) {
        const te = f.physicalName || f.name;
        const testo = t === 'source_file' && path ? `column "${te}" of ${last_segment(path)}`
          : t === 'source_db' ? `column "${te}" of the query`
          : te !== f.name ? `field "${te}" of the source` : 'field of the source';
        calc.set(f.name, { come: 'origin', testo, da: [] });
      }
      return { calcolati: calc };
    }
    if (t === 'bridge_in') return { calcolati: calc, passa: CHANNEL };
    if (t === 'bridge_out') {
      if (h !== CHANNEL && str(props.outputMode) === 'signal') { gen(declared(n, h).map((f) => f.name), 'status row of the channel'); return { calcolati: calc }; }
      return { calcolati: calc, passa: q };
    }
    if (t === 'materialize') {
      if (materialize_mode(props) !== 'buffer_signal') return { calcolati: calc, passa: q };
      gen(declared(n, h).map((f) => f.name), 'status row of the dataset');
      return { calcolati: calc };
    }
    if (['filter', 'log', 'stop', 'error_handler', 'lane_start', 'lane_end'].includes(t)) return { calcolati: calc, passa: q };
    if (t === 'json_parser' || t === 'xml_parser') {
      const json = t === 'json_parser';
      const block = ((json ? n.data.config?.jsonParser : n.data.config?.xmlParser) ?? {}) as { flows?: Record<string, unknown>[]; sourceField?: string };
      const flow = (block.flows ?? []).find((f) => f && f.id === h);
      if (!flow) return { calcolati: calc };
      const source = str(block.sourceField);
      const path = (x: Record<string, unknown>) => str(json ? x.jsonPath : x.xpath);
      const own = (Array.isArray(flow.fields) ? flow.fields as Record<string, unknown>[] : []).filter((f) => f && str(f.name) !== '');
      for (const f of own) {
        const testo = [path(flow), path(f)].filter(Boolean).join(' → ');
        calc.set(str(f.name), { come: 'parsed', testo: testo || undefined, da: source ? [{ handle: q, field: source }] : [] });
      }
      if (json) for (const f of flow_fields(flow)) if (!calc.has(f.name)) calc.set(f.name, { come: 'pass', testo: 'field of the parent row', da: [{ handle: q, field: f.name }] });
      return { calcolati: calc };
    }
    if (t === 'json_serializer' || t === 'xml_serializer') {
      const json = t === 'json_serializer';
      const block = ((json ? n.data.config?.jsonSerializer : n.data.config?.xmlSerializer) ?? {}) as { mappings?: unknown };
      const inputs = input_handles(id);
      const refs: Dep[] = [];
      serializer_refs(json_list(props._treeNodes), refs);
      serializer_refs(block.mappings, refs);
      for (const v of Object.values(is_obj(block.mappings) ? block.mappings : {})) if (typeof v === 'string' && PLAIN_NAME.test(v.trim())) refs.push({ handle: '', field: v.trim() });
      const da = uniq_deps(refs.map((r) => ({ handle: inputs.includes(r.handle) ? r.handle : q, field: r.field })));
      calc.set(str(props.outputField) || (json ? 'content' : 'xml_output'), { come: 'serialized', testo: json ? 'JSON document' : 'XML document', da });
      return { calcolati: calc };
    }
    if (t === 'explode') {
      if ((str(props.explodeSource) || 'materialize') === 'materialize') {
        const name = str(props.materializeName);
        for (const f of declared(n, h)) calc.set(f.name, { come: 'origin', testo: name ? `row of the dataset "${name}"` : 'row of a dataset', da: [] });
        return { calcolati: calc };
      }
      const flowField = str(props.flowField);
      const da = flowField ? [{ handle: q, field: flowField }] : [];
      const rows = json_list(props.explodeMapping).filter((r) => r.include !== false && r.include !== 'false' && (str(r.outputName) || str(r.sourceField)));
      if (rows.length) {
        for (const r of rows) {
          const src = str(r.sourceField);
          calc.set(str(r.outputName) || src, { come: 'parsed', testo: `element of ${flowField}` + (src ? ` → ${src}` : ''), da });
        }
      } else for (const f of declared(n, h)) calc.set(f.name, { come: 'parsed', testo: `element of ${flowField}`, da });
      return { calcolati: calc, passa: str(props.includeParent) === 'true' ? q : undefined };
    }
    if (t === 'script') {
      const gen_mode = str(props.sourceMode) === 'genera';
      const parsed = parse_script(str(props.code));
      if (!parsed.ok) return { calcolati: calc, passa: gen_mode ? undefined : q, assunto: true };
      for (const [f, a] of script_fields(parsed.value, gen_mode ? undefined : q)) {
        const d: Derivation = { come: 'expr', testo: a.texts.join('  |  '), da: a.da };
        if (a.passi.length) d.passi = a.passi;
        if (a.cond) d.condizionale = true;
        calc.set(f, d);
      }
      return { calcolati: calc, passa: gen_mode ? undefined : q };
    }
    if (t === 'tmap') return { calcolati: tmap_def(n, h) };
    if (t === 'sink_file' || t === 'sink_ftp') {
      const keep = t === 'sink_file' ? 'replay' : 'passthrough';
      if ((str(props.outputMode) || 'signal') === keep) return { calcolati: calc, passa: q };
      gen(declared(n, h).map((f) => f.name), t === 'sink_file' ? 'status row of the write' : 'status row of the upload');
      return { calcolati: calc };
    }
    if (t === 'transform') {
      const stored = read_rows(props.transformFields, []);
      const { compiled, errors } = compile_transform_fields(stored.stored ? stored.rows : [], ufs);
      for (const f of compiled) {
        const out = { refs: [] as Dep[], vars: [] as string[] };
        expr_deps(f.expr, out);
        const da = uniq_deps(out.refs.filter((r) => r.handle !== '__local').map((r) => ({ handle: r.handle || q, field: r.field })));
        const same = (f.expr.kind === 'DirectFieldRef' || f.expr.kind === 'FieldRef') && f.expr.field === f.name;
        const d: Derivation = same ? { come: 'pass', da } : { come: 'expr', testo: print_expression(f.expr), da };
        if (out.vars.length) d.variabili = [...new Set(out.vars)];
        calc.set(f.name, d);
      }
      for (const e of errors) calc.set(e.field, { come: 'expr', da: [], errore: e.message });
      return { calcolati: calc, passa: (str(props.unmappedFields) || 'drop') === 'passthrough' ? q : undefined };
    }
    if (t === 'data_quality') {
      gen([str(props.outputField) || '_dq'], 'result of the quality rules (valid, score, failures)');
      return { calcolati: calc, passa: q };
    }
    if (t === 'join') {
      const left = fields_in(id, 'input_left');
      for (const f of left) calc.set(f, { come: 'pass', testo: 'left side', da: [{ handle: 'input_left', field: f }] });
      if (!['semi', 'anti'].includes(str(props.join_type) || 'inner')) {
        const prefix = props.rightPrefix == null ? 'r_' : str(props.rightPrefix);
        for (const f of fields_in(id, 'input_right')) {
          const clash = left.includes(f);
          calc.set(clash ? prefix + f : f, { come: 'pass', testo: clash ? `right side, renamed (was ${f})` : 'right side', da: [{ handle: 'input_right', field: f }] });
        }
      }
      return { calcolati: calc };
    }
    if (t === 'union') {
      for (const m of union_run_columns(id, { nodes, edges }).columns as unknown as Record<string, unknown>[]) {
        const da = Object.entries((m.from ?? {}) as Record<string, unknown>).filter(([, f]) => str(f) !== '').map(([hh, f]) => ({ handle: hh, field: str(f) }));
        calc.set(str(m.name), { come: 'pass', testo: da.length > 1 ? 'one value per input stream' : undefined, da });
      }
      if (str(props.addSourceField) === 'true') gen([str(props.sourceFieldName) || '_union_source'], 'label of the input stream');
      return { calcolati: calc };
    }
    if (t === 'window') {
      for (const w of json_list(props.windows)) {
        const fn = str(w.function); const f = str(w.field);
        calc.set(str(w.outputField) || `win_${fn}`, { come: 'agg', testo: `${fn}(${fn === 'streak' && !f ? str(w.expr) : f})`, da: f ? [{ handle: q, field: f }] : [] });
      }
      return { calcolati: calc, passa: q };
    }
    if (t === 'pivot') {
      for (const f of declared(n, h)) if (f.name !== '__pivot_dynamic__') calc.set(f.name, { come: 'dynamic', testo: 'pivoted column (values decided by the data)', da: [] });
      return { calcolati: calc };
    }
    if (t === 'aggregate') {
      for (const g of str(props.group_by).split(',').map((x) => x.trim()).filter(Boolean)) calc.set(g, { come: 'pass', testo: 'group key', da: [{ handle: q, field: g }] });
      for (const a of json_list(props.aggFunctions)) {
        const fn = str(a.function); const f = str(a.field);
        calc.set(str(a.alias) || `${fn}_${f || 'all'}`, { come: 'agg', testo: `${fn}(${f || '*'})`, da: f ? [{ handle: q, field: f }] : [] });
      }
      return { calcolati: calc };
    }
    const names = declared(n, h).map((f) => f.name);
    if (is_target(t) || input_handles(id).length === 0) { gen(names, 'written by the node'); return { calcolati: calc }; }
    const arriving = new Set(fields_in(id, q));
    gen(names.filter((f) => !arriving.has(f)), 'written by the node');
    return { calcolati: calc, passa: q, assunto: true };
  };

  const tmap_def = (n: CanvasNode, h: string): Map<string, Derivation> => {
    const calc = new Map<string, Derivation>();
    const cfg = n.data.config?.tmap as TMapConfig | undefined;
    if (!cfg) return calc;
    const labels = new Map(cfg.inputs.map((i) => [i.id, i.label]));
    const show = (e: ExprNode): string => print_expression(relabel(e, labels));
    let compiled: ReturnType<typeof compile_tmap>;
    try { compiled = compile_tmap(cfg, ufs); } catch (e) {
      for (const f of cfg.outputs.find((o) => o.id === h)?.fields ?? []) if (f.name) calc.set(f.name, { come: 'expr', testo: str(f.expression) || f.name, da: [], errore: (e as Error).message });
      return calc;
    }
    const main = compiled.main_input_id;
    const transforms = new Map((compiled.transforms as { output_name: string; expr: ExprNode }[]).map((x) => [x.output_name, x.expr]));
    const tdeps = new Map<string, { da: Dep[]; passi: { nome: string; testo: string }[] }>();
    const deps_of = (e: ExprNode, visiting: Set<string>): { da: Dep[]; passi: { nome: string; testo: string }[] } => {
      const out = { refs: [] as Dep[], vars: [] as string[] };
      expr_deps(e, out);
      const da: Dep[] = []; const passi: { nome: string; testo: string }[] = [];
      for (const r of out.refs) {
        const te = r.handle === '' ? transforms.get(r.field) : undefined;
        if (te) {
          if (visiting.has(r.field)) continue;
          let got = tdeps.get(r.field);
          if (!got) { got = deps_of(te, new Set([...visiting, r.field])); tdeps.set(r.field, got); }
          da.push(...got.da); passi.push({ nome: r.field, testo: show(te) }, ...got.passi);
        } else if (r.handle !== '__local') da.push({ handle: r.handle || main, field: r.field });
      }
      return { da: uniq_deps(da), passi };
    };
    const out = (compiled.outputs as { output_id: string; fields: { name: string; expr: ExprNode }[] }[]).find((o) => o.output_id === h);
    for (const f of out?.fields ?? []) {
      const { da, passi } = deps_of(f.expr, new Set());
      const same = (f.expr.kind === 'DirectFieldRef' || f.expr.kind === 'FieldRef') && f.expr.field === f.name;
      const d: Derivation = same ? { come: 'pass', da } : { come: 'expr', testo: show(f.expr), da };
      if (passi.length) d.passi = passi;
      calc.set(f.name, d);
    }
    return calc;
  };

  const outMemo = new Map<string, string[]>();
  const fields_in = (id: string, h: string): string[] => {
    const seen = new Set<string>(); const list: string[] = [];
    for (const [fid, fh] of feeders(id, h)) for (const f of fields_out(fid, fh)) if (!seen.has(f)) { seen.add(f); list.push(f); }
    return list;
  };
  const fields_out = (id: string, h: string): string[] => {
    const k = id + '\u0000' + h;
    const got = outMemo.get(k);
    if (got) return got;
    outMemo.set(k, []); // a port reached again while computing ends the cycle
    const d = port_def(id, h);
    const list = d.passa !== undefined ? [...fields_in(id, d.passa)] : [];
    for (const f of d.calcolati.keys()) if (!list.includes(f)) list.push(f);
    outMemo.set(k, list);
    return list;
  };
  const derivation = (id: string, h: string, field: string): Derivation | undefined => {
    const d = port_def(id, h);
    const c = d.calcolati.get(field);
    if (c) return c;
    if (d.passa !== undefined && fields_in(id, d.passa).includes(field)) return { come: d.assunto ? 'assumed' : 'pass', da: [{ handle: d.passa, field }] };
    return undefined;
  };

  const backMemo = new Map<string, BackStep>();
  const onPath = new Set<string>();
  const trace_back = (id: string, h: string, field: string): BackStep => {
    const k = id + '\u0000' + h + '\u0000' + field;
    const base = { node: id, handle: h, field, label: node_label(id), type: type_of(id) };
    if (onPath.has(k)) return { ...base, sorgenti: [], ciclo: true };
    const got = backMemo.get(k);
    if (got) return got;
    onPath.add(k);
    const der = derivation(id, h, field);
    const sorgenti = der ? der.da.flatMap((d) => trace_from_input(id, d.handle, d.field)) : [];
    onPath.delete(k);
    const step: BackStep = { ...base, der, sorgenti };
    backMemo.set(k, step);
    return step;
  };
  const trace_from_input = (id: string, h: string, field: string): BackStep[] => {
    const all = feeders(id, h).map(([fid, fh]) => trace_back(fid, fh, field));
    const found = all.filter((s) => s.der || s.ciclo);
    return found.length ? found : all;
  };
  const trace_forward = (id: string, h: string, field: string, visited = new Set<string>()): ForwardStep[] => {
    const steps: ForwardStep[] = [];
    for (const [rid, rh] of receivers(id, h)) {
      const vk = rid + '\u0000' + rh + '\u0000' + field;
      if (visited.has(vk)) continue;
      visited.add(vk);
      const r = byId.get(rid);
      const base = { node: rid, handle: rh, field, label: node_label(rid), type: type_of(rid) };
      const w = r ? written(r, field) : undefined;
      if (w !== undefined) steps.push({ ...base, scritto: w, usi: [] });
      const outs = output_handles(rid);
      if (type_of(rid) === 'bridge_out' && !outs.includes(CHANNEL)) outs.push(CHANNEL);
      for (const oh of outs) for (const f of fields_out(rid, oh)) {
        const d = derivation(rid, oh, f);
        if (d?.da.some((x) => x.handle === rh && x.field === field)) steps.push({ ...base, handle: oh, field: f, der: d, usi: trace_forward(rid, oh, f, visited) });
      }
    }
    return steps;
  };

  return { fields_out, fields_in, derivation, trace_back, trace_from_input, trace_forward, output_handles, input_handles, node_label, handle_label, node_type: type_of };
}

function relabel(e: ExprNode, labels: Map<string, string>): ExprNode {
  if (e.kind === 'FieldRef') return { ...e, input: labels.get(e.input) ?? e.input };
  const out: Record<string, unknown> = { ...e };
  for (const [k, v] of Object.entries(e)) {
    if (Array.isArray(v)) out[k] = v.map((x) => (x && typeof x === 'object' && 'kind' in x ? relabel(x as ExprNode, labels)
      : x && typeof x === 'object' && 'condition' in x ? { condition: relabel(x.condition, labels), value: relabel(x.value, labels) } : x));
    else if (v && typeof v === 'object' && 'kind' in v) out[k] = relabel(v as ExprNode, labels);
  }
  return out as unknown as ExprNode;
}

/** Where a target writes a field, or undefined when the node is not a target or does not write it. */
function written(n: CanvasNode, field: string): string | undefined {
  const t = n.data.type;
  const props = n.data.props ?? {};
  if (t === 'sink_db') {
    const c = json_list(props.sinkColumns).find((x) => x.enabled !== false && (str(x.sourceField) || str(x.dbColumn)) === field);
    if (!c) return undefined;
    const table = str(props.table) || str(props.tableName);
    return `column "${str(c.dbColumn)}"` + (table ? ` of ${table}` : '');
  }
  if (t === 'sink_file' || t === 'sink_ftp') {
    const file = last_segment(str(props.path) || str(props.remotePath));
    return `column "${field}"` + (file ? ` of ${file}` : '');
  }
  if (is_target(t)) return `field "${field}"`;
  return undefined;
}

/** One path text per trace: the first source at each step, joined by " ← ". */
function path_text(s: BackStep): string {
  const parts: string[] = [];
  for (let at: BackStep | undefined = s; at; at = at.sorgenti[0]) {
    let p = `${at.label}.${at.field}`;
    if (!at.der) p += ' (not found)';
    else if (at.der.come !== 'pass') p += ' = ' + (at.der.testo ?? at.der.come);
    if (at.der?.passi?.length) p += ' [' + at.der.passi.map((x) => `${x.nome} = ${x.testo}`).join('; ') + ']';
    parts.push(p);
    if (at.ciclo) break;
  }
  return parts.join(' ← ');
}

/** Leaves of traces; a step met again is not descended a second time. */
function leaves(steps: BackStep[], seen = new Set<BackStep>()): BackStep[] {
  const out: BackStep[] = [];
  for (const s of steps) {
    if (seen.has(s)) continue;
    seen.add(s);
    if (s.sorgenti.length === 0) out.push(s);
    else out.push(...leaves(s.sorgenti, seen));
  }
  return out;
}

export function lineage_rows(nodes: CanvasNode[], edges: CanvasEdge[], userFunctionLines: string[] = []): ExportRow[] {
  const L = build_lineage(nodes, edges, userFunctionLines);
  const rows: ExportRow[] = [];
  for (const n of nodes) {
    const t = n.data.type;
    if (LANE_MARKERS.has(t) || !is_target(t) || edges.some((e) => e.source === n.id)) continue;
    for (const h of L.input_handles(n.id)) for (const f of L.fields_in(n.id, h)) {
      const traces = L.trace_from_input(n.id, h, f);
      rows.push({
        nodo: L.node_label(n.id), porta: h, campo: f,
        origini: leaves(traces).map((s) => ({ nodo: s.label, campo: s.field, come: s.der?.come ?? 'not found' })),
        percorso: traces.map(path_text),
      });
    }
  }
  return rows;
}

const quote = (s: string): string => '"' + s.replace(/"/g, '""') + '"';

export function lineage_csv(rows: ExportRow[]): string {
  const lines = ['target;port;field;origin;path'];
  for (const r of rows) {
    const origin = r.origini.map((o) => `${o.nodo}.${o.campo}` + (o.come === 'origin' ? '' : ` (${o.come})`)).join(', ');
    lines.push([r.nodo, r.porta, r.campo, origin, r.percorso.join('  ||  ')].map(quote).join(';'));
  }
  return lines.join('\n');
}

/** Steps of a trace as drawn: a step met again keeps its derivation but loses its sources. */
export function drawn_once(steps: BackStep[], seen = new Set<BackStep>()): BackStep[] {
  return steps.map((s) => {
    if (seen.has(s)) return { ...s, sorgenti: [] };
    seen.add(s);
    return { ...s, sorgenti: drawn_once(s.sorgenti, seen) };
  });
}

/** A JSON list property; unparsable text or anything but a list counts as empty. */
function json_list(v: unknown): Record<string, unknown>[] {
  if (Array.isArray(v)) return v as Record<string, unknown>[];
  try { const p = JSON.parse(str(v) || '[]'); return Array.isArray(p) ? p : []; } catch { return []; }
}
