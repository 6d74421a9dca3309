// CodeEditor: the code editor box used for scripts, long KXEL expressions, user functions and SQL.
// Its code comes in a separate chunk on first use; until then the box shows "loading editor…".
import { Suspense, lazy } from 'react';
import { editor_box_style, type CodeEditorProps } from './code_editor_box';

const CodeEditorView = lazy(() => import('./code_editor_view'));

export function CodeEditor(props: CodeEditorProps) {
  const height = props.height ?? 300;
  return (
    <Suspense
      fallback={
        <div className="code-editor" style={editor_box_style(height)}>
          loading editor…
        </div>
      }
    >
      <CodeEditorView {...props} />
    </Suspense>
  );
}
