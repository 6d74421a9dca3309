// Every node kind's Preview shows only rows the engine answered: opened, it shows none (no made-up
// rows, no "simulated" table) and calls nothing; run from the lane, it shows the answer's rows, port
// by port, with what a writing node would write and why a node has no sample.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { NODE_KINDS } from '../catalogue/palette';
import { tab_panel } from './NodeWindow';
import { PanelStoreContext } from '../panel_kit/store_context';
import { census_project } from '../../tests/support/settings_census';

const calls: { cmd: string; args: Record<string, unknown> }[] = [];
let answer: unknown = '';
vi.mock('../bridge', async (original) => ({
  ...(await original<typeof import('../bridge')>()),
  is_desktop: () => true,
  invoke_command: async (cmd: string, args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    return answer;
  },
}));
vi.mock('../editor/code_editor_view', () => ({ default: () => null }));

afterEach(() => { cleanup(); calls.length = 0; });
const tick = () => act(() => new Promise((r) => setTimeout(r, 0)));

const KINDS = Object.keys(NODE_KINDS).filter((k) => k !== 'incompatible');
// Tables that show settings, not rows: the union's column provenance, the DB sink's SQL parts.
const SETTINGS_TABLES = new Set(['union-provenance', 'sink-bind-params', 'sink-summary']);
// Kinds whose Preview is a sample of their own (the file and database reads) or needs settings first.
const OWN_PREVIEW = ['source_file', 'source_db', 'transform'];

function open_preview(kind: string) {
  const env = census_project(kind);
  const Panel = tab_panel(kind, 'preview');
  render(<PanelStoreContext.Provider value={env.api}><Panel nodeId={env.id} /></PanelStoreContext.Provider>);
  return env;
}

const shown_rows = () => [...document.querySelectorAll('tbody tr')]
  .filter((tr) => !SETTINGS_TABLES.has(tr.closest('table')?.getAttribute('data-testid') ?? ''))
  .map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent ?? ''));

// The engine's JSON text: an integer beyond 2^53 keeps its digits.
const ANSWER = '{"ports":[{"port":"output","rows":[{"id":1,"amount":{"$kx_decimal":"3.50"}},{"id":12345678901234567890,"amount":null}],"total":7}],'
  + '"inputs":false,"writes":null,"sources":[{"node_id":"src","label":"Orders","rows":2,"cut":true}],"logs":[],"error":null,"unavailable":null}';

describe('the Preview tab of every kind', () => {
  it.each(KINDS)('%s: opened, shows no row and calls nothing', async (kind) => {
    open_preview(kind);
    await tick();
    expect(document.body.textContent).not.toMatch(/simulated|backend is connected/i);
    expect(shown_rows()).toEqual([]);
    expect(calls).toEqual([]);
  });

  it.each(KINDS.filter((k) => !OWN_PREVIEW.includes(k)))('%s: run from the lane, shows the rows the engine answered', async (kind) => {
    answer = ANSWER;
    const env = open_preview(kind);
    fireEvent.change(screen.getByTestId('lane-preview-rows'), { target: { value: '7' } });
    fireEvent.click(screen.getByTestId('run-lane-preview'));
    await tick();
    if (kind === 'lane_start' || kind === 'lane_end') {
      expect(calls).toEqual([]);
      expect(screen.getByTestId('lane-preview-note').textContent).toMatch(/marker/);
      return;
    }
    expect(calls.map((c) => [c.cmd, c.args.nodeId, c.args.limit])).toEqual([['engine_preview_lane', env.id, 7]]);
    expect(String(calls[0].args.planJson)).toContain(`"node_id":"${env.id}"`);
    expect(shown_rows()).toEqual([['1', '3.50'], ['12345678901234567890', 'null']]);
    expect(screen.getByTestId('lane-preview-port-output').textContent).toContain('7 rows (first 2 shown)');
    expect(document.body.textContent).toContain('Sample: 2 rows from "Orders" (more follow)');
  });
});

describe('a preview from the lane', () => {
  it('shows what a writing node would write, and nothing else', async () => {
    answer = JSON.stringify({
      ports: [], inputs: false, sources: [], logs: [{ node_id: 'w', level: 'warn', message: 'a warning of the run' }], error: null, unavailable: null,
      writes: { targets: ['/out/orders.csv: csv, overwrite'], rows: [{ file: '/out/orders.csv', rows: 1, content: 'id\n1\n' }], total: 1 },
    });
    open_preview('sink_file');
    fireEvent.click(screen.getByTestId('run-lane-preview'));
    await tick();
    const writes = screen.getByTestId('lane-preview-writes').textContent ?? '';
    expect(writes).toContain('Would write — 1 write, nothing written:');
    expect(writes).toContain('/out/orders.csv: csv, overwrite');
    expect(shown_rows()).toEqual([['/out/orders.csv', '1', 'id\n1\n']]);
    expect(document.body.textContent).toContain('a warning of the run');
  });

  it('says why a node has no sample, and shows the run\'s failure in red', async () => {
    answer = JSON.stringify({ ports: [], inputs: false, writes: null, sources: [], logs: [], error: null, unavailable: '"Hook" receives HTTP requests only while the plan runs: there is no sample before a run.' });
    open_preview('webhook_receiver');
    fireEvent.click(screen.getByTestId('run-lane-preview'));
    await tick();
    expect(screen.getByTestId('lane-preview-note').textContent).toContain('there is no sample before a run');
    cleanup();
    answer = JSON.stringify({ ports: [{ port: 'output', rows: [], total: 0 }], inputs: false, writes: null, sources: [], logs: [], error: 'Node "Read" failed: source_file n: cannot open', unavailable: null });
    open_preview('filter');
    fireEvent.click(screen.getByTestId('run-lane-preview'));
    await tick();
    expect(screen.getByTestId('lane-preview-error').textContent).toBe('Node "Read" failed: source_file n: cannot open');
    cleanup();
    const refused = Promise.reject('Invalid plan: broken');
    refused.catch(() => undefined);
    answer = refused;
    open_preview('filter');
    fireEvent.click(screen.getByTestId('run-lane-preview'));
    await tick();
    expect(screen.getByTestId('lane-preview-error').textContent).toBe('Invalid plan: broken');
  });
});
