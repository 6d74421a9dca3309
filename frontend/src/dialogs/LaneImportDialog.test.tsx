// Import lanes from a project in another folder: the dialog names the relative paths that would
// name other files here and, unless told otherwise, keeps them naming the source project's files.
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { set_dialog_folder } from '../bridge';
import { project_store } from '../project/store';
import { LaneImportDialog } from './LaneImportDialog';

afterEach(() => {
  cleanup();
  set_dialog_folder(null);
});

const source = {
  pool: { id: 'pool_src', label: 'Shop', variables: [], userFunctions: [], lanes: [{ id: 'lane_s', label: 'Orders', color: '#185FA5', order: 0, collapsed: false, height: 200, variables: [], resources: [], transactions: [] }] },
  nodes: [{ id: 'read', type: 'flowNode', position: { x: 0, y: 0 }, data: { type: 'source_file', label: 'Orders in', props: { path: 'data/orders.csv' }, config: {}, status: 'idle', laneId: 'lane_s' } }],
  edges: [],
};

async function import_from_shop(keep: boolean) {
  set_dialog_folder('/home/ada/reports');
  render(<LaneImportDialog path="/home/ada/shop/shop.kvplan" source={source} onClose={() => undefined} />);
  fireEvent.click(screen.getByRole('button', { name: 'Next' }));
  const section = screen.getByTestId('import-relative-paths');
  expect(section.textContent).toContain('The project they come from reads them from /home/ada/shop; this one reads them from /home/ada/reports');
  expect(within(section).getAllByRole('code').map((c) => c.textContent)).toEqual(['data/orders.csv', '../shop/data/orders.csv']);
  if (!keep) fireEvent.click(within(section).getByRole('checkbox'));
  await act(async () => { fireEvent.click(screen.getByRole('button', { name: 'Import' })); });
  const imported = project_store.getState().nodes.find((n) => n.data.label === 'Orders in')!;
  return { path: imported.data.props.path, log: project_store.getState().logs.at(-1)! };
}

describe('lane import from another folder', () => {
  it('keeps relative paths naming the source project\'s files', async () => {
    const { path, log } = await import_from_shop(true);
    expect([path, log.level, log.message]).toEqual(['../shop/data/orders.csv', 'info', '1 relative path kept naming the files of /home/ada/shop']);
  });

  it('leaves them as written when told to, and says where they now start', async () => {
    act(() => project_store.getState().newProject());
    const { path, log } = await import_from_shop(false);
    expect([path, log.level, log.message]).toEqual(['data/orders.csv', 'warn', '1 relative path of the imported lanes now starts at /home/ada/reports, not at /home/ada/shop']);
  });
});
