// The start projects of the shipped guides hold only settings their node kinds declare, with values
// the declarations offer, and their nodes sit on resources of their own lane: what a guide's
// project holds is what its panels show and what its run reads.
import { describe, expect, it } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setting_decl } from '../catalogue/node_settings';
import type { CanvasNode, Lane } from '../model/model';
import { read_rows } from '../expressions/transform_field_rows';
import { read_schema } from '../model/fields';

const GUIDES = join(__dirname, '..', '..', 'guides');

interface StartProject { file: string; lanes: Lane[]; nodes: CanvasNode[] }

function start_projects(): StartProject[] {
  return readdirSync(GUIDES).flatMap((guide) => {
    const start = join(GUIDES, guide, 'start');
    return readdirSync(start).filter((f) => f.endsWith('.kvplan')).map((f) => {
      const project = JSON.parse(readFileSync(join(start, f), 'utf8'));
      return { file: `${guide}/start/${f}`, lanes: project.plan.pool.lanes, nodes: project.plan.nodes };
    });
  });
}

/** "<file> <label>.<key>: <what is wrong>" for each setting of a start project no declaration holds. */
function undeclared_settings(p: StartProject): string[] {
  return p.nodes.flatMap((n) => Object.entries(n.data.props ?? {}).flatMap(([key, value]) => {
    const decl = setting_decl(n.data.type, key);
    const where = `${p.file} ${n.data.label}.${key}`;
    if (!decl) return [`${where}: not a setting of ${n.data.type}`];
    if (decl.options && !decl.options.includes(String(value))) return [`${where}: "${String(value)}" is not one of ${decl.options.join(', ')}`];
    return [];
  }));
}

/** A node's resource is one of its own lane. */
function stray_resources(p: StartProject): string[] {
  return p.nodes.flatMap((n) => {
    const id = String(n.data.config?.resourceId ?? '');
    if (!id) return [];
    const lane = p.lanes.find((l) => l.id === n.data.laneId);
    return lane?.resources.some((r) => r.id === id) ? [] : [`${p.file} ${n.data.label}: resource ${id} is not in its lane`];
  });
}

const PROJECTS = start_projects();

describe('guide start projects', () => {
  it('are all read', () => {
    expect(PROJECTS).toHaveLength(16);
  });

  it.each(PROJECTS.map((p) => [p.file, p] as const))('%s holds only declared settings, with offered values', (_file, p) => {
    expect(undeclared_settings(p)).toEqual([]);
  });

  it.each(PROJECTS.map((p) => [p.file, p] as const))('%s: its nodes use resources of their own lane', (_file, p) => {
    expect(stray_resources(p)).toEqual([]);
  });

  it('the DB nodes of a start project that has a DB resource sit on it', () => {
    const bare = PROJECTS.flatMap((p) => p.nodes
      .filter((n) => ['sink_db', 'source_db'].includes(n.data.type) && !n.data.config?.resourceId)
      .filter((n) => p.lanes.find((l) => l.id === n.data.laneId)?.resources.some((r) => r.kind === 'db'))
      .map((n) => `${p.file} ${n.data.label}`));
    expect(bare).toEqual([]);
  });

  it('store each calculated Transform field as an expression row', () => {
    const bare = PROJECTS.flatMap((p) => p.nodes.filter((n) => n.data.type === 'transform').flatMap((n) =>
      read_rows(n.data.props.transformFields, []).rows
        .filter((r) => r.expression.trim() !== '' && r.presetId !== 'expr')
        .map((r) => `${p.file} ${n.data.label}.${r.output}`)));
    expect(bare).toEqual([]);
  });

  it('type the numbers of their CSV files as numbers', () => {
    const numeric = /^-?\d+(\.\d+)?$/;
    const wrong = PROJECTS.flatMap((p) => p.nodes.filter((n) => n.data.type === 'source_file' && String(n.data.props.path ?? '').endsWith('.csv')).flatMap((n) => {
      const [header, ...lines] = readFileSync(join(GUIDES, p.file.split('/')[0], 'start', String(n.data.props.path)), 'utf8').trim().split('\n');
      const columns = header.split(',');
      const types = new Map(read_schema(n.data.props.outputSchema).map((f) => [f.name, f.type]));
      return columns.filter((c, i) => {
        const values = lines.map((l) => l.split(',')[i] ?? '').filter((v) => v !== '');
        return values.length > 0 && values.every((v) => numeric.test(v)) && types.get(c) === 'string';
      }).map((c) => `${p.file} ${n.data.label}.${c}`);
    }));
    expect(wrong).toEqual([]);
  });

  it('name the settings wrong when they are', () => {
    const p: StartProject = {
      file: 'x.kvplan',
      lanes: [{ id: 'lane_a', resources: [] } as unknown as Lane],
      nodes: [
        { id: 'n1', data: { type: 'sink_file', label: 'Out', laneId: 'lane_a', props: { path: 'a.csv', writeMode: 'append', mode: 'sometimes' }, config: { resourceId: 'res_b' } } },
      ] as unknown as CanvasNode[],
    };
    expect(undeclared_settings(p)).toEqual([
      'x.kvplan Out.writeMode: not a setting of sink_file',
      'x.kvplan Out.mode: "sometimes" is not one of overwrite, append, new, error',
    ]);
    expect(stray_resources(p)).toEqual(['x.kvplan Out: resource res_b is not in its lane']);
  });
});
