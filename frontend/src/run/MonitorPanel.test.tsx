// Monitor panel: the Nodes tab's status and slow-duration marks and the Loitering tab's growth marks.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MonitorPanel } from './MonitorPanel';
import { run_monitor } from './monitor';

afterEach(() => { cleanup(); vi.useRealTimers(); });

describe('Monitor panel marks', () => {
  it('colours node rows by status, marks durations above 5 s, and loitering growth by size', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000);
    run_monitor.enable();
    let small = 10;
    let big = 10;
    run_monitor.watchObject('t::small', 'small map', 'Map', () => small);
    run_monitor.watchObject('t::big', 'big map', 'Map', () => big);
    run_monitor.runStart('run_marks');
    const slow = run_monitor.nodeStart('slow', 'slow', 'source_file');
    const fast = run_monitor.nodeStart('fast', 'fast', 'log');
    const failed = run_monitor.nodeStart('failed', 'failed', 'sink_db');
    const stopped = run_monitor.nodeStart('stopped', 'stopped', 'filter');
    run_monitor.nodeStart('busy', 'busy', 'tmap');
    vi.setSystemTime(1_000_900);
    run_monitor.nodeEnd(fast, { rowsIn: 5 });
    run_monitor.nodeEnd(failed, { error: 'boom' });
    run_monitor.nodeEnd(stopped, { interrupted: true, error: 'interrupted: stop' });
    vi.setSystemTime(1_006_000);
    run_monitor.nodeEnd(slow, { rowsOut: 40 });
    render(<MonitorPanel />);
    fireEvent.click(screen.getByRole('button', { name: /^Nodes/ }));
    const rows = [...screen.getByTestId('monitor-nodes').querySelectorAll('tbody tr')];
    const row = (label: string) => rows.find((r) => r.children[1].textContent === label)!;
    expect(['slow', 'fast', 'failed', 'stopped', 'busy'].map((l) => [l, row(l).className, row(l).children[7].textContent])).toEqual([
      ['slow', 'is-ok', '✓ ok'], ['fast', 'is-ok', '✓ ok'], ['failed', 'is-error', '✗ error'], ['stopped', 'is-interrupted', '■ interrupted'], ['busy', 'is-running', '● running'],
    ]);
    expect(rows.filter((r) => r.children[3].classList.contains('is-slow')).map((r) => r.children[1].textContent)).toEqual(['slow']);
    expect(row('slow').children[3].textContent).toBe('6.00 s');
    // Opening the panel took the growth baseline; the run's end measures growth since then.
    small = 15;
    big = 2_020;
    act(() => { run_monitor.runEnd(); });
    fireEvent.click(screen.getByRole('button', { name: /^Loitering/ }));
    const lines = [...document.querySelectorAll('.monitor__loiter')].map((e) => [e.querySelector('b')!.textContent, e.className]);
    expect(lines).toEqual([['small map', 'monitor__loiter is-warning'], ['big map', 'monitor__loiter is-error']]);
  });

  it('shows no run once the last run is forgotten', () => {
    run_monitor.enable();
    run_monitor.runStart('run_before');
    const t = run_monitor.nodeStart('old', 'old node', 'source_file');
    run_monitor.nodeEnd(t, { rowsIn: 7, rowsOut: 7 });
    run_monitor.runEnd();
    render(<MonitorPanel />);
    expect(screen.getByTestId('monitor').textContent).toContain('Last run');
    act(() => { run_monitor.forgetLastRun(); });
    expect(screen.getByTestId('monitor').textContent).toContain('No run yet — launch a flow.');
    expect(screen.getByTestId('monitor').textContent).not.toMatch(/Last run|old node/);
    fireEvent.click(screen.getByRole('button', { name: /^Nodes/ }));
    expect(screen.getByTestId('monitor').textContent).not.toContain('old node');
  });
});
