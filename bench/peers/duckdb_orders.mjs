// Runs the orders workload through DuckDB with a given number of threads and
// prints the query time in milliseconds on stdout.
//   node duckdb_orders.mjs IN.csv OUT.csv THREADS
import { DuckDBInstance } from '@duckdb/node-api';

const [input, output, threads] = process.argv.slice(2);
const quoted = (path) => `'${path.replaceAll("'", "''")}'`;
const instance = await DuckDBInstance.create(':memory:', { threads: String(threads ?? 8) });
const connection = await instance.connect();
const sql = `COPY (
  SELECT id, date, customer, email, upper(city) AS city, status, qty, price, amount, note,
         CAST(qty * price AS DECIMAL(18, 2)) AS total
  FROM read_csv(${quoted(input)}, header = true, columns = {
    'id': 'BIGINT', 'date': 'VARCHAR', 'customer': 'VARCHAR', 'email': 'VARCHAR', 'city': 'VARCHAR',
    'status': 'VARCHAR', 'qty': 'BIGINT', 'price': 'DECIMAL(18, 2)', 'amount': 'DECIMAL(18, 2)', 'note': 'VARCHAR'})
  WHERE status = 'paid' AND amount > 100
) TO ${quoted(output)} (HEADER, DELIMITER ',')`;
const start = performance.now();
await connection.run(sql);
console.log((performance.now() - start).toFixed(1));
