// Every setting whose `${NAME}` references the run fills in (paths, URLs, request texts), from the
// catalogue of node settings: a name that is no variable of the lane, the pool or an environment
// profile (nor, where the run reads the row too, a field) is an error in Validation and refused by
// Compile; the names the run fills in itself, the declared variables and the fields pass.
import { describe, expect, it } from 'vitest';
import { declared_kinds, node_settings } from '../catalogue/node_settings';
import type { SettingDecl } from '../catalogue/node_settings_types';
import { compile_plan } from '../compiler/plan';
import type { CanvasEdge, CanvasNode, Environments, Pool } from '../model/model';
import { ed, mk, pool_of, schema } from '../../tests/support/canvas_graphs';
import { validate_project } from './driver';

const SLOTS = declared_kinds().flatMap((kind) => node_settings(kind).filter((d) => d.refs).map((d) => [kind, d] as const));
const ENV: Environments = { active: '', profiles: { prod: { PROD_DIR: '/srv' } }, profileRefs: {} };

/** A source feeding the node of the kind, whose setting holds `text`; the other required
 *  settings hold their samples. */
function project(kind: string, decl: SettingDecl, text: string): { nodes: CanvasNode[]; edges: CanvasEdge[]; pool: Pool } {
  const filled = Object.fromEntries(node_settings(kind).filter((d) => d.required && d.sample).map((d) => [d.key, d.sample]));
  const nodes = [mk('s', 'source_file', { path: 'in.csv', outputSchema: schema('id', 'amount') }), mk('n', kind, { ...filled, [decl.key]: text })];
  const pool = pool_of(['L1'], { variables: [{ id: 'v1', name: 'LIMIT', type: 'string', value: '1', scope: 'pool' }] });
  return { nodes, edges: kind.startsWith('source_') && !decl.refs?.fields ? [] : [ed('s', 'n')], pool };
}

const refusal = (p: ReturnType<typeof project>, environments?: Environments) => {
  try {
    compile_plan(p.nodes, p.edges, p.pool, 'r', environments ? { environments } : {});
    return '';
  } catch (e) {
    return (e as Error).message;
  }
};
const errors = (p: ReturnType<typeof project>, environments?: Environments) =>
  validate_project(p.nodes, p.edges, p.pool, environments).issues.filter((i) => i.nodeId === 'n' && i.severity === 'error').map((i) => i.message).join('\n');

const controls = (d: SettingDecl) => [
  ['a pool variable', 'x/${LIMIT}/y'],
  ['spaces inside the braces', 'x/${ LIMIT }/y'],
  ...(d.refs?.fields ? [['a field of the row', 'x/${amount}']] : []),
  ...(d.refs?.reserved ?? []).map((name) => [`the node's own ${name}`, `x_\${${name}}`]),
];

describe('${NAME} references of the settings the run fills in', () => {
  it('finds the settings in the catalogue', () => {
    expect(SLOTS.map(([kind, d]) => `${kind}.${d.key}`)).toEqual(expect.arrayContaining(['source_file.path', 'sink_file.path', 'source_http.url']));
  });

  it.each(SLOTS.map(([kind, d]) => [`${kind}.${d.key}`, kind, d] as const))('%s: an undeclared variable is refused with a suggestion', (_n, kind, d) => {
    const p = project(kind, d, 'x/${LIMITX}/y');
    for (const out of [refusal(p), errors(p)]) {
      expect(out).toContain('unknown variable "LIMITX"');
      expect(out).toContain('did you mean "LIMIT"?');
      expect(out).toContain(`"n", the setting "${d.key}"`);
    }
  });

  it.each(SLOTS.flatMap(([kind, d]) => controls(d).map(([what, text]) => [`${kind}.${d.key}: ${what}`, kind, d, text] as const)))('%s passes', (_n, kind, d, text) => {
    const p = project(kind, d, text);
    expect(refusal(p)).toBe('');
    expect(errors(p)).toBe('');
  });

  it.each(SLOTS.map(([kind, d]) => [`${kind}.${d.key}`, kind, d] as const))('%s: a name only an environment profile gives counts', (_n, kind, d) => {
    const p = project(kind, d, '${PROD_DIR}/y');
    expect(refusal(p, ENV)).toBe('');
    expect(errors(p, ENV)).toBe('');
    expect(refusal(p)).toContain('unknown variable "PROD_DIR"');
  });

  it('leaves a path alone while the run does not read it', () => {
    const path = node_settings('source_file').find((d) => d.key === 'path')!;
    const p = project('source_file', path, '${LIMITX}');
    p.nodes[1] = mk('n', 'source_file', { path: '${LIMITX}', glob: '/data/*.csv' });
    expect(refusal(p)).toBe('');
    p.nodes[1] = mk('n', 'source_file', { path: '${LIMITX}', pathSource: 'flow' });
    expect(refusal(p)).toBe('');
  });
});
