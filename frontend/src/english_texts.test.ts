// Every text a user reads is English: the strings of the front end (its sources and, once built,
// its bundle) and of the engine's sources hold no Italian word. Values kept in project files and
// read by the engine stay as they are; each is listed below with its reason.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { parseAst } from 'rolldown/parseAst';
import { describe, expect, test } from 'vitest';

const FRONTEND = join(__dirname, '..');
const REPO = join(FRONTEND, '..');

// Italian words that are no English word, nor a name this system uses.
const ITALIAN = new Set(`
  il gli una che sono della delle dello degli dei nella nelle nello sulla sulle alla alle dal dalla
  perché però così già più può ogni nessun nessuna nessuno questo questa quello
  campo campi valore valori riga righe colonna colonne tipo errore errori porta sola lettura scrittura
  sorgente completato completata completati avviato avviata terminato terminata registrato registrata
  registrazione evento eventi diventa risultato clausola canale canali disponibile disponibili flusso
  flussi nodo nodi chiave uscita ingresso attesa connessione connesso utente vuoto vuota trovato
  impossibile anteprima funzione minimo massimo ultime precedente nuova nuovo nuovi sessione calcolati
  totali originali fisse cambiato rimossi caricamento disattivato attivo attiva attive regola regole
  riparato pubblicato troncato documento generato caratteri variabili configurabili configurazione
  assente illeggibile casualita sistema chiusa chiuso aperto presente stato viene davvero voluto
  modifica invariate unificato apri mappatura passano passa accesso negato risposto genera italiano
  notifica allegato transito identico propagati valle ignota scegli seleziona aggiungi elimina salva
  annulla chiudi normale essenziale diagnostico continuo polimorfo altro deliberato suddivide
  navigazione cumulativo analitico collegalo iva
`.split(/\s+/).filter(Boolean));

// Whole string literals that may hold one of those words, and why.
const KEPT: Record<string, string> = {
  flusso: "the Script node's row source, stored in project files and read by the engine",
  genera: "the Script node's row source, stored in project files and read by the engine",
  normale: 'an artifact log level, stored in the artifact and read by the runner',
  essenziale: 'an artifact log level, stored in the artifact and read by the runner',
  diagnostico: 'an artifact log level, stored in the artifact and read by the runner',
  continuo: 'the listening mode of a lane trigger, stored in project files and read by the engine',
  polimorfo: "the catalogue's marker of a result typed by the arguments; the Function dialog shows it in English",
  altro: "a transformation parameter's key, stored in project files",
  Clausola: "the engine's record name of a pushdown clause",
  Condizione: "the engine's record name of a pushdown condition",
  '→ Sì/No (Italian)': 'a transformation whose point is an Italian yes/no',
  '$value ? "Sì" : "No"': 'a transformation whose point is an Italian yes/no',
  '"Sì" / "No"': 'a transformation whose point is an Italian yes/no',
  'Normalizes accented characters (è→e, à→a)': 'accented letters are what the function removes',
};

const ACCENTED_WORD = /[A-Za-z]*[àèìòù][A-Za-z]*/;

/** The Italian word a text holds, or its guillemets (English quotes with quotation marks), or
 *  null. Identifiers (snake_case, camelCase, CODES) are not texts. */
function italian_word(text: string): string | null {
  if (Object.hasOwn(KEPT, text.trim())) return null;
  const guillemet = /[«»]/.exec(text);
  if (guillemet) return guillemet[0];
  for (const token of text.split(/[^\p{L}_']+/u)) {
    if (token === '' || token.includes('_') || /[a-z][A-Z]/.test(token) || /^[A-Z]{2,}$/.test(token)) continue;
    const word = token.replace(/'$/, '').toLowerCase();
    if (ITALIAN.has(word) || ACCENTED_WORD.test(word)) return token;
  }
  return null;
}

// The texts of one file: its string literals, template pieces and JSX text, with their lines.
function texts_of(path: string): { line: number; text: string }[] {
  const source = readFileSync(path, 'utf8');
  const lang = path.endsWith('.tsx') ? 'tsx' : path.endsWith('.ts') ? 'ts' : 'js';
  const out: { at: number; text: string }[] = [];
  const visit = (node: unknown): void => {
    if (Array.isArray(node)) return node.forEach(visit);
    if (!node || typeof node !== 'object') return;
    const n = node as { type?: string; value?: unknown; start?: number };
    if (n.type === 'Literal' && typeof n.value === 'string') out.push({ at: n.start ?? 0, text: n.value });
    else if (n.type === 'JSXText' && typeof n.value === 'string') out.push({ at: n.start ?? 0, text: n.value });
    else if (n.type === 'TemplateElement') out.push({ at: n.start ?? 0, text: String((n.value as { cooked?: string }).cooked ?? '') });
    for (const [key, child] of Object.entries(n)) if (key !== 'type' && child && typeof child === 'object') visit(child);
  };
  visit(parseAst(source, { lang }));
  const lines = line_starts(source);
  return out.filter((t) => t.text.trim() !== '').map((t) => ({ line: line_of(lines, t.at), text: t.text }));
}

const CPP_STRING = /"(?:[^"\\\n]|\\.)*"/g;

// The string literals of a C++ file, comment lines left out.
function cpp_texts_of(path: string): { line: number; text: string }[] {
  const out: { line: number; text: string }[] = [];
  readFileSync(path, 'utf8').split('\n').forEach((raw, i) => {
    if (/^\s*(\/\/|\*|\/\*)/.test(raw)) return;
    for (const m of raw.replace(/\s\/\/ .*$/, '').matchAll(CPP_STRING)) out.push({ line: i + 1, text: m[0].slice(1, -1) });
  });
  return out;
}

function line_starts(text: string): number[] {
  const starts = [0];
  for (let i = 0; i < text.length; i++) if (text[i] === '\n') starts.push(i + 1);
  return starts;
}

function line_of(starts: number[], at: number): number {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo + 1;
}

function files_under(dir: string, keep: (name: string) => boolean): string[] {
  if (!existsSync(dir)) return [];
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...files_under(path, keep));
    else if (keep(name)) out.push(path);
  }
  return out;
}

function italian_texts(files: string[], skip: (text: string) => boolean = () => false): string[] {
  const found: string[] = [];
  for (const path of files) {
    for (const t of /\.(cpp|hpp)$/.test(path) ? cpp_texts_of(path) : texts_of(path)) {
      if (skip(t.text)) continue;
      const word = italian_word(t.text);
      if (word) found.push(`${relative(REPO, path)}:${t.line}: "${word}" in ${JSON.stringify(t.text.slice(0, 120))}`);
    }
  }
  return found;
}

describe('every text a user reads is English', () => {
  test('the front end', () => {
    const sources = files_under(join(FRONTEND, 'src'), (n) => /\.tsx?$/.test(n) && !/\.test\.tsx?$/.test(n));
    expect(sources.length).toBeGreaterThan(100);
    expect(italian_texts(sources)).toEqual([]);
  });

  test('the guides, their machine-read blocks left out', () => {
    const guides = files_under(join(FRONTEND, 'guides'), (n) => n.endsWith('.md'));
    expect(guides.length).toBeGreaterThan(10);
    const found: string[] = [];
    for (const path of guides) {
      let machine = false;
      readFileSync(path, 'utf8').split('\n').forEach((line, i) => {
        if (line.startsWith('```')) machine = line.trim() === '```guide';
        const word = machine ? null : italian_word(line);
        if (word) found.push(`${relative(REPO, path)}:${i + 1}: "${word}"`);
      });
    }
    expect(found).toEqual([]);
  });

  test('the built front end, when built', () => {
    const bundle = files_under(join(FRONTEND, 'dist', 'assets'), (n) => n.endsWith('.js'));
    // The guides travel in the bundle as whole texts: they are read from their sources above.
    expect(italian_texts(bundle, (text) => text.startsWith('---\nid:'))).toEqual([]);
  });

  test("the engine's messages and log lines", () => {
    const sources = files_under(join(REPO, 'src'), (n) => /\.(cpp|hpp)$/.test(n));
    expect(sources.length).toBeGreaterThan(100);
    expect(italian_texts(sources)).toEqual([]);
  });

  test.each([
    ['3 campi disponibili', 'campi'],
    ['la clausola HAVING', 'clausola'],
    ['Webhook Receiver: terminato — 2 eventi', 'terminato'],
    ['NON è unificato', 'è'],
    ['Anteprima', 'Anteprima'],
    ['flusso 1', 'flusso'],
    ['Secret «PW» saved in the keychain.', '«'],
    ['example iva(100, 22) == 22', 'iva'],
  ])('finds the Italian in %j', (text, word) => expect(italian_word(text)).toBe(word));

  test.each([['flusso'], ['normale'], ['base_trasforma'], ['NODO_DISABILITATO'], ['the flows do not all have the same fields'], ['non-null']])(
    'lets %j pass',
    (text) => expect(italian_word(text)).toBeNull(),
  );
});
