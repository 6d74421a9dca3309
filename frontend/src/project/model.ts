// The designer's project model: pool, lanes, canvas nodes and edges, variables, resources,
// environments. Plain records; the store never changes one in place.
import type { SchemaField } from '../catalogue/node_kinds';

export type JsonObject = Record<string, unknown>;

export interface ProjectVariable {
  id: string;
  name: string;
  type: string;
  value: string;
  scope: 'pool' | 'lane';
  configurable?: unknown;
  counterStep?: string;
  counterReset?: string;
}

export interface LaneResource {
  id: string;
  kind: string;
  label: string;
  config: JsonObject;
  actions: { id: string; label: string; nodeType: string; propsOverride: JsonObject }[];
  status: 'untested' | 'testing' | 'ok' | 'error';
}

export interface LaneTransaction {
  id: string;
  name?: string;
  mode?: string;
  [key: string]: unknown;
}

export interface Lane {
  id: string;
  label: string;
  color: string;
  order: number;
  collapsed: boolean;
  height: number;
  variables: ProjectVariable[];
  resources: LaneResource[];
  transactions: LaneTransaction[];
  origin?: unknown;
}

export interface Pool {
  id: string;
  label: string;
  variables: ProjectVariable[];
  userFunctions: string[];
  lanes: Lane[];
  decodeTables?: unknown[];
}

export interface AdvancedConfig {
  timeoutSec: string;
  retryCount: string;
  retryDelaySec: string;
  onError: string;
  excludeFromErrorLog: string;
  critical: string;
  [key: string]: unknown;
}

export interface NodeMapping {
  id: string;
  sourceField: string;
  targetField: string;
  transform: string;
}

export interface NodeConfig {
  displayName?: string;
  shortLabel?: string;
  description?: string;
  notes?: string;
  enabled?: string | boolean;
  resourceId?: string;
  mappings?: NodeMapping[];
  advanced?: AdvancedConfig;
  tmap?: TMapConfig;
  [key: string]: unknown;
}

export interface UiState {
  hasErrors: boolean;
  errorCount: number;
  hasWarnings: boolean;
  warningCount: number;
  issues: { severity: string; message: string; code: string; hint?: string }[];
}

export interface NodeData {
  type: string;
  label: string;
  props: Record<string, unknown>;
  config: NodeConfig;
  status: string;
  laneId: string;
  statusMessage?: string;
  uiState?: UiState;
  incompatible?: JsonObject;
  [key: string]: unknown;
}

export interface CanvasNode {
  id: string;
  type: string;
  position: { x: number; y: number };
  data: NodeData;
  deletable?: boolean;
  selected?: boolean;
  dragging?: boolean;
  measured?: unknown;
  resizing?: boolean;
  parentId?: string;
  extent?: unknown;
  [key: string]: unknown;
}

export interface CanvasEdge {
  id: string;
  source: string;
  sourceHandle?: string | null;
  target: string;
  targetHandle?: string | null;
  selected?: boolean;
  animated?: boolean;
  label?: string;
  [key: string]: unknown;
}

export interface Environments {
  active: string;
  profiles: Record<string, Record<string, string>>;
  profileRefs: Record<string, string>;
}

export interface TMapField extends Partial<SchemaField> {
  id: string;
  name: string;
  type?: string;
  expression?: string;
  sourceInputId?: string;
  sourceFieldName?: string;
  [key: string]: unknown;
}

export interface TMapKeyPart {
  id?: string;
  field?: string;
  fn?: string;
  arg1?: string;
  arg2?: string;
}

export interface TMapJoinPair {
  srcInputId?: string;
  srcFields?: TMapKeyPart[];
  combineExpr?: string;
  dstFields?: TMapKeyPart[];
  dstCombineExpr?: string;
  dstField?: string;
  dstFn?: string;
  dstArg1?: string;
  dstArg2?: string;
  [key: string]: unknown;
}

export interface TMapInput {
  id: string;
  label: string;
  isMain?: boolean;
  joinType?: string;
  joinKey?: string;
  sourceJoinKey?: string;
  fields: TMapField[];
  joinPairs?: TMapJoinPair[];
  [key: string]: unknown;
}

export interface TMapOutput {
  id: string;
  label: string;
  color?: string;
  filter?: string;
  fields: TMapField[];
  [key: string]: unknown;
}

export interface TMapTransform {
  id: string;
  outputName?: string;
  outputType?: string;
  expression?: string;
  mode?: string;
  inputs?: { inputId: string; fieldName: string }[];
  pipeline?: { params?: Record<string, unknown>; [key: string]: unknown }[];
  finalFn?: string;
  finalParams?: Record<string, unknown>;
  oncePerMainRow?: boolean;
  [key: string]: unknown;
}

export interface TMapConnection {
  id: string;
  inputId: string;
  fieldName: string;
  outputId: string;
  fieldId: string;
  [key: string]: unknown;
}

export interface TMapConfig {
  inputs: TMapInput[];
  outputs: TMapOutput[];
  connections?: TMapConnection[];
  transforms?: TMapTransform[];
  [key: string]: unknown;
}

export interface LogEntry {
  id: string;
  timestamp: number;
  level: string;
  message: string;
  nodeId?: string;
  laneId?: string;
}

export interface NodeStats {
  status: string;
  rowsIn: number;
  rowsOut: number;
  rowsRejected?: number;
  throughputRps?: number;
  elapsedMs?: number;
  perOutput?: Record<string, number>;
  rules?: unknown;
}

export interface PlanGraph {
  pool: Pool;
  nodes: CanvasNode[];
  edges: CanvasEdge[];
}

/** Label used in reports and issues: configured display name, else node label, else id. */
export function node_label(node: CanvasNode): string {
  return (node.data?.config?.displayName as string) || node.data?.label || node.id;
}

export function empty_environments(): Environments {
  return { active: '', profiles: {}, profileRefs: {} };
}

/** An input field renamed in a TMap: transforms and connections follow the new name. */
export interface FieldRename {
  inputId: string;
  oldName: string;
  newName: string;
}

/** The part of the project store that schema propagation reads and writes. */
export interface PropagationState {
  nodes: CanvasNode[];
  edges: CanvasEdge[];
  /** The lanes' variables name their Materialize datasets. */
  pool?: Pool;
  setNodes(nodes: CanvasNode[]): void;
  updateNodeProp(id: string, key: string, value: unknown): void;
  updateTMapInput(nodeId: string, inputId: string, partial: Partial<TMapInput>): void;
  setTMapConnections(nodeId: string, list: TMapConnection[]): void;
  removeFieldFromTransforms(nodeId: string, inputId: string, fieldName: string): void;
  applyTMapRenames(nodeId: string, renames: FieldRename[]): void;
}
export interface PropagationStore {
  getState(): PropagationState;
}
