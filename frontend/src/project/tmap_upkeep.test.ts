import { describe, expect, it } from 'vitest';
import { default_tmap } from './new_project';
import type { TMapConfig } from '../model/model';
import { apply_tmap_renames, remove_field_from_transforms } from './tmap_upkeep';

const tm_with = (expression: string, mode = 'inline', fields = ['id', 'code']): TMapConfig => {
  const tm = default_tmap();
  tm.inputs[0].label = 'Orders file';
  tm.inputs[0].fields = fields.map((n) => ({ id: n, name: n, type: 'string' }));
  tm.transforms = [{ id: 't', mode, expression, inputs: fields.map((n) => ({ inputId: 'input_main', fieldName: n })) }];
  return tm;
};

describe('TMap transform upkeep after upstream changes', () => {
  it.each([
    ['the mapper form', '"Orders file".id + "Orders file".code', '"Orders file".key + "Orders file".code'],
    ['the older $ form', '$Orders file.id + 1', '$Orders file.key + 1'],
    ['not a longer name nor a string without the dot', 'x."Orders file".id_2 + "Orders file"', 'x."Orders file".id_2 + "Orders file"'],
  ])('a renamed field is renamed in %s', (_name, before, after) => {
    const t = apply_tmap_renames(tm_with(before), [{ inputId: 'input_main', oldName: 'id', newName: 'key' }]).transforms![0];
    expect(t.expression).toBe(after);
  });

  it.each([
    ['inline', '"Orders file".id + "Orders file".code', '"Orders file".code'],
    ['inline, only that reference left: rebuilt from the rest', '"Orders file".id', '"Orders file".code'],
    ['script', 'upper("Orders file".code)\n$Orders file.id', 'upper("Orders file".code)'],
  ])('a removed field leaves the expression (%s)', (mode, before, after) => {
    const t = remove_field_from_transforms(tm_with(before, mode.split(',')[0]), 'input_main', 'id').transforms![0];
    expect([t.expression, t.inputs]).toEqual([after, [{ inputId: 'input_main', fieldName: 'code' }]]);
  });
});
