// Whether the engine's regular-expression library (RE2) compiles a pattern, judged in the page:
// look-around, back-references, (?<name> groups, letter escapes RE2 does not know and repeat counts
// above 1000, which RE2 has not, are refused; RE2's flag groups ("(?i)", "(?s:...)"), "(?P<name>"
// groups and \Q...\E quoting are read as JavaScript writes them; the rest is JavaScript's own
// reading of the pattern.

const ESCAPES = new Set('0ABCDPQSWabdfnprstvwxz');

/** What RE2 refuses in the pattern although JavaScript takes it, if anything. */
function refused_by_re2(pattern: string): string | undefined {
  let inClass = false;
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === '\\') {
      const next = pattern[i + 1] ?? '';
      if (!inClass && /[1-9]/.test(next)) return 'back-references are not supported';
      if (/[A-Za-z0-9]/.test(next) && !ESCAPES.has(next)) return `the escape \\${next} is not supported`;
      if (next === 'Q') {
        const end = pattern.indexOf('\\E', i + 2);
        i = end < 0 ? pattern.length : end + 1;
      } else i++;
    } else if (inClass) {
      if (c === ']') inClass = false;
    } else if (c === '[') {
      inClass = true;
      if (pattern[i + 1] === '^') i++;
      if (pattern[i + 1] === ']') i++;
    } else if (c === '(' && /^\(\?<?[=!]/.test(pattern.slice(i, i + 4))) {
      return 'look-ahead and look-behind are not supported';
    } else if (c === '(' && pattern.startsWith('(?<', i)) {
      return '(?<name> groups are not supported: write (?P<name>';
    } else if (c === '(' && pattern[i + 1] === '?') {
      const flags = /^\(\?([^:)]*)[:)]/.exec(pattern.slice(i));
      if (flags && flags[1] !== '' && !flags[1].startsWith('P') && !/^[imsU]*(-[imsU]+)?$/.test(flags[1])) return `the flags (?${flags[1]} are not supported`;
    } else if (c === '{') {
      const repeat = /^\{(\d+)(?:,(\d*))?\}/.exec(pattern.slice(i));
      if (repeat && (Number(repeat[1]) > 1000 || Number(repeat[2] || 0) > 1000)) return `the repeat count ${repeat[0]} is above 1000`;
    }
  }
  return undefined;
}

/** The pattern as JavaScript writes it: \Q...\E quoting escaped, flag groups taken out. */
function as_javascript(pattern: string): string {
  return pattern
    .replace(/\\Q(.*?)(\\E|$)/gs, (_m, text: string) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&'))
    .replace(/\(\?[imsU-]+\)/g, '').replace(/\(\?[imsU-]+:/g, '(?:').replace(/\(\?P</g, '(?<');
}

/** Why the pattern does not compile, or undefined when it does. */
export function regex_problem(pattern: string): string | undefined {
  const refused = refused_by_re2(pattern);
  if (refused) return refused;
  try {
    new RegExp(as_javascript(pattern));
    return undefined;
  } catch (e) {
    return (e as Error).message.replace(/^Invalid regular expression: \/.*\/[a-z]*: /s, '');
  }
}
