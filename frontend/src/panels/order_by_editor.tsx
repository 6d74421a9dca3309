// The ordering editor shared by the aggregate and window panels: one text such as
// "region ASC, total DESC", edited as rows.
import { useRef } from 'react';
import { parse_order_by, write_order_by, type OrderItem } from '../schema/derived_schemas';
import { Note } from './widgets';

export function OrderByEditor({ value, defaultDir, names, emptyText, onChange }: {
  value: string; defaultDir: string; names: string[]; emptyText: string; onChange: (text: string) => void;
}) {
  const last = useRef<{ text: string; items: OrderItem[] } | null>(null);
  if (!last.current || (value !== last.current.text && value !== write_order_by(last.current.items))) {
    last.current = { text: value, items: parse_order_by(value, defaultDir) };
  }
  const items = last.current.items;
  const store = (next: OrderItem[]) => {
    const text = write_order_by(next);
    last.current = { text, items: next };
    onChange(text);
  };
  const listId = `order-names-${names.join('_').slice(0, 40)}`;
  return (
    <div data-testid="order-by">
      {items.length === 0 ? <Note>{emptyText}</Note> : null}
      <datalist id={listId}>{names.map((n) => <option key={n} value={n} />)}</datalist>
      {items.map((it, i) => (
        <div key={i} className="kp-row" style={{ alignItems: 'center', marginBottom: 4 }}>
          <span>{i + 1}</span>
          <input className="kp-input" list={listId} value={it.field}
            title={names.length && !names.includes(it.field) ? 'This field is not among the known fields: the engine would ignore it' : undefined}
            onChange={(e) => store(items.map((x, j) => (j === i ? { ...x, field: e.target.value } : x)))} />
          <button type="button" className="kp-btn kp-btn--small" title="Change direction" onClick={() => store(items.map((x, j) => (j === i ? { ...x, dir: x.dir === 'ASC' ? 'DESC' : 'ASC' } : x)))}>
            {it.dir === 'ASC' ? 'ASC ↑' : 'DESC ↓'}
          </button>
          {i > 0 ? <button type="button" className="kp-btn kp-btn--small" title="Move up" onClick={() => { const l = [...items]; [l[i - 1], l[i]] = [l[i], l[i - 1]]; store(l); }}>↑</button> : null}
          <button type="button" className="kp-btn kp-btn--small" title="Remove" onClick={() => store(items.filter((_, j) => j !== i))}>✕</button>
        </div>
      ))}
      <button type="button" className="kp-btn kp-btn--small" onClick={() => store([...items, { field: names.find((n) => !items.some((x) => x.field === n)) ?? '', dir: 'ASC' }])}>
        {items.length === 0 ? 'Order by…' : 'then by…'}
      </button>
    </div>
  );
}
