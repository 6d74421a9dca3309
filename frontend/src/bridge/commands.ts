// The back-end commands this front end invokes, with the argument keys each call sends. The back
// end handles more names than these; the front end never calls the others.

export interface FrontendCommand {
  name: string;
  args: readonly string[];
}

export const FRONTEND_COMMANDS: readonly FrontendCommand[] = [
  { name: 'engine_run', args: ['planJson'] },
  { name: 'stop_run', args: ['runId'] },
  { name: 'engine_poll_events', args: ['cursor'] },
  { name: 'engine_preview_node', args: ['nodeType', 'specJson', 'rowsJson', 'variablesJson', 'limit'] },
  { name: 'engine_preview_lane', args: ['planJson', 'nodeId', 'portsJson', 'refusalsJson', 'limit', 'runId'] },
  { name: 'kxel_explain', args: ['exprJson', 'inputsJson', 'variablesJson', 'mainInput'] },
  { name: 'read_file', args: ['path'] },
  { name: 'write_file', args: ['path', 'content'] },
  { name: 'studio_set_project_file', args: ['path'] },
  { name: 'manuals_list', args: [] },
  { name: 'manual_open', args: ['id'] },
  { name: 'secret_set', args: ['name', 'value'] },
  { name: 'secret_has', args: ['name'] },
  { name: 'secret_delete', args: ['name'] },
  { name: 'http_test', args: ['request'] },
  { name: 'http_node_test', args: ['specJson', 'variablesJson'] },
  { name: 'ftp_test', args: ['connection'] },
  { name: 'ldap_test', args: ['connection'] },
  { name: 'github_test', args: ['connection'] },
  { name: 'ssh_test', args: ['connection'] },
  { name: 'mqtt_subscribe', args: ['request'] },
  { name: 'db_query', args: ['request'] },
  { name: 'db_infer_schema', args: ['request'] },
  { name: 'db_list_constraints', args: ['request'] },
  { name: 'get_memory_info', args: [] },
  { name: 'list_directory', args: ['path'] },
  { name: 'studio_identity', args: [] },
  { name: 'studio_identity_set_label', args: ['label'] },
  { name: 'artifact_signing_identity', args: [] },
  { name: 'artifact_seal', args: ['plan', 'meta'] },
  { name: 'artifact_variables_check', args: ['meta'] },
  { name: 'vault_status', args: [] },
  { name: 'vault_generate', args: ['passphrase'] },
  { name: 'vault_import', args: ['seed', 'passphrase'] },
  { name: 'vault_unlock', args: ['passphrase'] },
  { name: 'vault_lock', args: [] },
];
