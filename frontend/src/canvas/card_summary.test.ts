import { describe, expect, it } from 'vitest';
import type { CanvasNode } from '../model/model';
import { mask_secrets } from '../actions/commands';
import { card_summary, format_elapsed_ms, format_rows, handle_positions, kind_tag } from './card_summary';

const node = (type: string, props: Record<string, unknown>, config: Record<string, unknown> = {}) =>
  ({ id: 'n', type: 'flowNode', position: { x: 0, y: 0 }, data: { type, label: type, laneId: 'l', status: 'idle', props, config } }) as unknown as CanvasNode;

describe('card texts', () => {
  it('summaries read the keys the panels write', () => {
    const cases: [CanvasNode, string][] = [
      [node('source_db', { query: 'SELECT a,\n  b FROM t' }), 'SELECT a, b FROM t'],
      [node('source_db', { query: 'x'.repeat(60) }), 'x'.repeat(44) + '…'],
      [node('source_db', { query: 'SELECT * FROM ', table: 'orders' }), 'orders'],
      [node('source_db', { query: 'select *\nfrom;', table: 'orders', querySchema: 'sales' }), 'sales.orders'],
      [node('source_db', { query: 'SELECT * FROM ' }), 'no table'],
      [node('sink_db', { table: 'orders', transactionId: 't1' }, { advanced: { onError: 'catch' } }), 'insert → orders · 🔒t1 · ⚡catch'],
      [node('dir_watcher', {}), 'scan'],
      [node('dir_watcher', { mode: 'watch', directory: '/data/in' }), 'watch: in'],
      [node('mail_sink', { toEmails: 'a@b.c', toField: 'to' }), '→ a@b.c'],
      [node('mail_sink', { toMode: 'field', toField: 'recipient' }), '→ recipient'],
      [node('mail_sink', { toMode: 'both', toEmails: 'a@b.c' }), '→ a@b.c, email'],
      [node('mail_sink', { toField: 'recipient', subject: 'Hi' }), 'no recipient'],
      [node('source_mqtt', {}), 'sub: sensor/+/data'],
      [node('sink_mqtt', { topic: 'a/b' }), 'pub: a/b'],
      [node('json_serializer', { _treeNodes: '[{"name":"a"},{"name":"b"}]', outputField: 'doc' }), '{ } 2 fields → doc [compact]'],
      [node('json_serializer', { pretty: 'true' }), '{ } 0 fields → content [pretty]'],
      [node('report_generator', {}), 'HTML · Report'],
      [node('report_generator', { outputFormat: 'excel', reportTitle: 'Sales' }), 'EXCEL · Sales'],
      [node('log', {}), '📋 INFO'],
      [node('log', { logEnabled: 'false', logLevel: 'warn' }), '📋 WARN [off]'],
      [node('source_file', { path: '/data/in/orders.csv' }, { shortLabel: ' ' }), 'orders.csv'],
      [node('filter', {}, { filter: { conditions: [{}], execMode: 'ordered_wait' } }), '1 condition · ordered'],
      [node('aggregate', { group_by: 'region', aggFunctions: '[{"fn":"count"},{"fn":"sum","field":"amount"}]' }), 'region · 2 fn · flow'],
      [node('window', { partitionBy: 'customer_region', windows: '[{"fn":"lag"}]' }), 'PART BY customer_regi… · 1fn · flow'],
      [node('window', { dataSource: 'materialize', materializeName: 'orders' }), '0 fn · ◈orders'],
      [node('pivot', { pivotMode: 'unpivot', unpivotColumns: '["q1","q2"]' }), 'UNPIVOT · 2 cols · flow'],
      [node('pivot', { pivotField: 'month', aggFn: 'avg', pivotType: 'dynamic' }), 'PIVOT[dyn] month AVG · flow'],
      [node('pivot', {}), 'PIVOT[stat] · flow'],
      [node('data_quality', { dqConfig: JSON.stringify({ rules: [{ repair: 'set_null' }, { repair: 'none' }, { enabled: false, repair: 'set_null' }] }) }), '2 rules · 1 repair · DTS'],
      [node('data_quality', {}), 'no rules'],
      [node('data_quality', { dqConfig: '{' }), 'DTS'],
    ];
    for (const [n, text] of cases) expect([n.data.type, card_summary(n)]).toEqual([n.data.type, text]);
  });

  it('a DB node names its table with the schema its run uses', () => {
    const sales = { dialect: 'postgresql', schema: 'sales' };
    const cases: [CanvasNode, Record<string, unknown>, string][] = [
      [node('source_db', { table: 't' }), sales, 'sales.t'],
      [node('source_db', { table: 't', querySchema: 'hr' }), sales, 'hr.t'],
      [node('sink_db', { table: 't', querySchema: '' }), sales, 'insert → sales.t'],
      [node('sink_db', { table: 't', querySchema: 'x' }), { dialect: 'sqlite', schema: 'sales' }, 'insert → t'],
    ];
    for (const [n, resource, text] of cases) expect(card_summary(n, resource)).toBe(text);
  });

  it('row counts, elapsed times, kind tags and handle positions', () => {
    expect([1234, 12_345, 2_500_000, 999].map(format_rows)).toEqual(['1.2k', '12k', '2.5M', '999']);
    expect([61_000, 1_500, 20].map(format_elapsed_ms)).toEqual(['1.0m', '1.5s', '20ms']);
    expect([kind_tag('JSON Parser', 'JSON Parser'), kind_tag('Orders JSON', 'JSON Parser')]).toEqual(['', 'JSON Parser']);
    expect(handle_positions(1)).toEqual([50]);
    expect(handle_positions(3)).toEqual([28, 50, 72]);
    expect(handle_positions(3, 10, 90)).toEqual([10, 50, 90]);
  });

  it('the plan written to the console masks every credential key and passwords inside connection strings', () => {
    const plan = {
      nodes: [{ password: 'p', apiKey: 'k', api_key: 'k', token: 't', smtpPass: 's', keyPassphrase: 'q', authValue: 'v', passwordField: 'pw', empty: '', password2: '' }],
      cs: 'Driver=x;UID=u;PWD=secret;Server=h', other: 'Password=abc;Host=h', keep: 'plain', n: 3,
    };
    expect(mask_secrets(plan)).toEqual({
      nodes: [{ password: '***', apiKey: '***', api_key: '***', token: '***', smtpPass: '***', keyPassphrase: '***', authValue: '***', passwordField: '***', empty: '', password2: '' }],
      cs: 'Driver=x;UID=u;PWD=***;Server=h', other: 'Password=***;Host=h', keep: 'plain', n: 3,
    });
  });
});
