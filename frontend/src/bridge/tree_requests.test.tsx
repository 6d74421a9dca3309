// Every request that carries expression trees reaches the back end with its integer literals
// written out in full (trees hold them as bigint): the transform preview, the explanation, the
// user-function example check, the run and the artifact seal. A failed preview shows its red box.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { compile_expression } from '../kxel';
import { check_function_examples, explain_expression } from '../expressions/explain';
import { open_node_window } from '../../tests/support/test_window';
import { create_project_store } from '../project/store';
import { start_run, type DesignerContext } from '../actions/commands';
import { generate_artifact } from '../actions/generate';
import { reset_native_dialogs } from './page_dialogs';

// Beyond 2^53: a double would turn it into ...992.
const BIG = '9007199254740993';
const requests: { route: string; body: string }[] = [];
let previewAnswer: () => unknown;

function reply(route: string): unknown {
  if (route.endsWith('/engine_preview_node')) return previewAnswer();
  if (route.endsWith('/kxel_explain')) return '{"v":true,"c":[]}';
  if (route.endsWith('/engine_poll_events')) return { events: [], cursor: 0 };
  if (route.endsWith('/artifact_seal')) return { manifest: {}, sig: 'SIG', publicKey: 'PK' };
  if (route.endsWith('/native_dialogs')) return true;
  if (route.endsWith('/save_dialog')) return '/tmp/out.kvart';
  return null;
}

beforeEach(() => {
  window.history.replaceState(null, '', '/#kx=test-token');
  requests.length = 0;
  reset_native_dialogs();
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
  previewAnswer = () => `[{"twice":${BIG}}]`;
  vi.stubGlobal('fetch', async (route: string, init: { body: string }) => {
    requests.push({ route, body: init.body });
    try {
      return new Response(JSON.stringify({ ok: true, value: reply(route) }));
    } catch (e) {
      return new Response(JSON.stringify({ ok: false, error: String(e) }));
    }
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  window.history.replaceState(null, '', '/');
});

const sent = (command: string) => requests.filter((r) => r.route === `/__kx/invoke/${command}`).map((r) => r.body);
const tree = (text: string) => {
  const r = compile_expression(text);
  if (!r.ok) throw new Error(String(r.error));
  return r.value;
};
const expression_row = (expression: string) =>
  JSON.stringify([{ id: 'f_1', source: 'amount', output: 'twice', type: 'any', presetId: 'expr', params: {}, expression, enabled: true }]);

function store_with_transform(expression: string) {
  const api = create_project_store();
  const lane = api.getState().pool.lanes[0].id;
  api.getState().addNode('transform', lane, 0, 0);
  const id = api.getState().nodes.at(-1)!.id;
  api.getState().updateNodeProp(id, 'transformFields', expression_row(expression));
  return api;
}

async function preview_click(expression: string) {
  await open_node_window('transform', { transformFields: expression_row(expression), previewMockRows: '[{"amount": 2}]' });
  fireEvent.click(screen.getByRole('tab', { name: 'Preview' }));
  await act(async () => { fireEvent.click(screen.getByTestId('run-preview')); });
  await act(() => new Promise((r) => setTimeout(r, 0)));
}

describe('requests that carry trees keep their integer literals', () => {
  it.each([
    ['engine_preview_node (transform preview)', 'engine_preview_node', () => preview_click(`amount * ${BIG}`)],
    ['kxel_explain (explanation)', 'kxel_explain', () => explain_expression(tree(`amount * ${BIG}`), { row: { amount: 1 } })],
    ['kxel_explain (user-function examples)', 'kxel_explain',
      () => check_function_examples(['function big(x) { return x * 1 }', `example big(${BIG}) == ${BIG}`])],
    ['engine_run', 'engine_run', () => {
      const poller = { setRunId: () => undefined, start: () => undefined, stop: () => undefined };
      return start_run({ api: store_with_transform(`amount * ${BIG}`), poller } as unknown as DesignerContext);
    }],
    ['artifact_seal', 'artifact_seal', () => generate_artifact({ api: store_with_transform(`amount * ${BIG}`), dirty: { is_modified: () => false } } as never, '', 'linux')],
  ])('%s', async (_name, command, act_) => {
    await act_();
    const bodies = sent(command);
    expect(bodies.length).toBeGreaterThan(0);
    const all = bodies.join('\n');
    expect(all).toContain(BIG);
    expect(all).not.toContain('9007199254740992');
  });

  it('the artifact file keeps the literal the seal saw', async () => {
    await generate_artifact({ api: store_with_transform(`amount * ${BIG}`), dirty: { is_modified: () => false } } as never, '', 'linux');
    const [write] = sent('write_file');
    const content = JSON.parse(write).content as string;
    expect(content).toContain(BIG);
    expect(content).not.toContain('9007199254740992');
  });
});

describe('the transform preview', () => {
  it('`amount * 2` goes to the engine and its rows are shown', async () => {
    previewAnswer = () => '[{"twice":4}]';
    await preview_click('amount * 2');
    expect(JSON.parse(JSON.parse(sent('engine_preview_node')[0]).specJson).config.fields[0].expr).toMatchObject({ kind: 'BinaryOp' });
    expect(screen.getByTestId('result-table').textContent).toContain('4');
  });

  it('and the explanation of a value send the variables the lane has in a run', async () => {
    previewAnswer = () => '[{"twice":"north"}]';
    const w = await open_node_window('transform', { transformFields: expression_row('var("REGION")'), previewMockRows: '[{"amount": 2}]' });
    const s = w.api.getState();
    const lane = { ...s.pool.lanes[0], variables: [{ id: 'v1', name: 'REGION', type: 'string', value: 'north', scope: 'lane' as const }] };
    const shared = [{ id: 'v2', name: 'STAGE', type: 'string', value: 'dev', scope: 'pool' as const }];
    w.api.setState({ pool: { ...s.pool, lanes: [lane, ...s.pool.lanes.slice(1)], variables: shared }, environments: { active: 'p', profiles: { p: { STAGE: 'prod' } }, profileRefs: {} } });
    fireEvent.click(screen.getByRole('tab', { name: 'Preview' }));
    await act(async () => { fireEvent.click(screen.getByTestId('run-preview')); });
    await act(() => new Promise((r) => setTimeout(r, 0)));
    const run_variables = { STAGE: 'prod', REGION: 'north' };
    expect(JSON.parse(JSON.parse(sent('engine_preview_node')[0]).variablesJson)).toEqual(run_variables);
    await act(async () => { fireEvent.click(screen.getByTitle('How was this value calculated?')); });
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(JSON.parse(JSON.parse(sent('kxel_explain')[0]).variablesJson)).toEqual(run_variables);
  });

  it('an engine failure shows in the red box', async () => {
    previewAnswer = () => { throw 'transform node_x: division by zero'; };
    await preview_click('amount / 0');
    expect(screen.getByText('transform node_x: division by zero')).toBeTruthy();
  });
});
