// Keeps the editor's hidden find box out of the Tab order: on hiding, each focusable control's
// tab index (or its absence) is remembered in a data attribute and set to -1; on showing, the
// remembered values come back. Applied once per page, and before the library's own patch is
// loaded, which it replaces: that one remembers the values after the box has already disabled its
// buttons, so a box opened a second time could not be reached with Tab at all.
import { FindWidget } from 'monaco-editor/editor/contrib/find/browser/findWidget';

const APPLIED = '__monacoFindWidgetTabIndexPatchApplied';
const REMEMBERED = 'data-kx-tabindex';
const FOCUSABLE = 'input, textarea, [tabindex], [role="button"], [role="checkbox"]';

type Widget = { _domNode?: HTMLElement };
type Method = (this: Widget, ...args: unknown[]) => unknown;

function controls(widget: Widget): HTMLElement[] {
  return widget._domNode ? [...widget._domNode.querySelectorAll<HTMLElement>(FOCUSABLE)] : [];
}

if (!FindWidget[APPLIED]) {
  FindWidget[APPLIED] = true;
  const proto = FindWidget.prototype as Record<'_reveal' | '_hide', Method>;
  const reveal = proto._reveal;
  const hide = proto._hide;
  proto._hide = function (...args) {
    for (const el of controls(this)) {
      if (!el.hasAttribute(REMEMBERED)) el.setAttribute(REMEMBERED, el.getAttribute('tabindex') ?? '');
    }
    const out = hide.apply(this, args);
    for (const el of controls(this)) el.tabIndex = -1;
    return out;
  };
  proto._reveal = function (...args) {
    const out = reveal.apply(this, args);
    for (const el of controls(this)) {
      const before = el.getAttribute(REMEMBERED);
      if (before === null) continue;
      if (before === '') el.removeAttribute('tabindex');
      else el.setAttribute('tabindex', before);
      el.removeAttribute(REMEMBERED);
    }
    return out;
  };
}
