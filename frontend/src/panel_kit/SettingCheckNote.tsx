// Under an expression box: the compiler's refusal, else the warnings, else (when given) the text
// that says the setting compiles.
import type { TextCheck } from '../compiler/expression_scope';
import { Note } from './widgets';

export function SettingCheckNote({ check, ok, testId }: { check: TextCheck; ok?: string; testId?: string }) {
  if (check.error) return <p className="kp-note kp-note--error" data-testid={testId} role="alert">{check.error}</p>;
  if (check.warnings.length > 0) return <p className="kp-note kp-note--warn" data-testid={testId}>{check.warnings.join('\n')}</p>;
  return ok ? <span data-testid={testId}><Note tone="ok">{ok}</Note></span> : null;
}
