// Validation names the setting a node's start refuses when it is empty, with the cause the run
// gives, under the node's other settings; not for a node the run leaves out, and not twice.
import { describe, expect, it } from 'vitest';
import { declared_kinds, kind_rules, node_settings } from '../catalogue/node_settings';
import type { CanvasNode, LaneResource } from '../model/model';
import { validate_project } from './driver';
import { changed_props, class_project, filled, rule_mode, validation_errors } from '../../tests/support/settings_class';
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

  // Every required setting of every kind, emptied under the settings that require it in a node as
  // the palette drops it: Validation names its cause once, whichever check sees it (the compiler
  // refuses some of them too).
  const RULES = declared_kinds().flatMap((kind) => node_settings(kind).filter((d) => d.required).map((d) => [kind, d.key] as const));
  it.each(RULES)('%s: %s left empty is named once', (kind, key) => {
    const decls = node_settings(kind);
    const decl = decls.find((d) => d.key === key)!;
    const p = class_project(kind);
    // A rule the lane resource takes part in applies to the node's own setting without one.
    if (decl.required!.resource) {
      p.api.getState().updateNodeConfig(p.nodeId, { resourceId: '' });
      p.resource = null;
    }
    const start = p.api.getState().nodes.find((n) => n.id === p.nodeId)!.data.props;
    const fill = filled(kind, decls, p, start, {});
    const change = filled(kind, decls, p, start, { ...fill, ...rule_mode(decl, changed_props(start, fill), decls), [key]: '' });
    const errors = validation_errors(p, change);
    const before = validation_errors(p, filled(kind, decls, p, start, { ...fill, ...rule_mode(decl, changed_props(start, fill), decls) }));
    // The one error the empty setting brings names its cause, as the declarations give it.
    expect(errors.filter((e) => !before.includes(e))).toEqual([`"${p.api.getState().nodes.find((n) => n.id === p.nodeId)!.data.label}": ${decl.required!.message}`]);
    expect(before.filter((e) => e.includes(decl.required!.message))).toEqual([]);
  });

  // A kind's lane resource and its config block fields: the error each brings names its cause once.
  const KIND_RULES = declared_kinds().flatMap((kind) => {
    const rules = kind_rules(kind);
    return [
      ...(rules.resource ? [[kind, 'its lane resource', rules.resource.message] as const] : []),
      ...(rules.blocks ?? []).map((b) => [kind, `${b.block}.${b.field}`, b.message] as const),
    ];
  });
  it.each(KIND_RULES)('%s without %s: its cause is named once', (kind, what, message) => {
    const p = class_project(kind);
    const decls = node_settings(kind);
    const start = p.api.getState().nodes.find((n) => n.id === p.nodeId)!.data.props;
    const fill = filled(kind, decls, p, start, {});
    const before = validation_errors(p, fill);
    const config = p.api.getState().nodes.find((n) => n.id === p.nodeId)!.data.config as Record<string, Record<string, unknown>>;
    if (what === 'its lane resource') {
      p.api.getState().updateNodeConfig(p.nodeId, { resourceId: '' });
    } else {
      const [block, field] = what.split('.');
      p.api.getState().updateNodeConfig(p.nodeId, { [block]: { ...config[block], [field]: field === 'flows' ? [] : '' } });
    }
    const fresh = validation_errors(p, fill).filter((e) => !before.includes(e));
    expect(fresh.filter((e) => e.endsWith(message)), fresh.join('\n')).toHaveLength(1);
    // Whatever else the change brings is a cause the declarations name (the node's own settings).
    expect(fresh.filter((e) => !e.endsWith(message) && !CAUSES.some((c) => e.endsWith(c)))).toEqual([]);
  });

  it('leaves a refusal the declarations do not cover to the compiler, once', () => {
    const p = class_project('aggregate');
    const errors = validation_errors(p, { aggFunctions: '[]' });
    expect(errors.filter((e) => e.includes('no aggregation function'))).toEqual(['Aggregate "Aggregate": no aggregation function. Open the Mapping tab and add at least one.']);
  });
});
