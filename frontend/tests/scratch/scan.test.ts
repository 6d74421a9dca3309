import { it } from 'vitest';
import { readFileSync } from 'node:fs';
import { execSync } from 'node:child_process';
import { read_project } from '../../src/project/file';
import { validate_project } from '../../src/validation/driver';
import { compile_plan } from '../../src/compiler/plan';

it('scan', () => {
  const files = execSync("find .. -name '*.kvplan' -not -path '*/node_modules/*' -not -path '../build/*'").toString().trim().split('\n');
  for (const f of files) {
    const r = read_project(JSON.parse(readFileSync(f, 'utf8')));
    const { nodes, edges, pool } = r.plan;
    const v = validate_project(nodes, edges, pool);
    const label = (id?: string) => nodes.find((n) => n.id === id)?.data.label;
    for (const i of v.issues) if (i.code === 'PLAN_COMPILE_ERROR' || i.code === 'EXPRESSION_RUNTIME_FIELD') console.log(f, i.severity, label(i.nodeId), i.message.slice(0, 300));
    try { compile_plan(nodes, edges, pool, 'r'); } catch (e) { console.log(f, 'COMPILE', (e as Error).message.slice(0, 300)); }
  }
});
