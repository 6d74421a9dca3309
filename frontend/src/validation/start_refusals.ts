// Settings a node's start refuses that the plan compiler lets through: the error names the cause
// in the engine's own words, so Validation says before Run what Run would stop with. The parsers
// keep their settings in a config block, and the FTP and SSH nodes their server in a lane resource.
import { lane_resource_settings, shared_substitution } from '../compiler/plan';
import type { Pool } from '../project/model';
import { issue, label_of, type GraphView } from './graph';
import type { IRNode } from './ir';
import type { ValidationIssue } from './issue';

type Obj = Record<string, unknown>;
const text = (v: unknown) => (v == null ? '' : String(v));
const blank = (v: unknown) => text(v).trim() === '';

const NO_FTP_RESOURCE = 'no FTP resource configured (select a connection in the node panel)';

/** The lane resource's settings as the run gets them, or null when the node has none. */
function resource_of(pool: Pool, n: IRNode): Obj | null {
  const lane = pool?.lanes.find((l) => l.id === n._uiRef.laneId);
  return lane_resource_settings(lane, text(n._uiRef.config?.resourceId), shared_substitution(pool));
}

function parser_refusal(n: IRNode, block: string): string | null {
  const b = (n._uiRef.config?.[block as never] ?? {}) as Obj;
  if (text(b.sourceField) === '') return 'source field not configured.';
  if (!Array.isArray(b.flows) || b.flows.length === 0) return 'no flow configured.';
  return null;
}

function ssh_refusal(pool: Pool, n: IRNode): string | null {
  const p = n._uiRef.props ?? {};
  if (blank(p.command)) return 'command not configured';
  // With a resource every connection setting comes from it.
  const connection = resource_of(pool, n) ?? p;
  if (blank(connection.host)) return 'host not configured';
  if (blank(connection.user)) return 'user not configured';
  return null;
}

function source_ftp_refusal(pool: Pool, n: IRNode): string | null {
  if (!resource_of(pool, n)) return NO_FTP_RESOURCE;
  const p = n._uiRef.props ?? {};
  if (text(p.afterFetch).trim() === 'move' && blank(p.archivePath)) return "'Move' after processing needs the archive directory";
  if (text(p.onFileError).trim() === 'move_error' && blank(p.errorPath)) return "'Move to error directory' needs the error directory";
  return null;
}

function sink_ftp_refusal(pool: Pool, n: IRNode): string | null {
  if (!resource_of(pool, n)) return NO_FTP_RESOURCE;
  const p = n._uiRef.props ?? {};
  const path = blank(p.fileName) ? text(p.remotePath).trim() : 'named';
  if (path === '' || path.endsWith('/')) return 'no file name: set the remote directory and the file name';
  return null;
}

/** The cause the node's start gives for its settings, or null when it starts. */
export function start_refusal(g: GraphView, n: IRNode): string | null {
  // A disabled node the plan leaves out does not start.
  if (text(n._uiRef.config?.enabled ?? 'true') === 'false' && g.incoming(n.id).length < 2) return null;
  const pool = g.ir.pool;
  switch (n._uiRef.type) {
    case 'json_parser': return parser_refusal(n, 'jsonParser');
    case 'xml_parser': return parser_refusal(n, 'xmlParser');
    case 'shell_exec': return blank(n._uiRef.props?.command) ? 'command not configured' : null;
    case 'ssh_exec': return ssh_refusal(pool, n);
    case 'source_ftp': return source_ftp_refusal(pool, n);
    case 'sink_ftp': return sink_ftp_refusal(pool, n);
  }
  return null;
}

export function start_refusal_checks(g: GraphView, n: IRNode): ValidationIssue[] {
  const cause = start_refusal(g, n);
  if (cause === null) return [];
  return [issue(n, 'NODE_START_REFUSED', 'error', `"${label_of(n)}": ${cause}`, 'Run stops this node at its start with this message until the setting is made.')];
}
