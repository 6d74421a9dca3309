import { describe, expect, it } from 'vitest';
import { create_project_store } from '../project/store';
import { default_tmap } from '../project/new_project';
import { ed, mk } from '../../tests/support/canvas_graphs';
import type { TMapOutput } from '../model/model';
import { parse_field_schema_file } from '../model/fields';
import { import_from_file, import_from_node, import_sources, output_schema_file, push_output_schema } from './output_schema';

const f = (id: string, name: string, type = 'string') => ({ id, name, type, physicalName: name });
const out = (): TMapOutput => ({
  id: 'output_main', label: 'main_out', color: '#3ddc84', filter: '',
  fields: [{ id: 'a', name: 'id', type: 'integer', expression: 'main.id' }, { id: 'b', name: '', type: 'string', expression: '' }],
});

describe('TMap output schemas', () => {
  it('an edited output pushes its named fields to every node on its handle only, and locks the schema', () => {
    const tm = default_tmap();
    tm.outputs[0] = out();
    const api = create_project_store();
    api.setState({
      nodes: [mk('map', 'tmap', {}, { tmap: tm }), mk('sink', 'sink_file'), mk('log', 'log'), mk('rej', 'log')],
      edges: [ed('map', 'sink', 'output_main'), ed('map', 'log', 'output_main'), ed('map', 'rej', 'output_rejected')],
    });
    push_output_schema(api, 'map', 'output_main');
    const props = (id: string) => api.getState().nodes.find((n) => n.id === id)!.data.props;
    expect(props('map')._schemaLocked).toBe('true');
    for (const id of ['sink', 'log']) expect(JSON.parse(String(props(id).incomingSchema))).toEqual([f('a', 'id', 'integer')]);
    expect(props('rej').incomingSchema).toBeUndefined();
  });

  it.each([
    ['same id', f('a', 'other'), 0],
    ['same name and type', f('z', 'id', 'integer'), 0],
    ['same name, other type', f('z', 'id', 'string'), 1],
    ['new name', f('z', 'city'), 1],
  ])('import from a downstream node: %s', (_name, field, added) => {
    const next = import_from_node(out(), [field]);
    expect(next.fields.length - 2).toBe(added);
    if (added) expect(next.fields[2]).toEqual({ id: field.id, name: field.name, type: field.type, expression: '' });
  });

  it('import from a file matches by name and type only and gives fresh ids; the export reads back', () => {
    const next = import_from_file(out(), [f('a', 'city'), f('q', 'id', 'integer')], 42, () => 'abcde');
    expect(next.fields.slice(2)).toEqual([{ id: 'field_42_abcde_city', name: 'city', type: 'string', expression: '' }]);
    const text = output_schema_file(next);
    expect(JSON.parse(text)).toMatchObject({ harrier_schema: 1, node: 'tmap' });
    expect(parse_field_schema_file(text).map((x) => [x.name, x.type])).toEqual([['id', 'integer'], ['city', 'string']]);
  });

  it('the import menu names each reached node, cuts long ids and shows the schema it expects', () => {
    const long = 'node_with_a_very_long_identifier';
    const nodes = [mk('map', 'tmap'), mk('s', 'sink_db', { sinkColumns: JSON.stringify([{ dbColumn: 'ID', dbType: 'integer' }]) }),
      mk(long, 'json_serializer', {}, { displayName: 'Orders doc' }), mk('w', 'webhook_responder')];
    const got = import_sources(nodes, [ed('map', 's', 'output_main'), ed('map', long, 'output_main'), ed('map', 'w', 'output_main'), ed('map', 's', 'output_rejected')], 'map', 'output_main');
    expect(got.map((s) => [s.name, s.shortId, s.fields.map((x) => x.name)])).toEqual([
      ['DB Sink', 's', ['ID']], ['Orders doc', 'node_with_a_very_lon…', []], ['webhook_responder', 'w', []]]);
  });
});
