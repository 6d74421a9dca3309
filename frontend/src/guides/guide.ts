// Guide files: a "---" header of key: value lines, then "## " steps whose fenced guide
// blocks name a highlight target and the checks that open "Next".
import { type Check, parse_check } from './checks';

export interface GuideStep {
  title: string;
  body: string;
  highlight: string | null;
  checks: Check[];
  checkText: (string | null)[];
}

export interface Guide {
  id: string;
  title: string;
  minutes: number;
  summary: string;
  order: number;
  needs: string | null;
  group: string;
  start: string;
  steps: GuideStep[];
}

export type ParseResult = { ok: true; guide: Guide } | { ok: false; error: string };

const FENCE = '```';

function key_value(line: string): [string, string] | undefined {
  const at = line.indexOf(':');
  if (at < 0) return undefined;
  return [line.slice(0, at).trim(), line.slice(at + 1).trim()];
}

/** The text of the first fenced block among the lines. */
function first_block(lines: string[]): string | undefined {
  const open = lines.findIndex((l) => l.trim().startsWith(FENCE));
  if (open < 0) return undefined;
  const close = lines.findIndex((l, i) => i > open && l.trim().startsWith(FENCE));
  return close < 0 ? undefined : lines.slice(open + 1, close).join('\n');
}

function parse_step(title: string, text: string): { ok: true; step: GuideStep } | { ok: false; error: string } {
  const lines = text.split('\n');
  const body: string[] = [];
  const step: GuideStep = { title, body: '', highlight: null, checks: [], checkText: [] };
  let inBlock = false;
  let inOtherFence = false;
  for (const line of lines) {
    if (inBlock) {
      if (line.trim().startsWith(FENCE)) {
        inBlock = false;
        continue;
      }
      const t = line.trim();
      if (t === '') continue;
      const kv = key_value(t);
      if (!kv || !['highlight', 'check', 'solve'].includes(kv[0])) return { ok: false, error: `step "${title}": unknown line "${t}"` };
      if (kv[0] === 'highlight') step.highlight = kv[1];
      if (kv[0] === 'check') {
        const bar = kv[1].indexOf(' | ');
        const src = bar >= 0 ? kv[1].slice(0, bar) : kv[1];
        const c = parse_check(src);
        if (!c.ok) return { ok: false, error: `step "${title}": ${c.error}` };
        step.checks.push(c.check);
        step.checkText.push(bar >= 0 ? kv[1].slice(bar + 3).trim() : null);
      }
      continue;
    }
    if (!inOtherFence && line.startsWith(`${FENCE}guide`)) {
      inBlock = true;
      continue;
    }
    if (line.trim().startsWith(FENCE)) inOtherFence = !inOtherFence;
    body.push(line);
  }
  step.body = body.join('\n').trim();
  // A check of a Script's code compares it with the code the step gives in its first fenced block.
  const block = first_block(body);
  for (const c of step.checks) {
    if (c.k !== 'script') continue;
    if (block === undefined) return { ok: false, error: `step "${title}": a check of code needs a code block in the step` };
    c.code = block;
  }
  return { ok: true, step };
}

export function parse_guide(raw: string): ParseResult {
  const text = raw.replaceAll('\r\n', '\n');
  const lines = text.split('\n');
  if (lines[0]?.trim() !== '---') return { ok: false, error: 'the guide must start with a --- header ---' };
  const close = lines.findIndex((l, i) => i > 0 && l.trim() === '---');
  if (close < 0) return { ok: false, error: 'the guide must start with a --- header ---' };
  const header: Record<string, string> = {};
  for (const l of lines.slice(1, close)) {
    const kv = key_value(l);
    if (kv) header[kv[0]] = kv[1];
  }
  for (const k of ['id', 'title', 'minutes', 'summary', 'start'])
    if (header[k] === undefined || header[k] === '') return { ok: false, error: `header field "${k}" is missing` };
  const steps: GuideStep[] = [];
  let title: string | null = null;
  let chunk: string[] = [];
  const flush = (): string | undefined => {
    if (title === null) return undefined;
    const r = parse_step(title, chunk.join('\n'));
    if (!r.ok) return r.error;
    steps.push(r.step);
    return undefined;
  };
  for (const l of lines.slice(close + 1)) {
    if (l.startsWith('## ')) {
      const err = flush();
      if (err) return { ok: false, error: err };
      title = l.slice(3).trim();
      chunk = [];
    } else chunk.push(l);
  }
  const err = flush();
  if (err) return { ok: false, error: err };
  if (steps.length === 0) return { ok: false, error: 'the guide has no steps (## …)' };
  const minutes = Number(header.minutes);
  const order = header.order !== undefined && header.order !== '' && Number.isFinite(Number(header.order)) ? Number(header.order) : 99;
  return {
    ok: true,
    guide: {
      id: header.id, title: header.title, minutes: Number.isFinite(minutes) ? minutes : 0, summary: header.summary, order,
      needs: header.needs || null, group: header.group || 'More guides', start: header.start, steps,
    },
  };
}
