// Query parameters of a DB source ("${ name }") and placeholders of a DB sink's custom SQL ("{name}").
const PARAM = /\$\{\s*([A-Za-z_][A-Za-z0-9_]*)\s*\}/g;

export function query_params(sql: string): string[] {
  const out: string[] = [];
  for (const m of sql.matchAll(PARAM)) if (!out.includes(m[1])) out.push(m[1]);
  return out;
}

export const has_query_params = (sql: string) => query_params(sql).length > 0;

export function quoted_query_params(sql: string): string[] {
  const out: string[] = [];
  for (const m of sql.matchAll(/'\s*\$\{\s*([A-Za-z_][A-Za-z0-9_]*)\s*\}\s*'/g)) if (!out.includes(m[1])) out.push(m[1]);
  return out;
}

export function compile_query_params(sql: string): { sql: string; binds: string[] } {
  const binds: string[] = [];
  const text = sql.replace(PARAM, (_m, name: string) => {
    binds.push(name);
    return '?';
  });
  return { sql: text, binds };
}

export const compile_query_binds = compile_query_params;

/** A compiled query's markers as the DB Source's run numbers them: "$1", "$2", ... in order on
 *  PostgreSQL (every "?" of the text is one), else as they are. */
export function numbered_placeholders(sql: string, dialect: string): string {
  if (dialect.length < 8 || !dialect.startsWith('postgres')) return sql;
  let n = 0;
  return sql.replace(/\?/g, () => `$${++n}`);
}

export function scan_custom_sql(sql: string): { fields: string[]; quoted: string[] } {
  const fields: string[] = [];
  const quoted: string[] = [];
  const placeholder = /^\{([A-Za-z_][A-Za-z0-9_]*)\}/;
  let i = 0;
  while (i < sql.length) {
    const c = sql[i];
    if (c === "'") {
      let j = i + 1;
      let body = '';
      while (j < sql.length) {
        if (sql[j] === "'" && sql[j + 1] === "'") { body += "'"; j += 2; continue; }
        if (sql[j] === "'") break;
        body += sql[j++];
      }
      const m = /\{([A-Za-z_][A-Za-z0-9_]*)\}/.exec(body);
      if (m && !quoted.includes(m[1])) quoted.push(m[1]);
      i = j + 1;
    } else if (c === '"') {
      const j = sql.indexOf('"', i + 1);
      i = j < 0 ? sql.length : j + 1;
    } else if (c === '-' && sql[i + 1] === '-') {
      const j = sql.indexOf('\n', i);
      i = j < 0 ? sql.length : j;
    } else if (c === '/' && sql[i + 1] === '*') {
      const j = sql.indexOf('*/', i + 2);
      i = j < 0 ? sql.length : j + 2;
    } else {
      const m = placeholder.exec(sql.slice(i));
      if (m) {
        if (!fields.includes(m[1])) fields.push(m[1]);
        i += m[0].length;
      } else i++;
    }
  }
  return { fields, quoted };
}

/** True for a query left as the new node's starter text ("SELECT * FROM " with nothing after it). */
export function is_starter_query(query: string): boolean {
  return /^select\s+\*\s+from$/i.test(query.trim().replace(/;\s*$/, '').trim());
}

/** The SQL a DB source runs instead of its table: the query as written, or empty when the query is
 *  blank or still the starter text (then the table is read). */
export function db_source_query(props: Record<string, unknown>): string {
  const q = typeof props.query === 'string' ? props.query.trim() : '';
  return is_starter_query(q) ? '' : q;
}
