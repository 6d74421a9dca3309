// The "Signing key" dialog: the state of the key in the back end's vault, creating or importing
// it, unlocking and locking it for the session, exporting its trust-store entry and replacing it.
import { useEffect, useRef, useState } from 'react';
import { invoke_command } from '../bridge';
import { error_text } from '../bridge/error_text';
import { Modal } from '../ui/Modal';
import { copy_text, useFlash } from './flash';
import { trust_entry_text } from './manifest';
import './artifact.css';

interface VaultStatus {
  exists: boolean;
  unlocked: boolean;
  keyId: string | null;
  publicKey: string | null;
}

export function SigningDialog({ onClose }: { onClose: () => void }) {
  const [status, setStatus] = useState<VaultStatus | null>(null);
  const [error, setError] = useState('');
  const [passphrase, setPassphrase] = useState('');
  const [seed, setSeed] = useState('');
  const [replace, setReplace] = useState(false);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const live = useRef(true);
  const [copied, flashCopied] = useFlash();
  const [owner, setOwner] = useState('');

  const load = () => invoke_command<VaultStatus>('vault_status').then(
    (s) => { if (live.current) setStatus(s); },
    (e) => { if (live.current) setError(error_text(e)); },
  );
  useEffect(() => {
    live.current = true;
    void load();
    // The entry names the studio's label as the key's owner, as the Compile dialog's does.
    invoke_command<{ id: string; label: string }>('studio_identity')
      .then((s) => { if (live.current) setOwner(s?.label ?? ''); }, () => undefined);
    return () => { live.current = false; };
  }, []);

  const act = async (command: string, args: Record<string, unknown> = {}) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError('');
    try {
      await invoke_command(command, args);
      if (!live.current) return;
      setPassphrase('');
      setSeed('');
      await load();
    } catch (e) {
      if (live.current) setError(error_text(e));
    } finally {
      running.current = false;
      if (live.current) setBusy(false);
    }
  };

  const noPass = busy || passphrase === '';
  const noSeed = noPass || seed === '';
  const pass = (autoFocus = false) => (
    <input type="password" placeholder="passphrase" autoFocus={autoFocus} value={passphrase} onChange={(e) => setPassphrase(e.target.value)} data-testid="vault-passphrase" />
  );
  const entry = status?.exists ? trust_entry_text(status.keyId, status.publicKey, owner) : '';

  return (
    <Modal title="Signing key" onClose={onClose} width={560} testId="signing-dialog" closeGlyph="✕">
      <div data-testid="vault-status">
        {!status ? '…' : status.exists ? <>
          <div className="artifact-key">keyId: <code>{status.keyId}</code></div>
          <div>status: {status.unlocked ? 'unlocked (this session)' : 'locked — passphrase required'}</div>
        </> : 'No signing key on this computer.'}
      </div>
      {error && <p className="error-box" data-testid="vault-error">{error}</p>}
      {status && !status.exists && (
        <section>
          <h3>Create the signing key</h3>
          <div className="artifact-row">{pass(true)}
            <button type="button" className="primary" disabled={noPass} onClick={() => void act('vault_generate', { passphrase })}>Generate from system</button></div>
          <h3>or import a key (Ed25519 seed, base64 32 bytes)</h3>
          <textarea rows={2} placeholder="seed base64" value={seed} onChange={(e) => setSeed(e.target.value)} />
          <button type="button" disabled={noSeed} onClick={() => void act('vault_import', { seed, passphrase })}>Import and encrypt</button>
          <p className="muted">The passphrase encrypts the key at rest. <b>If you forget it the key is unrecoverable:</b> you will have to generate a new one and re-authorize it.</p>
        </section>
      )}
      {status?.exists && !status.unlocked && (
        <section>
          <h3>Unlock for this session</h3>
          <div className="artifact-row">{pass()}
            <button type="button" className="primary" disabled={noPass} onClick={() => void act('vault_unlock', { passphrase })}>Unlock</button></div>
        </section>
      )}
      {status?.exists && status.unlocked && (
        <section><button type="button" disabled={busy} onClick={() => void act('vault_lock')}>Lock now</button></section>
      )}
      {status?.exists && (
        <>
          <section>
            <h3>Export the public key (for the runtime trust store)</h3>
            <textarea readOnly rows={6} wrap="off" value={entry} data-testid="vault-trust-entry" />
            <button type="button" onClick={() => copy_text(entry, flashCopied)}>{copied ? '✓ copied' : 'Copy trust store entry'}</button>
            <p className="muted">Paste into the <code>keys</code> array of the runtime's trust-store.json, or save it as a file for <code>kestrel-runner trust add</code>.</p>
          </section>
          <section>
            <button type="button" className="artifact-toggle" onClick={() => setReplace(!replace)}>{replace ? '▾' : '▸'} Replace the key</button>
            {replace && (
              <div>
                <p className="warn">Warning: overwrites the current key with a <b>new identity</b> (different keyId). Runtimes will have to re-authorize it; revoke the old one if compromised.</p>
                <div className="artifact-row">{pass()}
                  <button type="button" disabled={noPass} onClick={() => void act('vault_generate', { passphrase })}>Generate new</button></div>
                <textarea rows={2} placeholder="seed base64 (to import)" value={seed} onChange={(e) => setSeed(e.target.value)} />
                <button type="button" disabled={noSeed} onClick={() => void act('vault_import', { seed, passphrase })}>Import new</button>
              </div>
            )}
          </section>
        </>
      )}
    </Modal>
  );
}
