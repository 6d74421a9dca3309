// TMap transform upkeep when input fields are renamed or removed, and pruning of connections
// that no longer name an existing input field and output field. Pure functions over a TMap config.
import type { TMapConfig, TMapTransform } from './model';

export interface FieldRename {
  inputId: string;
  oldName: string;
  newName: string;
}

const field_ref = (tm: TMapConfig, inputId: string, name: string) => {
  const input = tm.inputs.find((i) => i.id === inputId);
  return '$' + (input?.label || inputId) + '.' + name;
};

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
      const from = field_ref(tm, r.inputId, r.oldName);
      if (expression.includes(from)) {
        expression = expression.split(from).join(field_ref(tm, r.inputId, r.newName));
        changed = true;
      }
    }
    return changed ? { ...t, inputs, expression } : t;
  });
  return { ...tm, transforms };
}

export function remove_field_from_transforms(tm: TMapConfig, inputId: string, fieldName: string): TMapConfig {
  if (!tm.transforms) return tm;
  const ref = field_ref(tm, inputId, fieldName);
  const transforms = tm.transforms.map((t): TMapTransform => {
    if (!t.inputs?.some((x) => x.inputId === inputId && x.fieldName === fieldName)) return t;
    const inputs = t.inputs.filter((x) => !(x.inputId === inputId && x.fieldName === fieldName));
    const joiner = t.mode === 'script' ? '\n' : ' + ';
    let expression = (t.expression ?? '')
      .split(joiner)
      .map((p) => p.trim())
      .filter((p) => p !== ref)
      .join(joiner)
      .trim();
    if (expression === '' && inputs.length > 0) expression = inputs.map((x) => field_ref(tm, x.inputId, x.fieldName)).join(joiner);
    const pipeline = t.pipeline?.map((step) =>
      step.params
        ? { ...step, params: Object.fromEntries(Object.entries(step.params).map(([k, v]) => [k, v === ref ? '' : v])) }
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
