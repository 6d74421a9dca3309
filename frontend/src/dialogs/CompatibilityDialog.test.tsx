// The compatibility report dialog: its sections in the order rewrite, review, auto with their
// counts, each entry's node, lane and message, the explanation for the kind of file, and an entry
// that names a node focusing it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { project_store } from '../project/store';
import type { CompatibilityEntry } from '../project/file';
import { CompatibilityDialog } from './CompatibilityDialog';

afterEach(cleanup);

const lane = () => project_store.getState().pool.lanes[0];
const entries = (): CompatibilityEntry[] => [
  { level: 'auto', nodeId: 'n_out', nodeLabel: 'Orders out', laneId: lane().id, message: 'Updated to the current version of the "File Output" node.' },
  { level: 'review', message: '1 connection pointing to missing nodes was removed.' },
  { level: 'rewrite', nodeId: 'n_odd', nodeLabel: 'Legacy', laneId: 'lane_gone', message: 'Node type "legacy_x" is not known to this version of Kestrel Studio. It was kept as an incompatible placeholder with its original data — replace or remove it.' },
];

describe('compatibility report dialog', () => {
  it('lists the sections by level with their entries, and an entry naming a node focuses it', () => {
    const close = vi.fn();
    render(<CompatibilityDialog report={{ path: '/p/old/orders.kvplan', entries: entries(), newer: false }} onClose={close} />);
    const dialog = screen.getByTestId('compatibility-dialog');
    expect(dialog.querySelector('h2')!.textContent).toBe('⚠ Project compatibility report — orders.kvplan');
    expect([...dialog.querySelectorAll('h3')].map((h) => h.textContent)).toEqual(['Must be replaced or rewritten (1)', 'To review (1)', 'Updated automatically (1)']);
    expect(within(screen.getByTestId('compatibility-auto')).getByRole('button').textContent)
      .toBe(`Orders out · lane ${lane().label}Updated to the current version of the "File Output" node.`);
    // A lane that no longer exists is not named; an entry without a node is no button.
    expect(within(screen.getByTestId('compatibility-rewrite')).getByRole('button').textContent).toMatch(/^LegacyNode type "legacy_x"/);
    expect(within(screen.getByTestId('compatibility-review')).queryByRole('button')).toBeNull();
    expect(dialog.textContent).toContain('They are kept as red placeholders with their original data');
    fireEvent.click(within(screen.getByTestId('compatibility-auto')).getByRole('button'));
    expect(project_store.getState().focusRequest?.nodeId).toBe('n_out');
    expect(close).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a newer file', true, entries(), 'This project comes from a newer version of Kestrel Studio. Save it only as a copy: the original file stays untouched.'],
    ['updates only', false, entries().filter((e) => e.level !== 'rewrite'), 'The project was opened and updated to this version. Save it to keep the changes.'],
  ])('explains %s', (_what, newer, list, text) => {
    render(<CompatibilityDialog report={{ path: 'C:\\p\\a.kvplan', entries: list, newer }} onClose={() => undefined} />);
    expect(screen.getByTestId('compatibility-dialog').querySelector('p')!.textContent).toBe(text);
    expect(screen.getByTestId('compatibility-dialog').querySelector('h2')!.textContent).toContain('— a.kvplan');
  });
});
