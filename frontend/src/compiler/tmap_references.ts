// Field references of TMap inputs as KXEL text, and the rewrite of references when an input's
// label changes. A label is written bare when it is an ASCII name, else in double quotes; a field
// is written bare when it is a plain name of any script, else in backquotes.
import { quote_field_name } from '../compiler/tmap';

const ASCII_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;
const PLAIN_NAME = /^[\p{L}_][\p{L}\p{N}_]*$/u;

export function label_ref(label: string): string {
  return ASCII_NAME.test(label) ? label : '"' + label.replace(/"/g, '\\"') + '"';
}

export function field_reference(label: string, field: string): string {
  return label_ref(label) + '.' + quote_field_name(field);
}

/**
 * Rewrites references to input label `from` into references to `to`. Outside string literals a bare
 * `from` followed by a dot (and not preceded by a name character, ".", "$" or a backquote) is
 * replaced; a double-quoted literal equal to `from` and directly followed by a dot is replaced too.
 */
export function rewrite_input_label(text: string, from: string, to: string): string {
  if (!from || !to || from === to || !text) return text;
  const bare = PLAIN_NAME.test(from);
  const target = label_ref(to);
  let out = '';
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '"' || c === "'") {
      let j = i + 1;
      let content = '';
      while (j < text.length && text[j] !== c) {
        if (text[j] === '\\' && j + 1 < text.length) { content += text[j + 1]; j += 2; continue; }
        content += text[j];
        j++;
      }
      const end = Math.min(j + 1, text.length);
      if (c === '"' && content === from && text[end] === '.') out += target;
      else out += text.slice(i, end);
      i = end;
      continue;
    }
    if (bare && text.startsWith(from, i) && text[i + from.length] === '.') {
      const prev = i > 0 ? text[i - 1] : '';
      if (!/[\p{L}\p{N}_.$`]/u.test(prev)) {
        out += target;
        i += from.length;
        continue;
      }
    }
    out += c;
    i++;
  }
  return out;
}
