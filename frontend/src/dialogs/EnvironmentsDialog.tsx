// The "Environments" dialog: shared variables with their run-time constraints, secrets in the
// keychain (presence only, a typed value goes once to the store and the field is emptied),
// the active profile, profile editing with file import and export, and the values grid.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { ask_text, confirm, first_path, is_desktop, open_file_dialog, readFile, save_file_dialog, secretDelete, secretHas, secretSet, writeFile } from '../bridge';
import type { ProjectVariable } from '../model/model';
import {
  CONFIGURABLE_TYPES, active_values, base_name, constraint_problem, constraints_of, imported_profile_name, parse_allowed, parse_bound,
  parse_profile_file, profile_export_text, unique_variable_name, value_in_force,
} from '../project/profiles';
import { project_store } from '../project/store';
import { Modal } from '../ui/Modal';

const PROFILE_FILTERS = [{ name: 'Profile', extensions: ['json'] }];

function ConstraintEditor({ v }: { v: ProjectVariable }) {
  const st = project_store.getState();
  const env = useStore(project_store, (s) => s.environments);
  const c = constraints_of(v);
  const set = (patch: Record<string, unknown>) => {
    const next: Record<string, unknown> = { ...(v.configurable as object), ...patch };
    for (const k of Object.keys(next)) if (next[k] === undefined) delete next[k];
    st.updateVariable('pool', null, v.id, { configurable: next });
  };
  const problem = constraint_problem(v.type, c, value_in_force(v, active_values(env)));
  return (
    <div className="constraints">
      <span className="muted">run time</span>
      <select value={v.type === 'object' ? 'json' : v.type} onChange={(e) => st.updateVariable('pool', null, v.id, { type: e.target.value, configurable: c.allowed ? { allowed: c.allowed } : {} })}>
        <option value="string">text</option><option value="number">number</option><option value="boolean">true/false</option><option value="json">JSON</option>
      </select>
      <input key={`a${(c.allowed ?? []).join(',')}`} defaultValue={(c.allowed ?? []).join(', ')} placeholder="allowed values, comma-separated (optional)" title="If set, only these values are accepted" onBlur={(e) => set({ allowed: parse_allowed(e.target.value) })} />
      {v.type === 'number' && <>
        <input key={`min${c.min}`} className="short" defaultValue={c.min ?? ''} placeholder="min" onBlur={(e) => set({ min: parse_bound(e.target.value) })} />
        <input key={`max${c.max}`} className="short" defaultValue={c.max ?? ''} placeholder="max" onBlur={(e) => set({ max: parse_bound(e.target.value) })} />
      </>}
      {v.type === 'string' && <input key={`p${c.pattern}`} defaultValue={c.pattern ?? ''} placeholder="pattern (regular expression for the whole value, optional), e.g. [a-z0-9.-]+\.internal" title="Example: [a-z0-9.-]+\.internal accepts only hosts of the internal domain" onBlur={(e) => set({ pattern: e.target.value.trim() || undefined })} />}
      <div className={problem ? 'warn' : 'muted'}>{problem ? `Constraint problem: ${problem}. The artifact cannot be generated until it is fixed.` : 'Values from a configuration file are accepted only within these constraints. Control characters and ${…} references are always rejected.'}</div>
    </div>
  );
}

export function EnvironmentsDialog({ onClose }: { onClose: () => void }) {
  const st = project_store.getState();
  const shared = useStore(project_store, (s) => s.pool.variables);
  const env = useStore(project_store, (s) => s.environments);
  const [msg, setMsg] = useState('');
  const [editing, setEditing] = useState('');
  const [present, setPresent] = useState<Record<string, boolean>>({});
  const [typed, setTyped] = useState<Record<string, string>>({});
  const desktop = is_desktop();
  const visible = shared.filter((v) => v.type !== 'materialize');
  const secrets = shared.filter((v) => v.type === 'secret');
  const plain = visible.filter((v) => v.type !== 'secret');
  const profiles = Object.keys(env.profiles);
  const cur = profiles.includes(editing) ? editing : profiles[0] ?? '';
  const secretKey = secrets.map((s) => s.name).join('\n');

  const refresh = async () => {
    if (!desktop) return;
    const out: Record<string, boolean> = {};
    for (const s of secrets) out[s.name] = await secretHas(s.name).catch(() => false);
    setPresent(out);
  };
  useEffect(() => { void refresh(); }, [secretKey]); // eslint-disable-line react-hooks/exhaustive-deps

  const add = (base: string, type: string) => st.addVariable('pool', null, { name: unique_variable_name(base, shared), type, value: '', scope: 'pool' } as ProjectVariable);
  const saveSecret = async (name: string) => {
    const value = typed[name] ?? '';
    setTyped({ ...typed, [name]: '' });
    try {
      await secretSet(name, value);
      setMsg(`Secret “${name}” saved in the keychain.`);
    } catch {
      setMsg(`Cannot save the secret “${name}”.`);
    }
    void refresh();
  };
  const removeSecret = async (name: string) => {
    if (!(await confirm(`Remove the secret “${name}” from the keychain of this machine?`, 'Environments', 'Remove'))) return;
    await secretDelete(name).catch(() => undefined);
    setMsg(`Secret “${name}” removed from the keychain.`);
    void refresh();
  };
  const newProfile = async () => {
    const name = ((await ask_text('Name of the new profile (e.g. prod):', 'New profile', '', 'Add')) ?? '').trim();
    if (!name) return;
    st.addProfile(name);
    setEditing(name);
  };
  const rename = async () => {
    const to = ((await ask_text('New profile name:', 'Rename profile', cur, 'Rename')) ?? '').trim();
    if (!to || to === cur) return;
    if (profiles.includes(to)) { setMsg(`A profile "${to}" already exists.`); return; }
    st.renameProfile(cur, to);
    setEditing(to);
    setMsg(`Profile renamed to "${to}" — values kept.`);
  };
  const del = async () => {
    if (await confirm(`Delete the profile “${cur}”?`, 'Environments', 'Delete')) st.deleteProfile(cur);
  };
  const load = async (path: string, name?: string) => {
    const parsed = parse_profile_file(await readFile(path));
    if (!parsed) return undefined;
    const n = name ?? imported_profile_name(parsed, path);
    st.importProfile(n, parsed.values, path);
    setEditing(n);
    return n;
  };
  const importFile = async () => {
    if (!desktop) { setMsg('Import is available only in the desktop app.'); return; }
    const path = first_path(await open_file_dialog({ title: 'Import profile', filters: [...PROFILE_FILTERS, { name: 'All', extensions: ['*'] }] }));
    if (!path) return;
    const n = await load(path).catch(() => undefined);
    setMsg(n === undefined ? 'Invalid profile file (expected JSON with name/value pairs).' : `Profile “${n}” imported from ${base_name(path)}.`);
  };
  const exportFile = async () => {
    if (!desktop) { setMsg('Export is available only in the desktop app.'); return; }
    const path = await save_file_dialog({ title: 'Export profile', defaultPath: `${cur}.env.json`, filters: PROFILE_FILTERS });
    if (!path) return;
    try {
      await writeFile(path, profile_export_text(cur, env, shared));
      setMsg(`Profile “${cur}” exported to ${base_name(path)}.`);
    } catch {
      setMsg('Cannot write the file.');
    }
  };
  const linked = env.profileRefs?.[cur];
  const reload = async () => {
    const n = await load(linked, cur).catch(() => undefined);
    setMsg(n === undefined ? `Cannot reload from ${base_name(linked)} (missing or invalid file).` : `Profile “${cur}” reloaded from ${base_name(linked)}.`);
  };

  return (
    <Modal title="Environments" onClose={onClose} width={760} testId="environments-dialog"
      footer={<span className="muted">The values live in the project (Save). Import/export to a file is optional; on opening the project always wins — reload from the file when you want.</span>}>
      <section>
        <h3>Shared variables (pool) <button type="button" onClick={() => add('new_var', 'string')}>+ variable</button> <button type="button" title="Add a secret (name only; the value comes from the keychain at run-time)" onClick={() => add('NEW_SECRET', 'secret')}>+ secret</button></h3>
        {visible.length === 0 && <p className="muted">No shared variables. Add one: it will be referenceable with {'${name}'} in every lane.</p>}
        {visible.map((v) => {
          const conf = v.configurable !== undefined && v.configurable !== null;
          return (
            <div key={v.id} className="var-row" data-testid={`shared-${v.name}`}>
              <input value={v.name} placeholder="name" onChange={(e) => st.updateVariable('pool', null, v.id, { name: e.target.value })} />
              {v.type === 'secret' ? <span className="muted">🔒 secret — value from the keychain at run time, never saved in the file</span>
                : <input value={v.value} placeholder="default value" onChange={(e) => st.updateVariable('pool', null, v.id, { value: e.target.value })} />}
              {CONFIGURABLE_TYPES.includes(v.type) && (
                <button type="button" className={conf ? 'on' : ''} onClick={() => st.updateVariable('pool', null, v.id, { configurable: conf ? undefined : {} })}
                  title={conf ? 'Configurable at run time: the runner can receive another value from a configuration file, within the constraints below. Click to freeze it in the artifact again.' : 'Frozen in the artifact. Click to make it configurable at run time (runner --config), with constraints signed into the artifact.'}>{conf ? '⚙' : '❄'}</button>
              )}
              <button type="button" title="Delete" onClick={() => st.deleteVariable('pool', null, v.id)}>🗑</button>
              {conf && CONFIGURABLE_TYPES.includes(v.type) && <ConstraintEditor v={v} />}
            </div>
          );
        })}
      </section>
      {secrets.length > 0 && (
        <section>
          <h3>Secrets — values on this machine (keychain)</h3>
          {!desktop && <p className="muted">Available only in the desktop app.</p>}
          {secrets.map((s) => (
            <div key={s.id} className="var-row" data-testid={`secret-${s.name}`}>
              <b>{s.name}</b>
              <span className={present[s.name] ? 'ok' : 'warn'}>{present[s.name] ? '✓ present' : 'missing'}</span>
              <input type="password" placeholder="new value…" value={typed[s.name] ?? ''} onChange={(e) => setTyped({ ...typed, [s.name]: e.target.value })} />
              <button type="button" disabled={!desktop || !(typed[s.name] ?? '')} onClick={() => void saveSecret(s.name)}>Save</button>
              <button type="button" title="Remove from keychain" disabled={!desktop || !present[s.name]} onClick={() => void removeSecret(s.name)}>🗑</button>
            </div>
          ))}
        </section>
      )}
      <section>
        <h3>Active profile (used at Run)</h3>
        <select value={env.active} onChange={(e) => st.setActiveProfile(e.target.value)} data-testid="active-profile">
          <option value="">(none — default values)</option>
          {profiles.map((p) => <option key={p} value={p}>{p}</option>)}
        </select>
      </section>
      <section>
        <h3>Edit profile</h3>
        <select value={cur} disabled={!cur} onChange={(e) => setEditing(e.target.value)}>
          {cur ? profiles.map((p) => <option key={p} value={p}>{p}</option>) : <option value="">— no profile —</option>}
        </select>
        <button type="button" title="New profile" onClick={() => void newProfile()}>+ new</button>
        <button type="button" title="Rename the profile (values are kept)" disabled={!cur} onClick={() => void rename()}>✎</button>
        <button type="button" title="Delete profile" disabled={!cur} onClick={() => void del()}>🗑</button>
        <button type="button" onClick={() => void importFile()}>Import from file…</button>
        <button type="button" disabled={!cur} onClick={() => void exportFile()}>Export…</button>
        {linked && <span className="muted"> 🔗 linked to {base_name(linked)} <a href="#" onClick={(e) => { e.preventDefault(); void reload(); }}>reload</a></span>}
      </section>
      {profiles.length > 0 && plain.length > 0 && (
        <section>
          <h3>Values per profile — empty cell = inherits the default; the default is changed above, in “Shared variables”</h3>
          <table className="grid">
            <thead><tr><th />{profiles.map((p) => <th key={p} title={p === env.active ? 'active profile' : undefined}>{p}{p === env.active ? ' ●' : ''}</th>)}</tr></thead>
            <tbody>
              {plain.map((v) => (
                <tr key={v.id}>
                  <td title={v.value ? `default: ${v.value}` : 'no default'}>{v.name}</td>
                  {profiles.map((p) => {
                    const val = env.profiles[p]?.[v.name] ?? '';
                    return <td key={p}><input value={val} placeholder={v.value ? `↳ ${v.value}` : '(empty)'} title={val ? `own value of the profile "${p}"` : `inherits the default${v.value ? `: ${v.value}` : ''}`} onChange={(e) => st.setProfileValue(p, v.name, e.target.value)} /></td>;
                  })}
                </tr>
              ))}
            </tbody>
          </table>
          <p className="muted">Changes go into the project at once: they become permanent when you <b>save the project</b>.</p>
        </section>
      )}
      {msg && <p className="message" data-testid="env-message">{msg}</p>}
    </Modal>
  );
}
