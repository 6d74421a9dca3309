import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { connect } from '../canvas/connect';
import { read_project } from '../project/file';
import { load_project } from '../project/load';
import { create_project_store, type ProjectStoreApi } from '../project/store';
import { incoming_fields } from './port_fields';

let api: ProjectStoreApi;
beforeEach(() => {
  vi.useFakeTimers();
  api = create_project_store();
});
afterEach(() => vi.useRealTimers());

describe('fields a Transform fields node sends on', () => {
  it('a node after the KPI guide\'s "Prepare" is offered the fields it passes as well as its own', () => {
    const file = JSON.parse(readFileSync(join(__dirname, '../../guides/06-kpi-report/start/kpi-report.kvplan'), 'utf8'));
    load_project(api, '/g/kpi-report.kvplan', file, read_project(file));
    const prepare = api.getState().nodes.find((n) => n.data.type === 'transform')!;
    api.getState().addNode('pivot', prepare.data.laneId, 600, 300);
    const pivot = api.getState().nodes[api.getState().nodes.length - 1].id;
    connect(api, { source: prepare.id, sourceHandle: 'output', target: pivot, targetHandle: 'input' });
    vi.runAllTimers();
    const names = incoming_fields(api.getState().nodes, api.getState().edges, pivot).map((f) => f.name);
    expect(names).toContain('revenue');
    expect(names.at(-1)).toBe('month');
  });
});
