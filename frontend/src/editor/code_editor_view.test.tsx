// The editor library loads after the box appears; a load that fails is shown while the box is there
// and raises nothing once the box is gone (a window closed while loading, a test torn down).
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import CodeEditorView from './code_editor_view';

vi.mock('./monaco_setup', () => {
  throw new Error('chunk missing');
});

afterEach(() => {
  cleanup();
  vi.resetModules(); // the next import runs the failing load again
});

describe('code editor view', () => {
  it('shows a load that fails', async () => {
    render(<CodeEditorView value="" />);
    expect((await screen.findByRole('alert')).textContent).toMatch(/^The code editor could not load: \S/);
  });

  it('raises nothing when the box closed before the load failed', async () => {
    const box = render(<CodeEditorView value="" />);
    expect(box.container.textContent).toBe('loading the editor…');
    box.unmount();
    await new Promise((resolve) => setTimeout(resolve, 100));
  });
});
