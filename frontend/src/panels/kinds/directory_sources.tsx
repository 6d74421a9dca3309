// LDAP query source, LDAP authenticator, GitHub source and Kafka source: each reads its server
// from the chosen lane resource (`config.resourceId`) and shows that resource's card.
import { push_schema_downstream } from '../../schema/live_propagation';
import { github_schema, ldap_schema } from '../../schema/kind_outputs';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useLaneResource } from '../lane_resource';
import { useDerivedSchema, useProps } from '../../panel_kit/store_context';
import { ChoiceCards, Field, Note, PropSelect, PropText, ResourcePicker, Row, Section, Unused, opts } from '../../panel_kit/widgets';

export { github_schema, ldap_schema } from '../../schema/kind_outputs';

function ResourceCard({ nodeId, kind, line, empty }: { nodeId: string; kind: string; line: (c: Record<string, unknown>) => string; empty: string }) {
  const { res, cfg } = useLaneResource(nodeId, kind);
  return (
    <Section title="Connection">
      <ResourcePicker nodeId={nodeId} kind={kind} emptyText={empty} />
      {res ? <div className="kp-box" data-testid="resource-card"><strong>{res.label}</strong> <span>{line(cfg)}</span></div> : <Note>{empty}</Note>}
    </Section>
  );
}

const ldap_line = (c: Record<string, unknown>) => `${String(c.tlsMode || 'ldaps').toUpperCase()} ${String(c.host ?? '')}:${String(c.port || '636')}`;

function LdapSourceConfig({ nodeId }: PanelProps) {
  const { node, set, api } = useProps(nodeId);
  const { cfg } = useLaneResource(nodeId, 'ldap');
  if (!node) return null;
  const base = String(cfg.baseDN ?? '');
  const page = String(cfg.pageSize || '500');
  return (
    <div>
      <ResourceCard nodeId={nodeId} kind="ldap" line={ldap_line} empty="No LDAP resource connected. Add an LDAP resource from the resource strip and use the “query” action." />
      <Field label="Base DN" hint={base ? `resource default: ${base}` : 'e.g. ou=people,dc=example,dc=com'}><PropText nodeId={nodeId} k="baseDN" placeholder={base} /></Field>
      <Field label="Scope"><PropSelect nodeId={nodeId} k="scope" options={opts([['base', 'base (base entry only)'], ['one', 'one (one level down)'], ['subtree', 'subtree (entire subtree)']])} /></Field>
      <Field label="LDAP filter" hint="e.g. (&(objectClass=person)(mail=*))"><PropText nodeId={nodeId} k="filter" /></Field>
      <Field label="Attributes (comma-separated)" hint="become the output columns, in addition to dn; empty = every attribute of the entry">
        <input className="kp-input" data-testid="prop-attributes" placeholder="cn,mail,memberOf" value={String(node.data.props.attributes ?? '')} onChange={(e) => {
          set('attributes', e.target.value);
          const schema = ldap_schema(e.target.value);
          set('outputSchema', JSON.stringify(schema));
          push_schema_downstream(api, nodeId, schema);
        }} />
      </Field>
      <Row>
        <Field label="Page size" hint={`default: ${page}`}><PropText nodeId={nodeId} k="pageSize" fallback={page} type="number" min={1} /></Field>
        <Field label="Multiple values" hint="multi-value attributes"><PropSelect nodeId={nodeId} k="multiValue" options={opts([['array', 'JSON array'], ['join', 'join (;)'], ['first', 'first only']])} /></Field>
      </Row>
    </div>
  );
}

function LdapAuthConfig({ nodeId }: PanelProps) {
  const { node } = useProps(nodeId);
  const { cfg } = useLaneResource(nodeId, 'ldap');
  if (!node) return null;
  const base = String(cfg.baseDN ?? '');
  return (
    <div>
      <ResourceCard nodeId={nodeId} kind="ldap" line={ldap_line} empty="No LDAP resource connected. Add an LDAP resource from the resource strip and use the “auth” action." />
      <Row>
        <Field label="User field (in the row)" hint="which field to take the username from"><PropText nodeId={nodeId} k="usernameField" /></Field>
        <Field label="Password field (in the row)" hint="transient: used for the bind, never saved or logged"><PropText nodeId={nodeId} k="passwordField" /></Field>
      </Row>
      <Field label="Login attribute" hint="the LDAP attribute compared with the username"><PropSelect nodeId={nodeId} k="loginAttribute" options={opts([['uid', 'uid'], ['sAMAccountName', 'sAMAccountName (AD)'], ['mail', 'mail'], ['userPrincipalName', 'userPrincipalName (AD)'], ['cn', 'cn']])} /></Field>
      <Field label="Base DN" hint={base ? `resource default: ${base}` : 'where to search for users'}><PropText nodeId={nodeId} k="baseDN" placeholder={base} /></Field>
      <Field label="Additional filter (opt.)" hint="ANDed with the login match, e.g. (objectClass=person)"><PropText nodeId={nodeId} k="userFilter" /></Field>
      <Field label="Attributes to return (opt.)" hint="e.g. memberOf,displayName — added to the authenticated rows"><PropText nodeId={nodeId} k="returnAttributes" /></Field>
      <Field label="Required group (opt.)" hint="authenticates AND must be a member of this group (DN)"><PropText nodeId={nodeId} k="requireGroup" /></Field>
    </div>
  );
}

function GithubConfig({ nodeId }: PanelProps) {
  const { node, get } = useProps(nodeId);
  const { cfg } = useLaneResource(nodeId, 'github');
  const entity = get('entity');
  const mode = get('mode');
  useDerivedSchema(nodeId, github_schema(entity, mode), true);
  if (!node) return null;
  const perRow = mode === 'per_row';
  const repoScoped = entity === 'issues' || entity === 'commits';
  const perPage = String(cfg.perPage || '100');
  return (
    <div>
      <ResourceCard nodeId={nodeId} kind="github" line={(c) => String(c.baseUrl || 'https://api.github.com')} empty="No GitHub resource connected. Add it from the resource strip and use the “source” action." />
      <Row>
        <Field label="Mode" hint={perRow ? 'owner/repo taken from the incoming rows (fan-out)' : 'owner/repo from the configuration (fixed target)'}>
          <PropSelect nodeId={nodeId} k="mode" options={opts([['config', 'From configuration'], ['per_row', 'Per-row (from the incoming list)']])} />
        </Field>
        <Field label="Entity" hint="what to fetch from GitHub"><PropSelect nodeId={nodeId} k="entity" options={opts([['repos', 'Repos (of an org or user)'], ['issues', 'Issues + Pull Requests (of a repo)'], ['commits', 'Commits (of a repo)']])} /></Field>
      </Row>
      {entity === 'repos' ? <Field label="Owner type"><PropSelect nodeId={nodeId} k="ownerType" options={opts([['org', 'Organization'], ['user', 'User']])} /></Field> : null}
      {perRow ? (
        <Row>
          <Field label="Owner field" hint={entity === 'repos' ? 'row column with the org/user' : 'column with the owner'}><PropText nodeId={nodeId} k="ownerField" /></Field>
          {repoScoped ? <Field label="Repo field" hint="column with the repo"><PropText nodeId={nodeId} k="repoField" /></Field> : null}
        </Row>
      ) : (
        <Row>
          <Field label="Owner" hint={entity === 'repos' ? 'name of the org or user' : undefined}><PropText nodeId={nodeId} k="owner" /></Field>
          {repoScoped ? <Field label="Repo"><PropText nodeId={nodeId} k="repo" /></Field> : null}
        </Row>
      )}
      {entity === 'issues' ? (
        <Row>
          <Field label="State"><PropSelect nodeId={nodeId} k="state" options={opts([['open', 'open'], ['closed', 'closed'], ['all', 'all']])} /></Field>
          <Field label="Pull Requests" hint="issues include PRs"><PropSelect nodeId={nodeId} k="includePRs" options={opts([['false', 'Exclude PRs'], ['true', 'Include PRs']])} /></Field>
        </Row>
      ) : null}
      {entity === 'commits' ? <Field label="Branch (opt.)" hint="empty = repo default branch"><PropText nodeId={nodeId} k="branch" placeholder="main" /></Field> : null}
      <Row>
        <Field label="Items per page" hint={`resource default: ${perPage}`}><PropText nodeId={nodeId} k="perPage" fallback={perPage} type="number" min={1} /></Field>
        <Field label="Max items (opt.)" hint={perRow ? '0/empty = all, per repo' : '0/empty = all pages'}><PropText nodeId={nodeId} k="maxItems" placeholder="0" type="number" min={0} /></Field>
      </Row>
    </div>
  );
}

const KAFKA_META = ['_kafka_topic', '_kafka_partition', '_kafka_offset', '_kafka_timestamp', '_kafka_key'];

// The engine's Kafka source reads `restProxyUrl`, `topics`, `groupId`, `offsetMode` (earliest;
// anything else: latest), `valueFormat` (json; anything else: bytes), `maxMessages`, `pollTimeout`
// and `includeMetadata` only: one batch per run, whose offsets it commits after sending its rows.
function KafkaSourceConfig({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  if (!node) return null;
  const fmt = get('valueFormat');
  const auto = get('autoCommit') === 'true';
  const as_latest = ' — not used by the engine: reads as Latest';
  return (
    <div>
      <ResourceCard nodeId={nodeId} kind="kafka" line={(c) => `broker: ${String(c.broker || c.brokers || '—')} — not used by the engine`} empty="Add a Kafka resource from the resource strip, then select it in the Connection tab." />
      <Section title="Topic">
        <Field label="Topic(s)" hint="One topic or several separated by commas — e.g. orders, customers, products"><PropText nodeId={nodeId} k="topics" placeholder="orders" /></Field>
        <Field label={<Unused label="Topic pattern (regex)" />} hint="Alternative to the fixed topic — subscribe to all matching topics"><PropText nodeId={nodeId} k="topicPattern" placeholder="orders-.*" /></Field>
      </Section>
      <Section title="Consumer">
        <Row>
          <Field label="Consumer group ID" hint="Identifies the group — Kafka distributes the partitions among consumers of the same group"><PropText nodeId={nodeId} k="groupId" /></Field>
          <Field label={<Unused label="Client ID" />} hint="Optional client identifier for monitoring"><PropText nodeId={nodeId} k="clientId" placeholder="kestrel" /></Field>
        </Row>
      </Section>
      <Section title="Initial offset">
        <ChoiceCards value={get('offsetMode')} onChoose={(v) => set('offsetMode', v)} cards={[
          { value: 'latest', title: 'Latest', text: 'Read only new messages from the moment of connection' },
          { value: 'earliest', title: 'Earliest', text: 'Read from the beginning — all messages available in the retention' },
          { value: 'committed', title: 'Committed', text: 'Resume from the last committed offset for this consumer group' + as_latest },
          { value: 'timestamp', title: 'Timestamp', text: 'Read starting from a specific timestamp' + as_latest },
        ]} />
        {get('offsetMode') === 'timestamp' ? <Field label={<Unused label="Start timestamp" />} hint="ISO 8601 format — e.g. 2024-01-15T08:00:00Z"><PropText nodeId={nodeId} k="startTimestamp" /></Field> : null}
      </Section>
      <Section title="Deserialization">
        <Row>
          <Field label="Value format"><PropSelect nodeId={nodeId} k="valueFormat" options={opts([['json', 'JSON'], ['avro', 'Avro (read as bytes)'], ['protobuf', 'Protobuf (read as bytes)'], ['string', 'String (read as bytes)'], ['bytes', 'Bytes (binary)']])} /></Field>
          <Field label={<Unused label="Key format" />}><PropSelect nodeId={nodeId} k="keyFormat" options={opts([['string', 'String'], ['json', 'JSON'], ['long', 'Long (integer)'], ['ignore', 'Ignore key']])} /></Field>
        </Row>
        {fmt === 'avro' || fmt === 'protobuf' ? <Field label={<Unused label="Schema Registry URL" />} hint="Confluent Schema Registry or compatible"><PropText nodeId={nodeId} k="schemaRegistryUrl" /></Field> : null}
      </Section>
      <Section title="Capture mode">
        <Note>The engine reads one batch per run, whatever the mode: at most Max messages, waiting up to the timeout.</Note>
        <ChoiceCards value={get('fetchMode')} onChoose={(v) => set('fetchMode', v)} cards={[
          { value: 'streaming', title: '◎ Streaming', text: 'Reads continuously — emits rows as they arrive — not used by the engine' },
          { value: 'batch', title: '▤ Batch', text: 'Reads up to the configured limit then closes the connection' },
        ]} />
        <Row>
          <Field label="Max messages" hint="0 = none"><PropText nodeId={nodeId} k="maxMessages" type="number" min={0} /></Field>
          <Field label="Timeout (ms)" hint="Maximum wait for new messages before closing"><PropText nodeId={nodeId} k="pollTimeout" type="number" min={100} /></Field>
        </Row>
      </Section>
      <Section title="Message metadata">
        <Field label="Include Kafka metadata in the record"><PropSelect nodeId={nodeId} k="includeMetadata" options={opts([['false', 'No — only the deserialized payload'], ['true', 'Yes — add _kafka_* fields']])} /></Field>
        {get('includeMetadata') === 'true' ? <Note>Added fields: {KAFKA_META.join(', ')}</Note> : null}
      </Section>
      <Section title="Commit offset">
        <Note>The engine commits the offsets of the records it has sent, once the batch is sent.</Note>
        <Field label={<Unused label="Auto commit" />}><PropSelect nodeId={nodeId} k="autoCommit" options={opts([['true', 'Yes — automatic commit every interval'], ['false', 'No — manual commit (at-least-once)']])} /></Field>
        {auto ? <Field label={<Unused label="Commit interval (ms)" />}><PropText nodeId={nodeId} k="autoCommitInterval" type="number" min={100} /></Field> : null}
      </Section>
    </div>
  );
}

register_panel('ldap_source', 'connection', LdapSourceConfig);
register_panel('ldap_auth', 'connection', LdapAuthConfig);
register_panel('github_source', 'connection', GithubConfig);
register_panel('source_kafka', 'connection', KafkaSourceConfig);
