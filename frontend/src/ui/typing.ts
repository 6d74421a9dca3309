// Whether a key press belongs to what the user is typing: a text field, a choice list, an editable
// element or a code editor has it, and the designer's own chords leave it alone.

export function typing_in(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable) return true;
  return target.closest('[contenteditable=""], [contenteditable="true"], .monaco-editor, .cm-editor, [data-code-editor]') !== null;
}
