// The KXEL language of the code editor, as plain data: the words, the state-machine tokenizer, the
// language configuration, the "harrier-dark" theme, the editor options and the completion items.
// Nothing here touches the DOM or the editor library; code_editor_setup hands it to the library.

export const HARRIER_LANGUAGE_ID = 'harrier';
export const HARRIER_THEME = 'harrier-dark';

/** Statement words, in the order the completion list keeps. */
export const STATEMENT_WORDS = [
  'let', 'if', 'else', 'repeat', 'for', 'in', 'as', 'emit', 'skip', 'reject', 'log', 'error', 'expect', 'warn',
] as const;

export const OPERATOR_WORDS = ['and', 'or', 'not', 'is', 'null', 'empty', 'true', 'false', 'between', 'like'] as const;

/** Editor language for a language name given by a panel: KXEL, a library language, else plain text. */
export function editor_language(name: string | undefined): string {
  switch (name) {
    case HARRIER_LANGUAGE_ID:
    case 'typescript':
    case 'python':
    case 'java':
    case 'go':
    case 'rust':
      return name;
    case 'groovy':
      return 'java';
    case 'mojo':
      return 'python';
    default:
      return 'plaintext';
  }
}

/** Library languages the component loads besides KXEL. */
export const LIBRARY_LANGUAGES = ['typescript', 'python', 'java', 'go', 'rust'] as const;

export const HARRIER_CONFIGURATION = {
  comments: { lineComment: '//' },
  brackets: [
    ['{', '}'],
    ['(', ')'],
    ['[', ']'],
  ] as [string, string][],
  autoClosingPairs: [
    { open: '{', close: '}' },
    { open: '(', close: ')' },
    { open: '"', close: '"' },
    { open: "'", close: "'" },
  ],
  surroundingPairs: [
    { open: '{', close: '}' },
    { open: '(', close: ')' },
    { open: '"', close: '"' },
  ],
};

/**
 * The tokenizer: one root state, rules tried in order, no default token. `functionNames` are the
 * catalogue's canonical names; names are compared in exact case.
 */
export function harrier_tokenizer(functionNames: readonly string[]) {
  return {
    defaultToken: '',
    tokenPostfix: '',
    ignoreCase: false,
    functions: [...functionNames],
    words: [...STATEMENT_WORDS, ...OPERATOR_WORDS],
    tokenizer: {
      root: [
        [/\/\/.*$/, 'comment'],
        [/[fF]"(?:[^"\\]|\\.)*"/, 'string'],
        [/[fF]'(?:[^'\\]|\\.)*'/, 'string'],
        [/[A-Za-z_]\w*(?=\s*\()/, { cases: { '@functions': 'function', '@default': 'identifier' } }],
        [/[A-Za-z_]\w*/, { cases: { '@words': 'keyword', '@default': 'identifier' } }],
        [/"(?:[^"\\]|\\.)*"/, 'string'],
        [/'(?:[^'\\]|\\.)*'/, 'string'],
        [/"(?:[^"\\]|\\.)*$/, 'string'],
        [/\d+\.\d+/, 'number'],
        [/\d+/, 'number'],
        [/[{}()[\]]/, 'delimiter'],
        [/->|\?\?|[=!<>]=?|[+\-*/%]|&&|\|\|/, 'delimiter'],
      ],
    },
  };
}

export const HARRIER_DARK_THEME = {
  base: 'vs-dark' as const,
  inherit: true,
  rules: [
    { token: 'comment', foreground: '4a5a7a', fontStyle: 'italic' },
    { token: 'keyword', foreground: 'a78bfa' },
    { token: 'string', foreground: '3ddc84' },
    { token: 'number', foreground: 'ffb347' },
    { token: 'type', foreground: '4a9eff' },
    { token: 'identifier', foreground: 'c8d4f0' },
    { token: 'delimiter', foreground: '4a5a7a' },
    { token: 'function', foreground: '22d3ee' },
  ],
  colors: {
    'editor.background': '#0f1117',
    'editor.foreground': '#c8d4f0',
    'editor.lineHighlightBackground': '#1a2030',
    'editor.selectionBackground': '#2a3a5a',
    'editorCursor.foreground': '#a78bfa',
    'editorLineNumber.foreground': '#2a3349',
    'editorLineNumber.activeForeground': '#8593b5',
    'editorIndentGuide.background1': '#1a2030',
    'editorWidget.background': '#161b27',
    'editorWidget.border': '#2a3349',
    'editorSuggestWidget.background': '#161b27',
    'editorSuggestWidget.border': '#2a3349',
    'editorSuggestWidget.selectedBackground': '#1a3a6a',
    'list.hoverBackground': '#1a2030',
    'scrollbar.shadow': '#00000000',
    'scrollbarSlider.background': '#2a334940',
    'scrollbarSlider.hoverBackground': '#2a334970',
  },
};

/** Editor background, also shown while the editor loads. */
export const EDITOR_BACKGROUND = '#0f1117';

export function editor_options(readOnly: boolean) {
  return {
    fontSize: 12,
    fontFamily: "'JetBrains Mono', 'Fira Code', monospace",
    fontLigatures: true,
    lineHeight: 20,
    minimap: { enabled: false },
    scrollBeyondLastLine: false,
    wordWrap: 'on' as const,
    tabSize: 2,
    insertSpaces: true,
    renderLineHighlight: 'line' as const,
    readOnly,
    automaticLayout: true,
    padding: { top: 8, bottom: 8 },
    scrollbar: { verticalScrollbarSize: 6, horizontalScrollbarSize: 6 },
    suggest: {
      showKeywords: true,
      showSnippets: true,
      showClasses: true,
      showFunctions: true,
      showVariables: true,
      showProperties: true,
    },
    quickSuggestions: { other: true, comments: false, strings: false },
    bracketPairColorization: { enabled: true },
    guides: { bracketPairs: true, indentation: true },
  };
}

// ---- completion ----

export type CompletionKind = 'field' | 'variable' | 'keyword' | 'function';

export interface CompletionEntry {
  label: string;
  insertText: string;
  /** insertText is a snippet with placeholders. */
  snippet: boolean;
  kind: CompletionKind;
  detail: string;
  documentation?: string;
  sortText: string;
}

export interface CatalogueFunction {
  name: string;
  usage?: string;
  desc?: string;
}

export interface UserFunctionSignature {
  name: string;
  params: readonly string[];
}

/** The names every KXEL editor offers; the editor that changed them last wins. */
const completion_names = { fields: [] as string[], variables: [] as string[] };

export function set_completion_names(fields: readonly string[], variables: readonly string[]): void {
  completion_names.fields = [...fields];
  completion_names.variables = [...variables];
}

export function completion_context(): { fields: readonly string[]; variables: readonly string[] } {
  return completion_names;
}

/** Escapes the characters that mean something inside a snippet. */
function snippet_text(text: string): string {
  return text.replace(/[\\$}]/g, (c) => '\\' + c);
}

/** The completion list in the order its sort keys give. */
export function completion_entries(
  catalogue: readonly CatalogueFunction[],
  userFunctions: readonly UserFunctionSignature[],
  context: { fields: readonly string[]; variables: readonly string[] } = completion_names,
): CompletionEntry[] {
  const entries: CompletionEntry[] = [];
  for (const name of context.fields) {
    entries.push({ label: name, insertText: name, snippet: false, kind: 'field', detail: 'incoming field', sortText: '0' + name });
  }
  for (const name of context.variables) {
    const text = `var(${JSON.stringify(name)})`;
    entries.push({
      label: text,
      insertText: text,
      snippet: false,
      kind: 'variable',
      detail: 'lane variable (read-only)',
      sortText: '1' + name,
    });
  }
  for (const word of STATEMENT_WORDS) {
    entries.push({ label: word, insertText: word, snippet: false, kind: 'keyword', detail: 'statement', sortText: '2' + word });
  }
  for (const f of catalogue) {
    entries.push({
      label: f.name,
      insertText: `${snippet_text(f.name)}($0)`,
      snippet: true,
      kind: 'function',
      detail: f.usage ?? `${f.name}(…)`,
      documentation: f.desc,
      sortText: '3' + f.name,
    });
  }
  for (const u of userFunctions) {
    const holes = u.params.map((p, i) => `\${${i + 1}:${snippet_text(p)}}`).join(', ');
    entries.push({
      label: u.name,
      insertText: `${snippet_text(u.name)}(${holes})`,
      snippet: true,
      kind: 'function',
      detail: `${u.name}(${u.params.join(', ')})`,
      documentation: 'User function',
      sortText: '25' + u.name,
    });
  }
  return entries.sort((a, b) => (a.sortText < b.sortText ? -1 : a.sortText > b.sortText ? 1 : 0));
}

/** The text that wrapping puts in place of the selection: every "$selection" filled in. */
export function wrap_text(template: string, selected: string): string {
  return template.split('$selection').join(selected === '' ? '$value' : selected);
}
