// Settings of the document node kinds: JSON and XML parsers and serializers, report generator.
// The parsers keep their settings in config blocks (jsonParser, xmlParser); the serializers' props
// are compiled into the node's config.
import { choice, text, shown_only, BOOL, type KindRules, type SettingDecl } from './node_settings_types';

const TREE = text('_treeNodes', '', { sample: '[{"id":"t1","key":"a","kind":"field","sourceField":"id"}]' });

const parser = (block: string): KindRules => ({ blocks: [
  { block, field: 'sourceField', message: 'source field not configured.' },
  { block, field: 'flows', list: true, message: 'no flow configured.' },
] });
export const DOCUMENT_RULES: Record<string, KindRules> = { json_parser: parser('jsonParser'), xml_parser: parser('xmlParser') };

export const DOCUMENT_SETTINGS: Record<string, SettingDecl[]> = {
  json_parser: [],
  xml_parser: [],
  json_serializer: [
    TREE,
    text('outputField', 'content'),
    text('envelope', ''),
    choice('pretty', 'false', BOOL),
    choice('applyTypes', 'true', BOOL),
    choice('nullDefault', 'null', ['null', 'omit', 'empty']),
  ],
  xml_serializer: [
    TREE,
    text('xmlStructure', '', shown_only('the structure of an older version, kept for the compiler to read')),
    text('outputField', 'xml_output'),
    text('rootElement', 'record'),
    text('rootNamespace', ''),
    text('rootNsPrefix', ''),
    text('namespaces', ''),
    choice('pretty', 'false', BOOL),
    choice('xmlDeclaration', 'true', ['true', 'false']),
    choice('encoding', 'UTF-8', ['UTF-8', 'UTF-16', 'ISO-8859-1']),
    choice('onError', 'reject', ['reject', 'empty', 'skip', 'stop']),
    choice('validateOutput', 'false', BOOL),
  ],
  report_generator: [
    choice('templateId', 'table', ['table', 'summary', 'bar_chart', 'line_chart', 'pie_chart', 'mixed']),
    choice('outputFormat', 'html', ['html', 'excel']),
    text('reportTitle', 'Report'),
    text('reportSubtitle', ''),
    text('filename', 'report'),
    text('columns', '[]', { sample: '[{"id":"c1","field":"id","label":"Id","type":"text","total":"none"}]' }),
    text('dqField', '_dq'),
    text('kpiFields', ''),
    text('chartXField', ''),
    text('chartYField', ''),
    text('chartTitle', ''),
    choice('colorTheme', 'blue', ['blue', 'green', 'dark', 'orange', 'custom']),
    text('primaryColor', '#1a3a6a', { sample: '#112233' }),
    text('accentColor', '#4a9eff', { sample: '#445566' }),
    choice('locale', 'en', ['en', 'it']),
  ],
};
