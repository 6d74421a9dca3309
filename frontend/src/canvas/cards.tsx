// Canvas cards: the generic node card, the cards laid out by card_layouts (parsers, filter,
// serializers, union, join, stored webhook and watchdog cards), bridge tabs and the lane's fixed nodes.
// Handle ids are the port ids the edges store.
import { Handle, Position, useUpdateNodeInternals, type NodeProps } from '@xyflow/react';
import { memo, useEffect, useRef } from 'react';
import { useStore } from 'zustand';
import { node_kind } from '../catalogue/palette';
import { has_catch_port } from '../catalogue/node_kinds';
import { node_ports } from '../catalogue/node_ports';
import type { CanvasNode, NodeData, NodeStats } from '../model/model';
import { useNodeRun } from '../project/node_run';
import { project_store } from '../project/store';
import { card_summary, format_elapsed_ms, format_rows, handle_positions, kind_tag } from './card_summary';
import { bridge_tab, card_layout, error_handler_line, extended_stats, RUN_STATE_CARDS } from './card_layouts';
import type { CardLayout } from './card_shape';

const STATUS_COLORS: Record<string, string> = { idle: '#9aa0a6', running: '#f59e0b', done: '#22c55e', ok: '#22c55e', error: '#ef4444', warning: '#9aa0a6' };
const CATEGORY_BORDER: Record<string, string> = { input: '#3b82f6', transform: '#a855f7', output: '#10b981' };

const DYNAMIC_INPUT = new Set(['tmap']);

// The parts of a card a run changes follow the store themselves, so a run's figures render these
// and not the whole card. A card's run status is its figures' while a run has given some, else
// its node's.
function RunStats({ id, extended = false }: { id: string; extended?: boolean }) {
  const { stats } = useNodeRun(id);
  return <StatsBadge stats={stats} status={stats?.status ?? 'idle'} extended={extended} />;
}

function RunDot({ id, cardType, unlessIdle = false }: { id: string; cardType?: string; unlessIdle?: boolean }) {
  const run = useNodeRun(id);
  const status = run.stats?.status ?? run.status ?? 'idle';
  return unlessIdle && status === 'idle' ? null : <StatusDot id={id} status={status} cardType={cardType} />;
}

// Follows the lane's transactions only on cards of a node in one.
function TransactionTag({ laneId, transactionId }: { laneId: string; transactionId: string }) {
  const tx = useStore(project_store, (s) => s.pool.lanes.find((l) => l.id === laneId)?.transactions.find((t) => t.id === transactionId));
  if (!tx) return null;
  return <span className="card__tx" title={`${tx.mode === 'xa' ? 'XA' : 'Native'} transaction · group "${tx.name}"`}>{tx.mode === 'xa' ? 'XA xa' : `TX ${tx.mode}`}</span>;
}

// A DB node's summary names its table with the schema of its resource when it has none of its own.
function DbSummary({ node }: { node: CanvasNode }) {
  const resource = useStore(project_store, (s) => s.pool.lanes.find((l) => l.id === node.data.laneId)?.resources.find((r) => r.id === node.data.config?.resourceId)?.config);
  return <>{card_summary(node, resource)}</>;
}

function PortCount({ id, port }: { id: string; port: string }) {
  const count = useNodeRun(id).stats?.perOutput?.[port];
  return count === undefined ? null : <span className="card__port-count">{format_rows(count)}</span>;
}

function StatsBadge({ stats, status, extended = false }: { stats?: NodeStats; status: string; extended?: boolean }) {
  if (!stats || (status === 'idle' && !stats.rowsIn && !stats.rowsOut)) return null;
  const more = extended ? extended_stats(stats, status) : [];
  return (
    <div className="card__stats" data-testid="card-stats">
      <span title="incoming rows">↓ {format_rows(stats.rowsIn ?? 0)}</span>
      <span title="outgoing rows">↑ {format_rows(stats.rowsOut ?? 0)}</span>
      {(stats.rowsRejected ?? 0) > 0 && <span title="rejected rows">⊘ {format_rows(stats.rowsRejected ?? 0)}</span>}
      {(stats.elapsedMs ?? 0) > 0 && <span>{format_elapsed_ms(stats.elapsedMs ?? 0)}</span>}
      {more.map((m) => <span key={m.title} title={m.title}>{m.text}</span>)}
    </div>
  );
}

function IssueBadge({ data, bottom = false }: { data: NodeData; bottom?: boolean }) {
  const ui = data.uiState;
  if (!ui || (!ui.hasErrors && !ui.hasWarnings)) return null;
  const n = ui.hasErrors ? ui.errorCount : ui.warningCount;
  const title = ui.issues.map((i) => `${i.severity}: ${i.message}`).join('\n');
  return <span className={`card__issue ${ui.hasErrors ? 'is-error' : 'is-warning'}${bottom ? ' is-bottom' : ''}`} title={title} data-testid="issue-badge">{n > 1 ? n : ''}</span>;
}

function Circle({ id, data, end }: { id: string; data: NodeData; end: boolean }) {
  const label = String(data.props?.label ?? '') || (end ? 'End' : 'Start');
  return (
    <div className="card card--circle" data-testid={`node-${id}`} title={end ? 'End point of the lane' : 'Start point of the lane'}>
      {end && <Handle type="target" id="input" position={Position.Left} />}
      <span>{end ? '⏹' : '▶'}</span>
      <small>{label}</small>
      {!end && <Handle type="source" id="output" position={Position.Right} />}
    </div>
  );
}

// The graph's copy of a node is not made again for a run's status change: cards whose lines show
// the status and its message take them from the store's node.
function RunStateCard(props: NodeProps) {
  const { status, statusMessage } = useNodeRun(props.id);
  const given = props.data as NodeData;
  const data = given.status === status && given.statusMessage === statusMessage ? given : { ...given, status: status ?? given.status, statusMessage };
  return <CardBody {...props} data={data} />;
}

function NodeCardView(props: NodeProps) {
  return RUN_STATE_CARDS.has(props.type ?? '') ? <RunStateCard {...props} /> : <CardBody {...props} />;
}

function CardBody({ id, data, selected, type: cardType }: NodeProps) {
  const d = data as NodeData;
  const open = (nodeId: string) => project_store.getState().openNodeEditor(nodeId);
  const kind = node_kind(d.type);
  const node = { id, type: cardType, data: d } as CanvasNode;
  const ports = node_ports(node);
  const layout = card_layout(node, ports, cardType ?? '');
  // The graph measures a card's handles again when they change (a TMap input, a filter condition),
  // so an edge added on a new handle is drawn at once and edges follow handles that moved.
  const handles = JSON.stringify(layout
    ? [layout.ins.map((h) => [h.id, h.top]), layout.outs.map((h) => [h.id, h.top]), layout.newInput ?? '']
    : [ports.inputs.map((p) => p.id), ports.outputs.map((p) => p.id)]);
  const updateInternals = useUpdateNodeInternals();
  const measured = useRef(handles);
  useEffect(() => {
    if (measured.current === handles) return;  // the graph measures a new card itself
    measured.current = handles;
    updateInternals(id);
  }, [handles, id, updateInternals]);
  if (d.type === 'lane_start' || d.type === 'lane_end') return <Circle id={id} data={d} end={d.type === 'lane_end'} />;
  if (!kind && d.type !== 'incompatible') return null;
  if (cardType === 'bridgeOutNode' || cardType === 'bridgeInNode') return <BridgeTabCard node={node} selected={!!selected} open={open} />;
  if (layout) return <SpecialCard node={node} layout={layout} selected={!!selected} open={open} tag={kind ? kind.label : ''} category={kind?.category} />;
  const ins = ports.inputs.filter((p) => p.connectable !== false || d.type === 'incompatible');
  const inPos = handle_positions(ins.length);
  const outPos = handle_positions(ports.outputs.length);
  const name = String(d.config?.displayName || '') || kind?.label || d.label;
  const tag = kind ? kind_tag(name, kind.label) : '';
  const errorHandler = d.type === 'error_handler';
  const border = selected ? '#111827' : CATEGORY_BORDER[kind?.category ?? ''] ?? '#6b7280';
  const minHeight = Math.max(64, Math.max(ins.length, ports.outputs.length) * 22 + 40);
  const extra: string[] = [];
  if (d.type === 'sink_file' && d.props?.outputMode === 'replay') extra.push('buffered output');
  if (has_catch_port(d.config?.advanced?.onError)) extra.push('catch on');
  return (
    <div
      className={`card${errorHandler ? ' card--error-handler' : ''}${d.type === 'incompatible' ? ' card--incompatible' : ''}`}
      style={{ borderColor: border, minHeight }}
      data-testid={`node-${id}`}
      data-node-type={d.type}
      onDoubleClick={() => open(id)}
    >
      <IssueBadge data={d} bottom={errorHandler} />
      {errorHandler && <span className="card__pin" title="Fixed node of the lane — cannot be deleted">📌</span>}
      {ins.map((p, i) => (
        <Handle key={p.id} type="target" id={p.id} position={Position.Left} style={{ top: `${inPos[i]}%`, background: '#9aa0a6' }}
          title={p.label} isConnectable={d.type !== 'incompatible'} />
      ))}
      {DYNAMIC_INPUT.has(d.type) && (
        <Handle type="target" id="input_new" position={Position.Left} className="card__new-input"
          style={{ top: '75%' }} title="Drop here to add a new flow" />
      )}
      <div className="card__header">
        <span className="card__icon">{errorHandler ? '⚠' : kind?.icon ?? '?'}</span>
        <span className="card__name" title={name}>{errorHandler ? 'Error Handler' : name}</span>
        {tag && <span className="card__tag">{tag}</span>}
        <RunDot id={id} />
        {(() => {
          const title = errorHandler ? 'Configure the Error Handler' : d.type === 'tmap' ? 'Open the TMap editor' : 'Open editor';
          return <button type="button" className="card__edit" title={title} aria-label={`${title}: ${errorHandler ? 'Error Handler' : name}`} onClick={() => open(id)}>✎</button>;
        })()}
      </div>
      <div className="card__summary">{errorHandler ? error_handler_line(d.props ?? {}) : d.type === 'incompatible' ? `incompatible · ${String(d.incompatible?.originalType ?? 'unknown type')}` : d.type === 'source_db' || d.type === 'sink_db' ? <DbSummary node={node} /> : card_summary(node)}</div>
      {d.type === 'incompatible' && <div className="card__extra">replace or remove</div>}
      {extra.map((x) => <div key={x} className="card__extra">{x}</div>)}
      {typeof d.props?.transactionId === 'string' && d.props.transactionId && <TransactionTag laneId={d.laneId} transactionId={d.props.transactionId} />}
      {ports.outputs.map((p, i) => {
        const color = p.role === 'catch' ? '#f97316' : p.role === 'reject' ? '#ef4444' : kind?.color ?? '#9aa0a6';
        return (
          <Handle key={p.id + i} type="source" id={p.id} position={Position.Right} style={{ top: `${outPos[i]}%`, background: color }} title={p.role === 'catch' ? '⚡ catch' : errorHandler && p.id === 'error_out' ? 'error_out — connect a Filter for recovery' : p.label}>
            <PortCount id={id} port={p.id} />
          </Handle>
        );
      })}
      <RunStats id={id} />
    </div>
  );
}

/** A node's card; drawn again only when the graph's copy of the node or its selection changes. */
export const NodeCard = memo(NodeCardView, (a, b) => a.id === b.id && a.data === b.data && a.selected === b.selected && a.type === b.type);

const WEBHOOK_STATUS: Record<string, string> = { webhookReceiverNode: 'listening', webhookResponderNode: 'listening', watchdogNode: 'waiting' };

function StatusDot({ id, status, cardType }: { id: string; status: string; cardType?: string }) {
  const shown = status === 'running' ? WEBHOOK_STATUS[cardType ?? ''] : undefined;
  const color = shown === 'listening' ? '#3b82f6' : STATUS_COLORS[status] ?? '#9aa0a6';
  return (
    <>
      <span className={`card__dot${status === 'running' ? ' is-running' : ''}`} style={{ background: color }} data-testid={`status-${id}`} data-status={status} title={shown ?? status} />
      {shown && <span className="card__tag">{shown}</span>}
    </>
  );
}

/** Cards whose ports and body follow the node's configuration, and the stored webhook and watchdog cards. */
function SpecialCard({ node, layout, selected, open, tag, category }: {
  node: CanvasNode; layout: CardLayout; selected: boolean; open: (id: string) => void; tag: string; category?: string;
}) {
  const { id, data: d } = node;
  const cardType = String((node as { type?: string }).type ?? '');
  const name = String(d.config?.displayName || '') || layout.defaultName;
  const kindTag = layout.tag ?? kind_tag(name, tag);
  const border = selected ? '#111827' : CATEGORY_BORDER[category ?? ''] ?? '#6b7280';
  return (
    <div className="card card--special" style={{ borderColor: border, minHeight: layout.minHeight }} data-testid={`node-${id}`}
      data-node-type={d.type} onDoubleClick={() => open(id)}>
      <IssueBadge data={d} />
      {layout.ins.map((h) => (
        <Handle key={h.id} type="target" id={h.id} position={Position.Left} style={{ top: `${h.top}%`, background: h.color ?? '#9aa0a6' }} title={h.title}>
          {h.badge && <span className="card__port-badge">{h.badge}</span>}
        </Handle>
      ))}
      {layout.newInput && <Handle type="target" id="input_new" position={Position.Left} className="card__new-input" style={{ top: '75%' }} title={layout.newInput} />}
      <div className="card__header">
        {layout.icon && <span className="card__icon">{layout.icon}</span>}
        <span className="card__name" title={name}>{name}</span>
        {kindTag && <span className="card__tag">{kindTag}</span>}
        {layout.mark && <span className="card__mark" title={layout.mark.title}>{layout.mark.text}</span>}
        <RunDot id={id} cardType={cardType} />
        {layout.editTitle && <button type="button" className="card__edit" title={layout.editTitle} aria-label={`${layout.editTitle}: ${name}`} onClick={() => open(id)}>{d.type === 'union' ? '⚙' : '✎'}</button>}
      </div>
      <div className="card__lines">
        {layout.lines.map((l, i) => (
          <div key={i} className={`card__line${l.faint ? ' is-faint' : ''}`} style={{ color: l.color }} title={l.title}>
            {l.dot && <span className="card__line-dot" style={{ background: l.dot }} />}{l.text}
          </div>
        ))}
      </div>
      {layout.outs.map((h) => (
        <Handle key={h.id} type="source" id={h.id} position={Position.Right} style={{ top: `${h.top}%`, background: h.color ?? (CATEGORY_BORDER[category ?? ''] ?? '#9aa0a6') }} title={h.title}>
          {h.badge && <span className="card__port-badge is-out">{h.badge}</span>}
          <PortCount id={id} port={h.id} />
        </Handle>
      ))}
      <RunStats id={id} extended />
    </div>
  );
}

/** The tab card of a stored Bridge Out or Bridge In component, in the channel colour. */
function BridgeTabCard({ node, selected, open }: { node: CanvasNode; selected: boolean; open: (id: string) => void }) {
  const nodes = useStore(project_store, (s) => s.nodes);
  const tab = bridge_tab(node, nodes);
  return (
    <div className={`card card--bridge is-${tab.side.toLowerCase()}`} style={{ borderColor: selected ? '#111827' : tab.color, background: `${tab.color}22` }}
      data-testid={`node-${node.id}`} data-node-type={node.data.type} onDoubleClick={() => open(node.id)}>
      <IssueBadge data={node.data} />
      <Handle type="target" id="input" position={Position.Left} style={{ background: '#9aa0a6' }} />
      <div className="card__header">
        <span className="card__bridge-side" style={{ background: tab.color }}>{tab.side}</span>
        <span className="card__name" title={tab.channel}>{tab.channel}</span>
        <span className="card__bridge-fields" title="fields">{tab.fields}</span>
        <RunDot id={node.id} unlessIdle />
      </div>
      <div className="card__line">{tab.marks.join('  ')}</div>
      <Handle type="source" id="output" position={Position.Right} style={{ background: tab.color }} />
      <RunStats id={node.id} />
    </div>
  );
}

export const NODE_TYPES = Object.fromEntries(
  ['flowNode', 'tmapNode', 'filterNode', 'joinNode', 'union', 'jsonParserNode', 'xmlParserNode', 'jsonSerializerNode', 'xmlSerializerNode',
    'errorHandlerNode', 'startNode', 'endNode', 'bridgeOutNode', 'bridgeInNode', 'webhookReceiverNode', 'webhookResponderNode',
    'watchdogNode', 'incompatibleNode'].map((t) => [t, NodeCard]),
);
