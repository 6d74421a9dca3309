// Escape closes only the innermost layer: a dialog or menu over an editor window closes alone,
// and the window takes the next Escape; a key a field claimed closes nothing.
import { afterEach, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { create_project_store } from '../project/store';
import { PanelStoreContext } from '../panel_kit/store_context';
import { TMapEditor } from './TMapEditor';
import { EditorFrame } from './EditorFrame';
import { FunctionDialog } from '../expressions/FunctionDialog';

afterEach(cleanup);

const escape = (target: Element = document.body) => act(() => { fireEvent.keyDown(target, { key: 'Escape' }); });

it('Escape in the join dialog cancels it and leaves the TMap editor open; the next Escape closes the editor', async () => {
  const api = create_project_store();
  api.getState().addNode('tmap', api.getState().pool.lanes[0].id, 0, 0);
  const id = api.getState().nodes.at(-1)!.id;
  api.getState().addTMapInput(id);
  const onClose = vi.fn();
  render(<PanelStoreContext.Provider value={api}><TMapEditor nodeId={id} onClose={onClose} /></PanelStoreContext.Provider>);
  fireEvent.click(screen.getByTitle('Configure join'));
  fireEvent.click(screen.getByText('+ Add join condition'));
  expect(screen.getByTestId('join-dialog').textContent).toContain('1 condition');
  await escape();
  expect(screen.queryByTestId('join-dialog')).toBeNull();
  expect(onClose).not.toHaveBeenCalled();
  const lookup = api.getState().nodes.at(-1)!.data.config.tmap!.inputs.find((i) => !i.isMain)!;
  expect(lookup.joinPairs ?? []).toEqual([]);
  await escape();
  expect(onClose).toHaveBeenCalledTimes(1);
});

it('over an editor window, the function dialog and a field that claims the key come first', async () => {
  const onFrame = vi.fn();
  const onDialog = vi.fn();
  const { rerender } = render(
    <EditorFrame title="T" subtitle="s" startWidth={800} minWidth={600} onClose={onFrame}>
      <input aria-label="claims" onKeyDown={(e) => e.key === 'Escape' && e.preventDefault()} />
      <FunctionDialog onChoose={() => undefined} onClose={onDialog} />
    </EditorFrame>,
  );
  await escape(screen.getByLabelText('claims'));
  expect([onDialog.mock.calls.length, onFrame.mock.calls.length]).toEqual([0, 0]);
  await escape();
  expect([onDialog.mock.calls.length, onFrame.mock.calls.length]).toEqual([1, 0]);
  rerender(<EditorFrame title="T" subtitle="s" startWidth={800} minWidth={600} onClose={onFrame}><p>body</p></EditorFrame>);
  await escape();
  expect([onDialog.mock.calls.length, onFrame.mock.calls.length]).toEqual([1, 1]);
});
