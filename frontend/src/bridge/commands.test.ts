// The front end's command table against the page's own calls and the back end's dispatcher rows:
// every command the page sends is listed with the keys it sends, and every listed command exists
// in the back end with exactly those argument keys.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { FRONTEND_COMMANDS } from './commands';

const SRC = resolve(__dirname, '..');
const DISPATCHER = resolve(__dirname, '../../../src/commands/dispatcher.cpp');

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

/** The back end's rows: command name and the argument keys it reads ("app" is not read from the object). */
function dispatcher_rows(cpp: string): Map<string, string[]> {
  const rows = new Map<string, string[]>();
  for (const m of cpp.matchAll(/KX_ROW\(\s*"([a-z_]+)"\s*,\s*[SA]\s*,\s*[\w:]+((?:[^()]|\([^()]*\))*)\)/g)) {
    rows.set(m[1], [...m[2].matchAll(/\{"([A-Za-z]+)"\}/g)].map((k) => k[1]));
  }
  return rows;
}

/** Top-level keys of the object literal that opens at text[open] ('{'), or null when unbalanced. */
function literal_keys(text: string, open: number): string[] | null {
  const keys: string[] = [];
  let depth = 0;
  let expect_key = false;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === "'" || c === '"' || c === '`') {
      const end = text.indexOf(c, i + 1);
      if (end < 0) return null;
      i = end;
      continue;
    }
    if (c === '{' || c === '(' || c === '[') {
      depth++;
      if (depth === 1) expect_key = true;
      continue;
    }
    if (c === '}' || c === ')' || c === ']') {
      depth--;
      if (depth === 0) return keys;
      continue;
    }
    if (depth !== 1) continue;
    if (c === ',') { expect_key = true; continue; }
    if (expect_key && /[A-Za-z_$]/.test(c)) {
      const m = /^[A-Za-z_$][\w$]*/.exec(text.slice(i))!;
      keys.push(m[0]);
      i += m[0].length - 1;
      expect_key = false;
    } else if (!/\s/.test(c)) {
      expect_key = false;
    }
  }
  return null;
}

interface PageCall {
  file: string;
  name: string;
  /** The keys of an argument object written out at the call, or null when it is built elsewhere. */
  keys: string[] | null;
}

// Helpers that pass their first argument on to invoke_command as the command's name.
const FORWARDERS = ['act'];

/**
 * The page's sends of back-end commands: a command's name as a quoted literal opening the arguments
 * of invoke_command or of a forwarding helper, or as the `cmd` of a call record ("cmd: 'x'").
 */
function page_calls(file: string, text: string, names: ReadonlySet<string>): PageCall[] {
  const calls: PageCall[] = [];
  const opener = new RegExp(`(?:\\b(?:invoke_command(?:<[^()]*?>)?|${FORWARDERS.join('|')})\\(\\s*|\\bcmd:\\s*)'([a-z_]+)'`, 'g');
  for (const m of text.matchAll(opener)) {
    if (!names.has(m[1])) continue;
    const after = text.slice(m.index! + m[0].length);
    const args = /^\s*,\s*(?:args:\s*)?(\{)?/.exec(after);
    const keys = args?.[1] ? literal_keys(text, m.index! + m[0].length + args[0].length - 1) : args ? null : [];
    calls.push({ file, name: m[1], keys });
  }
  return calls;
}

/** invoke_command calls whose command name is not a literal: "file: first argument". */
function named_elsewhere(file: string, text: string): string[] {
  if (file === join('bridge', 'invoke.ts')) return [];
  return [...text.matchAll(/\binvoke_command(?:<[^()]*?>)?\(\s*([^'\s)][^,)]*)/g)].map((m) => `${file}: ${m[1]}`);
}

describe('page_calls', () => {
  const names = new Set(['read_file', 'mqtt_subscribe', 'vault_lock']);
  it.each([
    ["invoke_command<string>('read_file', { path })", 'read_file', ['path']],
    ["invoke_command('read_file', { path: p, })", 'read_file', ['path']],
    ["return { cmd: 'mqtt_subscribe', args: { request: { connection, topic: 'a,b: c' } } };", 'mqtt_subscribe', ['request']],
    ["act('vault_lock')", 'vault_lock', []],
    ["invoke_command('read_file', make_args(x))", 'read_file', null],
    ["invoke_command<{ ok: boolean; rows: string[] }>('read_file', { path })", 'read_file', ['path']],
  ])('%s', (text, name, keys) => {
    expect(page_calls('f.ts', text, names)).toEqual([{ file: 'f.ts', name, keys }]);
  });

  it('ignores literals that are not sent', () => {
    expect(page_calls('f.ts', "invoke_command('source_file', { a }); register_panel('read_file', 'x')", names)).toEqual([]);
  });
});

describe('FRONTEND_COMMANDS', () => {
  const backend = dispatcher_rows(readFileSync(DISPATCHER, 'utf8'));
  const table = new Map(FRONTEND_COMMANDS.map((c) => [c.name, c.args]));
  const files = sources(SRC)
    .filter((path) => !path.endsWith(join('bridge', 'commands.ts')))
    .map((path) => ({ file: relative(SRC, path), text: readFileSync(path, 'utf8') }));
  const calls = files.flatMap(({ file, text }) => page_calls(file, text, new Set(backend.keys())));

  it('finds every call whose command is not named at the call in a forwarding helper', () => {
    const others = files.flatMap(({ file, text }) => named_elsewhere(file, text));
    expect(others).toEqual([join('artifact', 'SigningDialog.tsx') + ': command']);
    expect(files.find((f) => f.file.endsWith('SigningDialog.tsx'))!.text).toMatch(/const act = async \(command: string/);
  });

  it('reads the back end rows', () => {
    expect(backend.size).toBe(70);
    expect(backend.get('engine_preview_node')).toEqual(['nodeType', 'specJson', 'rowsJson', 'variablesJson', 'limit']);
    expect(backend.get('manual_open')).toEqual(['id']);
  });

  it('lists every command the page sends, with the keys it sends', () => {
    const missing = calls.filter((c) => !table.has(c.name)).map((c) => `${c.file}: ${c.name}`);
    expect(missing).toEqual([]);
    const unlisted_keys = calls
      .filter((c) => c.keys !== null && c.keys.some((k) => !table.get(c.name)!.includes(k)))
      .map((c) => `${c.file}: ${c.name} {${c.keys!.join(', ')}}`);
    expect(unlisted_keys).toEqual([]);
  });

  it('lists only commands the page sends', () => {
    const sent = new Set(calls.map((c) => c.name));
    expect(FRONTEND_COMMANDS.map((c) => c.name).filter((n) => !sent.has(n))).toEqual([]);
  });

  it('names back-end commands with the argument keys the back end reads', () => {
    const differing = FRONTEND_COMMANDS
      .filter((c) => JSON.stringify(backend.get(c.name)) !== JSON.stringify(c.args))
      .map((c) => `${c.name}: [${c.args.join(', ')}] vs [${backend.get(c.name)?.join(', ') ?? 'no such command'}]`);
    expect(differing).toEqual([]);
  });
});
