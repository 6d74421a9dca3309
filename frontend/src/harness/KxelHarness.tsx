// A page for trying the KXEL pieces in the built front end: the code editor with a field list,
// lane variables and a user function, insert and wrap actions, the engine's explanation of two
// expressions, and the user-function example check. Shown only for the address "?kxel-harness".
import { useEffect, useMemo, useState } from 'react';
import { CodeEditor } from '../editor/code_editor';
import { ExplainView } from '../expressions/ExplainView';
import { check_function_examples, type ExampleCheck } from '../expressions/explain';
import { compile_expression, set_project_user_functions, type ExprNode } from '../kxel';

export const HARNESS_FLAG = 'kxel-harness';

const USER_FUNCTIONS = ['function double(x) { return x * 2 }', 'example double(2) == 5', 'example double(3) == 6'];
const SCHEMA = [
  { name: 'amount', type: 'decimal' },
  { name: 'city', type: 'string' },
];
const LANE_VARS = [{ name: 'rate', type: 'decimal' }];
const ROW = { orders: { qty: 20, items: [] as number[], city: 'Pisa' } };
const EXPLAINED = [
  'case when qty > 10 then "big" when qty > 5 then upper(city) else lower(city) end',
  'any(items, x -> x > 0) || city == "Pisa"',
];

function compiled(text: string): ExprNode {
  const r = compile_expression(text);
  if (!r.ok) throw new Error(r.error.message);
  return r.value;
}

export default function KxelHarness() {
  const [text, setText] = useState('let x = upper(name) // done\n');
  const [snippet, setSnippet] = useState<string | undefined>();
  const [wrap, setWrap] = useState<string | undefined>();
  const [pageUndo, setPageUndo] = useState(0);
  const [check, setCheck] = useState<ExampleCheck | null>(null);
  const trees = useMemo(() => {
    set_project_user_functions(USER_FUNCTIONS);
    return EXPLAINED.map(compiled);
  }, []);

  // Stands in for the canvas shortcuts: counts Ctrl+Z that reaches the page.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'z') setPageUndo((n) => n + 1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <main style={{ padding: 16, display: 'grid', gap: 12, maxWidth: 900 }} data-testid="kxel-harness">
      <CodeEditor
        value={text}
        onChange={setText}
        language="harrier"
        schema={SCHEMA}
        laneVars={LANE_VARS}
        height={160}
        snippetToInsert={snippet}
        onSnippetInserted={() => setSnippet(undefined)}
        wrapToInsert={wrap}
        onWrapInserted={() => setWrap(undefined)}
      />
      <div style={{ display: 'flex', gap: 8 }}>
        <button type="button" onClick={() => setSnippet('coalesce(amount, 0)')}>
          Insert snippet
        </button>
        <button type="button" onClick={() => setWrap('upper($selection)')}>
          Wrap selection
        </button>
        <button type="button" onClick={() => void check_function_examples(USER_FUNCTIONS).then(setCheck)}>
          Check examples
        </button>
        <span data-testid="page-undo-count">{pageUndo}</span>
      </div>
      <pre data-testid="editor-text">{text}</pre>
      {check && (
        <ul data-testid="example-failures">
          {check.falliti.map((f) => (
            <li key={f}>{f}</li>
          ))}
        </ul>
      )}
      {trees.map((tree, i) => (
        <ExplainView key={i} title={`Explanation ${i + 1}`} tree={tree} inputs={ROW} mainInput="orders" onClose={() => undefined} />
      ))}
    </main>
  );
}
