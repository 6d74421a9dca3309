import { describe, expect, it } from 'vitest';
import { key_value_template, read_log_target, tab_template } from './kinds/flow_control';
import { report_used_fields } from './kinds/report_view';

describe('log panel', () => {
  it('template helpers', () => {
    expect(key_value_template(['id', 'name'])).toBe('id={id} | name={name}');
    expect(tab_template(['id', 'name'])).toBe('{id}\t{name}');
  });
  it.each([['both', 'both_window'], ['both_window', 'both_window'], ['window', 'window'], ['panel', 'panel']])('stored target %s shows as %s', (stored, shown) => {
    expect(read_log_target(stored)).toBe(shown);
  });
});

describe('report output view', () => {
  it.each([
    ['table', [], ['a', 'b', 'c']],
    ['table', ['b'], ['b']],
    ['bar_chart', [], ['a']],
    ['mixed', ['c'], ['c', 'a', 'b']],
  ])('%s with columns %j uses %j', (template, columns, used) => {
    expect([...report_used_fields(template, ['a', 'b', 'c'], columns, 'a', template === 'bar_chart' ? '' : '', template === 'mixed' ? ['b'] : [])]).toEqual(used);
  });
});
