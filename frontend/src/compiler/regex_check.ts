// Whether the engine's regular-expression library (RE2) compiles a pattern, judged in the page:
// look-around and back-references, which RE2 has not, are refused; RE2's flag groups ("(?i)",
// "(?s:...)") and "(?P<name>" groups are read as JavaScript writes them; the rest is JavaScript's
// own reading of the pattern.

/** Why the pattern does not compile, or undefined when it does. */
export function regex_problem(pattern: string): string | undefined {
  let inClass = false;
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === '\\') {
      if (!inClass && /[1-9]/.test(pattern[i + 1] ?? '')) return 'back-references are not supported';
      i++;
    } else if (inClass) {
      if (c === ']') inClass = false;
    } else if (c === '[') {
      inClass = true;
      if (pattern[i + 1] === '^') i++;
      if (pattern[i + 1] === ']') i++;
    } else if (c === '(' && /^\(\?<?[=!]/.test(pattern.slice(i, i + 4))) {
      return 'look-ahead and look-behind are not supported';
    }
  }
  const js = pattern.replace(/\(\?[imsU-]+\)/g, '').replace(/\(\?[imsU-]+:/g, '(?:').replace(/\(\?P</g, '(?<');
  try {
    new RegExp(js);
    return undefined;
  } catch (e) {
    return (e as Error).message.replace(/^Invalid regular expression: \/.*\/[a-z]*: /s, '');
  }
}
