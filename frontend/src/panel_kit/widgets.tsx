// Shared field widgets of the node panels: sections, labelled fields, inputs bound to one prop,
// the searchable choice list, choice cards, the resource picker and the code editor field.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { CodeEditor } from '../editor/code_editor';
import { useNode, useProject, usePanelStore, prop_text } from './store_context';
import { shown_default } from '../catalogue/node_settings';

export function Section({ title, color, children }: { title: ReactNode; color?: string; children?: ReactNode }) {
  return (
    <section className="kp-section">
      <h4 className="kp-section__title" style={color ? { color } : undefined}>{title}</h4>
      {children}
    </section>
  );
}

export function Field({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <div className="kp-field" role="group">
      <span className="kp-field__label">{label}</span>
      {children}
      {hint ? <em className="kp-field__hint">{hint}</em> : null}
    </div>
  );
}

/** A field label of a setting no run reads, marked so. */
export function Unused({ label }: { label: string }) {
  return <>{label} <span className="kp-unused" title="The engine never reads this setting">— not used by the engine</span></>;
}

export function Row({ children }: { children: ReactNode }) {
  return <div className="kp-row">{children}</div>;
}

export function Note({ children, tone }: { children: ReactNode; tone?: 'warn' | 'error' | 'ok' }) {
  return <p className={`kp-note${tone ? ` kp-note--${tone}` : ''}`}>{children}</p>;
}

export interface Option {
  value: string;
  label: string;
  disabled?: boolean;
}
export interface OptionGroup {
  label: string;
  options: Option[];
}
export type Options = (Option | OptionGroup)[];

const is_group = (o: Option | OptionGroup): o is OptionGroup => (o as OptionGroup).options !== undefined;

export function flat_options(options: Options): Option[] {
  return options.flatMap((o) => (is_group(o) ? o.options : [o]));
}

/** Keeps the options whose label or value contains the text (no case); groups keep their headers. */
export function filter_options(options: Options, text: string): Options {
  const t = text.toLowerCase();
  const hit = (o: Option) => o.label.toLowerCase().includes(t) || o.value.toLowerCase().includes(t);
  if (!t) return options;
  const out: Options = [];
  for (const o of options) {
    if (is_group(o)) {
      const kept = o.options.filter(hit);
      if (kept.length) out.push({ label: o.label, options: kept });
    } else if (hit(o)) out.push(o);
  }
  return out;
}

export interface SearchSelectProps {
  value: string;
  onChange: (e: { target: { value: string } }) => void;
  options: Options;
  placeholder?: string;
  disabled?: boolean;
  testId?: string;
}

/** The choice list of every panel: a button showing the current option and a searchable list below or above it. */
export function SearchSelect({ value, onChange, options, placeholder, disabled, testId }: SearchSelectProps) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [above, setAbove] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const all = flat_options(options);
  const current = all.find((o) => o.value === value);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [open]);
  const toggle = () => {
    if (disabled) return;
    if (!open && box.current) {
      const r = box.current.getBoundingClientRect();
      const need = Math.min(320, 32 * all.length + 60);
      const below = window.innerHeight - r.bottom;
      setAbove(below < need && r.top > below);
    }
    setSearch('');
    setOpen(!open);
  };
  const choose = (o: Option) => {
    if (o.disabled) return;
    onChange({ target: { value: o.value } });
    setOpen(false);
  };
  const shown = filter_options(options, search);
  const item = (o: Option) => (
    <li
      key={o.value}
      role="option"
      aria-selected={o.value === value}
      aria-disabled={o.disabled}
      className={`kp-select__option${o.value === value ? ' is-current' : ''}${o.disabled ? ' is-disabled' : ''}`}
      onMouseDown={(e) => { e.preventDefault(); choose(o); }}
    >
      {o.label}
    </li>
  );
  return (
    <div className="kp-select" ref={box} data-testid={testId}>
      <button
        type="button"
        className="kp-select__button"
        disabled={disabled}
        onClick={toggle}
        onKeyDown={(e) => { if (e.key === 'Escape' && open) { e.stopPropagation(); setOpen(false); } }}
      >
        {current?.label ?? placeholder ?? '— select —'}
      </button>
      {open ? (
        <div className={`kp-select__list${above ? ' is-above' : ''}`} onKeyDown={(e) => { if (e.key === 'Escape') { e.stopPropagation(); setOpen(false); } }}>
          {all.length > 6 ? (
            <input autoFocus className="kp-select__search" placeholder="Search..." value={search} onChange={(e) => setSearch(e.target.value)} />
          ) : null}
          <ul role="listbox">
            {shown.length === 0 ? <li className="kp-select__empty">No results</li> : null}
            {shown.map((o) =>
              is_group(o) ? (
                <li key={'g:' + o.label} className="kp-select__group">
                  <span>{o.label}</span>
                  <ul>{o.options.map(item)}</ul>
                </li>
              ) : item(o))}
          </ul>
        </div>
      ) : null}
    </div>
  );
}

/** Options from [value, label] pairs. */
export const opts = (pairs: [string, string][]): Option[] => pairs.map(([value, label]) => ({ value, label }));

/** A text input bound to one prop: shows the stored text or the default (the given one, else the declared one), stores exactly what is typed. */
export function PropText({ nodeId, k, fallback, placeholder, multiline, type, min, max, step, testId, disabled }: {
  nodeId: string; k: string; fallback?: string; placeholder?: string; multiline?: boolean; type?: 'text' | 'number' | 'password';
  min?: number; max?: number; step?: number; testId?: string; disabled?: boolean;
}) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  const value = prop_text(node, k, fallback);
  const set = (v: string) => api.getState().updateNodeProp(nodeId, k, v);
  if (multiline) {
    return <textarea className="kp-input" data-testid={testId ?? `prop-${k}`} value={value} placeholder={placeholder} disabled={disabled} onChange={(e) => set(e.target.value)} />;
  }
  return (
    <input
      className="kp-input"
      data-testid={testId ?? `prop-${k}`}
      type={type ?? 'text'}
      value={value}
      placeholder={placeholder}
      min={min}
      max={max}
      step={step}
      disabled={disabled}
      onChange={(e) => set(e.target.value)}
    />
  );
}

/** A choice list bound to one prop. */
export function PropSelect({ nodeId, k, fallback, options, placeholder, testId, onChosen, disabled }: {
  nodeId: string; k: string; fallback?: string; options: Options; placeholder?: string; testId?: string;
  onChosen?: (v: string) => void; disabled?: boolean;
}) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  return (
    <SearchSelect
      testId={testId ?? `prop-${k}`}
      value={prop_text(node, k, fallback)}
      options={options}
      placeholder={placeholder}
      disabled={disabled}
      onChange={(e) => {
        if (onChosen) onChosen(e.target.value);
        else api.getState().updateNodeProp(nodeId, k, e.target.value);
      }}
    />
  );
}

export interface Card {
  value: string;
  title: ReactNode;
  text?: ReactNode;
  disabled?: boolean;
  disabledHint?: string;
}

/** A row of buttons of which one is current. */
export function ChoiceCards({ value, cards, onChoose, testId }: { value: string; cards: Card[]; onChoose: (v: string) => void; testId?: string }) {
  return (
    <div className="kp-cards" data-testid={testId}>
      {cards.map((c) => (
        <button
          key={c.value}
          type="button"
          className={`kp-card${c.value === value ? ' is-current' : ''}`}
          aria-pressed={c.value === value}
          disabled={c.disabled}
          title={c.disabled ? c.disabledHint : undefined}
          onClick={() => { if (!c.disabled && c.value !== value) onChoose(c.value); }}
        >
          <strong>{c.title}</strong>
          {c.text ? <span>{c.text}</span> : null}
          {c.disabled && c.disabledHint ? <em>{c.disabledHint}</em> : null}
        </button>
      ))}
    </div>
  );
}

/** Choice cards bound to one prop. */
export function PropCards({ nodeId, k, fallback, cards, onChosen, testId }: {
  nodeId: string; k: string; fallback?: string; cards: Card[]; onChosen?: (v: string) => void; testId?: string;
}) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  return (
    <ChoiceCards
      testId={testId ?? `cards-${k}`}
      value={prop_text(node, k, fallback)}
      cards={cards}
      onChoose={(v) => (onChosen ? onChosen(v) : api.getState().updateNodeProp(nodeId, k, v))}
    />
  );
}

const STATUS_MARK: Record<string, string> = { ok: '✓', error: '✗' };

/** Choice of a lane resource of one kind; writes `config.resourceId` (and `dialect` for databases). */
export function ResourcePicker({ nodeId, kind, emptyText }: { nodeId: string; kind: string; emptyText: string }) {
  const node = useNode(nodeId);
  const api = usePanelStore();
  const lanes = useProject((s) => s.pool.lanes);
  const lane = lanes.find((l) => l.id === node?.data.laneId);
  const resources = (lane?.resources ?? []).filter((r) => r.kind === kind);
  if (resources.length === 0) return <Note>{emptyText}</Note>;
  const simple = kind === 'http' || kind === 'kafka';
  const mark = (status: string) => (simple ? (status === 'ok' ? '✓' : '○') : (STATUS_MARK[status] ?? '○'));
  return (
    <SearchSelect
      testId="resource-picker"
      value={String(node?.data.config.resourceId ?? '')}
      options={[{ value: '', label: '— select —' }, ...resources.map((r) => ({ value: r.id, label: `${r.label} ${mark(r.status)}` }))]}
      onChange={(e) => {
        const id = e.target.value;
        api.getState().updateNodeConfig(nodeId, { resourceId: id });
        if (kind === 'db') {
          const r = resources.find((x) => x.id === id);
          const dialect = r ? String(r.config.dialect ?? r.config.driver ?? '') : '';
          if (dialect) api.getState().updateNodeProp(nodeId, 'dialect', dialect);
        }
      }}
    />
  );
}

/** The code editor bound to one text; stores on every change. */
export function CodeField({ value, onChange, language, height, schema, laneVars, snippet, onSnippetDone, wrap, onWrapDone }: {
  value: string; onChange: (t: string) => void; language: 'sql' | 'harrier'; height?: number;
  schema?: { name: string; type?: string }[]; laneVars?: { name: string; type?: string }[];
  snippet?: string; onSnippetDone?: () => void; wrap?: string; onWrapDone?: () => void;
}) {
  return (
    <CodeEditor
      value={value}
      onChange={onChange}
      language={language}
      height={height ?? 300}
      schema={schema}
      laneVars={laneVars}
      snippetToInsert={snippet}
      onSnippetInserted={onSnippetDone}
      wrapToInsert={wrap}
      onWrapInserted={onWrapDone}
    />
  );
}

/** A read-only table of fields. */
export function FieldTable({ fields, extra, testId }: {
  fields: { name: string; type: string }[]; extra?: { head: string; cell: (i: number) => ReactNode }; testId?: string;
}) {
  return (
    <table className="kp-table" data-testid={testId}>
      <thead>
        <tr><th>Field</th><th>Type</th>{extra ? <th>{extra.head}</th> : null}</tr>
      </thead>
      <tbody>
        {fields.map((f, i) => (
          <tr key={i}><td>{f.name}</td><td>{f.type}</td>{extra ? <td>{extra.cell(i)}</td> : null}</tr>
        ))}
      </tbody>
    </table>
  );
}

/** Field options "<name> (<type>)". */
export function field_options(fields: { name: string; type: string }[], first = '— select —'): Option[] {
  return [{ value: '', label: first }, ...fields.map((f) => ({ value: f.name, label: `${f.name} (${f.type})` }))];
}

/** A list of names stored as one text joined by ", ". */
export function split_names(text: string): string[] {
  return text.split(',').map((s) => s.trim()).filter((s) => s !== '');
}
export const join_names = (names: string[]) => names.join(', ');

/** Delimiter and quote character of the CSV and TSV formats (a tab is shown for tsv). */
export function DelimiterRow({ nodeId }: { nodeId: string }) {
  const node = useNode(nodeId);
  const hint = (key: string) => (node ? shown_default(node.data.type, key, node.data.props) : '');
  return (
    <Row>
      {/* A cleared field runs the default: the hint shows it. */}
      <Field label="Delimiter"><PropText nodeId={nodeId} k="delimiter" placeholder={hint('delimiter') === '\t' ? '\\t' : hint('delimiter')} /></Field>
      <Field label="Quote character"><PropText nodeId={nodeId} k="quoteChar" placeholder={hint('quoteChar')} /></Field>
    </Row>
  );
}

/** Toggle chips of field names stored as one text joined by ", ". */
export function NameChips({ names, value, onChange }: { names: string[]; value: string; onChange: (text: string) => void }) {
  const chosen = split_names(value);
  return (
    <div className="kp-chips">
      {names.map((n) => (
        <button key={n} type="button" className={`kp-chip${chosen.includes(n) ? ' is-on' : ''}`}
          onClick={() => onChange(join_names(chosen.includes(n) ? chosen.filter((x) => x !== n) : [...chosen, n]))}>{n}</button>
      ))}
    </div>
  );
}

/** An incoming field chosen for one prop, or a text input when no incoming field is known. */
export function PropFieldPick({ nodeId, k, fields, placeholder, first, fallback }: {
  nodeId: string; k: string; fields: { name: string; type: string }[]; placeholder: string; first?: string; fallback?: string;
}) {
  return fields.length
    ? <PropSelect nodeId={nodeId} k={k} fallback={fallback} options={field_options(fields, first)} />
    : <PropText nodeId={nodeId} k={k} fallback={fallback} placeholder={placeholder} />;
}

/** Field chips: each shows a field's name and type and hands back its placeholder ${name}; beyond `limit`, "+N more". */
export function FieldChips({ fields, onInsert, limit, testId }: {
  fields: { name: string; type: string }[]; onInsert: (placeholder: string) => void; limit?: number; testId?: string;
}) {
  const shown = limit === undefined ? fields : fields.slice(0, limit);
  return (
    <div className="kp-chips" data-testid={testId}>
      {shown.map((f) => {
        const ph = '${' + f.name + '}';
        return (
          <button key={f.name} type="button" className="kp-chip" title={'Click to insert ' + ph} onClick={() => onInsert(ph)}>
            {f.name} <small>{f.type}</small>
          </button>
        );
      })}
      {fields.length > shown.length ? <span className="kp-chip">+{fields.length - shown.length} more</span> : null}
    </div>
  );
}
