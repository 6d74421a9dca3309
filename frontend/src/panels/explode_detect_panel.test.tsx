// The Explode's Detect for a flow field in its Mapping tab: the file's rows, then the engine's
// explosion of them, answered by a recorder standing in for the back end.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { open_node_window } from '../../tests/support/test_window';

const calls: { cmd: string; args: Record<string, unknown> }[] = [];
const FILE_ROWS = '[{"id":1,"items":[{"sku":"A"},{"sku":"B","qty":3}]}]';
vi.mock('../bridge', async (original) => ({
  ...(await original<typeof import('../bridge')>()),
  invoke_command: async (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    return args.nodeType === 'source_file' ? FILE_ROWS : '[{"sku":"A"},{"sku":"B","qty":3}]';
  },
}));

afterEach(() => { cleanup(); calls.length = 0; });
const tick = () => act(() => new Promise((r) => setTimeout(r, 0)));

async function open_mapping(path: string) {
  const w = await open_node_window('explode', { explodeSource: 'flow_field', flowField: 'items' }, [{ name: 'id', type: 'integer' }, { name: 'items', type: 'object' }]);
  const file = w.api.getState().nodes.find((n) => n.data.type === 'source_file')!;
  await act(async () => w.api.getState().updateNodeProp(file.id, 'path', path));
  fireEvent.click(screen.getByRole('tab', { name: 'Mapping' }));
  await tick();
  return w;
}

describe('Explode Detect in the Mapping tab', () => {
  it('explodes the rows of the file feeding it and maps the elements\' fields', async () => {
    const w = await open_mapping('/in/orders.json');
    expect(screen.queryByTestId('runtime-fields')).toBeNull();
    fireEvent.click(screen.getByTestId('explode-detect'));
    await tick();
    expect(calls.map((c) => [c.cmd, c.args.nodeType])).toEqual([['engine_preview_node', 'source_file'], ['engine_preview_node', 'explode']]);
    expect(calls[1].args.rowsJson).toBe(FILE_ROWS);
    const mapping = JSON.parse(String(w.props().explodeMapping));
    expect(mapping.map((r: { sourceField: string; type: string }) => [r.sourceField, r.type])).toEqual([['sku', 'string'], ['qty', 'integer']]);
  });

  it('without a file whose rows it can read, the fields stay known at run time', async () => {
    await open_mapping('');
    expect(screen.queryByTestId('explode-detect')).toBeNull();
    expect(screen.getByTestId('runtime-fields')).toBeTruthy();
  });
});
