import { describe, expect, it } from 'vitest';
import { mk } from '../../tests/support/canvas_graphs';
import { node_ports } from '../catalogue/node_ports';
import { default_tmap } from '../project/new_project';
import { tmap_layout } from './tmap_card';

describe('TMap canvas card', () => {
  it('without a TMap: the default main input at 50 % and two outputs spread, in their colours', () => {
    const n = mk('m', 'tmap');
    const l = tmap_layout(n, node_ports(n));
    expect(l.ins).toEqual([{ id: 'input_main', top: 50, color: '#4a9eff', title: 'main' }]);
    expect(l.outs.map((h) => [h.id, h.top, h.color])).toEqual([['output_main', 10, '#3ddc84'], ['output_rejected', 90, '#ff5f57']]);
    expect([l.lines[0].text, l.minHeight, l.newInput, l.editTitle]).toEqual(['1 in · 2 out', 116, 'Drop here to add a new input', 'Open the TMap editor']);
  });

  it('lookups are orange with their join type; three outputs at 10, 50 and 90 %; a short label wins', () => {
    const tm = default_tmap();
    tm.inputs.push({ id: 'input_l', label: 'rates', joinType: 'inner', fields: [] });
    tm.outputs.push({ id: 'output_x', label: 'extra', color: '#a78bfa', filter: '', fields: [{ id: 'f', name: 'f' }] });
    const n = mk('m', 'tmap', {}, { tmap: tm, shortLabel: 'orders×rates' });
    const l = tmap_layout(n, node_ports(n));
    expect(l.ins.map((h) => [h.id, h.top, h.color])).toEqual([['input_main', 10, '#4a9eff'], ['input_l', 90, '#ffb347']]);
    expect(l.outs.map((h) => h.top)).toEqual([10, 50, 90]);
    expect(l.lines.map((x) => x.text)).toEqual(['orders×rates', '▶ main', '◆ rates · inner', 'main_out · 0 fields', 'rejected · 0 fields', 'extra · 1 field']);
    expect(l.minHeight).toBe(144);
  });
});
