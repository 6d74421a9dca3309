import { describe, expect, it } from 'vitest';
import { compile_plan, type Plan } from './plan';
import { db_node_schema } from './db_table';
import { ed, mk, pool_of } from '../../tests/support/canvas_graphs';

type Obj = Record<string, any>;
const spec = (plan: Plan, id: string) => plan.lanes.flatMap((l: Obj) => l.nodes).find((n: Obj) => n.node_id === id)!.spec as Obj;

// [node props, resource settings (null: none), schema]
const CASES: [Obj, Obj | null, string][] = [
  [{ querySchema: 'hr' }, { dialect: 'postgresql', schema: 'sales' }, 'hr'],
  [{ querySchema: '' }, { dialect: 'postgresql', schema: 'sales' }, 'sales'],
  [{}, { dialect: 'postgresql', schema: ' sales ' }, 'sales'],
  [{ querySchema: ' ' }, { dialect: 'mysql' }, ''],
  [{ querySchema: 'public' }, { dialect: 'postgresql', schema: 'sales' }, 'public'],
  [{ querySchema: 'main' }, { dialect: 'sqlite', schema: 'sales' }, ''],
  [{ querySchema: 'x', dialect: 'sqlite' }, null, ''],
  [{ querySchema: 'x', dialect: 'sqlite' }, { dialect: 'postgresql' }, 'x'],
  [{ dialect: 'postgresql' }, { driver: 'mysql', schema: 'shop' }, 'shop'],
];

describe('the schema of a DB node\'s table', () => {
  it.each(CASES)('props %j on resource %j: "%s"', (props, resource, schema) => expect(db_node_schema(props, resource)).toBe(schema));

  it.each(['source_db', 'sink_db'])('%s runs with that schema', (type) => {
    for (const [props, resource, schema] of CASES) {
      const pool = pool_of(['L1']);
      if (resource) pool.lanes[0].resources.push({ id: 'r', kind: 'db', label: 'DB', config: resource as never, actions: [], status: 'untested' });
      const nodes = [mk('u', 'source_file', {}), mk('d', type, { table: 't', ...props }, resource ? { resourceId: 'r' } : {})];
      const plan = compile_plan(nodes, [ed(type === 'sink_db' ? 'u' : 'd', type === 'sink_db' ? 'd' : 'u')], pool, 'run');
      expect(spec(plan, 'd').props.querySchema, JSON.stringify([props, resource])).toBe(schema);
    }
  });

  it('takes a resource schema given as a shared variable with its value in the active profile', () => {
    const pool = pool_of(['L1'], { variables: [{ name: 'SCHEMA', type: 'string', value: 'dev' }] as never });
    pool.lanes[0].resources.push({ id: 'r', kind: 'db', label: 'DB', config: { dialect: 'postgresql', schema: '${SCHEMA}' }, actions: [], status: 'untested' });
    const env = { active: 'prod', profiles: { prod: { SCHEMA: 'sales' } }, profileRefs: {} };
    const plan = compile_plan([mk('d', 'source_db', { table: 't' }, { resourceId: 'r' }), mk('z', 'sink_file', { path: '/tmp/x' })], [ed('d', 'z')], pool, 'run', { environments: env });
    expect(spec(plan, 'd').props.querySchema).toBe('sales');
  });
});
