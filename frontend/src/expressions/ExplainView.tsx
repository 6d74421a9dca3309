// The explanation view: how the engine computed a tree on one row, one line per sub-expression
// (its text, an arrow and its value), children indented under their parent. Literal children are
// left out; a branch the engine did not need reads "not evaluated"; an operation whose result left
// its type's range shows the engine's note beside its null.
import { useEffect, useState } from 'react';
import { is_desktop } from '../bridge';
import type { ExprNode } from '../kxel';
import { explain_children, explain_expression, value_text, type Explanation } from './explain';
import { print_expression } from './print_expression';

export interface ExplainViewProps {
  title: string;
  tree: ExprNode;
  inputs: Record<string, Record<string, unknown>>;
  variables?: Record<string, unknown> | null;
  mainInput?: string | null;
  onClose: () => void;
}

type State = { kind: 'waiting' } | { kind: 'failed'; error: string } | { kind: 'done'; answer: Explanation };

function Line({ node, answer, depth, root }: { node: ExprNode; answer: Explanation | null; depth: number; root?: boolean }) {
  const children = explain_children(node);
  return (
    <>
      <div className="explain-line" data-testid="explain-line" style={{ paddingLeft: depth * 16, fontFamily: 'monospace', whiteSpace: 'pre' }}>
        <span>{print_expression(node)}</span>
        <span> → </span>
        {answer === null ? (
          <span className="explain-line__skipped" style={{ color: '#8593b5', fontStyle: 'italic' }}>
            not evaluated
          </span>
        ) : (
          <span style={{ fontWeight: root ? 'bold' : undefined, color: answer.v === null ? '#5a6580' : undefined }}>
            {value_text(answer.v)}
          </span>
        )}
        {answer?.w ? (
          <span className="explain-line__warning" data-testid="explain-warning" style={{ color: '#fbbf24' }}>
            {'  '}⚠ {answer.w}
          </span>
        ) : null}
      </div>
      {answer !== null &&
        children.map((child, i) =>
          child.kind === 'Literal' ? null : <Line key={i} node={child} answer={answer.c[i] ?? null} depth={depth + 1} />,
        )}
    </>
  );
}

export function ExplainView({ title, tree, inputs, variables, mainInput, onClose }: ExplainViewProps) {
  const [state, setState] = useState<State>({ kind: 'waiting' });
  const desktop = is_desktop();

  useEffect(() => {
    if (!desktop) return;
    let current = true;
    setState({ kind: 'waiting' });
    explain_expression(tree, inputs, variables, mainInput).then(
      (answer) => current && setState({ kind: 'done', answer }),
      (error: unknown) => current && setState({ kind: 'failed', error: typeof error === 'string' ? error : String(error) }),
    );
    // A newer call, or closing the view, drops this answer.
    return () => {
      current = false;
    };
  }, [desktop, tree, inputs, variables, mainInput]);

  return (
    <section className="explain-view" data-testid="explain-view" style={{ background: '#161b27', color: '#c8d4f0', padding: 12, border: '1px solid #2a3349', borderRadius: 4 }}>
      <header style={{ display: 'flex', justifyContent: 'space-between', marginBottom: 8 }}>
        <strong>{title}</strong>
        <button type="button" onClick={onClose}>
          Close
        </button>
      </header>
      {!desktop ? (
        <p>The explanation is computed by the engine: available in the desktop app.</p>
      ) : state.kind === 'waiting' ? (
        <p>computing…</p>
      ) : state.kind === 'failed' ? (
        <p style={{ color: '#f87171' }}>{state.error}</p>
      ) : (
        <div className="explain-tree">
          <Line node={tree} answer={state.answer} depth={0} root />
        </div>
      )}
      <footer style={{ marginTop: 8, color: '#8593b5', fontSize: 11 }}>
        Computed by the engine on this row, piece by piece. "Not evaluated" = a branch the expression did not need.
      </footer>
    </section>
  );
}
