// Result table of the engine previews: columns are the union of the rows' keys in order of first
// appearance; null shows grey, a tagged decimal as its exact text (as the run writes it), objects
// as JSON text.
import type { ReactNode } from 'react';
import { read_json, write_json } from '../kxel';
import { tagged_decimal_text } from '../schema/tagged_values';

export function result_columns(rows: Record<string, unknown>[]): string[] {
  const cols: string[] = [];
  for (const r of rows) for (const k of Object.keys(r)) if (!cols.includes(k)) cols.push(k);
  return cols;
}

/** Rows from a command's answer: JSON text or a value; anything that is not a list is no rows.
 * Integers beyond 2^53 in JSON text stay exact (bigint). */
export function answer_rows(answer: unknown): Record<string, unknown>[] {
  let v = answer;
  if (typeof v === 'string') {
    const read = read_json(v);
    if (!read.ok) return [];
    v = read.value;
  }
  return Array.isArray(v) ? v.filter((r) => r && typeof r === 'object') as Record<string, unknown>[] : [];
}

export function cell_text(v: unknown): ReactNode {
  if (v === undefined || v === null) return <span className="kp-null">null</span>;
  const decimal = tagged_decimal_text(v);
  if (decimal !== null) return decimal;
  if (typeof v === 'object') return write_json(v);
  return String(v);
}

/** `wrap`: texts keep their line breaks (a file's content, a mail's body). */
export function ResultTable({ rows, onCell, clickable, testId, wrap }: {
  rows: Record<string, unknown>[]; onCell?: (row: number, col: string) => void; clickable?: (row: number, col: string) => boolean; testId?: string; wrap?: boolean;
}) {
  const cols = result_columns(rows);
  return (
    <table className="kp-table" data-testid={testId ?? 'result-table'}>
      <thead><tr>{cols.map((c) => <th key={c}>{c}</th>)}</tr></thead>
      <tbody>
        {rows.map((r, i) => (
          <tr key={i}>
            {cols.map((c) => {
              const can = clickable?.(i, c);
              return (
                <td key={c} title={can ? 'How was this value calculated?' : undefined}
                  style={can ? { cursor: 'pointer', textDecoration: 'underline dotted' } : wrap ? { whiteSpace: 'pre-wrap', fontFamily: 'monospace' } : undefined}
                  onClick={can ? () => onCell?.(i, c) : undefined}>
                  {cell_text(r[c])}
                </td>
              );
            })}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

/** Rows to read: 1..500, an unreadable entry counts as 1. */
export function clamp_rows(text: string): number {
  const n = parseInt(text, 10);
  if (!Number.isFinite(n)) return 1;
  return Math.max(1, Math.min(500, n));
}
