// What the start of a messaging or directory node refuses, said before Run in the engine's words:
// a setting its declaration marks required (the Mail Sink's sender), an MQTT node without its
// broker resource, an LDAP node without a host (its resource's, or its own without one), a TLS mode
// the connection does not know or an LDAP source without a base DN, an ActiveMQ protocol other
// than STOMP.
import { is_required, node_settings } from '../catalogue/node_settings';
import { lane_resource_settings, shared_substitution } from '../compiler/plan';
import { issue, label_of, type GraphView } from './graph';
import type { IRNode } from './ir';
import type { ValidationIssue } from './issue';

type Obj = Record<string, unknown>;
const text = (v: unknown) => (v == null ? '' : String(v).trim());
const LDAP_TLS_MODES = ['ldaps', 'starttls', 'none', 'plain'];

function required_refusal(n: IRNode): string | null {
  const props = n._uiRef.props ?? {};
  const missing = node_settings(n._uiRef.type).find((d) => is_required(d, props) && text(props[d.key]) === '');
  return missing ? missing.required!.message : null;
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
export function messaging_refusal(g: GraphView, n: IRNode): string | null {
  // A disabled node the plan leaves out does not start.
  if (text(n._uiRef.config?.enabled ?? 'true') === 'false' && g.incoming(n.id).length < 2) return null;
  const type = n._uiRef.type;
  const props = (n._uiRef.props ?? {}) as Obj;
  const resource = () => {
    const lane = g.ir.pool?.lanes.find((l) => l.id === n._uiRef.laneId);
    return lane_resource_settings(lane, text(n._uiRef.config?.resourceId), g.ir.pool ? shared_substitution(g.ir.pool) : new Map());
  };
  switch (type) {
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

export function messaging_refusal_checks(g: GraphView, n: IRNode): ValidationIssue[] {
  const cause = messaging_refusal(g, n);
  if (cause === null) return [];
  return [issue(n, 'NODE_START_REFUSED', 'error', `"${label_of(n)}": ${cause}`, 'Run stops this node at its start with this message until the setting is made.')];
}
