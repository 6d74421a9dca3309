// The "User functions" dialog: edit the KXEL user-function lines, have the engine check their
// examples (400 ms after the last change; a superseded or in-flight check's answer is dropped),
// and exchange .kvpel libraries. Nothing reaches the project before "Save".
import { useEffect, useMemo, useState } from 'react';
import { is_desktop, open_file_dialog, first_path, readFile, save_file_dialog, writeFile } from '../bridge';
import { CodeEditor } from '../editor/code_editor';
import { FunctionDialog } from '../expressions/FunctionDialog';
import { check_function_examples, type ExampleCheck } from '../expressions/explain';
import { parse_user_functions } from '../kxel';
import { project_store } from '../project/store';
import { merge_function_library } from './function_library';
import { latest_only } from './latest_only';
import { Modal } from '../ui/Modal';

const KVPEL = [{ name: 'KXEL library', extensions: ['kvpel'] }];
const lines_of = (text: string): string[] => text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== '');

export function UserFunctionsDialog({ onClose }: { onClose: () => void }) {
  const [text, setText] = useState(() => (project_store.getState().pool.userFunctions ?? []).join('\n'));
  const [wrap, setWrap] = useState<string | undefined>();
  const [picker, setPicker] = useState(false);
  const [check, setCheck] = useState<ExampleCheck | null>(null);
  const [failure, setFailure] = useState('');
  const lines = useMemo(() => lines_of(text), [text]);
  const parsed = useMemo(() => parse_user_functions(lines), [lines]);
  const key = parsed.errors.length === 0 && parsed.examples.length > 0 ? lines.join('\n') : '';
  const [checks] = useState(latest_only);

  useEffect(() => {
    checks.cancel();
    setCheck(null);
    if (!key || !is_desktop()) return;
    const timer = setTimeout(() => checks.run(check_function_examples(key.split('\n')), setCheck), 400);
    return () => { clearTimeout(timer); checks.cancel(); };
  }, [key, checks]);

  const exportLib = async () => {
    const path = await save_file_dialog({ title: 'Export function library', filters: KVPEL, defaultPath: 'library.kvpel' });
    if (!path) return;
    try { await writeFile(path, text); } catch (e) { setFailure(`Save failed: ${(e as Error)?.message ?? e}`); }
  };
  const importLib = async () => {
    const path = first_path(await open_file_dialog({ title: 'Import function library', filters: KVPEL }));
    if (!path) return;
    try { setText(merge_function_library(text, await readFile(path))); } catch (e) { setFailure(`Read failed: ${(e as Error)?.message ?? e}`); }
  };
  const save = () => { project_store.getState().setUserFunctions(lines); onClose(); };

  return (
    <Modal title="User functions" onClose={onClose} width={760} testId="functions-dialog" footer={
      <><button type="button" onClick={onClose}>Cancel</button><button type="button" className="primary" disabled={parsed.errors.length > 0} onClick={save}>Save</button></>
    }>
      <p className="note">One function per line: <code>function name(par1, par2) {'{'} return expression {'}'}</code>. They are <b>expanded at compile-time</b> in expressions. The body is a single expression and can use only its parameters (and the built-in functions); no recursion, no redefining the built-ins. Add <b>examples</b> that must be true: with <code>function vat(amount, rate) {'{'} return amount * rate / 100 {'}'}</code>, <code>example vat(100, 22) == 22</code> — the engine checks them here, at every Run and at every Compile.</p>
      <div className="row">
        <button type="button" title="Import functions from a .kvpel library (adds them, skipping names already present)" onClick={() => void importLib()}>⇩ import .kvpel</button>
        <button type="button" title="Export the functions as a reusable .kvpel library for other projects" onClick={() => void exportLib()}>⇧ export .kvpel</button>
        <button type="button" style={{ marginLeft: 'auto' }} title="Apply a function: wraps the selection in the editor (searchable)" onClick={() => setPicker(true)}>ƒ apply…</button>
      </div>
      <div data-testid="functions-editor">
        <CodeEditor value={text} onChange={setText} language="harrier" height={200} wrapToInsert={wrap} onWrapInserted={() => setWrap(undefined)} />
      </div>
      <div className={parsed.errors.length ? 'error-box' : 'note'} data-testid="functions-status">
        {parsed.errors.length > 0 ? parsed.errors.map((e, i) => <div key={i}>• {e.name ? `${e.name}: ` : ''}{e.message}</div>)
          : parsed.functions.length === 0 ? 'No functions defined.'
          : `${parsed.functions.length} valid function(s): ` + parsed.functions.map((f) => `${f.name}(${f.params.join(', ')})`).join(' · ')}
      </div>
      {parsed.errors.length === 0 && parsed.examples.length > 0 && (
        <div data-testid="functions-examples">
          <b>Examples</b>
          {!is_desktop() ? <p className="muted">The engine checks the examples in the desktop app.</p>
            : !check ? <p className="muted">checking…</p>
            : parsed.examples.map((x, i) => {
              const fail = check.falliti.find((f) => f.startsWith(`${x.text} — `));
              return <div key={i} className={fail ? 'error' : 'ok'}>{fail ? `✗ ${fail}` : `✓ ${x.text}`}</div>;
            })}
        </div>
      )}
      {failure && <div className="error-box">{failure}</div>}
      {picker && <FunctionDialog type="string" onClose={() => setPicker(false)} onChoose={(entry) => { setWrap(entry.code.replace(/\$sel(?!ection)/g, '$selection')); setPicker(false); }} />}
    </Modal>
  );
}
