// TMap transform upkeep when input fields are renamed or removed, and pruning of connections
// that no longer name an existing input field and output field. Pure functions over a TMap config.
import type { FieldRename, TMapConfig, TMapTransform } from '../model/model';
import { field_reference } from '../compiler/tmap_references';

const label_of = (tm: TMapConfig, inputId: string) => tm.inputs.find((i) => i.id === inputId)?.label || inputId;

/** The reference the mapper writes (quoted label, field in backquotes when needed). */
const field_ref = (tm: TMapConfig, inputId: string, name: string) => field_reference(label_of(tm, inputId), name);

/** Both forms a transform may hold: the mapper's reference and the older "$label.field". */
const ref_forms = (tm: TMapConfig, inputId: string, name: string) => [field_ref(tm, inputId, name), '$' + label_of(tm, inputId) + '.' + name];

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Replaces whole references only: `main.id` is neither part of `main.id_2` nor of `domain.id`. */
function replace_ref(text: string, from: string, to: string): string {
  return text.replace(new RegExp('(?<![\\p{L}\\p{N}_.$`])' + escape(from) + '(?![\\p{L}\\p{N}_])', 'gu'), () => to);
}

export function apply_tmap_renames(tm: TMapConfig, renames: FieldRename[]): TMapConfig {
  if (!tm.transforms || renames.length === 0) return tm;
  const transforms = tm.transforms.map((t) => {
    let changed = false;
    const inputs = t.inputs?.map((ref) => {
      const r = renames.find((x) => x.inputId === ref.inputId && x.oldName === ref.fieldName);
      if (!r) return ref;
      changed = true;
      return { ...ref, fieldName: r.newName };
    });
    let expression = t.expression ?? '';
    for (const r of renames) {
      const to = ref_forms(tm, r.inputId, r.newName);
      ref_forms(tm, r.inputId, r.oldName).forEach((from, k) => {
        const next = replace_ref(expression, from, to[k]);
        if (next !== expression) {
          expression = next;
          changed = true;
        }
      });
    }
    return changed ? { ...t, inputs, expression } : t;
  });
  return { ...tm, transforms };
}

export function remove_field_from_transforms(tm: TMapConfig, inputId: string, fieldName: string): TMapConfig {
  if (!tm.transforms) return tm;
  const refs = ref_forms(tm, inputId, fieldName);
  const transforms = tm.transforms.map((t): TMapTransform => {
    if (!t.inputs?.some((x) => x.inputId === inputId && x.fieldName === fieldName)) return t;
    const inputs = t.inputs.filter((x) => !(x.inputId === inputId && x.fieldName === fieldName));
    const joiner = t.mode === 'script' ? '\n' : ' + ';
    let expression = (t.expression ?? '')
      .split(joiner)
      .map((p) => p.trim())
      .filter((p) => !refs.includes(p))
      .join(joiner)
      .trim();
    if (expression === '' && inputs.length > 0) expression = inputs.map((x) => field_ref(tm, x.inputId, x.fieldName)).join(joiner);
    const pipeline = t.pipeline?.map((step) =>
      step.params
        ? { ...step, params: Object.fromEntries(Object.entries(step.params).map(([k, v]) => [k, refs.includes(v as string) ? '' : v])) }
        : step,
    );
    return { ...t, inputs, expression, ...(pipeline ? { pipeline } : {}) };
  });
  return { ...tm, transforms };
}

export function prune_connections(tm: TMapConfig): TMapConfig {
  if (!tm.connections) return tm;
  const connections = tm.connections.filter((c) =>
    tm.inputs.some((i) => i.id === c.inputId && i.fields.some((f) => f.name === c.fieldName)) &&
    tm.outputs.some((o) => o.id === c.outputId && o.fields.some((f) => f.id === c.fieldId)));
  return { ...tm, connections };
}
