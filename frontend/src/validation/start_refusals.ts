// Values a node's start refuses that the plan compiler lets through, in the engine's own words, so
// Validation says before Run what Run would stop with. The settings a start refuses empty are the
// declarations' required settings (required_settings); what is left here are values it does not
// take: an LDAP connection's TLS mode, an ActiveMQ protocol other than STOMP.
import { lane_resource_settings, shared_substitution } from '../compiler/plan';
import { issue, label_of, type GraphView } from './graph';
import type { IRNode } from '../analysis/ir';
import type { ValidationIssue } from './issue';

type Obj = Record<string, unknown>;
const raw = (v: unknown) => (v == null ? '' : String(v));
const text = (v: unknown) => raw(v).trim();

const LDAP_TLS_MODES = ['ldaps', 'starttls', 'none', 'plain'];

/** The lane resource's settings as the run gets them, or null when the node has none. */
function resource_of(g: GraphView, n: IRNode): Obj | null {
  const pool = g.ir.pool;
  const lane = pool?.lanes.find((l) => l.id === n._uiRef.laneId);
  return lane_resource_settings(lane, raw(n._uiRef.config?.resourceId), pool ? shared_substitution(pool) : new Map());
}

function ldap_refusal(props: Obj, resource: Obj | null): string | null {
  // With a resource the connection comes from it alone.
  const tls = text((resource ?? props).tlsMode) || 'ldaps';
  return LDAP_TLS_MODES.includes(tls) ? null : `unknown tlsMode '${tls}'`;
}

function activemq_refusal(props: Obj, source: boolean): string | null {
  const protocol = text(props.protocol) || 'stomp';
  if (protocol === 'stomp') return null;
  return `ActiveMQ ${source ? 'Consumer' : 'Producer'}: protocol '${protocol}' is not supported — use STOMP (port 61613)`;
}

/** The cause the node's start gives for a value of its settings, or null. */
export function start_refusal(g: GraphView, n: IRNode): string | null {
  // A disabled node the plan leaves out does not start.
  if (raw(n._uiRef.config?.enabled ?? 'true') === 'false' && g.incoming(n.id).length < 2) return null;
  const type = n._uiRef.type;
  const props = (n._uiRef.props ?? {}) as Obj;
  switch (type) {
    case 'ldap_source':
    case 'ldap_auth': return ldap_refusal(props, resource_of(g, n));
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
