// Validation names the setting a node's start refuses when it is empty, with the cause the run
// gives, under the node's other settings; not for a node the run leaves out, and not twice.
import { describe, expect, it } from 'vitest';
import { declared_kinds, node_settings } from '../catalogue/node_settings';
import type { CanvasNode, LaneResource } from '../model/model';
import { validate_project } from './driver';
import { required_settings_checks } from './required_settings';
import { mk, pool_of } from '../../tests/support/canvas_graphs';

// The errors naming a declared required setting's cause, whichever check of Validation states it.
const CAUSES = declared_kinds().flatMap((k) => node_settings(k).flatMap((d) => (d.required ? [d.required.message] : [])));
const required = (nodes: CanvasNode[]) => validate_project(nodes, [], pool_of()).issues
  .filter((i) => i.severity === 'error' && CAUSES.some((c) => i.message.endsWith(c))).map((i) => `${i.nodeId}: ${i.message}`);

describe('required settings in live validation', () => {
  it.each([
    ['a Shell without a command', mk('n', 'shell_exec'), ['n: "n": command not configured']],
    ['a Shell with a command', mk('n', 'shell_exec', { command: 'echo hi' }), []],
    ['a blank command', mk('n', 'shell_exec', { command: '   ' }), ['n: "n": command not configured']],
    ['a File Output partitioned by field without the field', mk('n', 'sink_file', { path: '/o.csv', partition: 'field' }), ['n: "n": partition by field: choose the partition field']],
    ['a File Output not partitioned', mk('n', 'sink_file', { path: '/o.csv', partition: 'none' }), []],
    ['a File Input without a path', mk('n', 'source_file'), ['n: "n": no file path configured']],
    ['a File Input with only a Glob pattern', mk('n', 'source_file', { glob: '/in/*.csv' }), []],
    ['a File Input on a lane variable without one', mk('n', 'source_file', { pathSource: 'lane_var' }), ['n: "n": path source is a lane variable, but no variable is selected']],
    ['a File Output without a path', mk('n', 'sink_file', { path: '' }), ['n: "n": output file path not specified.']],
    ['a File Output partitioned by size without a size', mk('n', 'sink_file', { path: '/o.csv', partition: 'size' }), ['n: "n": partition by size: set the maximum file size (MB)']],
    ['a Directory Watcher without a directory', mk('n', 'dir_watcher'), ['n: "n": directory not configured']],
    ['a disabled Shell without a command', mk('n', 'shell_exec', {}, { enabled: 'false' }), []],
  ])('%s', (_name, node, expected) => {
    expect(required([node])).toEqual(expected);
  });

  // The lane resource supplies an SSH node's host and user; an FTP sink's remote path may name the file.
  it.each([
    ['an SSH Exec through its resource', mk('n', 'ssh_exec', { command: 'ls' }, { resourceId: 'r1' }), { kind: 'ssh', config: { host: 'box', user: 'me' } }, []],
    ['an SSH Exec whose resource is gone', mk('n', 'ssh_exec', { command: 'ls' }, { resourceId: 'gone' }), { kind: 'ssh', config: { host: 'box', user: 'me' } }, ['n: "n": host not configured', 'n: "n": user not configured']],
    ['an FTP Output whose remote path names the file', mk('n', 'sink_ftp', { remotePath: '/out/all.csv' }, { resourceId: 'r1' }), { kind: 'ftp', config: { protocol: 'sftp', host: 'h', user: 'u' } }, []],
    ['an FTP Output without a file name', mk('n', 'sink_ftp', { remotePath: '/out/' }, { resourceId: 'r1' }), { kind: 'ftp', config: { protocol: 'sftp', host: 'h', user: 'u' } }, ['n: "n": no file name: set the remote directory and the file name']],
  ])('%s', (_name, node, resource, expected) => {
    const pool = pool_of();
    pool.lanes[0].resources = [{ id: 'r1', label: 'R', status: 'idle', actions: [], ...resource } as unknown as LaneResource];
    const errors = validate_project([node], [], pool).issues.filter((i) => i.severity === 'error' && CAUSES.some((c) => i.message.endsWith(c)));
    expect(errors.map((i) => `${i.nodeId}: ${i.message}`)).toEqual(expected);
  });

  it('does not say a cause another issue of the node states', () => {
    const node = mk('n', 'shell_exec');
    const stated = [{ nodeId: 'n', code: 'OTHER', severity: 'error' as const, message: 'shell_exec n: command not configured' }];
    expect(required_settings_checks([node], [], stated)).toEqual([]);
    expect(required_settings_checks([node], [], [{ ...stated[0], nodeId: 'm' }]).map((i) => i.message)).toEqual(['"n": command not configured']);
  });
});
