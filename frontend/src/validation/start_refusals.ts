// Settings a node's start refuses that the plan compiler lets through: the error names the cause
// in the engine's own words, so Validation says before Run what Run would stop with. The parsers
// keep their settings in a config block; the FTP, SSH, MQTT and LDAP nodes their server in a lane
// resource. The Mail Sink's refusal is its declared required setting (the sender).
import { is_required, node_settings } from '../catalogue/node_settings';
import { lane_resource_settings, shared_substitution } from '../compiler/plan';
import { issue, label_of, type GraphView } from './graph';
import type { IRNode } from '../analysis/ir';
import type { ValidationIssue } from './issue';

type Obj = Record<string, unknown>;
const raw = (v: unknown) => (v == null ? '' : String(v));
const text = (v: unknown) => raw(v).trim();

const NO_FTP_RESOURCE = 'no FTP resource configured (select a connection in the node panel)';
const LDAP_TLS_MODES = ['ldaps', 'starttls', 'none', 'plain'];

/** The lane resource's settings as the run gets them, or null when the node has none. */
function resource_of(g: GraphView, n: IRNode): Obj | null {
  const pool = g.ir.pool;
  const lane = pool?.lanes.find((l) => l.id === n._uiRef.laneId);
  return lane_resource_settings(lane, raw(n._uiRef.config?.resourceId), pool ? shared_substitution(pool) : new Map());
}

function required_refusal(n: IRNode): string | null {
  const props = n._uiRef.props ?? {};
  const missing = node_settings(n._uiRef.type).find((d) => is_required(d, props) && text(props[d.key]) === '');
  return missing ? missing.required!.message : null;
}

function parser_refusal(n: IRNode, block: string): string | null {
  const b = (n._uiRef.config?.[block as never] ?? {}) as Obj;
  if (raw(b.sourceField) === '') return 'source field not configured.';
  if (!Array.isArray(b.flows) || b.flows.length === 0) return 'no flow configured.';
  return null;
}

function ssh_refusal(props: Obj, resource: Obj | null): string | null {
  if (text(props.command) === '') return 'command not configured';
  // With a resource every connection setting comes from it.
  const connection = resource ?? props;
  if (text(connection.host) === '') return 'host not configured';
  if (text(connection.user) === '') return 'user not configured';
  return null;
}

function source_ftp_refusal(props: Obj, resource: Obj | null): string | null {
  if (!resource) return NO_FTP_RESOURCE;
  if (text(props.afterFetch) === 'move' && text(props.archivePath) === '') return "'Move' after processing needs the archive directory";
  if (text(props.onFileError) === 'move_error' && text(props.errorPath) === '') return "'Move to error directory' needs the error directory";
  return null;
}

function sink_ftp_refusal(props: Obj, resource: Obj | null): string | null {
  if (!resource) return NO_FTP_RESOURCE;
  const path = text(props.fileName) === '' ? text(props.remotePath) : 'named';
  if (path === '' || path.endsWith('/')) return 'no file name: set the remote directory and the file name';
  return null;
}

function ldap_refusal(props: Obj, resource: Obj | null, source: boolean): string | null {
  // With a resource the connection comes from it alone; the node's own base DN wins.
  const connection = resource ?? props;
  if (text(connection.host) === '') return 'host not configured (connect an LDAP resource)';
  const tls = text(connection.tlsMode) || 'ldaps';
  if (!LDAP_TLS_MODES.includes(tls)) return `unknown tlsMode '${tls}'`;
  if (source && text(props.baseDN) === '' && text(connection.baseDN) === '') return 'base DN not configured';
  return null;
}

function activemq_refusal(props: Obj, source: boolean): string | null {
  const protocol = text(props.protocol) || 'stomp';
  if (protocol === 'stomp') return null;
  return `ActiveMQ ${source ? 'Consumer' : 'Producer'}: protocol '${protocol}' is not supported — use STOMP (port 61613)`;
}

/** The cause the node's start gives for its settings, or null when it starts. */
export function start_refusal(g: GraphView, n: IRNode): string | null {
  // A disabled node the plan leaves out does not start.
  if (raw(n._uiRef.config?.enabled ?? 'true') === 'false' && g.incoming(n.id).length < 2) return null;
  const type = n._uiRef.type;
  const props = (n._uiRef.props ?? {}) as Obj;
  const resource = () => resource_of(g, n);
  switch (type) {
    case 'json_parser': return parser_refusal(n, 'jsonParser');
    case 'xml_parser': return parser_refusal(n, 'xmlParser');
    case 'shell_exec': return text(props.command) === '' ? 'command not configured' : null;
    case 'ssh_exec': return ssh_refusal(props, resource());
    case 'source_ftp': return source_ftp_refusal(props, resource());
    case 'sink_ftp': return sink_ftp_refusal(props, resource());
    case 'mail_sink': return required_refusal(n);
    case 'source_mqtt':
    case 'sink_mqtt': return resource() ? null : 'no MQTT resource configured (select a broker in the node panel)';
    case 'ldap_source':
    case 'ldap_auth': return ldap_refusal(props, resource(), type === 'ldap_source');
    case 'source_activemq':
    case 'sink_activemq': return activemq_refusal(props, type === 'source_activemq');
  }
  return null;
}

export function start_refusal_checks(g: GraphView, n: IRNode): ValidationIssue[] {
  const cause = start_refusal(g, n);
  if (cause === null) return [];
  return [issue(n, 'NODE_START_REFUSED', 'error', `"${label_of(n)}": ${cause}`, 'Run stops this node at its start with this message until the setting is made.')];
}
