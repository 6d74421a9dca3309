// The "Decode tables" dialog: a working list edited as text, saved into the pool at "Save".
import { useMemo, useState } from 'react';
import { confirm } from '../bridge';
import { check_decode_tables, format_decode_table_text, parse_decode_table_text, type DecodeTable } from '../kxel/compile';
import { project_store } from '../project/store';
import { Modal } from '../ui/Modal';

export function new_table_name(names: string[]): string {
  const used = new Set(names.map((n) => n.toLowerCase()));
  for (let n = 1; ; n++) if (!used.has(`table_${n}`)) return `table_${n}`;
}

export function DecodeTablesDialog({ onClose }: { onClose: () => void }) {
  const [list, setList] = useState(() => ((project_store.getState().pool.decodeTables ?? []) as DecodeTable[]).map((t) => ({ name: t.name, text: format_decode_table_text(t.entries) })));
  const [sel, setSel] = useState(0);
  const parsed = useMemo(() => list.map((t) => ({ name: t.name.trim(), entries: parse_decode_table_text(t.text) })), [list]);
  const problems = useMemo(() => check_decode_tables(parsed), [parsed]);
  const cur = list[sel];
  const edit = (patch: Partial<{ name: string; text: string }>) => setList(list.map((t, i) => (i === sel ? { ...t, ...patch } : t)));
  const add = () => { setList([...list, { name: new_table_name(list.map((t) => t.name)), text: '' }]); setSel(list.length); };
  const del = async (i: number) => {
    if (!(await confirm(`Delete the table "${list[i].name}"? Expressions that use it will show an error.`, 'Decode tables', 'Delete'))) return;
    setList(list.filter((_, k) => k !== i));
    if (sel >= i) setSel(Math.max(0, sel - 1));
  };
  const save = () => { project_store.getState().setDecodeTables(parsed); onClose(); };
  return (
    <Modal title="Decode tables" onClose={onClose} testId="decode-dialog" footer={<><button type="button" onClick={onClose}>Cancel</button><button type="button" className="primary" disabled={problems.length > 0} onClick={save}>Save</button></>}>
      <p className="note">Lists of codes and descriptions for the whole project. In an expression: <code>decode("countries", country_code)</code> or <code>decode("countries", country_code, "unknown")</code>. A missing code gives the third argument, or null. Keys are compared as text.</p>
      <div className="split">
        <div className="split__list">
          {list.length === 0 && <p className="muted">No tables yet.</p>}
          {list.map((t, i) => (
            <div key={i} className={`row-item${i === sel ? ' is-selected' : ''}`} onClick={() => setSel(i)}>
              <b>{t.name || '(no name)'}</b> <small>{parsed[i].entries.length} entries</small>
              <button type="button" title="Delete the table" onClick={(e) => { e.stopPropagation(); void del(i); }}>🗑</button>
            </div>
          ))}
          <button type="button" onClick={add}>+ New table</button>
        </div>
        <div className="split__main">
          {cur ? (
            <>
              <label>Name <input value={cur.name} onChange={(e) => edit({ name: e.target.value })} /></label>
              <p className="muted">One entry per line: code, then description, separated by a TAB (paste two columns from a spreadsheet), a semicolon or the first comma.</p>
              <textarea rows={10} value={cur.text} placeholder={'IT\tItaly\nFR\tFrance\nDE\tGermany'} onChange={(e) => edit({ text: e.target.value })} />
            </>
          ) : <p className="muted">Create a table to start.</p>}
        </div>
      </div>
      {problems.length > 0 && <div className="error-box">{problems.map((p, i) => <div key={i}>• {p.table ? `${p.table}: ` : ''}{p.message}</div>)}</div>}
    </Modal>
  );
}
