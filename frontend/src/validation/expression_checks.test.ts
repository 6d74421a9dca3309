// Every setting that takes an expression or a template, from the catalogue of expression slots,
// with each kind of mistake an expression can make about what it reads: an error in Validation,
// refused by the plan compiler, and shown by the editor's check; the correct controls pass all three.
import { describe, expect, it } from 'vitest';
import { EXPRESSION_SLOTS, type ExpressionSlot, type IncomingField } from '../catalogue/node_expressions';
import { declared_kinds, node_settings } from '../catalogue/node_settings';
import { check_setting_text, scope_graph, scope_labels, scope_of } from '../compiler/expression_scope';
import { compile_plan } from '../compiler/plan';
import type { CanvasEdge, CanvasNode, Pool } from '../model/model';
import { ed, mk, pool_of } from '../../tests/support/canvas_graphs';
import { validate_project } from './driver';

const INCOMING: IncomingField[] = [{ name: 'id', type: 'integer' }, { name: 'name', type: 'string' }, { name: 'amount', type: 'decimal' }, { name: 'odate', type: 'date' }];
const source = (id: string) => mk(id, 'source_file', { path: 'in.csv', outputSchema: JSON.stringify(INCOMING.map((f) => ({ id: 'f_' + f.name, name: f.name, type: f.type, physicalName: f.name }))) });

interface Case { name: string; text: string; expect?: string[] }

/** The mistakes and the controls a slot can be given, written as the slot names a field. */
function cases(slot: ExpressionSlot): { mistakes: Case[]; controls: Case[] } {
  const F = slot.field;
  const unknown = { name: 'unknown field', expect: ['unknown field "trueamount"', 'did you mean "amount"?'] };
  const variable = { name: 'undeclared variable', expect: ['unknown variable "LIMITX"', 'did you mean "LIMIT"?'] };
  switch (slot.syntax) {
    case 'field':
      return { mistakes: [{ ...unknown, text: 'trueamount' }], controls: [{ name: 'incoming field', text: 'amount' }] };
    case 'template':
      return {
        // The run fills in fields only: in "${LIMIT}" the "$" is text and {LIMIT} a field.
        mistakes: [{ ...unknown, text: `total ${F('trueamount')}` }, { name: 'variable taken for a field', text: 'limit ${LIMIT}', expect: ['unknown field "LIMIT"'] }],
        controls: [{ name: 'field after a dollar sign', text: `total \$${F('amount')}` }],
      };
    default:
      return {
        mistakes: [
          { ...unknown, text: `${F('trueamount')} > 15` },
          { name: 'text arithmetic', text: `${F('name')} * 2 > 15`, expect: ['"name" is a string'] },
          { name: 'date against a text', text: `${F('odate')} > 'yesterday'`, expect: ['is a date', 'to_date(...)'] },
          { ...variable, text: 'var("LIMITX") == "1"' },
        ],
        controls: [
          { name: 'number field', text: `${F('amount')} > 15` },
          { name: 'date literal', text: `${F('odate')} > '2024-01-31'` },
          { name: 'declared variable', text: `var("LIMIT") == "1" and ${F('id')} > 0` },
        ],
      };
  }
}

/** A lane with the source, the node of the slot holding `text`, and a sink; a Join gets the
 *  source on both sides. */
function project(slot: ExpressionSlot, text: string): { nodes: CanvasNode[]; edges: CanvasEdge[]; pool: Pool; node: CanvasNode } {
  const placed = slot.place(text, INCOMING);
  const node = mk('n', slot.kind, placed.props ?? {}, placed.config ?? {});
  const nodes = [source('s'), node, mk('z', 'sink_file', { path: 'out.csv' })];
  const edges = slot.kind === 'join'
    ? [ed('s', 'n', 'output', 'input_left'), ed('s', 'n', 'output', 'input_right', 's-n:r'), ed('n', 'z')]
    : slot.kind === 'tmap' ? [ed('s', 'n', 'output', 'in_main'), ed('n', 'z', 'out_1')]
      : [ed('s', 'n', undefined, slot.scope === 'serializer' ? 'input' : undefined), ed('n', 'z', slot.kind === 'filter' ? 'c1' : undefined)];
  const pool = pool_of(['L1'], { variables: [{ id: 'v1', name: 'LIMIT', type: 'string', value: '1', scope: 'pool' }] });
  return { nodes, edges, pool, node };
}

const compile_refusal = (p: ReturnType<typeof project>) => {
  try {
    compile_plan(p.nodes, p.edges, p.pool, 'r');
    return '';
  } catch (e) {
    return (e as Error).message;
  }
};
const validation_errors = (p: ReturnType<typeof project>) =>
  validate_project(p.nodes, p.edges, p.pool).issues.filter((i) => i.nodeId === 'n' && i.severity === 'error').map((i) => i.message).join('\n');
/** The editor's check of the text as the setting holds it (a Script's whole code). */
const editor_check = (slot: ExpressionSlot, p: ReturnType<typeof project>, text: string) => {
  const labels = scope_labels(slot.scope, p.node);
  const held = slot.syntax === 'script' ? String(p.node.data.props.code) : text;
  return check_setting_text(held, slot.syntax, scope_of(slot.scope, scope_graph(p.nodes, p.edges, p.pool), p.node), labels ? { labels } : {});
};

const ROWS = EXPRESSION_SLOTS.flatMap((slot) => {
  const { mistakes, controls } = cases(slot);
  return [...mistakes.map((c) => [slot, c, true] as const), ...controls.map((c) => [slot, c, false] as const)];
});

describe('what expressions read, in every setting that takes one', () => {
  it.each(ROWS.map(([slot, c, wrong]) => [`${slot.kind} ${slot.setting}: ${c.name}`, slot, c, wrong] as const))('%s', (_name, slot, c, wrong) => {
    const p = project(slot, c.text);
    const refusal = compile_refusal(p);
    const errors = validation_errors(p);
    const editor = editor_check(slot, p, c.text);
    if (!wrong) {
      expect(refusal, 'compile').toBe('');
      expect(errors, 'validation').toBe('');
      expect(editor.error, 'editor').toBeUndefined();
      return;
    }
    for (const part of c.expect!) {
      expect(refusal, 'compile').toContain(part);
      expect(errors, 'validation').toContain(part);
      expect(editor.error ?? '', 'editor').toContain(part);
    }
    // The message names the node.
    expect(refusal).toContain('"n"');
  });

  it('lists every setting the catalogue declares as an expression or a script', () => {
    const declared = declared_kinds().flatMap((kind) => node_settings(kind).filter((d) => d.syntax === 'kxel' || d.syntax === 'script').map(() => kind));
    for (const kind of declared) expect(EXPRESSION_SLOTS.some((s) => s.kind === kind), kind).toBe(true);
  });

  it('warns, without refusing, where the fields are known only at run time', () => {
    const slot = EXPRESSION_SLOTS.find((s) => s.kind === 'filter' && s.syntax === 'kxel')!;
    const p = project(slot, 'trueamount > 15');
    p.nodes[0] = mk('s', 'source_file', { path: 'in.csv' });
    expect(compile_refusal(p)).toBe('');
    const issues = validate_project(p.nodes, p.edges, p.pool).issues.filter((i) => i.nodeId === 'n');
    expect(issues.map((i) => [i.severity, i.code])).toContainEqual(['warning', 'EXPRESSION_RUNTIME_FIELD']);
    expect(issues.find((i) => i.code === 'EXPRESSION_RUNTIME_FIELD')!.message).toContain('field "trueamount" is not among the fields known so far');
    expect(editor_check(slot, p, 'trueamount > 15')).toEqual({ warnings: [expect.stringContaining('"trueamount"')] });
  });

  it('warns only where a webhook\'s body adds fields, even after its fixed fields were pushed downstream', () => {
    const transform = EXPRESSION_SLOTS.find((s) => s.kind === 'transform' && s.syntax === 'kxel')!;
    const p = project(transform, 'order_id > 0');
    const pushed = JSON.stringify([{ id: 'wh_event_id', name: 'event_id', type: 'string', physicalName: 'event_id' }]);
    p.nodes[0] = mk('s', 'webhook_receiver', { path: '/orders' });
    p.nodes[1] = { ...p.node, data: { ...p.node.data, props: { ...p.node.data.props, incomingSchema: pushed } } };
    expect(compile_refusal(p)).toBe('');
    expect(validate_project(p.nodes, p.edges, p.pool).issues.filter((i) => i.nodeId === 'n' && i.code === 'EXPRESSION_RUNTIME_FIELD')).toHaveLength(1);
  });

  it('takes a variable that only an environment profile names, in every slot that reads var("X")', () => {
    const environments = { active: '', profiles: { prod: { PROD_ONLY: '7' } }, profileRefs: {} };
    for (const slot of EXPRESSION_SLOTS.filter((s) => s.syntax === 'kxel')) {
      const p = project(slot, `var("PROD_ONLY") == "7" and ${slot.field('id')} > 0`);
      expect(() => compile_plan(p.nodes, p.edges, p.pool, 'r', { environments }), `${slot.kind} ${slot.setting}`).not.toThrow();
      expect(validate_project(p.nodes, p.edges, p.pool, environments).issues.filter((i) => i.nodeId === 'n' && i.severity === 'error'), `${slot.kind} ${slot.setting}`).toEqual([]);
      expect(compile_refusal(p), `${slot.kind} ${slot.setting}`).toContain('unknown variable "PROD_ONLY"');
    }
  });

  it('reads a field a script sets in another line, and a Transform row never reads a sibling row', () => {
    const script = EXPRESSION_SLOTS.find((s) => s.kind === 'script')!;
    expect(compile_refusal(project(script, 'flag and amount > 1'))).toBe('');
    const transform = EXPRESSION_SLOTS.find((s) => s.kind === 'transform' && s.syntax === 'kxel')!;
    const p = project(transform, 'out * 2');
    expect(compile_refusal(p)).toContain('unknown field "out"');
  });
});
