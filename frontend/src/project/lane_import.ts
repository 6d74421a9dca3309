// Lane import: copies chosen lanes of another project with new ids, rewrites references to
// the old ids, merges shared variables, profile values, functions and decode tables, and
// lists the bridges whose partner stayed behind.
import type { CanvasEdge, CanvasNode, Lane, Pool, ProjectVariable } from '../model/model';
import { random_part } from '../model/ids';
import { channel_display_name, channel_key, find_bridge_partner, is_bridge, migrate_channel_ids } from '../catalogue/bridges';

export interface ImportSource {
  pool: Pool;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  environments?: { profiles?: Record<string, Record<string, string>> };
}

export interface OpenProject {
  pool: Pool;
  nodes: CanvasNode[];
  environments: { profiles: Record<string, Record<string, string>> };
}

export interface ReportLine {
  livello: 'info' | 'warn';
  testo: string;
}

export interface BridgeToConfirm {
  nodeId: string;
  kind: 'bridge_out' | 'bridge_in';
  channelName: string;
  laneLabel: string;
  candidates: { nodeId: string; laneLabel: string; label: string; channelName: string }[];
  proposal: string | null;
}

export interface LaneImport {
  lanes: Lane[];
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  sharedVariables: ProjectVariable[];
  profileValues: Record<string, Record<string, string>>;
  userFunctions: string[];
  decodeTables: { name: string; entries: unknown }[];
  bridgesToConfirm: BridgeToConfirm[];
  report: ReportLine[];
}

const escape_re = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Replaces whole-word occurrences of old ids (longest first) in every text of a value. */
export function rewrite_ids<T>(value: T, idMap: Map<string, string>): T {
  if (idMap.size === 0) return value;
  const keys = [...idMap.keys()].sort((a, b) => b.length - a.length);
  const re = new RegExp(`(?<![A-Za-z0-9_])(?:${keys.map(escape_re).join('|')})(?![A-Za-z0-9_])`, 'g');
  const walk = (v: unknown): unknown => {
    if (typeof v === 'string') return v.replace(re, (m) => idMap.get(m) ?? m);
    if (Array.isArray(v)) return v.map(walk);
    if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x)]));
    return v;
  };
  return walk(value) as T;
}

export function function_name(line: string): string | undefined {
  const m = /\b(?:function|funzione)\s+([A-Za-z_][A-Za-z0-9_]*)/i.exec(line);
  return m ? m[1].toLowerCase() : undefined;
}

function free_label(label: string, used: Set<string>): string {
  if (!used.has(label)) return label;
  for (let n = 2; ; n++) if (!used.has(`${label} (${n})`)) return `${label} (${n})`;
}

const MARKER = /^(error_handler_|start_|end_)/;

export function build_lane_import(src: ImportSource, open: OpenProject, chosen: string[], file: string, now: Date): LaneImport {
  const report: ReportLine[] = [];
  const srcNodes = migrate_channel_ids(src.nodes);
  const lanesIn = src.pool.lanes.filter((l) => chosen.includes(l.id));
  const laneIds = new Set(lanesIn.map((l) => l.id));
  const idMap = new Map<string, string>();
  for (const l of lanesIn) {
    idMap.set(l.id, 'lane_' + random_part(8));
    for (const r of l.resources) idMap.set(r.id, 'res_' + random_part(8));
    for (const t of l.transactions) idMap.set(t.id, 'tx_' + random_part(8));
  }
  const imported = srcNodes.filter((n) => laneIds.has(n.data.laneId));
  for (const n of imported) {
    const m = MARKER.exec(n.id);
    idMap.set(n.id, m && n.id === m[1] + n.data.laneId ? m[1] + idMap.get(n.data.laneId) : 'node_' + random_part(8));
  }
  const importedIds = new Set(imported.map((n) => n.id));
  // bridges whose partner comes along share one new channel
  const insideChannel = new Map<string, string>();
  let inside = 0;
  for (const n of imported) {
    if (!is_bridge(n.data.type)) continue;
    const p = find_bridge_partner(n, srcNodes);
    if (p && importedIds.has(p.id)) {
      inside++;
      const key = channel_key(n);
      if (!insideChannel.has(key)) insideChannel.set(key, 'ch_' + random_part(10));
    }
  }
  const usedLabels = new Set(open.pool.lanes.map((l) => l.label));
  const lanes: Lane[] = lanesIn.map((l, i) => {
    const label = free_label(l.label, usedLabels);
    usedLabels.add(label);
    if (label !== l.label) report.push({ livello: 'info', testo: `Lane "${l.label}" imported as "${label}": the name was already used here` });
    const copy: Lane = {
      ...l, label, order: open.pool.lanes.length + i,
      variables: l.variables.map((v) => ({ ...v, id: 'var_' + random_part(8) })),
      resources: l.resources.map((r) => ({ ...r, status: 'untested' as const })),
      transactions: l.transactions.map((t) => ({ ...t })),
    };
    const rewritten = rewrite_ids(copy, idMap);
    return { ...rewritten, id: idMap.get(l.id)!, origin: { projectId: src.pool.id, projectLabel: src.pool.label, file, laneId: l.id, importedAt: now.toISOString() } };
  });
  const nodes: CanvasNode[] = imported.map((n) => {
    const copy = rewrite_ids(n, idMap);
    const out: CanvasNode = { ...copy, id: idMap.get(n.id)!, selected: false, data: { ...copy.data, laneId: idMap.get(n.data.laneId)!, status: 'idle' } };
    if (is_bridge(n.data.type)) {
      const p = find_bridge_partner(n, srcNodes);
      const channelId = p && importedIds.has(p.id) ? insideChannel.get(channel_key(n))! : n.data.type === 'bridge_out' ? 'ch_' + random_part(10) : '';
      out.data = { ...out.data, props: { ...out.data.props, channelId } };
    }
    return out;
  });
  const edges: CanvasEdge[] = [];
  let crossing = 0;
  for (const e of src.edges) {
    const a = importedIds.has(e.source);
    const b = importedIds.has(e.target);
    if (a && b) edges.push({ ...e, id: 'e_' + random_part(10), source: idMap.get(e.source)!, target: idMap.get(e.target)!, selected: false });
    else if (a || b) crossing++;
  }
  if (crossing > 0) report.push({ livello: 'warn', testo: `${crossing} connection(s) to lanes not imported were left out` });

  // shared variables
  const here = new Map(open.pool.variables.map((v) => [v.name, v]));
  const sharedVariables: ProjectVariable[] = [];
  const profileValues: Record<string, Record<string, string>> = {};
  const laneCopies: ProjectVariable[] = [];
  for (const v of src.pool.variables) {
    const mine = here.get(v.name);
    if (v.type === 'materialize') {
      if (!mine && importedIds.has(v.value)) sharedVariables.push({ ...v, id: 'var_' + random_part(8), value: idMap.get(v.value)! });
      continue;
    }
    if (mine) {
      if (mine.type !== v.type || (mine.value ?? '') !== (v.value ?? '')) {
        if (mine.type === 'secret' || v.type === 'secret')
          report.push({ livello: 'warn', testo: `Shared variable "${v.name}" exists here with a different type: the imported lanes will use this project's one` });
        else {
          report.push({ livello: 'warn', testo: `Shared variable "${v.name}" has a different value here ("${mine.value ?? ''}" vs "${v.value ?? ''}"): the imported lanes get their own copy, which takes precedence in those lanes` });
          laneCopies.push(v);
        }
      }
      continue;
    }
    sharedVariables.push({ ...v, id: 'var_' + random_part(8) });
    for (const [profile, values] of Object.entries(src.environments?.profiles ?? {})) {
      if (!Object.prototype.hasOwnProperty.call(values, v.name)) continue;
      if (Object.prototype.hasOwnProperty.call(open.environments.profiles, profile)) profileValues[profile] = { ...(profileValues[profile] ?? {}), [v.name]: values[v.name] };
      else report.push({ livello: 'warn', testo: `Profile "${profile}" does not exist here: its value for "${v.name}" was not imported` });
    }
  }
  for (const lane of lanes)
    for (const v of laneCopies)
      if (!lane.variables.some((x) => x.name === v.name)) {
        const { configurable: _c, ...rest } = v;
        lane.variables = [...lane.variables, { ...rest, id: 'var_' + random_part(8), scope: 'lane' }];
      }
  if (sharedVariables.length) report.push({ livello: 'info', testo: `Added to the shared variables: ${sharedVariables.map((v) => v.name).join(', ')}` });

  // user functions
  const funcs = new Map<string, string>();
  for (const line of open.pool.userFunctions) {
    const n = function_name(line);
    if (n && !funcs.has(n)) funcs.set(n, line.trim());
  }
  const userFunctions: string[] = [];
  for (const line of src.pool.userFunctions) {
    const n = function_name(line);
    if (!n) continue;
    const mine = funcs.get(n);
    if (mine === undefined) {
      userFunctions.push(line);
      funcs.set(n, line.trim());
    } else if (mine !== line.trim())
      report.push({ livello: 'warn', testo: `User function "${n}" is different here: the imported lanes will use this project's version — check their expressions` });
  }
  // decode tables
  const tablesHere = new Map(((open.pool.decodeTables ?? []) as { name: string; entries: unknown }[]).map((t) => [t.name, t]));
  const decodeTables: { name: string; entries: unknown }[] = [];
  for (const t of (src.pool.decodeTables ?? []) as { name: string; entries: unknown }[]) {
    const mine = tablesHere.get(t.name);
    if (!mine) decodeTables.push(t);
    else if (JSON.stringify(mine.entries) !== JSON.stringify(t.entries))
      report.push({ livello: 'warn', testo: `Decode table "${t.name}" is different here: the imported lanes will use this project's version` });
  }
  // bridges left without their partner
  const laneLabel = (pool: Pool, id: string) => pool.lanes.find((l) => l.id === id)?.label ?? '';
  const bridgesToConfirm: BridgeToConfirm[] = [];
  for (const n of imported) {
    if (!is_bridge(n.data.type)) continue;
    const p = find_bridge_partner(n, srcNodes);
    if (p && importedIds.has(p.id)) continue;
    const kind = n.data.type as 'bridge_out' | 'bridge_in';
    const channelName = kind === 'bridge_in' && p ? String(p.data.props.channelName ?? '') : String(n.data.props.channelName ?? '');
    const want = kind === 'bridge_out' ? 'bridge_in' : 'bridge_out';
    const candidates = open.nodes
      .filter((c) => c.data.type === want && !find_bridge_partner(c, open.nodes))
      .map((c) => ({ nodeId: c.id, laneLabel: laneLabel(open.pool, c.data.laneId), label: String(c.data.config?.displayName || c.data.label), channelName: channel_display_name(c, open.nodes) }));
    const same = candidates.filter((c) => c.channelName === channelName);
    const lane = lanes.find((l) => l.id === idMap.get(n.data.laneId));
    bridgesToConfirm.push({ nodeId: idMap.get(n.id)!, kind, channelName, laneLabel: lane?.label ?? '', candidates, proposal: channelName !== '' && same.length === 1 ? same[0].nodeId : null });
  }
  if (inside > 0) report.push({ livello: 'info', testo: `${inside / 2} bridge channel(s) between the imported lanes stay linked` });
  return { lanes, nodes, edges, sharedVariables, profileValues, userFunctions, decodeTables, bridgesToConfirm, report };
}

export interface Applied {
  pool: Pool;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  profiles: Record<string, Record<string, string>>;
  log: { level: 'ok' | 'warn' | 'info'; message: string }[];
}

/** Applies an import: confirmed links pair an imported bridge with one of the open project's. */
export function apply_lane_import(
  open: { pool: Pool; nodes: CanvasNode[]; edges: CanvasEdge[]; profiles: Record<string, Record<string, string>> },
  r: LaneImport,
  links: Record<string, string | null>,
): Applied {
  let nodes = [...open.nodes, ...r.nodes];
  let linked = 0;
  for (const b of r.bridgesToConfirm) {
    const other = links[b.nodeId];
    const a = nodes.find((n) => n.id === b.nodeId);
    const o = other ? nodes.find((n) => n.id === other) : undefined;
    if (!a || !o) continue;
    linked++;
    const [out, inn] = a.data.type === 'bridge_out' ? [a, o] : [o, a];
    const channelId = channel_key(out) || 'ch_' + random_part(10);
    const props = (n: CanvasNode) => n.data.props;
    nodes = nodes.map((n) => {
      if (n.id === out.id) return { ...n, data: { ...n.data, props: { ...props(n), channelId } } };
      if (n.id === inn.id)
        return { ...n, data: { ...n.data, props: { ...props(n), channelId, channelName: String(props(out).channelName ?? ''), channelColor: String(props(out).channelColor ?? props(n).channelColor ?? '') } } };
      return n;
    });
  }
  const profiles = { ...open.profiles };
  for (const [p, values] of Object.entries(r.profileValues)) profiles[p] = { ...(profiles[p] ?? {}), ...values };
  const pool: Pool = {
    ...open.pool,
    lanes: [...open.pool.lanes, ...r.lanes],
    variables: [...open.pool.variables, ...r.sharedVariables],
    userFunctions: [...open.pool.userFunctions, ...r.userFunctions],
    decodeTables: [...(open.pool.decodeTables ?? []), ...r.decodeTables],
  };
  const labels = r.lanes.map((l) => `"${l.label}"`).join(', ');
  let head = `Imported ${r.lanes.length} ${r.lanes.length === 1 ? 'lane' : 'lanes'}: ${labels}`;
  if (linked > 0) head += ` — ${linked} ${linked === 1 ? 'bridge' : 'bridges'} linked as confirmed`;
  const log: Applied['log'] = [{ level: 'ok', message: head }, ...r.report.map((l) => ({ level: l.livello === 'warn' ? ('warn' as const) : ('info' as const), message: l.testo }))];
  return { pool, nodes, edges: [...open.edges, ...r.edges], profiles, log };
}
