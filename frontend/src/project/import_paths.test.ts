// Relative paths of imported lanes: which change meaning when the open project lies in another
// folder, and what keeping them writes.
import { describe, expect, it } from 'vitest';
import type { CanvasNode, Lane } from '../model/model';
import { build_lane_import } from './lane_import';
import { keep_moved_paths, moved_paths, path_from } from './import_paths';

const lane = (id: string, label: string, extra: Partial<Lane> = {}): Lane =>
  ({ id, label, color: '#185FA5', order: 0, collapsed: false, height: 200, variables: [], resources: [], transactions: [], ...extra });
const node = (id: string, type: string, props: Record<string, unknown>): CanvasNode =>
  ({ id, type: 'flowNode', position: { x: 0, y: 0 }, data: { type, label: `${type} card`, props, config: {}, status: 'idle', laneId: 'lane_a' } });

const source = {
  pool: {
    id: 'pool_src', label: 'Shop', variables: [], userFunctions: [],
    lanes: [lane('lane_a', 'Orders', {
      variables: [{ id: 'v1', name: 'INBOX', type: 'string', value: 'incoming', scope: 'lane' }],
      resources: [{ id: 'r1', kind: 'db', label: 'Local DB', config: { dialect: 'sqlite', database: 'db/shop.sqlite' }, actions: [], status: 'ok' }],
    })],
  },
  nodes: [
    node('read', 'source_file', { path: 'data/orders.csv' }),
    node('write', 'sink_file', { path: '/srv/out/orders.csv' }),
    node('by_var', 'sink_file', { path: '${OUT}/orders.csv' }),
    node('watch', 'dir_watcher', { pathSource: 'lane_var', laneVarName: 'INBOX', dedupFile: './seen.json' }),
    node('log', 'log', { path: 'not/a/path/setting' }),
  ],
  edges: [],
};
const open = { pool: { id: 'p', label: 'Here', lanes: [], variables: [], userFunctions: [] }, nodes: [], environments: { profiles: {} } };
const built = () => build_lane_import(source, open as never, ['lane_a'], '/home/ada/shop/shop.kvplan', new Date());

describe('relative paths of an import', () => {
  it.each([
    ['/home/ada/reports', '/home/ada/shop/data/orders.csv', '../shop/data/orders.csv'],
    ['/home/ada', '/home/ada/shop/data/orders.csv', 'shop/data/orders.csv'],
    ['/srv/x', '/home/ada/shop/./data/../data/a.csv', '../../home/ada/shop/data/a.csv'],
    ['', '/home/ada/shop/data/orders.csv', '/home/ada/shop/data/orders.csv'],
  ])('from %s, %s is %s', (from, to, expected) => {
    expect(path_from(from, to)).toBe(expected);
  });

  it('lists the node settings, path variables and SQLite files that would name other files, and keeps them', () => {
    const r = built();
    const moved = moved_paths(r, '/home/ada/shop', '/home/ada/reports');
    expect(moved.map((m) => [m.where, m.path, m.kept])).toEqual([
      ['source_file card · path', 'data/orders.csv', '../shop/data/orders.csv'],
      ['dir_watcher card · dedupFile', './seen.json', '../shop/seen.json'],
      ['lane "Orders" variable INBOX', 'incoming', '../shop/incoming'],
      ['resource "Local DB" of lane "Orders"', 'db/shop.sqlite', '../shop/db/shop.sqlite'],
    ]);
    const kept = keep_moved_paths(r, '/home/ada/shop', '/home/ada/reports');
    const props = (old: string) => kept.nodes[source.nodes.findIndex((n) => n.id === old)].data.props;
    expect([props('read').path, props('write').path, props('by_var').path, props('watch').dedupFile, props('log').path])
      .toEqual(['../shop/data/orders.csv', '/srv/out/orders.csv', '${OUT}/orders.csv', '../shop/seen.json', 'not/a/path/setting']);
    expect([kept.lanes[0].variables[0].value, kept.lanes[0].resources[0].config.database]).toEqual(['../shop/incoming', '../shop/db/shop.sqlite']);
    // Nothing else of the import changes.
    expect(kept.edges).toBe(r.edges);
    expect(kept.lanes[0].id).toBe(r.lanes[0].id);
  });

  it('an open project in the same folder changes the meaning of nothing', () => {
    const r = built();
    expect(moved_paths(r, '/home/ada/shop', '/home/ada/shop/')).toEqual([]);
    expect(keep_moved_paths(r, '/home/ada/shop', '/home/ada/shop')).toBe(r);
  });
});
