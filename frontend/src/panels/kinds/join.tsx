// Join: Configuration (type, lookup source, keys or custom condition, options, derived schema)
// and the read-only output view on the Mapping tab.
import { handle_incoming_fields, materialize_fields } from '../../schema/live_propagation';
import { register_panel, type PanelProps } from '../../panel_kit/registry';
import { useDerivedSchema, useMaterializeNames, useProject, useProps } from '../../panel_kit/store_context';
import { ChoiceCards, CodeField, Field, FieldTable, Note, PropSelect, PropText, Row, SearchSelect, Section, field_options, opts } from '../../panel_kit/widgets';
import { useSettingCheck } from '../../panel_kit/setting_check';
import { SettingCheckNote } from '../../panel_kit/SettingCheckNote';
import { join_output_fields, join_schema } from '../../schema/derived_schemas';

const TYPES: [string, string, string][] = [
  ['inner', 'INNER', 'Only rows with a match in both datasets'],
  ['left', 'LEFT', 'All left rows, null for those without a match on the right'],
  ['right', 'RIGHT', 'All right rows, null for those without a match on the left'],
  ['full', 'FULL', 'All rows from both — null where the match is missing'],
  ['cross', 'CROSS', 'Cartesian product — every left row × every right row (careful!)'],
  ['anti', 'ANTI', 'Only left rows WITHOUT a match on the right — useful to find "not present"'],
  ['semi', 'SEMI', 'Left rows that HAVE a match, without including the right fields'],
  ['custom', 'CUSTOM', ''],
];

function useJoinSides(nodeId: string, get: (k: string, d?: string) => string) {
  const nodes = useProject((s) => s.nodes);
  const edges = useProject((s) => s.edges);
  const pool = useProject((s) => s.pool);
  const left = handle_incoming_fields(nodes, edges, nodeId, 'input_left');
  const fromMat = get('rightSource') === 'materialize';
  const right = fromMat ? materialize_fields(nodes, pool, nodeId, get('materializeName')) : handle_incoming_fields(nodes, edges, nodeId, 'input_right');
  return { left, right, fromMat };
}

interface Key { id: string; left: string; right: string }

function Configuration({ nodeId }: PanelProps) {
  const { node, get, set } = useProps(nodeId);
  const mats = useMaterializeNames(nodeId);
  const { left, right, fromMat } = useJoinSides(nodeId, get);
  const check = useSettingCheck(nodeId, 'join');
  const type = get('join_type');
  const schema = join_schema(left, right, type, node?.data.props.rightPrefix);
  useDerivedSchema(nodeId, schema, false, left.length > 0 || right.length > 0);
  if (!node) return null;
  const keyed = type !== 'cross' && type !== 'custom';
  const source = get('rightSource');
  let keys: Key[] = [];
  try { const v = JSON.parse(get('compositeKeys')); keys = Array.isArray(v) ? v : []; } catch { keys = []; }
  const saveKeys = (l: Key[]) => set('compositeKeys', JSON.stringify(l));
  const keyInput = (k: 'leftKey' | 'rightKey', fields: typeof left) => fields.length
    ? <PropSelect nodeId={nodeId} k={k} options={field_options(fields)} />
    : <PropText nodeId={nodeId} k={k} placeholder="user_id" />;
  const shown = join_output_fields(left, right, type, node.data.props.rightPrefix === undefined ? 'r_' : String(node.data.props.rightPrefix));
  return (
    <div>
      <Note>Combines the rows of two datasets on a common key. The main flow (left) is processed row by row; the right side is kept in memory as a lookup — from the connected flow or from a Materialize.</Note>
      <Section title="Join type">
        <ChoiceCards testId="join-type" value={type} onChoose={(v) => set('join_type', v)} cards={TYPES.map(([v, l]) => ({ value: v, title: l }))} />
        <Note>{TYPES.find((t) => t[0] === type)?.[2] || TYPES[0][2]}</Note>
      </Section>
      {type === 'custom' ? (
        <Field label="Join condition (KXEL)" hint="Any condition — e.g. a range join or a band lookup. It works like an INNER join: left rows without a match go to the reject output.">
          <CodeField value={get('customCondition')} onChange={(t) => set('customCondition', t)} language="harrier" height={90}
            schema={[...left.map((f) => ({ name: 'left.' + f.name, type: f.type })), ...right.map((f) => ({ name: 'right.' + f.name, type: f.type }))]} />
          {get('customCondition').trim() !== '' ? <SettingCheckNote check={check(get('customCondition'))} ok="Valid KXEL expression" testId="join-condition-check" /> : null}
          <Note>Every field needs its side (left.field or right.field); each left row is compared with every right row (n × m), slow on large datasets.</Note>
        </Field>
      ) : null}
      <Section title="Right source (lookup)">
        <ChoiceCards value={source} onChoose={(v) => set('rightSource', v)} cards={[
          { value: 'materialize', title: '◈ From Materialize', text: 'Reads the dataset published by a Materialize of this lane. A right edge, if connected, only acts as a trigger.', disabled: mats.length === 0, disabledHint: 'No Materialize published in this lane' },
          { value: 'stream', title: '→ From connected flow', text: 'The right flow arrives via edge. It is buffered in memory before the join.' },
          ...(source === 'inline' ? [{ value: 'inline', title: '⬡ Inline query (not supported)', text: 'Not supported by the engine: the run stops with an error. Put a DB Source on the right input instead.' }] : []),
        ]} />
        {fromMat ? (
          <Field label="Source Materialize">
            <PropSelect nodeId={nodeId} k="materializeName" options={[{ value: '', label: '— select —' }, ...mats.map((m) => ({ value: m, label: m }))]} />
            {get('materializeName') ? (right.length ? <Note>dataset {get('materializeName')} — {right.length} fields available</Note> : <Note>The Materialize "{get('materializeName')}" has not received fields yet.</Note>) : null}
          </Field>
        ) : null}
      </Section>
      {keyed ? (
        <Section title="Join keys">
          <Row>
            <Field label="Left field" hint="Field of the main flow">{keyInput('leftKey', left)}</Field>
            <Field label="Right field" hint="Field of the lookup dataset">{keyInput('rightKey', right)}</Field>
          </Row>
          <Field label="Additional composite keys" hint="For joins on multiple fields">
            {keys.map((k, i) => (
              <Row key={k.id}>
                <SearchSelect value={k.left} options={field_options(left, '— left —')} onChange={(e) => saveKeys(keys.map((x, j) => (j === i ? { ...x, left: e.target.value } : x)))} />
                <span>=</span>
                <SearchSelect value={k.right} options={field_options(right, '— right —')} onChange={(e) => saveKeys(keys.map((x, j) => (j === i ? { ...x, right: e.target.value } : x)))} />
                <button type="button" className="kp-btn kp-btn--small" onClick={() => saveKeys(keys.filter((_, j) => j !== i))}>✕</button>
              </Row>
            ))}
            <button type="button" className="kp-btn kp-btn--small" onClick={() => saveKeys([...keys, { id: `ck_${Date.now()}`, left: '', right: '' }])}>{keys.length ? 'Add key' : 'Add a composite key'}</button>
          </Field>
          <Row>
            <Field label="Case sensitive"><PropSelect nodeId={nodeId} k="caseSensitive" options={opts([['true', 'Yes — case sensitive'], ['false', 'No — case insensitive']])} /></Field>
            <Field label="Right fields prefix" hint="Applied to fields that collide with the left"><PropText nodeId={nodeId} k="rightPrefix" /></Field>
          </Row>
          <Row>
            <Field label="Multiple matches"><PropSelect nodeId={nodeId} k="duplicates" options={opts([['all', 'All — one row per match'], ['first', 'Only the first match'], ['last', 'Only the last match'], ['error', 'Error if more than one']])} /></Field>
            <Field label="Null keys"><PropSelect nodeId={nodeId} k="nullKeys" options={opts([['exclude', 'Exclude (null does not match)'], ['include', 'Include (null = null)'], ['error', 'Error on a null left key']])} /></Field>
          </Row>
        </Section>
      ) : null}
      <Note>{type === 'custom' ? 'Custom join: every left row is compared with every right row. The right side is kept in memory.' : 'Hash join: the right side is kept in memory as a table keyed by the join key; the left flow streams through it.'}</Note>
      {left.length || right.length ? (
        <Section title="Schema output">
          {type === 'anti' ? <Note>ANTI JOIN — only left-side fields in output.</Note> : type === 'semi' ? <Note>SEMI JOIN — only left-side fields in output. The right side is used only for filtering.</Note> : null}
          <FieldTable fields={shown} extra={{ head: 'Side', cell: (i) => (shown[i].side === 'left' ? '← left' : '→ right') }} testId="join-schema" />
        </Section>
      ) : null}
    </div>
  );
}

function OutputView({ nodeId }: PanelProps) {
  const { node, get } = useProps(nodeId);
  const { left, right, fromMat } = useJoinSides(nodeId, get);
  if (!node) return null;
  const type = get('join_type');
  const prefix = node.data.props.rightPrefix === undefined ? 'r_' : String(node.data.props.rightPrefix);
  const out = join_output_fields(left, right, type, prefix);
  const lk = get('leftKey');
  const rk = get('rightKey');
  return (
    <div>
      <Note>⋈ Join — output schema. Right fields with the same name as a left field get the prefix {prefix}.{type === 'anti' || type === 'semi' ? ` — ${type.toUpperCase()} JOIN: only left fields in output.` : ''}</Note>
      {lk || rk ? <Note>Key {lk || '?'} = {rk || '?'} {type.toUpperCase()}</Note> : null}
      <Row>
        <Section title={left.length ? `Left — ${left.length} fields` : 'Left'}>
          {left.length ? <FieldTable fields={left} extra={{ head: '', cell: (i) => (left[i].name === lk ? 'key' : '') }} /> : <Note>Connect the main flow</Note>}
        </Section>
        <Section title={right.length ? `${fromMat ? 'Right (Materialize)' : 'Right'} — ${right.length} fields` : 'Right'}>
          {right.length ? <FieldTable fields={right} extra={{ head: '', cell: (i) => (right[i].name === rk ? 'key' : '') }} /> : <Note>{fromMat ? 'Select a Materialize with fields' : 'Connect the lookup flow'}</Note>}
        </Section>
      </Row>
      {left.length && right.length ? (
        <Section title={`Output fields — ${out.length}`}>
          <FieldTable fields={out} extra={{ head: 'From', cell: (i) => (out[i].side === 'left' ? '← L' : '→ R') }} />
        </Section>
      ) : <Note>Connect both flows to see the output schema.</Note>}
    </div>
  );
}

register_panel('join', 'connection', Configuration);
register_panel('join', 'mapping', OutputView);
