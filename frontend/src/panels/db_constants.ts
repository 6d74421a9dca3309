// Database and HTTP constants shared by the panels, and the connection record built from a
// database resource's configuration.
import { DEFAULT_HTTP_URL } from '../catalogue/palette';

export const DB_DIALECT_LABELS: Record<string, string> = {
  postgresql: 'PostgreSQL', mysql: 'MySQL', sqlite: 'SQLite', oracle: 'Oracle', informix: 'Informix', odbc: 'ODBC',
};
export const dialect_label = (d: string) => DB_DIALECT_LABELS[d] ?? 'DB';

export const DB_DIALECT_PORTS: Record<string, string> = {
  postgresql: '5432', mysql: '3306', oracle: '1521', informix: '9088', sqlite: '', odbc: '',
};

export const DB_DIALECT_COLORS: Record<string, string> = {
  postgresql: '#4a9eff', mysql: '#ffb347', sqlite: '#22d3ee', oracle: '#f472b6', informix: '#a78bfa', odbc: '#3ddc84',
};

export const ODBC_DIALECTS = ['oracle', 'informix', 'odbc'];
export const isOdbcDialect = (d: string) => ODBC_DIALECTS.includes(d);

const db = (dialect: string, host: string, port: string, database: string, schema: string, user: string, extra: Record<string, string> = {}) =>
  ({ dialect, host, port, database, schema, user, password: '', ...extra, ssl: 'false' });

export const DB_DEFAULTS: Record<string, Record<string, string>> = {
  postgresql: db('postgresql', 'localhost', '5432', 'mydb', 'public', 'postgres'),
  mysql: db('mysql', 'localhost', '3306', 'mydb', '', 'root', { charset: 'utf8mb4' }),
  sqlite: db('sqlite', '', '', '/data/mydb.sqlite', '', ''),
  oracle: db('oracle', 'localhost', '1521', 'ORCL', '', 'system', { serviceName: '' }),
  informix: db('informix', 'localhost', '9088', 'mydb', '', 'informix', { dbServerName: 'ol_informix' }),
  odbc: db('odbc', '', '', '', '', '', { dsn: '', connectionString: '' }),
};

export const HTTP_DEFAULTS = { url: DEFAULT_HTTP_URL, method: 'GET', authType: 'none', headers: '{}', timeout: '30' };

// A blank setting counts as absent, as the engine reads it.
const text = (v: unknown): string | undefined => (v === undefined || v === null || String(v).trim() === '' ? undefined : String(v));
const int = (v: string | undefined): number | undefined => {
  if (v === undefined || v.trim() === '') return undefined;
  const n = parseInt(v, 10);
  return Number.isFinite(n) ? n : undefined;
};

/** The connection record the database commands take, from a resource's settings as the run gets them. */
export function dbConnectionParams(config: Record<string, unknown>, fallbackDialect = 'postgresql'): Record<string, unknown> {
  const dialect = text(config.dialect) ?? text(config.driver) ?? fallbackDialect;
  const out: Record<string, unknown> = {
    dialect,
    host: text(config.host) ?? 'localhost',
    port: int(text(config.port)) ?? int(DB_DIALECT_PORTS[dialect]) ?? 5432,
    database: text(config.database) ?? '',
    user: text(config.user) ?? text(config.username) ?? '',
    password: text(config.password) ?? '',
    ssl: text(config.ssl) ?? 'false',
    connectTimeout: int(text(config.connectTimeout)) ?? 30,
  };
  for (const k of ['schema', 'serviceName', 'dbServerName', 'charset', 'odbcDriver', 'dsn', 'connectionString', 'odbcParams']) {
    const v = text(config[k]);
    if (v !== undefined) out[k] = v;
  }
  return out;
}
