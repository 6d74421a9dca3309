// Live validation states the start refusals of the parsers, the command nodes and the FTP nodes with
// the engine's cause, exactly when the node's start gives it.
import { describe, expect, it } from 'vitest';
import type { CanvasNode, LaneResource, Pool } from '../model/model';
import { validate_project } from './driver';
import { ed, mk, pool_of, schema } from '../../tests/support/canvas_graphs';

// A value the start refuses, or a required setting left empty.
const START_CODES = ['NODE_START_REFUSED', 'SETTING_REQUIRED'];

const FLOWS = [{ id: 'f1', label: 'Rows', jsonPath: '$', xpath: '/r', fields: [] }];
const ftp_resource = { id: 'ftp1', kind: 'ftp', label: 'Files', config: { protocol: 'sftp', host: 'h', user: 'u' }, status: 'idle', actions: [] } as unknown as LaneResource;
const ssh_resource = (config: Record<string, string>) => ({ id: 'ssh1', kind: 'ssh', label: 'Box', config, status: 'idle', actions: [] }) as unknown as LaneResource;
const with_resources = (...resources: LaneResource[]): Pool => {
  const pool = pool_of(['L1']);
  pool.lanes[0].resources = resources;
  return pool;
};

const refusals = (node: CanvasNode, pool: Pool = pool_of(['L1'])) => {
  const src = mk('src', 'source_file', { path: '/tmp/in.csv', outputSchema: schema('body') });
  const out = mk('out', 'sink_file', { path: '/tmp/out.csv' });
  const handle = node.data.type.endsWith('_parser') ? 'f1' : undefined;
  const issues = validate_project([src, node, out], [ed('src', 'n'), ed('n', 'out', handle)], pool).issues;
  return issues.filter((i) => i.nodeId === 'n' && START_CODES.includes(i.code)).map((i) => i.message);
};

describe('start refusals in live validation', () => {
  it.each([
    ['json_parser', {}, { jsonParser: { flows: FLOWS } }, undefined, 'source field not configured.'],
    ['json_parser', {}, {}, undefined, ['source field not configured.', 'no flow configured.']],
    ['xml_parser', {}, { xmlParser: { sourceField: 'body', flows: [] } }, undefined, 'no flow configured.'],
    ['json_parser', {}, { jsonParser: { sourceField: 'body', flows: FLOWS } }, undefined, null],
    ['shell_exec', { command: '  ' }, {}, undefined, 'command not configured'],
    ['shell_exec', { command: 'echo hi' }, {}, undefined, null],
    ['ssh_exec', { host: 'h', user: 'u' }, {}, undefined, 'command not configured'],
    ['ssh_exec', { command: 'ls', user: 'u' }, {}, undefined, 'host not configured'],
    ['ssh_exec', { command: 'ls', host: 'h', user: 'u' }, {}, undefined, null],
    // With a resource the connection comes from it alone.
    ['ssh_exec', { command: 'ls', host: 'h', user: 'u' }, { resourceId: 'ssh1' }, with_resources(ssh_resource({ host: 'box' })), 'user not configured'],
    ['ssh_exec', { command: 'ls' }, { resourceId: 'ssh1' }, with_resources(ssh_resource({ host: 'box', user: 'me' })), null],
    ['source_ftp', {}, {}, undefined, 'no FTP resource configured (select a connection in the node panel)'],
    ['source_ftp', {}, { resourceId: 'gone' }, with_resources(ftp_resource), 'no FTP resource configured (select a connection in the node panel)'],
    ['source_ftp', { afterFetch: 'move' }, { resourceId: 'ftp1' }, with_resources(ftp_resource), "'Move' after processing needs the archive directory"],
    ['source_ftp', {}, { resourceId: 'ftp1' }, with_resources(ftp_resource), null],
    ['sink_ftp', { fileName: 'out.csv' }, {}, undefined, 'no FTP resource configured (select a connection in the node panel)'],
    ['sink_ftp', { remotePath: '/data/out/' }, { resourceId: 'ftp1' }, with_resources(ftp_resource), 'no file name: set the remote directory and the file name'],
    ['sink_ftp', { remotePath: '/data/out/all.csv' }, { resourceId: 'ftp1' }, with_resources(ftp_resource), null],
  ])('%s with %j and %j: %s', (type, props, config, pool, cause) => {
    const causes = cause === null ? [] : Array.isArray(cause) ? cause : [cause];
    expect(refusals(mk('n', type, props, config), pool)).toEqual(causes.map((c) => `"n": ${c}`));
  });

  it('a disabled node the run leaves out gives none', () => {
    expect(refusals(mk('n', 'shell_exec', {}, { enabled: 'false' }))).toEqual([]);
  });
});
