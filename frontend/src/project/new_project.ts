// Defaults of new things: node configuration, lanes, error-handler nodes, the new project.
import { ERROR_HANDLER_FIELDS } from '../catalogue/node_kinds';
import { error_handler_id, new_lane_id, new_pool_id } from '../model/ids';
import type { CanvasNode, Lane, NodeConfig, Pool, TMapConfig } from '../model/model';

export function default_advanced() {
  return { timeoutSec: '0', retryCount: '0', retryDelaySec: '5', onError: 'handler', excludeFromErrorLog: 'false', critical: 'false' };
}

export function default_config(displayName = ''): NodeConfig {
  return {
    displayName,
    shortLabel: '',
    description: '',
    notes: '',
    enabled: 'true',
    resourceId: '',
    mappings: [],
    advanced: default_advanced(),
  };
}

export function default_tmap(): TMapConfig {
  return {
    inputs: [{ id: 'input_main', label: 'main', isMain: true, joinType: 'none', fields: [] }],
    outputs: [
      { id: 'output_main', label: 'main_out', color: '#3ddc84', filter: '', fields: [] },
      { id: 'output_rejected', label: 'rejected', color: '#ff5f57', filter: '', fields: [] },
    ],
    connections: [],
  };
}

export function new_lane(label: string, color: string, order: number): Lane {
  return { id: new_lane_id(), label, color, order, collapsed: false, height: 200, variables: [], resources: [], transactions: [] };
}

export function error_handler_node(laneId: string): CanvasNode {
  const schema = ERROR_HANDLER_FIELDS.map(({ id, name, type }) => ({ id, name, type, physicalName: name }));
  return {
    id: error_handler_id(laneId),
    type: 'errorHandlerNode',
    position: { x: 760, y: 60 },
    data: {
      type: 'error_handler',
      label: 'Error Handler',
      props: { rules: '[]', outputSchema: JSON.stringify(schema) },
      config: default_config(),
      status: 'idle',
      laneId,
    },
    deletable: false,
  };
}

export function new_project(): { pool: Pool; nodes: CanvasNode[] } {
  const lanes = [new_lane('Lane A', '#185FA5', 0), new_lane('Lane B', '#993C1D', 1)];
  return {
    pool: { id: new_pool_id(), label: 'Main Pool', variables: [], userFunctions: [], lanes },
    nodes: lanes.map((l) => error_handler_node(l.id)),
  };
}

const COMPONENT: Record<string, string> = {
  tmap: 'tmapNode',
  json_parser: 'jsonParserNode',
  xml_parser: 'xmlParserNode',
  filter: 'filterNode',
  union: 'union',
  join: 'joinNode',
  json_serializer: 'jsonSerializerNode',
  xml_serializer: 'xmlSerializerNode',
  error_handler: 'errorHandlerNode',
  lane_start: 'startNode',
  lane_end: 'endNode',
};

export function component_type(type: string): string {
  return COMPONENT[type] ?? 'flowNode';
}
