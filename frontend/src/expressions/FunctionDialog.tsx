// "Apply a function": a modal list of the function reference for a field type, searchable and
// grouped by category. Choosing an entry hands it to the caller, which puts the selected text (or
// the whole expression) in place of "$sel" in the entry's code.
import { useMemo, useState } from 'react';
import { useEscapeLayer } from '../ui/escape_layers';
import { TRANSFORMS_CATEGORY, function_reference, group_by_category, search_functions, type FunctionEntry } from './function_reference';

export interface FunctionDialogProps {
  type?: string;
  /** List only the built-in transformations. */
  transformsOnly?: boolean;
  onChoose: (entry: FunctionEntry) => void;
  onClose: () => void;
}

export function FunctionDialog({ type, transformsOnly = false, onChoose, onClose }: FunctionDialogProps) {
  const [query, setQuery] = useState('');
  useEscapeLayer(onClose);
  const all = useMemo(() => {
    const entries = function_reference(type);
    return transformsOnly ? entries.filter((e) => e.category === TRANSFORMS_CATEGORY) : entries;
  }, [type, transformsOnly]);
  const groups = group_by_category(search_functions(all, query));

  return (
    <div className="function-dialog__backdrop" role="presentation" onClick={onClose} style={{ position: 'fixed', inset: 0, background: '#00000080', display: 'grid', placeItems: 'center', zIndex: 1000 }}>
      <div
        role="dialog"
        aria-label="Apply a function"
        onClick={(e) => e.stopPropagation()}
        style={{ background: '#161b27', color: '#c8d4f0', border: '1px solid #2a3349', borderRadius: 6, width: 640, maxHeight: '80vh', display: 'flex', flexDirection: 'column' }}
      >
        <header style={{ display: 'flex', justifyContent: 'space-between', padding: 10 }}>
          <strong>Apply a function</strong>
          <button type="button" onClick={onClose} aria-label="Close">
            ✕
          </button>
        </header>
        <input
          autoFocus
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          placeholder="search by name or description — e.g. join, date, uppercase"
          style={{ margin: '0 10px 8px' }}
        />
        <div style={{ overflow: 'auto', padding: '0 10px' }}>
          {groups.length === 0 && <p>No function matches "{query}".</p>}
          {groups.map(([category, entries]) => (
            <section key={category}>
              <h4 style={{ margin: '8px 0 4px' }}>{category}</h4>
              {entries.map((e) => (
                <button
                  key={e.id}
                  type="button"
                  onClick={() => {
                    onChoose(e);
                    onClose();
                  }}
                  style={{ display: 'block', width: '100%', textAlign: 'left', background: 'none', color: 'inherit', border: 0, padding: '3px 0', cursor: 'pointer' }}
                >
                  <strong>{e.name}</strong> <span style={{ color: '#4a9eff' }}>{e.returns}</span>{' '}
                  <code>{e.usage}</code>
                  <span style={{ color: '#8593b5' }}> — {e.description}</span>
                </button>
              ))}
            </section>
          ))}
        </div>
        <footer style={{ padding: 10, color: '#8593b5', fontSize: 11 }}>
          The chosen function wraps the selected text, or the whole expression when nothing is selected.
        </footer>
      </div>
    </div>
  );
}
