// One node compiled alone in its lane's context gives the entry the whole plan holds for it, and a
// resource's run settings are the ones the plan hands its nodes: the probes and live validation
// compile single nodes with these functions.
import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { read_project } from '../project/file';
import type { CanvasEdge, CanvasNode, Environments, Pool } from '../model/model';
import { ed, mk, pool_of, schema } from '../../tests/support/canvas_graphs';
import { bypass_disabled_nodes } from './bypass';
import { parse_user_functions, type DecodeTable } from './kxel';
import { compile_node, compile_plan, resource_run_settings, shared_substitution, type NodePlan } from './plan';

const FIXTURES = resolve('tests/fixtures');
type Project = { name: string; nodes: CanvasNode[]; edges: CanvasEdge[]; pool: Pool; environments?: Environments };

function fixtures(): Project[] {
  return readdirSync(FIXTURES).filter((f) => f.endsWith('.kvplan')).map((f) => {
    const file = JSON.parse(readFileSync(resolve(FIXTURES, f), 'utf8'));
    const read = read_project(file);
    return { name: f, ...read.plan, environments: file.environments };
  });
}

/** Resources with shared and profile variables, a pushdown, a disabled node and a bridge. */
function made(): Project {
  const pool = pool_of(['L1', 'L2'], { variables: [
    { id: 'v1', name: 'HOST', type: 'string', value: 'dev', scope: 'pool' },
    { id: 'v2', name: 'PW', type: 'secret', value: '', scope: 'pool' },
  ] });
  pool.lanes[0].resources = [{ id: 'r1', kind: 'db', label: 'pg', config: { host: '${HOST}', password: '${PW}', port: '5432' }, actions: [], status: 'ok' }];
  const nodes = [
    mk('d', 'source_db', { table: 't', query: 'SELECT * FROM t WHERE id = ${id}' }, { resourceId: 'r1', advanced: { timeoutSec: '30' } }),
    mk('f', 'filter', {}, { filter: { conditions: [{ id: 'c', label: 'big', mode: 'code', code: 'id > 1' }] } }),
    mk('off', 'log', {}, { enabled: 'false' }),
    mk('s', 'sink_db', { table: 'x' }, { resourceId: 'r1' }),
    mk('bo', 'bridge_out', { channelId: 'k' }),
    mk('bi', 'bridge_in', { channelId: 'k', delivery: 'all' }, {}, 'L2'),
    mk('z', 'sink_file', { path: '/tmp/z', outputSchema: schema('a') }, {}, 'L2'),
  ];
  const edges = [ed('d', 'f'), ed('f', 'off', 'c'), ed('off', 's'), ed('bi', 'z')];
  return { name: 'made', nodes, edges, pool, environments: { active: 'prod', profiles: { prod: { HOST: 'db.prod' } }, profileRefs: {} } };
}

describe('compile_node', () => {
  it.each([...fixtures(), made()].map((p) => [p.name, p] as const))('%s: every node alone equals its plan entry', (_name, p) => {
    const plan = compile_plan(p.nodes, p.edges, p.pool, 'run_1', { environments: p.environments });
    const after = bypass_disabled_nodes(p.nodes, p.edges);
    let count = 0;
    for (const lane of plan.lanes as { lane_id: string; nodes: NodePlan[] }[]) {
      const ctx = {
        functions: parse_user_functions(p.pool.userFunctions ?? []).functions, tables: (p.pool.decodeTables ?? []) as DecodeTable[],
        substitution: shared_substitution(p.pool, { environments: p.environments }), nodes: after.nodes, edges: after.edges,
        lane: p.pool.lanes.find((l) => l.id === lane.lane_id),
      };
      for (const entry of lane.nodes) {
        const node = after.nodes.find((n) => n.id === entry.node_id)!;
        expect(compile_node(node, ctx), entry.node_id).toEqual(entry);
        expect(resource_run_settings(p.pool, p.environments, lane.lane_id, entry.spec.resourceId), entry.node_id).toEqual(entry.spec.resource);
        count++;
      }
    }
    expect(count).toBeGreaterThan(2);
  });

  it('resolves a resource for the run: the active profile first, secrets left for the back end', () => {
    const p = made();
    expect(resource_run_settings(p.pool, p.environments, 'L1', 'r1')).toEqual({ host: 'db.prod', password: '${PW}', port: '5432' });
    expect(resource_run_settings(p.pool, undefined, 'L1', 'r1')).toMatchObject({ host: 'dev' });
    expect(resource_run_settings(p.pool, p.environments, 'L2', 'r1')).toBeNull();
  });
});
