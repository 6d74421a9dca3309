// The editor inside its box: starts the editor library (its own chunk), creates one editor per
// box, and applies the value, language, completion names, insert and wrap props. Key presses
// inside the box stop there, so page shortcuts (canvas undo, delete) never see them.
import { useEffect, useRef, useState } from 'react';
import { editor_box_style, type CodeEditorProps } from './code_editor_box';
import { HARRIER_LANGUAGE_ID, editor_language, editor_options, set_completion_names, wrap_text } from './harrier_language';

type Setup = typeof import('./monaco_setup');
type Editor = ReturnType<Setup['monaco']['editor']['create']>;

export default function CodeEditorView(props: CodeEditorProps) {
  const { value, language, schema, laneVars, readOnly = false, snippetToInsert, wrapToInsert } = props;
  const height = props.height ?? 300;
  const box = useRef<HTMLDivElement>(null);
  const host = useRef<HTMLDivElement>(null);
  const [setup, setSetup] = useState<Setup | null>(null);
  const [loadError, setLoadError] = useState('');
  const editor = useRef<Editor | null>(null);
  const latest = useRef(props);
  latest.current = props;
  // Texts the editor reported and the value prop has not echoed back yet, oldest first.
  const pending = useRef<string[]>([]);

  useEffect(() => {
    let live = true;
    // A load that ends after the box is gone (a closed window) has no one to tell.
    import('./monaco_setup').then(
      (m) => live && setSetup(m),
      (e: unknown) => live && setLoadError(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  // Key presses end at the box.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const stop = (e: Event) => e.stopPropagation();
    el.addEventListener('keydown', stop);
    el.addEventListener('keyup', stop);
    el.addEventListener('keypress', stop);
    return () => {
      el.removeEventListener('keydown', stop);
      el.removeEventListener('keyup', stop);
      el.removeEventListener('keypress', stop);
    };
  }, []);

  useEffect(() => {
    if (!setup || !host.current) return;
    const { monaco } = setup;
    setup.apply_harrier_theme();
    setup.register_harrier_language();
    const ed = monaco.editor.create(host.current, {
      ...editor_options(readOnly),
      value,
      language: editor_language(language),
      theme: 'harrier-dark',
    });
    ed.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyMod.Shift | monaco.KeyCode.KeyF, () => {
      void ed.getAction('editor.action.formatDocument')?.run();
    });
    ed.addCommand(monaco.KeyMod.Alt | monaco.KeyCode.KeyT, () => {
      ed.trigger('keyboard', 'editor.action.triggerSuggest', {});
    });
    const sub = ed.onDidChangeModelContent(() => {
      const text = ed.getValue() ?? '';
      if (pending.current.length >= 200) pending.current.shift();
      pending.current.push(text);
      latest.current.onChange?.(text);
    });
    editor.current = ed;
    return () => {
      // The editor first: disposed while still attached, the model is read by the editor's own
      // pending work (suggestions, decorations) and throws "Model is disposed!".
      const model = ed.getModel();
      sub.dispose();
      ed.dispose();
      model?.dispose();
      editor.current = null;
    };
    // The editor is created once; later prop changes are applied by the effects below.
  }, [setup]);

  useEffect(() => {
    const ed = editor.current;
    if (!ed) return;
    // An echo of a reported text (possibly older than the editor's text) is not a change.
    const echoed = pending.current.indexOf(value);
    if (echoed >= 0) {
      pending.current.splice(0, echoed + 1);
      return;
    }
    if (ed.getValue() === value) return;
    pending.current = [];
    ed.setValue(value);
  }, [value, setup]);

  useEffect(() => {
    const model = editor.current?.getModel();
    if (setup && model) setup.monaco.editor.setModelLanguage(model, editor_language(language));
  }, [language, setup]);

  useEffect(() => {
    editor.current?.updateOptions({ readOnly });
  }, [readOnly, setup]);

  useEffect(() => {
    if (language !== HARRIER_LANGUAGE_ID) return;
    set_completion_names(
      (schema ?? []).map((f) => f.name),
      (laneVars ?? []).map((v) => v.name),
    );
  }, [language, schema, laneVars]);

  useEffect(() => {
    const ed = editor.current;
    if (!ed || !snippetToInsert) return;
    const at = ed.getPosition();
    if (at) {
      const range = { startLineNumber: at.lineNumber, startColumn: at.column, endLineNumber: at.lineNumber, endColumn: at.column };
      ed.executeEdits('insert', [{ range, text: snippetToInsert, forceMoveMarkers: true }]);
    }
    ed.focus();
    latest.current.onSnippetInserted?.();
  }, [snippetToInsert, setup]);

  useEffect(() => {
    const ed = editor.current;
    const sel = ed?.getSelection();
    if (!ed || !sel || !wrapToInsert) return;
    const selected = ed.getModel()?.getValueInRange(sel) ?? '';
    ed.executeEdits('wrap', [{ range: sel, text: wrap_text(wrapToInsert, selected), forceMoveMarkers: true }]);
    ed.focus();
    latest.current.onWrapInserted?.();
  }, [wrapToInsert, setup]);

  return (
    <div ref={box} className="code-editor" data-testid="code-editor" style={editor_box_style(height)}>
      {!setup && !loadError && <div style={{ padding: 8 }}>loading the editor…</div>}
      {loadError && <div role="alert" style={{ padding: 8 }}>The code editor could not load: {loadError}</div>}
      <div ref={host} style={{ height: setup ? '100%' : 0 }} />
    </div>
  );
}
