// A validation issue and the issue state kept in a canvas node's data.
export interface ValidationIssue {
  nodeId?: string;
  edgeId?: string;
  code: string;
  severity: 'error' | 'warning';
  message: string;
  hint?: string;
}
