// The Compile dialog's trust-store entry: nothing to show or copy until the signing identity
// and the studio's label have arrived; then the entry the runner's `trust add` takes; without a
// signing key a line that says so, and nothing to copy.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { CompileDialog } from './CompileDialog';

type Pending = { resolve: (value: unknown) => void; reject: (error: unknown) => void };
const pending = new Map<string, Pending>();
vi.mock('../bridge', async (original) => ({
  ...(await original<typeof import('../bridge')>()),
  invoke_command: (cmd: string) => new Promise((resolve, reject) => { pending.set(cmd, { resolve, reject }); }),
}));

const KEY = { keyId: 'ed25519:' + 'ab'.repeat(32), publicKey: 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVowMTIzNDU=' };
const copied: string[] = [];

beforeEach(() => {
  copied.length = 0;
  vi.stubGlobal('navigator', { clipboard: { writeText: async (text: string) => { copied.push(text); } } });
});
afterEach(() => { cleanup(); pending.clear(); vi.unstubAllGlobals(); });

const answer = (cmd: string, value: unknown) => act(async () => { pending.get(cmd)!.resolve(value); });
const copyButton = () => screen.queryByRole('button', { name: 'Copy trust store entry' });
const signingSection = () => screen.getByText('Signing identity — key of this developer').parentElement!.textContent!;

describe('Compile dialog trust-store entry', () => {
  it('waits for the signing identity and the studio label, then shows and copies the entry', async () => {
    render(<CompileDialog onClose={() => undefined} onGenerate={() => undefined} />);
    expect(screen.queryByTestId('compile-trust-entry')).toBeNull();
    expect(copyButton()).toBeNull();
    expect(signingSection()).not.toContain('null');

    // The key alone is not enough: the entry names the studio's label as its owner.
    await answer('artifact_signing_identity', KEY);
    expect(screen.queryByTestId('compile-trust-entry')).toBeNull();
    expect(copyButton()).toBeNull();

    await answer('studio_identity', { id: 'f3a9c2e1-0000', label: 'build-01' });
    const entry = (screen.getByTestId('compile-trust-entry') as HTMLTextAreaElement).value;
    expect(JSON.parse(entry)).toEqual({ ...KEY, owner: 'build-01', status: 'active' });
    await act(async () => { fireEvent.click(copyButton()!); });
    expect(copied).toEqual([entry]);
    expect(screen.getByRole('button', { name: '✓ copied' })).toBeTruthy();
  });

  it.each([
    ['answers that there is no key', (cmd: string) => answer(cmd, { keyId: null, publicKey: null })],
    ['fails', (cmd: string) => act(async () => { pending.get(cmd)!.reject('vault unreadable'); })],
  ])('says there is no signing key when the identity %s, with nothing to copy', async (_, reply) => {
    render(<CompileDialog onClose={() => undefined} onGenerate={() => undefined} />);
    await answer('studio_identity', { id: 'f3a9c2e1-0000', label: 'build-01' });
    await reply('artifact_signing_identity');
    expect(screen.getByTestId('compile-no-key').textContent).toBe('No signing key yet: create one with Signing, then open Compile again.');
    expect(screen.queryByTestId('compile-trust-entry')).toBeNull();
    expect(copyButton()).toBeNull();
    expect(signingSection()).not.toContain('null');
  });
});
