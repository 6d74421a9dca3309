import { describe, expect, it } from 'vitest';
import type { Plan } from '../compiler/plan';
import { is_relative_path, relative_paths } from './relative_paths';

const node = (label: string, node_type: string, props: Record<string, unknown>, resource: unknown = null) =>
  ({ node_id: label.toLowerCase(), node_type, label, spec: { props, resource } });

describe('relative paths of a plan', () => {
  it.each([
    ['data/orders.csv', true],
    ['./out', true],
    ['/srv/data/orders.csv', false],
    ['~/orders.csv', false],
    ['C:\\data\\orders.csv', false],
    ['\\\\server\\share\\a.csv', false],
    ['', false],
  ])('%s relative: %s', (path, relative) => {
    expect(is_relative_path(path)).toBe(relative);
  });

  it('lists the local paths the run resolves, lane variables put in, once each, in plan order', () => {
    const plan: Plan = {
      run_id: 'r', bridges: [],
      lanes: [{
        lane_id: 'l', variables: { OUT_DIR: 'out/prod', INBOX: 'in' },
        nodes: [
          node('Orders', 'source_file', { path: 'data/orders.csv', format: 'csv' }),
          node('Absolute', 'source_file', { path: '/srv/a.csv' }),
          node('From a variable', 'source_file', { pathSource: 'lane_var', laneVarName: 'INBOX', path: 'stale.csv' }),
          node('From the flow', 'source_file', { pathSource: 'flow', path: 'stale.csv' }),
          node('Big orders', 'sink_file', { path: '${OUT_DIR}/big_orders.csv' }),
          node('Again', 'sink_file', { path: '${ OUT_DIR }/big_orders.csv' }),
          node('Unknown', 'sink_file', { path: '${NOPE}/x.csv' }),
          node('Warehouse', 'sink_db', {}, { dialect: 'sqlite', database: 'warehouse.sqlite' }),
          node('Remote', 'sink_db', {}, { dialect: 'postgresql', database: 'reporting' }),
          node('Web', 'http_request', { path: 'not/a/file' }),
        ],
      }],
    };
    expect(relative_paths(plan)).toEqual([
      { node: 'Orders', path: 'data/orders.csv' },
      { node: 'From a variable', path: 'in' },
      { node: 'Big orders', path: 'out/prod/big_orders.csv' },
      { node: 'Unknown', path: '${NOPE}/x.csv' },
      { node: 'Warehouse', path: 'warehouse.sqlite' },
    ]);
  });
});
