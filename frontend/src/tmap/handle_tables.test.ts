import { describe, expect, it } from 'vitest';
import { run_monitor } from '../run/monitor';
import { clear_handle_tables, handle_tables, refill_handle_tables } from './handle_tables';

describe('TMap handle tables', () => {
  it('are filled from the mapper handles, watched by the run monitor as TMapModal maps, and emptied on close', () => {
    const root = document.createElement('div');
    root.innerHTML = ['in:input_main:a', 'in:input_main:b', 'out:output_main:f1', 'join:input_main:a', 'tin:t1:0', 'tout:t1', 'other:x']
      .map((h) => `<span data-h="${h}"></span>`).join('');
    run_monitor.loiteringSnapshot();
    refill_handle_tables(root);
    expect(Object.fromEntries(Object.entries(handle_tables).map(([k, m]) => [k, m.size]))).toEqual({
      inputHandleRefs: 2, outputHandleRefs: 1, joinHandleRefs: 1, transformInputHandleRefs: 1, transformOutputHandleRefs: 1 });
    const grown = run_monitor.loiteringSnapshot().map((o) => [o.id, o.label, o.sizeCurrent]);
    expect(grown).toEqual(expect.arrayContaining([['TMapModal::inputHandleRefs', 'TMapModal — Input handle refs', 2]]));
    clear_handle_tables();
    expect(Object.values(handle_tables).every((m) => m.size === 0)).toBe(true);
  });
});
