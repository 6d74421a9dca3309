// A quick field whose setting is stored in another form than the text typed (QuickField.text): the
// typed text is kept while it is being written; each text that reads is stored at once, one that
// does not says why below and stores nothing. A change of the setting made elsewhere shows anew.
import { useEffect, useRef, useState } from 'react';
import type { QuickField } from './node_kinds';

export function QuickTextField({ field, stored, onStore, className, testId }: {
  field: QuickField; stored: unknown; onStore: (value: string) => void; className?: string; testId?: string;
}) {
  const codec = field.text!;
  const shown = codec.show(stored);
  const [draft, setDraft] = useState(shown);
  const [error, setError] = useState('');
  const written = useRef(shown);
  useEffect(() => {
    if (shown === written.current) return;
    written.current = shown;
    setDraft(shown);
    setError('');
  }, [shown]);
  const change = (text: string) => {
    setDraft(text);
    const read = codec.read(text, stored);
    if ('error' in read) {
      setError(read.error);
      return;
    }
    setError('');
    written.current = codec.show(read.value);
    onStore(read.value);
  };
  return (
    <>
      <textarea rows={3} className={className} value={draft} aria-label={field.label} data-testid={testId} onChange={(e) => change(e.target.value)} />
      {error ? <small className="warning" role="alert">{error}</small> : null}
    </>
  );
}
