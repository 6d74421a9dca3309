// Canvas cards: the generic node card and the variants of the kinds whose ports follow their
// configuration (parsers, filter, serializers, union, join, TMap) or that are fixed parts of a lane.
// Handle ids are the port ids the edges store.
import { Handle, Position, type NodeProps } from '@xyflow/react';
import { useStore } from 'zustand';
import { node_kind } from '../catalogue/palette';
import { has_catch_port } from '../catalogue/node_kinds';
import { node_ports } from '../catalogue/node_ports';
import type { CanvasNode, NodeData, NodeStats } from '../project/model';
import { project_store } from '../project/store';
import { card_summary, format_elapsed_ms, format_rows, handle_positions, kind_tag } from './card_summary';

const STATUS_COLORS: Record<string, string> = { idle: '#9aa0a6', running: '#f59e0b', done: '#22c55e', ok: '#22c55e', error: '#ef4444', warning: '#9aa0a6' };
const CATEGORY_BORDER: Record<string, string> = { input: '#3b82f6', transform: '#a855f7', output: '#10b981' };

/** Ranges (percent) of the input and output handles per kind. */
function handle_ranges(type: string): { ins: [number, number]; outs: [number, number] } {
  switch (type) {
    case 'json_parser': case 'xml_parser': return { ins: [28, 72], outs: [10, 90] };
    case 'filter': return { ins: [28, 72], outs: [12, 84] };
    case 'union': case 'json_serializer': case 'xml_serializer': return { ins: [10, 90], outs: [35, 65] };
    case 'join': return { ins: [22, 78], outs: [28, 72] };
    default: return { ins: [28, 72], outs: [28, 72] };
  }
}

const DYNAMIC_INPUT = new Set(['union', 'json_serializer', 'xml_serializer', 'tmap']);

function StatsBadge({ stats, status }: { stats?: NodeStats; status: string }) {
  if (!stats || (status === 'idle' && !stats.rowsIn && !stats.rowsOut)) return null;
  return (
    <div className="card__stats" data-testid="card-stats">
      <span title="incoming rows">↓ {format_rows(stats.rowsIn ?? 0)}</span>
      <span title="outgoing rows">↑ {format_rows(stats.rowsOut ?? 0)}</span>
      {(stats.rowsRejected ?? 0) > 0 && <span title="rejected rows">⊘ {format_rows(stats.rowsRejected ?? 0)}</span>}
      {(stats.elapsedMs ?? 0) > 0 && <span>{format_elapsed_ms(stats.elapsedMs ?? 0)}</span>}
    </div>
  );
}

function IssueBadge({ data }: { data: NodeData }) {
  const ui = data.uiState;
  if (!ui || (!ui.hasErrors && !ui.hasWarnings)) return null;
  const n = ui.hasErrors ? ui.errorCount : ui.warningCount;
  const title = ui.issues.map((i) => `${i.severity}: ${i.message}`).join('\n');
  return <span className={`card__issue ${ui.hasErrors ? 'is-error' : 'is-warning'}`} title={title}>{n > 1 ? n : ''}</span>;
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

export function NodeCard({ id, data, selected }: NodeProps) {
  const d = data as NodeData;
  const stats = useStore(project_store, (s) => s.nodeStats[id]);
  const open = useStore(project_store, (s) => s.openNodeEditor);
  const lane = useStore(project_store, (s) => s.pool.lanes.find((l) => l.id === d.laneId));
  const kind = node_kind(d.type);
  if (d.type === 'lane_start' || d.type === 'lane_end') return <Circle id={id} data={d} end={d.type === 'lane_end'} />;
  if (!kind && d.type !== 'incompatible') return null;
  const node = { id, data: d } as CanvasNode;
  const ports = node_ports(node);
  const ins = ports.inputs.filter((p) => p.connectable !== false || d.type === 'incompatible');
  const { ins: inRange, outs: outRange } = handle_ranges(d.type);
  const inPos = handle_positions(ins.length, ...inRange);
  const outPos = handle_positions(ports.outputs.length, ...outRange);
  const status = stats?.status ?? d.status ?? 'idle';
  const name = String(d.config?.displayName || '') || kind?.label || d.label;
  const tag = kind ? kind_tag(name, kind.label) : '';
  const errorHandler = d.type === 'error_handler';
  const border = selected ? '#111827' : CATEGORY_BORDER[kind?.category ?? ''] ?? '#6b7280';
  const minHeight = Math.max(64, Math.max(ins.length, ports.outputs.length) * 22 + 40);
  const extra: string[] = [];
  if (d.type === 'sink_file' && d.props?.outputMode === 'replay') extra.push('buffered output');
  if (has_catch_port(d.config?.advanced?.onError)) extra.push('catch on');
  const tx = lane?.transactions.find((t) => t.id === d.props?.transactionId);
  return (
    <div
      className={`card${errorHandler ? ' card--error-handler' : ''}${d.type === 'incompatible' ? ' card--incompatible' : ''}`}
      style={{ borderColor: border, minHeight }}
      data-testid={`node-${id}`}
      data-node-type={d.type}
      onDoubleClick={() => d.type !== 'tmap' && open(id)}
    >
      <IssueBadge data={d} />
      {ins.map((p, i) => (
        <Handle key={p.id} type="target" id={p.id} position={Position.Left} style={{ top: `${inPos[i]}%`, background: '#9aa0a6' }}
          title={p.label} isConnectable={d.type !== 'incompatible'} />
      ))}
      {DYNAMIC_INPUT.has(d.type) && (
        <Handle type="target" id="input_new" position={Position.Left} className="card__new-input"
          style={{ top: '75%' }} title={d.type === 'union' ? 'Drag here to add a new flow' : 'Drop here to add a new flow'} />
      )}
      <div className="card__header">
        <span className="card__icon">{errorHandler ? '⚠' : kind?.icon ?? '?'}</span>
        <span className="card__name" title={name}>{errorHandler ? 'Error Handler' : name}</span>
        {tag && <span className="card__tag">{tag}</span>}
        <span className={`card__dot${status === 'running' ? ' is-running' : ''}`} style={{ background: STATUS_COLORS[status] ?? '#9aa0a6' }}
          data-testid={`status-${id}`} data-status={status} />
        {d.type !== 'tmap' && <button type="button" className="card__edit" title={errorHandler ? 'Configure the Error Handler' : 'Open editor'} onClick={() => open(id)}>✎</button>}
      </div>
      <div className="card__summary">{errorHandler ? 'always active' : d.type === 'incompatible' ? `incompatible · ${String(d.incompatible?.originalType ?? 'unknown type')}` : card_summary(node)}</div>
      {extra.map((x) => <div key={x} className="card__extra">{x}</div>)}
      {tx && <span className="card__tx" title={`${tx.mode === 'xa' ? 'XA' : 'Native'} transaction · group "${tx.name}"`}>{tx.mode === 'xa' ? 'XA xa' : `TX ${tx.mode}`}</span>}
      {ports.outputs.map((p, i) => {
        const color = p.role === 'catch' ? '#f97316' : p.role === 'reject' ? '#ef4444' : kind?.color ?? '#9aa0a6';
        const count = stats?.perOutput?.[p.id];
        return (
          <Handle key={p.id + i} type="source" id={p.id} position={Position.Right} style={{ top: `${outPos[i]}%`, background: color }} title={p.role === 'catch' ? '⚡ catch' : p.label}>
            {count !== undefined && <span className="card__port-count">{format_rows(count)}</span>}
          </Handle>
        );
      })}
      <StatsBadge stats={stats} status={status} />
    </div>
  );
}

export const NODE_TYPES = Object.fromEntries(
  ['flowNode', 'tmapNode', 'filterNode', 'joinNode', 'union', 'jsonParserNode', 'xmlParserNode', 'jsonSerializerNode', 'xmlSerializerNode',
    'errorHandlerNode', 'startNode', 'endNode', 'bridgeOutNode', 'bridgeInNode', 'webhookReceiverNode', 'webhookResponderNode',
    'watchdogNode', 'incompatibleNode'].map((t) => [t, NodeCard]),
);
