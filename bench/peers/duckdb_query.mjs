// Runs one SQL statement (read from a file) through DuckDB with a given number of
// threads and prints the query time in milliseconds on stdout.
//   node duckdb_query.mjs QUERY.sql THREADS
import { readFileSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const [queryFile, threads] = process.argv.slice(2);
const sql = readFileSync(queryFile, 'utf8');
const instance = await DuckDBInstance.create(':memory:', { threads: String(threads ?? 8) });
const connection = await instance.connect();
const start = performance.now();
await connection.run(sql);
console.log((performance.now() - start).toFixed(1));
