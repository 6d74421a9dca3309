// An XML serializer opens in its full-window editor, which leads to the node window where the
// settings only its panel holds are set; opening the node again starts with the editor.
import { afterEach, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { project_store } from '../project/store';
import { NodeWindowHost } from './NodeWindowHost';

afterEach(() => {
  cleanup();
  act(() => project_store.getState().closeNodeEditor());
});

function add(type: string) {
  const st = project_store.getState();
  st.addNode(type, st.pool.lanes[0].id, 0, 0);
  return project_store.getState().nodes.at(-1)!.id;
}

it('the XML serializer editor opens the node window, where the declared encoding is set', async () => {
  const id = add('xml_serializer');
  render(<NodeWindowHost />);
  act(() => project_store.getState().openNodeEditor(id));
  const editor = await screen.findByTestId('serializer-editor', {}, { timeout: 20_000 });
  fireEvent.click(within(editor).getByRole('button', { name: '⚙ Node window' }));
  const win = await screen.findByTestId('node-window', {}, { timeout: 20_000 });
  expect(screen.queryByTestId('serializer-editor')).toBeNull();
  fireEvent.click(within(win).getByTestId('prop-encoding').querySelector('button')!);
  fireEvent.mouseDown(within(win).getByRole('option', { name: 'UTF-16' }));
  expect(project_store.getState().nodes.find((n) => n.id === id)!.data.props.encoding).toBe('UTF-16');
  fireEvent.click(within(win).getByRole('button', { name: 'Done' }));
  expect(project_store.getState().editingNodeId).toBeNull();
  act(() => project_store.getState().openNodeEditor(id));
  expect(await screen.findByTestId('serializer-editor', {}, { timeout: 20_000 })).toBeTruthy();
  expect(screen.queryByTestId('node-window')).toBeNull();
});

it('the JSON serializer editor has no way to a node window of its own', async () => {
  const id = add('json_serializer');
  render(<NodeWindowHost />);
  act(() => project_store.getState().openNodeEditor(id));
  const editor = await screen.findByTestId('serializer-editor', {}, { timeout: 20_000 });
  expect(within(editor).queryByRole('button', { name: '⚙ Node window' })).toBeNull();
});
