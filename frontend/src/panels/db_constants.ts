// Database and HTTP constants shared by the panels; the connection record built from a database
// resource's configuration is the catalogue's.
import { DEFAULT_HTTP_URL } from '../catalogue/palette';

export { DB_DIALECT_PORTS, dbConnectionParams } from '../catalogue/db_connection';

export const DB_DIALECT_LABELS: Record<string, string> = {
  postgresql: 'PostgreSQL', mysql: 'MySQL', sqlite: 'SQLite', oracle: 'Oracle', informix: 'Informix', odbc: 'ODBC',
};
export const dialect_label = (d: string) => DB_DIALECT_LABELS[d] ?? 'DB';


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
