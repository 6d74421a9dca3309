// The designer's own file and question dialogs, shown where the shell has no native ones
// (kestrel-studio --no-window), and its text and choice questions, shown in the page always: the
// first pending request of the bridge's page dialogs. A file
// dialog asks for a path, starting in the folder the request names, lists that folder (folders
// first, files through the filters) and checks the choice: an open dialog needs an existing file
// (a folder for choose-folder), a save dialog asks before replacing a file.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import {
  base_name, list_folder, matches_filters, page_dialogs, parent_folder, path_kind, resolve_path,
  type FolderEntry, type PageDialogAnswer, type PageDialogRequest,
} from '../bridge';
import { Modal } from '../ui/Modal';
import { useEscapeLayer } from '../ui/escape_layers';

type FileRequest = Extract<PageDialogRequest, { kind: 'open' | 'save' }>;
type QuestionRequest = Extract<PageDialogRequest, { kind: 'question' }>;
type TextRequest = Extract<PageDialogRequest, { kind: 'text' }>;
type ChoiceRequest = Extract<PageDialogRequest, { kind: 'choice' }>;

const join = (folder: string, name: string) => (folder.endsWith('/') ? folder + name : `${folder}/${name}`);

function Question({ request, answer }: { request: QuestionRequest; answer: (v: PageDialogAnswer) => void }) {
  useEscapeLayer(() => answer(false));
  return (
    <Modal title={request.title} onClose={() => answer(false)} width={460} testId="page-question"
      footer={<>
        <button type="button" onClick={() => answer(false)}>{request.cancelLabel}</button>
        <button type="button" className="primary" autoFocus onClick={() => answer(true)}>{request.okLabel}</button>
      </>}>
      <p className="page-dialog__message">{request.message}</p>
    </Modal>
  );
}

function TextQuestion({ request, answer }: { request: TextRequest; answer: (v: PageDialogAnswer) => void }) {
  const [text, setText] = useState(request.value);
  useEscapeLayer(() => answer(null));
  return (
    <Modal title={request.title} onClose={() => answer(null)} width={460} testId="page-text"
      footer={<>
        <button type="button" onClick={() => answer(null)}>Cancel</button>
        <button type="button" className="primary" onClick={() => answer(text)}>{request.okLabel}</button>
      </>}>
      <label className="page-dialog__path">
        <span>{request.message}</span>
        <input data-testid="page-text-input" value={text} autoFocus spellCheck={false}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); answer(text); } }} />
      </label>
    </Modal>
  );
}

function Choice({ request, answer }: { request: ChoiceRequest; answer: (v: PageDialogAnswer) => void }) {
  useEscapeLayer(() => answer(null));
  return (
    <Modal title={request.title} onClose={() => answer(null)} width={520} testId="page-choice"
      footer={<>
        <button type="button" onClick={() => answer(null)}>Cancel</button>
        {request.options.map((o, i) => (
          <button key={o.value} type="button" className={i === 0 ? 'primary' : undefined} onClick={() => answer(o.value)}>{o.label}</button>
        ))}
      </>}>
      <p className="page-dialog__message">{request.message}</p>
    </Modal>
  );
}

function FileDialog({ request, answer }: { request: FileRequest; answer: (v: PageDialogAnswer) => void }) {
  const directory = request.kind === 'open' && request.directory;
  const [folder, setFolder] = useState(request.folder);
  const [text, setText] = useState(request.kind === 'save' ? join(request.folder, request.name) : directory ? request.folder : join(request.folder, ''));
  const [entries, setEntries] = useState<FolderEntry[] | null>(null);
  const [listError, setListError] = useState('');
  const [error, setError] = useState('');
  const [replace, setReplace] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEscapeLayer(() => answer(null));

  useEffect(() => {
    let live = true;
    setEntries(null);
    setListError('');
    list_folder(folder).then((list) => live && setEntries(list), (e) => live && setListError(String(e)));
    return () => { live = false; };
  }, [folder]);

  const enter = (path: string) => {
    setFolder(path);
    setError('');
    setText(request.kind === 'save' ? join(path, base_name(resolve_path(folder, text)) || request.name) : join(path, ''));
  };
  const done = (path: string) => answer(request.kind === 'open' && request.multiple ? [path] : path);
  const accept = async (typed = text) => {
    if (busy) return;
    setError('');
    const path = resolve_path(folder, typed);
    setBusy(true);
    try {
      const kind = await path_kind(path);
      if (request.kind === 'save') {
        if (typed.trim().endsWith('/') || kind === 'folder') setError(`“${path}” is a folder: type the name of the file.`);
        else if (kind === 'file') setReplace(path);
        else answer(path);
      } else if (directory) {
        if (kind === 'folder') done(path);
        else setError(`There is no folder “${path}”.`);
      } else if (kind === 'folder') enter(path);
      else if (kind === 'file') done(path);
      else setError(`There is no file “${path}”.`);
    } finally {
      setBusy(false);
    }
  };

  const shown = (entries ?? []).filter((e) => !e.name.startsWith('.') && (e.is_dir || (!directory && matches_filters(e.name, request.filters))));
  const verb = request.kind === 'save' ? 'Save' : directory ? 'Choose' : 'Open';
  const filterNote = request.filters.length ? request.filters.map((f) => `${f.name} (${f.extensions.map((x) => (x === '*' ? '*' : '.' + x)).join(' ')})`).join(', ') : '';
  if (replace) {
    return (
      <Modal title={request.title} onClose={() => setReplace(null)} width={460} testId="page-question"
        footer={<>
          <button type="button" onClick={() => setReplace(null)}>Cancel</button>
          <button type="button" className="primary" autoFocus onClick={() => answer(replace)}>Replace</button>
        </>}>
        <p className="page-dialog__message">
          A file named “{base_name(replace)}” already exists in “{parent_folder(replace)}”. Replace it? Its contents will be overwritten.
        </p>
      </Modal>
    );
  }
  return (
    <Modal title={request.title} onClose={() => answer(null)} width={620} testId="page-file-dialog"
      footer={<>
        {error ? <span className="page-dialog__error" role="alert">{error}</span> : <span className="spacer" />}
        <button type="button" onClick={() => answer(null)}>Cancel</button>
        <button type="button" className="primary" disabled={busy} onClick={() => void accept()}>{verb}</button>
      </>}>
      <div className="page-dialog__folder">
        <button type="button" title="Up one folder" aria-label="Up one folder" disabled={folder === '/'} onClick={() => enter(parent_folder(folder))}>↑</button>
        <span className="muted">Folder</span> <code data-testid="page-dialog-folder">{folder}</code>
      </div>
      <div className="page-dialog__list" data-testid="page-dialog-list">
        {listError ? <div className="error-box">{listError}</div>
          : entries === null ? <div className="muted">Reading the folder…</div>
            : shown.length === 0 ? <div className="muted">{directory ? 'No folders here.' : 'Nothing to open here.'}</div>
              : shown.map((e) => (
                <button type="button" key={e.name} className="page-dialog__entry" title={e.path}
                  onClick={() => (e.is_dir ? enter(e.path) : setText(e.path))} onDoubleClick={() => !e.is_dir && void accept(e.path)}>
                  <span aria-hidden="true">{e.is_dir ? '📁' : '📄'}</span> {e.name}{e.is_dir ? '/' : ''}
                </button>
              ))}
      </div>
      <label className="page-dialog__path">
        <span>{directory ? 'Folder' : 'File'}</span>
        <input data-testid="page-dialog-path" value={text} autoFocus spellCheck={false}
          onChange={(e) => { setText(e.target.value); setError(''); }}
          onKeyDown={(e) => { if (e.key === 'Enter') { e.preventDefault(); void accept(); } }} />
      </label>
      <div className="muted page-dialog__hint">
        A path of this machine; a name alone is taken in the folder above.{filterNote ? ` Shown: ${filterNote}.` : ''}
      </div>
    </Modal>
  );
}

/** Shows the first pending page dialog, one at a time. */
export function PageDialogHost() {
  const first = useStore(page_dialogs, (s) => s.pending[0]);
  if (!first) return null;
  const { request, answer } = first;
  switch (request.kind) {
    case 'question': return <Question key={first.id} request={request} answer={answer} />;
    case 'text': return <TextQuestion key={first.id} request={request} answer={answer} />;
    case 'choice': return <Choice key={first.id} request={request} answer={answer} />;
    default: return <FileDialog key={first.id} request={request} answer={answer} />;
  }
}
