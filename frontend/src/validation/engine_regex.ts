// Whether the engine takes a regular expression. The engine's dialect (RE2) has inline flags,
// (?P<name>) groups and \Q...\E quoting, which the page's own RegExp reads differently, and
// refuses lookarounds, back references, (?<name>) groups, unknown letter escapes and repeat counts
// above 1000, which RegExp takes: both are accounted for here.

const ESCAPES = new Set('0ABCDPQSWabdfnprstvwxz');

/** The construct of `pattern` that the engine refuses although RegExp takes it, if any. */
function refused_construct(pattern: string): string | undefined {
  let inClass = false;
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === '\\') {
      const next = pattern[i + 1] ?? '';
      if (/[A-Za-z0-9]/.test(next) && !ESCAPES.has(next)) return 'the escape \\' + next;
      if (next === 'Q') {
        const end = pattern.indexOf('\\E', i + 2);
        i = end < 0 ? pattern.length : end + 1;
        continue;
      }
      i++;
      continue;
    }
    if (inClass) {
      if (c === ']') inClass = false;
      continue;
    }
    if (c === '[') {
      inClass = true;
      if (pattern[i + 1] === '^') i++;
      if (pattern[i + 1] === ']') i++;
      continue;
    }
    if (pattern.startsWith('(?=', i) || pattern.startsWith('(?!', i)) return 'the lookahead ' + pattern.slice(i, i + 3);
    if (pattern.startsWith('(?<', i)) return pattern[i + 3] === '=' || pattern[i + 3] === '!' ? 'the lookbehind ' + pattern.slice(i, i + 4) : 'the group (?<name>: write (?P<name>';
    const flags = /^\(\?([^:)]*)[:)]/.exec(pattern.slice(i));
    if (flags && flags[1] !== '' && !flags[1].startsWith('P') && !/^[imsU]*(-[imsU]+)?$/.test(flags[1])) return `the flags (?${flags[1]}`;
    const repeat = /^\{(\d+)(?:,(\d*))?\}/.exec(pattern.slice(i));
    if (repeat && (Number(repeat[1]) > 1000 || Number(repeat[2] || 0) > 1000)) return 'the repeat count ' + repeat[0] + ' (at most 1000)';
  }
  return undefined;
}

/** The pattern in RegExp's terms: flags and \Q...\E quoting taken out, (?P<name> as (?<name>. */
function as_js(pattern: string): string {
  return pattern
    .replace(/\\Q(.*?)(\\E|$)/gs, (_m, text: string) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&'))
    .replace(/\(\?[imsU]+(-[imsU]+)?\)/g, '')
    .replace(/\(\?[imsU]*(-[imsU]+)?:/g, '(?:')
    .replace(/\(\?P</g, '(?<');
}

/** Why the engine refuses `pattern` as a regular expression; none when it takes it. */
export function engine_regex_problem(pattern: string): string | undefined {
  const construct = refused_construct(pattern);
  if (construct) return `${construct} is not supported`;
  try {
    new RegExp(as_js(pattern));
    return undefined;
  } catch (e) {
    return (e as Error).message.replace(/^Invalid regular expression: \/.*\/[a-z]*: /s, '');
  }
}
