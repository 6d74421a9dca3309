// Settings of the transform node kinds: explode, filter, join, TMap, transform fields, union. Filter
// and TMap keep their settings in config blocks; the props of transform and union are compiled into
// the node's config. The side panel's join Key field writes leftKey and rightKey; a union's columns
// come from its flows (an older project's unionMapping is read by the compiler alone).
import { choice, needs, shown_only, text, when, BOOL, type SettingDecl } from './node_settings_types';

export const TRANSFORM_SETTINGS: Record<string, SettingDecl[]> = {
  explode: [
    choice('explodeSource', 'materialize', ['materialize', 'flow_field']),
    text('materializeName', '', needs("'Materialize' source without a dataset name. Select it in the panel.", when('explodeSource', ['materialize'], 'materialize'), { code: 'EXPLODE_NO_DATASET' })),
    text('flowField', '', needs('no field to explode. Select it in the panel.', when('explodeSource', ['flow_field'], 'materialize'), { code: 'EXPLODE_NO_FIELD' })),
    choice('structureType', 'array', ['array', 'object_values', 'object_entries']),
    choice('includeParent', 'false', BOOL),
    choice('onEmpty', 'skip', ['skip', 'null_row', 'error']),
    choice('onPrimitive', 'wrap', ['wrap', 'skip', 'error']),
    text('limit', '0'),
    text('explodeMapping', '', { sample: '[{"sourceField":"value","outputName":"v","include":true}]' }),
  ],
  filter: [],
  join: [
    choice('join_type', 'inner', ['inner', 'left', 'right', 'full', 'cross', 'anti', 'semi', 'custom']),
    text('leftKey', ''),
    text('rightKey', ''),
    text('compositeKeys', '[]', { sample: '[{"left":"id","right":"id"}]' }),
    text('customCondition', '', { ...needs('the custom join condition is empty', when('join_type', ['custom'], 'inner')), sample: 'left.id == right.id', syntax: 'kxel' }),
    choice('rightSource', 'stream', ['stream', 'materialize']),
    text('materializeName', '', needs("right source 'Materialize' without a dataset name. Select it in the panel.", when('rightSource', ['materialize'], 'stream'), { code: 'JOIN_NO_DATASET' })),
    text('rightSchema', '', shown_only("the fields arriving at the right input, recorded by the push")),
    text('rightPrefix', 'r_'),
    choice('caseSensitive', 'true', ['true', 'false']),
    choice('duplicates', 'all', ['all', 'first', 'last', 'error']),
    choice('nullKeys', 'exclude', ['exclude', 'include', 'error']),
  ],
  tmap: [
    text('shortLabel', '', shown_only("the side panel's label field; the card's label is the node's short label in its config")),
  ],
  transform: [
    text('transformFields', '', { sample: '[{"id":"f1","source":"id","output":"id2","type":"integer","presetId":"passthrough","params":{},"expression":"","enabled":true}]' }),
    choice('unmappedFields', 'drop', ['drop', 'passthrough']),
    text('previewMockRows', '', shown_only('rows typed for the Preview tab')),
  ],
  union: [
    choice('unionMode', 'concat', ['concat', 'mix', 'zip']),
    text('unionOverrides', '{}', shown_only("the Mapping tab's renames; the compiler applies them to the columns it sends the run")),
    choice('missingField', 'null', ['null', 'omit', 'error']),
    choice('addSourceField', 'false', BOOL),
    text('sourceFieldName', '_union_source'),
    choice('zipMismatch', 'truncate', ['truncate', 'pad_null', 'error']),
  ],
};
