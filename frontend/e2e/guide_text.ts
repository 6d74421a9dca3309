// The text of a shipped guide, as a test reads what the user reads: a step's fenced blocks of one
// language (a guide's code, shell commands, SQL), each exactly as the user would copy it.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

/** The guide.md of the guide in `dir` ("13-script"). */
export const guide_markdown = (dir: string) => readFileSync(resolve('guides', dir, 'guide.md'), 'utf8');

/** The fenced blocks whose opening fence names `lang` ("" for none) in the step titled `step`. */
export function step_blocks(markdown: string, step: string, lang = ''): string[] {
  const body = markdown.split(/^## /m).find((s) => s.startsWith(step + '\n'));
  if (body === undefined) throw new Error(`no step "${step}"`);
  const blocks: string[] = [];
  let open: { lang: string; lines: string[] } | null = null;
  for (const line of body.split('\n')) {
    if (open === null) {
      const fence = /^```(\S*)\s*$/.exec(line);
      if (fence) open = { lang: fence[1], lines: [] };
    } else if (/^```\s*$/.test(line)) {
      if (open.lang === lang) blocks.push(open.lines.join('\n') + '\n');
      open = null;
    } else open.lines.push(line);
  }
  return blocks;
}
