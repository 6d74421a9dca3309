// Informix has no Debian ODBC driver: psqlodbc against PostgreSQL stands in for it, with a
// `systables` table and a `dbinfo(text)` function answering 'sqlca.sqlerrd1' with the
// session's last sequence value, so the ODBC writer reads keys the Informix way. Each test
// gets a schema of its own (first on the connection's search path), apart from other
// tests' emulation.
#pragma once

#include <string>

#include "connect/odbc/odbc_test_util.hpp"

namespace kx::testing_db {

// Recreates `schema` with the emulation; the connection string whose sessions use it.
inline std::string informix_schema(const std::string& pg_conn_string, const std::string& schema) {
  auto admin = odbc_open(pg_conn_string, "informix");
  if (!admin) return "";
  admin->exec_direct("DROP SCHEMA " + schema + " CASCADE");
  odbc_exec(*admin, "CREATE SCHEMA " + schema);
  const std::string cs = pg_conn_string + "ConnSettings=SET search_path TO " + schema + ";";
  auto c = odbc_open(cs, "informix");
  if (!c) return "";
  odbc_exec(*c, "CREATE TABLE systables (tabid INTEGER)");
  odbc_exec(*c, "INSERT INTO systables VALUES (1)");
  odbc_exec(*c,
            "CREATE FUNCTION dbinfo(what text) RETURNS bigint LANGUAGE sql AS "
            "$$ SELECT CASE WHEN what = 'sqlca.sqlerrd1' THEN lastval() ELSE 0 END $$");
  return cs;
}

inline void drop_informix_schema(const std::string& pg_conn_string, const std::string& schema) {
  if (auto admin = odbc_open(pg_conn_string, "informix")) admin->exec_direct("DROP SCHEMA " + schema + " CASCADE");
}

}  // namespace kx::testing_db
