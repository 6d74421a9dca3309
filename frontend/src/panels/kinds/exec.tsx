// Shell and SSH executors: command, limits, output mode and the rows each mode emits. The SSH
// executor's lane resource is stored as `config.resourceId`, the key the plan compiler resolves.
import { SSH_RESULT_FIELDS, shell_output_fields, ssh_output_fields } from '../../schema/kind_outputs';
import { register_panel, type PanelProps } from '../registry';
import { RuntimeFieldsNote } from '../runtime_fields_note';
import { useProject, useProps, usePanelStore } from '../store_context';
import { Field, FieldTable, Note, PropSelect, PropText, Row, SearchSelect, Section, opts } from '../widgets';

type F = { name: string; type: string };
const f = (name: string, type: string): F => ({ name, type });

/** Rows of the shell executor per output mode (what it adds to the incoming row). */
export function shell_fields(mode: string): F[] {
  return shell_output_fields(mode) ?? [f('…JSON fields', 'any'), f('_exit_code', 'integer')];
}

/** Rows of the SSH executor per output mode (what it adds to the incoming row). */
export function ssh_fields(mode: string): F[] {
  return [...SSH_RESULT_FIELDS, ...(ssh_output_fields(mode) ?? [f('…JSON fields', 'any')])];
}

/** In the JSON modes the rows carry the members the command prints. */
const json_note = (mode: string) => (shell_output_fields(mode) ? null
  : <RuntimeFieldsNote>the rows carry the members of the JSON the command prints, so the nodes after it are offered none.</RuntimeFieldsNote>);

function ShellConfig({ nodeId }: PanelProps) {
  const { node, get } = useProps(nodeId);
  if (!node) return null;
  return (
    <div>
      <Note>Shell Executor — Runs local bash/shell commands — output into the flow</Note>
      <Note>Use $field or ${'{field}'} to insert values from the incoming row or from lane variables into the command. E.g. gzip -k /data/$filename</Note>
      <Section title="Command">
        <Field label="Shell command" hint="Supports pipe, redirect, && — runs through /bin/sh (cmd /C on Windows)"><PropText nodeId={nodeId} k="command" multiline /></Field>
        <Row>
          <Field label="Working directory (cwd)" hint="Leave empty for home"><PropText nodeId={nodeId} k="cwd" /></Field>
          <Field label="Timeout (sec)" hint="0 = no limit"><PropText nodeId={nodeId} k="timeoutSec" type="number" min={0} /></Field>
        </Row>
      </Section>
      <Section title="Additional environment variables">
        <Field label="Env (JSON)"><PropText nodeId={nodeId} k="env" placeholder='{"MY_VAR": "value"}' /></Field>
      </Section>
      <Section title="Output">
        <Row>
          <Field label="Output mode"><PropSelect nodeId={nodeId} k="outputMode" options={opts([['lines', 'Lines — each stdout line is a Row'], ['json', 'JSON — parse output as a JSON array'], ['jsonl', 'JSONL — each line is a JSON object'], ['summary', 'Summary — only a final summary row']])} /></Field>
          <Field label="Capture stderr"><PropSelect nodeId={nodeId} k="captureStderr" options={opts([['true', 'Yes — emits stderr rows into the flow'], ['false', 'No — ignore stderr']])} /></Field>
        </Row>
        <Row>
          <Field label="Run for each row"><PropSelect nodeId={nodeId} k="runPerRow" options={opts([['false', 'No — run only once'], ['true', 'Yes — run for each incoming row']])} /></Field>
          <Field label="If exit code ≠ 0"><PropSelect nodeId={nodeId} k="onError" options={opts([['stop', 'Stop the pipeline'], ['skip', 'Continue — emit the rows anyway']])} /></Field>
        </Row>
      </Section>
      <Section title="Emitted row fields"><FieldTable fields={shell_fields(get('outputMode'))} />{json_note(get('outputMode'))}</Section>
    </div>
  );
}

function SshConfig({ nodeId }: PanelProps) {
  const { node, get } = useProps(nodeId);
  const api = usePanelStore();
  const lanes = useProject((s) => s.pool.lanes);
  if (!node) return null;
  const lane = lanes.find((l) => l.id === node.data.laneId);
  const resources = (lane?.resources ?? []).filter((r) => r.kind === 'ssh');
  // The run reads every connection setting from the chosen resource, none from the node.
  const resource = resources.find((r) => r.id === node.data.config.resourceId);
  const auth = get('authType');
  return (
    <div>
      <Note>SSH Executor — Runs commands on a remote host via SSH</Note>
      <Note>Use an SSH resource from the lane for the credentials, or configure them directly below. Use $field in the command to insert values from the incoming row.</Note>
      <Section title="Connection">
        {resources.length ? (
          <Field label="SSH resource from the lane" hint="Preferable to manual credentials">
            <SearchSelect testId="ssh-resource" value={String(node.data.config.resourceId ?? '')}
              options={[{ value: '', label: '— no resource (use manual credentials) —' }, ...resources.map((r) => ({ value: r.id, label: r.label }))]}
              onChange={(e) => api.getState().updateNodeConfig(nodeId, { resourceId: e.target.value })} />
          </Field>
        ) : null}
        {resource ? (
          <Note>{`${resource.label} · ${String(resource.config.user ?? '')}@${String(resource.config.host ?? '')}:${String(resource.config.port || '22')} — the run takes the host, login and password or key from this resource`}</Note>
        ) : (
          <Row>
            <Field label="Host"><PropText nodeId={nodeId} k="host" /></Field>
            <Field label="Port"><PropText nodeId={nodeId} k="port" type="number" min={1} max={65535} /></Field>
            <Field label="User"><PropText nodeId={nodeId} k="user" /></Field>
          </Row>
        )}
      </Section>
      {resource ? null : (
        <Section title="Authentication">
          <Field label="Type"><PropSelect nodeId={nodeId} k="authType" options={opts([['password', 'Password'], ['key', 'Private key (no passphrase)'], ['key_passphrase', 'Private key with passphrase']])} /></Field>
          {auth === 'password' ? <Field label="Password"><PropText nodeId={nodeId} k="password" type="password" /></Field> : (
            <Field label="Private key path"><PropText nodeId={nodeId} k="keyPath" placeholder="~/.ssh/id_rsa" /></Field>
          )}
          {auth === 'key_passphrase' ? <Field label="Passphrase"><PropText nodeId={nodeId} k="keyPassphrase" type="password" /></Field> : null}
          <Row>
            <Field label="Connection timeout (sec)"><PropText nodeId={nodeId} k="connectTimeout" type="number" min={1} /></Field>
          </Row>
        </Section>
      )}
      <Field label="Host key" hint="Always checked against ~/.ssh/known_hosts of the account that runs the flow; an unknown or changed key is refused before any credential is sent"><span>Verified (known_hosts)</span></Field>
      <Section title="Remote command">
        <Field label="Command" hint="Run in the remote user's shell"><PropText nodeId={nodeId} k="command" multiline /></Field>
        <Row>
          <Field label="Execution timeout (sec)" hint="0 = no limit"><PropText nodeId={nodeId} k="timeoutSec" type="number" min={0} /></Field>
          <Field label="If exit code ≠ 0"><PropSelect nodeId={nodeId} k="onError" options={opts([['stop', 'Stop the pipeline'], ['skip', 'Continue anyway']])} /></Field>
        </Row>
      </Section>
      <Section title="Output">
        <Row>
          <Field label="Output mode"><PropSelect nodeId={nodeId} k="outputMode" options={opts([['lines', 'Lines — each stdout line'], ['json', 'JSON — parse as an array'], ['jsonl', 'JSONL — each line is JSON'], ['summary', 'Summary — summary only']])} /></Field>
          <Field label="Run for each row"><PropSelect nodeId={nodeId} k="runPerRow" options={opts([['false', 'No — only once'], ['true', 'Yes — for each row']])} /></Field>
        </Row>
      </Section>
      <Section title="Emitted row fields"><FieldTable fields={ssh_fields(get('outputMode'))} />{json_note(get('outputMode'))}</Section>
    </div>
  );
}

register_panel('shell_exec', 'connection', ShellConfig);
register_panel('ssh_exec', 'connection', SshConfig);
