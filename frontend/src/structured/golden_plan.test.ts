// The compiled settings of the TMap, parser and serializer nodes of the fixture projects match the
// golden file (regenerate with KX_UPDATE_GOLDEN=1 after a deliberate change, then review the diff).
import { describe, expect, it } from 'vitest';
import { readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { read_project } from '../project/file';
import { compile_plan } from '../compiler/plan';

const FIXTURES = resolve('tests/fixtures');
const GOLDEN = resolve(FIXTURES, 'structured.golden.json');
const KINDS = new Set(['tmap', 'json_parser', 'xml_parser', 'json_serializer', 'xml_serializer']);

const compiled = (file: string) => {
  const read = read_project(JSON.parse(readFileSync(resolve(FIXTURES, file), 'utf8')));
  const plan = compile_plan(read.plan.nodes, read.plan.edges, read.plan.pool, 'run_golden');
  const out: Record<string, unknown> = {};
  for (const lane of plan.lanes as { nodes: { node_id: string; node_type: string; spec: unknown }[] }[]) {
    for (const n of lane.nodes) if (KINDS.has(n.node_type)) out[n.node_id] = n.spec;
  }
  return out;
};

describe('golden compile of structured nodes', () => {
  it('the TMap with a quoted lookup label, both parsers and both serializers compile to the golden settings', () => {
    const got = JSON.parse(JSON.stringify({
      tmap_lookup: compiled('tmap_lookup.v2.kvplan'), document_round_trip: compiled('document_round_trip.v2.kvplan'),
    }, (_k, v) => (typeof v === 'bigint' ? Number(v) : v)));
    if (process.env.KX_UPDATE_GOLDEN) writeFileSync(GOLDEN, JSON.stringify(got, null, 1) + '\n');
    expect(got).toEqual(JSON.parse(readFileSync(GOLDEN, 'utf8')));
    expect(Object.keys(got.document_round_trip).sort()).toEqual(['node_jpar', 'node_jser', 'node_xpar', 'node_xser']);
  });
});
