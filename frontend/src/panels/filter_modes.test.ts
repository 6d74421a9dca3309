import { describe, expect, it } from 'vitest';
import { carried_field, is_legacy_code, switch_mode, type PanelCondition } from './filter_modes';

const visual: PanelCondition = { id: 'cond_1', label: 'big', mode: 'visual', clauses: [{ field: 'amount', operator: '>', value: '100', logic: 'AND' }] };

describe('filter condition modes', () => {
  it('visual to template carries the field into an unchosen template', () => {
    const t = switch_mode(visual, 'template', true, 'exclude');
    expect(t.templateParams).toEqual({ field: 'amount' });
    expect(t.clauses).toEqual(visual.clauses);
  });
  it('visual to code writes the equivalent text; back keeps the clauses', () => {
    const c = switch_mode(visual, 'code', true, 'exclude');
    expect(c.code).toBe('to_float(amount) > 100');
    expect(switch_mode(c, 'visual', true, 'exclude').clauses?.[0].field).toBe('amount');
  });
  it.each([
    ['x => x > 1', true], ['items.map(x -> x)', true], ['lambda r: r', true], ['def f(r):', true], ['amount > 1', false],
  ])('legacy %j', (code, legacy) => expect(is_legacy_code(code)).toBe(legacy));
  it('legacy code is replaced on a switch to code; kept code stays', () => {
    const legacy = { ...visual, code: 'r => r.amount', lang: 'js' };
    const out = switch_mode(legacy, 'code', true, 'exclude');
    expect(out.code).toBe('to_float(amount) > 100');
    expect(out.lang).toBeUndefined();
    expect(switch_mode({ ...visual, code: ' qty < 3 ' }, 'code', true, 'exclude').code).toBe('qty < 3');
  });
  it('code carries its first direct field; a field with no clause text gives is not null', () => {
    expect(carried_field({ mode: 'code', code: 'lower(country) == "it" && amount > 1' })).toBe('country');
    const t: PanelCondition = { mode: 'template', templateId: '', templateParams: { field: 'email' } };
    expect(switch_mode(t, 'code', true, 'exclude').code).toBe('email is not null');
  });
});
