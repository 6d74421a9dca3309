// The connection record the database commands take, built from a database resource's settings
// as the run gets them; the default port of each dialect.

export const DB_DIALECT_PORTS: Record<string, string> = {
  postgresql: '5432', mysql: '3306', oracle: '1521', informix: '9088', sqlite: '', odbc: '',
};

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
