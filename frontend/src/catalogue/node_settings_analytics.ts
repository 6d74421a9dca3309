// Settings of the analytics node kinds: aggregate, data quality, pivot, window.
import { choice, needs, text, unless, when, BOOL, type SettingDecl } from './node_settings_types';

const FROM_MATERIALIZE = when('dataSource', ['materialize'], 'flow');
const source = (): SettingDecl[] => [
  choice('dataSource', 'flow', ['flow', 'materialize']),
  text('materializeName', '', needs("'Materialize' source without a dataset name. Select it in the panel.", FROM_MATERIALIZE, { code: 'DATASET_OP_NO_SOURCE' })),
];

export const ANALYTICS_SETTINGS: Record<string, SettingDecl[]> = {
  aggregate: [
    ...source(),
    text('group_by', ''),
    text('aggFunctions', '', { ...needs('no aggregation function. Open the Mapping tab and add at least one.'), sample: '[{"id":"1","fn":"sum","field":"amount","alias":"total","filter":""}]' }),
    text('having', '', { sample: 'count > 1', syntax: 'kxel' }),
    text('orderBy', ''),
    choice('orderDir', 'asc', ['asc', 'desc']),
    text('limit', '0'),
    choice('nullGroups', 'include', ['include', 'exclude']),
  ],
  data_quality: [
    text('dqConfig', '', { sample: '{"rules":[],"outputField":"_quality"}' }),
  ],
  pivot: [
    choice('pivotMode', 'pivot', ['pivot', 'unpivot']),
    ...source(),
    text('identityField', ''),
    text('pivotField', '', needs('pivot field and value field are required.', unless('pivotMode', ['unpivot'], 'pivot'))),
    text('valueField', '', needs('pivot field and value field are required.', unless('pivotMode', ['unpivot'], 'pivot'))),
    choice('aggFn', 'sum', ['sum', 'count', 'avg', 'max', 'min', 'first', 'last']),
    choice('pivotType', 'static', ['static', 'dynamic']),
    text('pivotColumns', '[]', { sample: '[{"value":"a","label":"A"}]' }),
    choice('pivotSort', 'asc', ['asc', 'desc', 'natural']),
    text('nullValue', '0', { written: true }),
    choice('addRowTotal', 'false', BOOL),
    text('unpivotColumns', '[]', { ...needs('select at least one column to rotate (unpivot).', when('pivotMode', ['unpivot'], 'pivot')), sample: '["amount"]' }),
    text('unpivotKeyField', 'key'),
    text('unpivotValueField', 'value'),
    choice('unpivotNullMode', 'exclude', ['exclude', 'include', 'zero'], { written: true }),
    choice('unpivotOrder', 'identity_first', ['identity_first', 'key_first', 'natural']),
  ],
  window: [
    ...source(),
    text('partitionBy', ''),
    text('orderBy', ''),
    choice('orderDir', 'asc', ['asc', 'desc']),
    text('windows', '[]', { ...needs('no function configured. Open the Mapping tab and add at least one.'), sample: '[{"fn":"row_number","field":"","outputField":"rn"}]' }),
  ],
};
