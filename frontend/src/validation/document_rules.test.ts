import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { validate_project } from './driver';
import { json_parser_whole_reason, xml_flow_whole_reason } from './document_rules';
import { ed, mk, pool_of } from '../../tests/support/canvas_graphs';

type Case = { flows: Record<string, unknown>[]; reason: string | null };
const cases = JSON.parse(readFileSync(resolve(process.cwd(), '../tests/fixtures/documents/read_whole_cases.json'), 'utf8')) as { xml: Case[]; json: Case[] };

describe('documents read whole', () => {
  it('gives the engine\'s reasons for the parser paths that need the whole document', () => {
    for (const c of cases.xml) expect(c.flows.map(xml_flow_whole_reason).find((r) => r !== undefined) ?? null).toBe(c.reason);
    for (const c of cases.json) expect(json_parser_whole_reason(c.flows) ?? null).toBe(c.reason);
  });

  it('names the File Input and the parser whose paths make it read a file whole', () => {
    const warned = (format: string, parser: string, block: Record<string, unknown>, extra = false) => {
      const src = mk('src', 'source_file', { path: '/in/d.' + format, format });
      const p = mk('p', parser, {}, { [parser === 'xml_parser' ? 'xmlParser' : 'jsonParser']: block });
      const nodes = extra ? [src, p, mk('log', 'log')] : [src, p];
      const edges = extra ? [ed('src', 'p'), ed('src', 'log')] : [ed('src', 'p')];
      return validate_project(nodes, edges, pool_of()).issues.filter((i) => i.code === 'DOCUMENT_READ_WHOLE');
    };
    const whole = { sourceField: 'content', flows: cases.json[1].flows };
    const [note] = warned('json', 'json_parser', whole);
    expect(note.nodeId).toBe('p');
    expect(note.message).toBe(`"src" reads each JSON file whole for "p": ${cases.json[1].reason}`);
    expect(warned('json', 'json_parser', { sourceField: 'content', flows: cases.json[0].flows })).toEqual([]);
    // A second reader of the File Input: the text goes over as before, so nothing to say.
    expect(warned('json', 'json_parser', whole, true)).toEqual([]);
    expect(warned('xml', 'xml_parser', { sourceField: 'content', flows: cases.xml[2].flows }).length).toBe(1);
  });
});
