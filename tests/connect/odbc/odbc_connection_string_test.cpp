/*
 * Checks how ODBC settings become a connection string and how driver errors become messages with a
 * hint. Each table row starts from settings that carry just a dialect, changes a few fields and
 * compares the whole resulting string, so the order of the parts is checked too. Settings that
 * name no source are refused with a text that depends on the dialect. The hint tests look for
 * known fragments in the driver's text.
 */
#include "connect/odbc/odbc_connection_string.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace odbc_connection_string_test {

OdbcConnectionSettings settings(std::string dialect) {
  OdbcConnectionSettings s;
  s.dialect = std::move(dialect);
  return s;
}

TEST(OdbcConnectionString, Table) {
  struct Case {
    const char* name;
    OdbcConnectionSettings s;
    const char* want;
  };
  // Takes the settings by value and returns the changed copy, so a row can be built inside the
  // table's initializer.
  auto with = [](OdbcConnectionSettings s, auto f) {
    f(s);
    return s;
  };
  Case cases[] = {
      {"connection string trimmed, credentials added",
       with(settings("odbc"), [](auto& s) { s.connectionString = "  DSN=Sales  "; s.user = "u"; s.password = "p"; }),
       "DSN=Sales;UID=u;PWD=p;"},
      {"user already in the string",
       with(settings("odbc"), [](auto& s) { s.connectionString = "Dsn=Sales; uid =scott"; s.user = "u"; }),
       "Dsn=Sales; uid =scott;"},
      {"password needing braces",
       with(settings("odbc"), [](auto& s) { s.dsn = "My Source"; s.password = " a;b}c"; }),
       "DSN=My Source;PWD={ a;b}}c};"},
      {"informix pieces", with(settings("informix"), [](auto& s) { s.host = "db1"; s.database = "stores"; }),
       "Driver={IBM INFORMIX ODBC DRIVER};Host=db1;Service=9088;Database=stores;Protocol=onsoctcp;"},
      {"oracle DBQ", with(settings("oracle"), [](auto& s) { s.odbcDriver = "Oracle 23 ODBC driver"; s.database = "ORCL"; }),
       "Driver={Oracle 23 ODBC driver};DBQ=localhost:1521/ORCL;"},
      {"oracle with DSN has no DBQ", with(settings("oracle"), [](auto& s) { s.dsn = "ora"; }), "DSN=ora;"},
      {"driver brace doubled", with(settings("odbc"), [](auto& s) { s.odbcDriver = "A}B"; }), "Driver={A}}B};"},
      {"params appended after credentials",
       with(settings("odbc"), [](auto& s) { s.odbcDriver = "PG"; s.user = "u"; s.odbcParams = "UID=x;CHARSET=UTF8"; }),
       "Driver={PG};UID=u;UID=x;CHARSET=UTF8;"},
  };
  // A password with a semicolon goes into braces and its closing brace is doubled: " a;b}c"
  // becomes "{ a;b}}c}". The search for an existing UID ignores case and blanks, so " uid =scott"
  // keeps user "u" out.
  for (const auto& c : cases) EXPECT_EQ(odbc_connection_string(c.s).value(), c.want) << c.name;
}

TEST(OdbcConnectionString, MissingDriverIsRefusedPerDialect) {
  // Informix has a default driver name, as its table row shows; these two dialects have none.
  EXPECT_EQ(odbc_connection_string(settings("odbc")).error(),
            "generic ODBC: specify a DSN, a connection string, or a driver with its parameters");
  EXPECT_TRUE(odbc_connection_string(settings("oracle")).error().starts_with("Oracle via ODBC: specify the ODBC driver"));
}

TEST(OdbcErrorHint, LoadFailureAndUnknownNames) {
  EXPECT_TRUE(odbc_error_hint("[unixODBC][Driver Manager]Can't open lib '/x.so' : file not found")
                  .starts_with(" \u2014 the ODBC driver library cannot be loaded"));
  EXPECT_TRUE(odbc_error_hint("[IM002] Data source name not found").starts_with(" \u2014 driver or DSN not found"));
  // A text without a known fragment gets an empty hint, which is why the next message ends right
  // after "x".
  EXPECT_EQ(odbc_error_hint("[08001] could not connect"), "");
  EXPECT_EQ(odbc_error_message("ODBC connection failed", "x"), "ODBC connection failed: x");
  EXPECT_EQ(odbc_fetch_message("[IM002] y"),
            "ODBC fetch: [IM002] y \u2014 driver or DSN not found: check the name in odbcinst.ini / odbc.ini (odbcinst -q "
            "-d lists the drivers)");
}

}  // namespace
}  // namespace kx
