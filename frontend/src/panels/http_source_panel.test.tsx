// HTTP source with incoming fields: the field chips insert ${field}, the body-mode buttons store
// the mode and show its own fields. On an HTTP resource, an empty timeout shows the resource's.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { open_node_window } from '../../tests/support/test_window';

afterEach(cleanup);
const tick = () => act(() => new Promise((r) => setTimeout(r, 0)));

async function open_fed(names: string[], props: Record<string, string> = {}) {
  return (await open_node_window('source_http', props, names.map((name) => ({ name, type: 'string' })))).props;
}

describe('HTTP source with incoming fields', () => {
  it('URL chips show the first 6 fields then "+N more" and append ${field} to the URL', async () => {
    const props = await open_fed(['id', 'a', 'b', 'c', 'd', 'e', 'f', 'g'], { url: 'https://x/' });
    const chips = within(screen.getByTestId('chips-url'));
    expect(chips.getAllByRole('button')).toHaveLength(6);
    expect(chips.getByText('+2 more')).toBeTruthy();
    const id = chips.getByTitle('Click to insert ${id}');
    fireEvent.click(id);
    await tick();
    expect(props().url).toBe('https://x/${id}');
  });

  it('json mode chips append to the body template', async () => {
    const props = await open_fed(['name']);
    expect(screen.getByText('Field mapping → JSON body')).toBeTruthy();
    fireEvent.click(within(screen.getByTestId('chips-template')).getByRole('button'));
    await tick();
    expect(props().inputBodyTemplate).toBe('${name}');
  });

  it.each([
    ['Do not send', 'none', null],
    ['Field as body', 'raw', 'Field to use as body'],
    ['Binary / PDF', 'binary', 'The base64 field is decoded and sent as a binary body. Make sure the field actually contains valid base64.'],
  ])('the "%s" button stores %s and shows its settings', async (title, mode, text) => {
    const props = await open_fed(['content']);
    fireEvent.click(screen.getByRole('button', { name: new RegExp(title) }));
    await tick();
    expect(props().inputBodyMode).toBe(mode);
    expect(screen.queryByText('JSON body template')).toBeNull();
    if (text) expect(screen.getByText(text)).toBeTruthy();
  });
});

describe('HTTP source on an HTTP resource', () => {
  it.each([
    [{ timeoutSec: '45' }, {}, '45'],
    [{ timeoutSec: '' }, {}, '30'],
    [{ timeoutSec: '45' }, { timeout: '12' }, '12'],
  ])('resource %j, node %j: the timeout field shows %s', async (config, own, shown) => {
    const w = await open_node_window('source_http', own);
    const lane = w.api.getState().pool.lanes[0].id;
    await act(async () => {
      w.api.getState().addResource(lane, { kind: 'http', label: 'API', config });
      const res = w.api.getState().pool.lanes[0].resources.at(-1)!;
      w.api.getState().updateNodeConfig(w.id, { resourceId: res.id });
    });
    expect((screen.getByTestId('prop-timeout') as HTMLInputElement).value).toBe(shown);
  });
});
