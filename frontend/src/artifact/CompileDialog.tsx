// The "Compile artifact" dialog: the profile to freeze, the studio's provenance label, the signing
// identity with its trust-store entry, the monitor URL, platform and log detail, and the manifest
// preview. "Generate →" hands the three choices to the generate-artifact command.
import { useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import { invoke_command } from '../bridge';
import { Modal } from '../ui/Modal';
import { project_store } from '../project/store';
import { CONFIGURABLE_NOTE, SECRETS_NOTE, manifest_preview_lines, trust_entry_text } from './manifest';
import { copy_text, useFlash } from './flash';
import { artifact_relative_paths } from './relative_paths';
import './artifact.css';

interface SigningIdentity { keyId: string | null; publicKey: string | null }
const NO_KEY: SigningIdentity = { keyId: null, publicKey: null };

// The choices stay as last made when the dialog opens again.
const choices = { monitor: '', platform: 'linux', logLevel: 'normale' };

const LOG_LEVELS: [string, string][] = [
  ['essenziale', 'Essential — lifecycle, errors, statistics'],
  ['normale', 'Normal — + progress and node messages'],
  ['diagnostico', 'Diagnostic — everything, rows and memory included'],
];

export function CompileDialog({ onClose, onGenerate }: { onClose: () => void; onGenerate: (monitor: string, platform: string, logLevel: string) => void }) {
  const env = useStore(project_store, (s) => s.environments);
  const shared = useStore(project_store, (s) => s.pool.variables);
  const nodes = useStore(project_store, (s) => s.nodes);
  const edges = useStore(project_store, (s) => s.edges);
  const pool = useStore(project_store, (s) => s.pool);
  const paths = useMemo(() => artifact_relative_paths(nodes, edges, pool, env), [nodes, edges, pool, env]);
  const [monitor, setMonitor] = useState(choices.monitor);
  const [platform, setPlatform] = useState(choices.platform);
  const [logLevel, setLogLevel] = useState(choices.logLevel);
  const [studio, setStudio] = useState({ id: '', label: '' });
  const [studioKnown, setStudioKnown] = useState(false);
  const [labelText, setLabelText] = useState('');
  // None until the back end has answered; a key of nulls: there is no signing key.
  const [key, setKey] = useState<SigningIdentity | null>(null);
  const [saved, flashSaved] = useFlash();
  const [copied, flashCopied] = useFlash();

  useEffect(() => { Object.assign(choices, { monitor, platform, logLevel }); }, [monitor, platform, logLevel]);
  useEffect(() => {
    let live = true;
    invoke_command<{ id: string; label: string }>('studio_identity')
      .then((s) => { if (live) { setStudio({ id: s?.id ?? '', label: s?.label ?? '' }); setLabelText(s?.label ?? ''); } }, () => undefined)
      .finally(() => { if (live) setStudioKnown(true); });
    invoke_command<SigningIdentity>('artifact_signing_identity')
      .then((k) => { if (live) setKey({ keyId: k?.keyId ?? null, publicKey: k?.publicKey ?? null }); },
        () => { if (live) setKey(NO_KEY); });
    return () => { live = false; };
  }, []);

  const saveLabel = () => {
    invoke_command<{ id: string; label: string }>('studio_identity_set_label', { label: labelText }).then((s) => {
      setStudio({ id: s?.id ?? '', label: s?.label ?? '' });
      setLabelText(s?.label ?? '');
      flashSaved();
    }, () => undefined);
  };
  // The entry names the key and the studio's label as its owner: shown once both are known.
  const entryState = !key || !studioKnown ? 'waiting' : key.keyId && key.publicKey ? 'ready' : 'none';
  const entry = key && entryState === 'ready' ? trust_entry_text(key.keyId, key.publicKey, studio.label) : '';
  const preview = manifest_preview_lines({ active: env.active, studioLabel: studio.label, keyId: key?.keyId ?? '', platform, logLevel, monitor, shared });
  const isNote = (l: string) => l === CONFIGURABLE_NOTE || l === SECRETS_NOTE;
  const notes = preview.filter(isNote);
  const lines = preview.filter((l) => !isNote(l));

  return (
    <Modal title="Compile artifact" onClose={onClose} width={620} testId="compile-dialog"
      footer={<><button type="button" onClick={onClose}>Cancel</button>
        <button type="button" className="primary" onClick={() => onGenerate(monitor.trim(), platform, logLevel)}>Generate →</button></>}>
      <section>
        <h3>Profile to freeze (one environment per artifact)</h3>
        <select value={env.active} onChange={(e) => project_store.getState().setActiveProfile(e.target.value)} data-testid="compile-profile">
          <option value="">(none — default values)</option>
          {Object.keys(env.profiles).map((p) => <option key={p} value={p}>{p}</option>)}
        </select>
      </section>
      <section>
        <h3>Compiled by — label of this studio</h3>
        <div className="artifact-row">
          <input value={labelText} placeholder="e.g. build-server-01" onChange={(e) => setLabelText(e.target.value)} onBlur={saveLabel} data-testid="studio-label" />
          <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={saveLabel}>{saved ? '✓ saved' : 'Save'}</button>
        </div>
        <p className="muted">Identifies this <b>installation</b> in the monitor (id {studio.id ? studio.id.slice(0, 8) : '—'}…). It applies to all the projects of this computer. It is not authentication: it is a provenance label.</p>
      </section>
      <section>
        <h3>Signing identity — key of this developer</h3>
        <div className="artifact-key" data-testid="compile-key-id">keyId: {key?.keyId || '—'}</div>
        {entryState === 'waiting' && <p className="muted" data-testid="compile-trust-waiting">Reading the signing identity…</p>}
        {entryState === 'none' && <p className="warn" data-testid="compile-no-key">No signing key yet: create one with <b>Signing</b>, then open Compile again.</p>}
        {entryState === 'ready' && <>
          <textarea readOnly rows={6} wrap="off" value={entry} data-testid="compile-trust-entry" />
          <button type="button" onClick={() => copy_text(entry, flashCopied)}>{copied ? '✓ copied' : 'Copy trust store entry'}</button>
          <p className="muted">Paste it into the <code>keys</code> array of the runtime's <code>trust-store.json</code> to authorize this studio. The <b>private</b> key stays on this computer.</p>
        </>}
      </section>
      <section>
        <h3>Monitor — where to push logs (optional)</h3>
        <input className="artifact-wide" value={monitor} placeholder="https://host:port/ingest  or  ${MONITOR_URL}" onChange={(e) => setMonitor(e.target.value)} data-testid="compile-monitor" />
        <p className="muted">A literal URL, or ${'{MONITOR_URL}'} resolved on the target machine (like secrets).</p>
      </section>
      <section>
        <h3>Target platform</h3>
        <div className="artifact-row">
          {[['linux', 'Linux'], ['windows', 'Windows']].map(([v, l]) => (
            <label key={v}><input type="radio" name="artifact-platform" checked={platform === v} onChange={() => setPlatform(v)} /> {l}</label>
          ))}
        </div>
      </section>
      <section>
        <h3>Detail of the sent log</h3>
        <div className="artifact-column">
          {LOG_LEVELS.map(([v, l]) => (
            <label key={v}><input type="radio" name="artifact-log" checked={logLevel === v} onChange={() => setLogLevel(v)} /> {l}</label>
          ))}
        </div>
        <p className="muted">Filter what the runner prints and sends to the monitor. Essential and Normal do not send the content of the rows (data) nor the memory samples: use them in production. The full log stays anyway on the machine that runs, in ~/.kestrel/runs.</p>
      </section>
      <section>
        <h3>Relative paths — from the artifact's folder</h3>
        <p className="muted">A relative path starts at the project's folder here, and at the folder the artifact lies in under kestrel-runner. Save the artifact beside the project, or copy these files and folders with it.</p>
        {paths && paths.length > 0 && (
          <ul className="artifact-paths" data-testid="compile-relative-paths">
            {paths.map((p) => <li key={p.path}><code>{p.path}</code> — {p.node}</li>)}
          </ul>
        )}
        {paths && paths.length === 0 && <p className="muted" data-testid="compile-relative-paths">None: every path of the plan is absolute.</p>}
      </section>
      <section>
        <h3>Artifact manifest</h3>
        <pre className="artifact-preview" data-testid="manifest-preview">{lines.join('\n')}</pre>
        {notes.map((n) => <p key={n} className="muted">{n}</p>)}
      </section>
    </Modal>
  );
}
