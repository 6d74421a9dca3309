// The editor library and the KXEL language registered in it, loaded on demand as its own chunk.
// Registration happens once per page; the completion provider reads the shared completion names,
// the function catalogue and the project's current user functions at the time it is asked.
import * as monaco from 'monaco-editor/editor/editor.api';
import './find_widget_tab_order';
import 'monaco-editor/features/register.all';
import 'monaco-editor/languages/definitions/typescript/register';
import 'monaco-editor/languages/definitions/python/register';
import 'monaco-editor/languages/definitions/java/register';
import 'monaco-editor/languages/definitions/go/register';
import 'monaco-editor/languages/definitions/rust/register';
import EditorWorker from 'monaco-editor/editor/editor.worker?worker';
import { KXEL_FUNCTIONS, current_user_functions } from '../kxel';
import {
  HARRIER_CONFIGURATION,
  HARRIER_DARK_THEME,
  HARRIER_LANGUAGE_ID,
  HARRIER_THEME,
  completion_entries,
  harrier_tokenizer,
  type CompletionKind,
} from './harrier_language';

self.MonacoEnvironment = { getWorker: () => new EditorWorker() };

export { monaco };

let registered = false;

/** Registers the id "harrier" with its configuration, tokenizer and completion provider, once. */
export function register_harrier_language(): void {
  if (registered) return;
  registered = true;
  monaco.languages.register({ id: HARRIER_LANGUAGE_ID });
  monaco.languages.setLanguageConfiguration(HARRIER_LANGUAGE_ID, HARRIER_CONFIGURATION);
  monaco.languages.setMonarchTokensProvider(
    HARRIER_LANGUAGE_ID,
    harrier_tokenizer(KXEL_FUNCTIONS.map((f) => f.name)) as monaco.languages.IMonarchLanguage,
  );
  const kinds: Record<CompletionKind, monaco.languages.CompletionItemKind> = {
    field: monaco.languages.CompletionItemKind.Field,
    variable: monaco.languages.CompletionItemKind.Variable,
    keyword: monaco.languages.CompletionItemKind.Keyword,
    function: monaco.languages.CompletionItemKind.Function,
  };
  monaco.languages.registerCompletionItemProvider(HARRIER_LANGUAGE_ID, {
    triggerCharacters: ['"'],
    provideCompletionItems(model, position) {
      const word = model.getWordUntilPosition(position);
      const range = new monaco.Range(position.lineNumber, word.startColumn, position.lineNumber, word.endColumn);
      const suggestions = completion_entries(KXEL_FUNCTIONS, current_user_functions()).map((e) => ({
        label: e.label,
        kind: kinds[e.kind],
        detail: e.detail,
        documentation: e.documentation,
        insertText: e.insertText,
        insertTextRules: e.snippet ? monaco.languages.CompletionItemInsertTextRule.InsertAsSnippet : undefined,
        sortText: e.sortText,
        range,
      }));
      return { suggestions };
    },
  });
}

/** Defines and applies the dark theme. */
export function apply_harrier_theme(): void {
  monaco.editor.defineTheme(HARRIER_THEME, HARRIER_DARK_THEME);
  monaco.editor.setTheme(HARRIER_THEME);
}
