/*
 * Checks the text of the connection URLs and ODBC strings without opening a connection.
 * db_params_url builds them from DbConnectionParams, db_connection_url and source_db_url from
 * DbConnectionFields, and db_params_from_node turns the second kind of settings into the first.
 * Expected strings are written out whole, so a changed default, option or order of parts makes a
 * test fail. The tests share no state.
 */
#include "connect/pools/connection_urls.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace connection_urls_test {

DbConnectionParams params(std::string dialect) {
  DbConnectionParams p;
  p.dialect = std::move(dialect);
  return p;
}

TEST(DbParamsUrl, DefaultsPerDialect) {
  auto my = params("mysql");
  EXPECT_EQ(db_params_url(my).value(), "mysql://:@localhost:3306/?charset=utf8mb4&ssl-mode=PREFERRED");
  auto pg = params("postgresql");
  EXPECT_EQ(db_params_url(pg).value(), "postgresql://:@localhost:5432/?sslmode=disable");
  auto lite = params("sqlite");
  lite.database = "sqlite://x.db";
  EXPECT_EQ(db_params_url(lite).value(), "sqlite:sqlite://x.db");
}

TEST(DbParamsUrl, UserAndPasswordArePercentEncoded) {
  auto p = params("postgresql");
  p.host = "db";
  p.port = 6543;
  p.database = "d";
  p.user = "a@b:c";
  // The escaping works on bytes: the one character written as C3 A9 becomes %C3%A9. A space
  // becomes %20, not a plus sign.
  p.password = "p/%\xC3\xA9 x";
  EXPECT_EQ(db_params_url(p).value(), "postgresql://a%40b%3Ac:p%2F%25%C3%A9%20x@db:6543/d?sslmode=disable");
}

TEST(DbParamsUrl, UnsupportedDialectsAreRefused) {
  // The dialect is compared as it stands, so a capital letter or a leading space is enough for a
  // refusal. The two messages differ in their final full stop.
  for (const char* d : {"PostgreSQL", " mysql", "db2"}) {
    auto p = params(d);
    EXPECT_EQ(db_params_url(p).error(), std::string("Dialect '") + d + "' not supported.");
    DbConnectionFields f;
    f.dialect = d;
    EXPECT_EQ(db_connection_url(f).error(), std::string("Dialect '") + d + "' not supported");
  }
}

// No TLS word, or one that switches it off, gives "disable" for PostgreSQL but "PREFERRED" for
// MySQL, which still uses TLS when the server offers it.
TEST(TlsModes, WordsAreTrimmedAndCaseBlindUnknownRefused) {
  struct Case {
    const char* ssl;
    const char* pg;
    const char* my;
  } cases[] = {{"true", "require", "REQUIRED"},          {" require ", "require", "REQUIRED"},
               {"TRUE", "require", "REQUIRED"},          {"Verify-CA", "verify-ca", "VERIFY_CA"},
               {"verify-full", "verify-full", "VERIFY_IDENTITY"}, {"", "disable", "PREFERRED"},
               {"false", "disable", "PREFERRED"},        {" Disable", "disable", "PREFERRED"}};
  for (const auto& c : cases) {
    EXPECT_EQ(pg_sslmode(c.ssl).value(), c.pg) << c.ssl;
    EXPECT_EQ(mysql_ssl_mode(c.ssl).value(), c.my) << c.ssl;
  }
  // "prefer" is a real libpq mode, but it is not among the words accepted here.
  for (const char* bad : {"requir", "yes", "on", "prefer"}) {
    EXPECT_EQ(pg_sslmode(bad).error(),
              std::string("unknown TLS mode '") + bad +
                  "' (expected false, disable, true, require, verify-ca, verify-full)");
    auto p = params("mysql");
    p.ssl = bad;
    EXPECT_FALSE(db_params_url(p).has_value());
  }
}

// The sink trims blanks, strips the prefixes and adds mode=rwc, except for :memory: or when the
// path already has a query. The source only puts "sqlite:" in front, so blanks and a second prefix
// stay.
TEST(NodeUrls, SinkNormalisesSqlitePathsSourceKeepsThem) {
  struct Case {
    const char* db;
    const char* sink;
    const char* source;
  } cases[] = {{"sqlite://data/x.db", "sqlite:data/x.db?mode=rwc", "sqlite:sqlite://data/x.db"},
               {" sqlite://sqlite:x.db ", "sqlite:x.db?mode=rwc", "sqlite: sqlite://sqlite:x.db "},
               {":memory:", "sqlite::memory:", "sqlite::memory:"},
               {"x.db?cache=shared", "sqlite:x.db?cache=shared", "sqlite:x.db?cache=shared"},
               {"", "sqlite:?mode=rwc", "sqlite:"}};
  for (const auto& c : cases) {
    DbConnectionFields f;
    f.dialect = "sqlite";
    f.database = c.db;
    EXPECT_EQ(db_connection_url(f).value(), c.sink) << c.db;
    EXPECT_EQ(source_db_url(f).value(), c.source) << c.db;
  }
  DbConnectionFields my;
  my.dialect = "mysql";
  my.port = 3307;
  my.user = "u";
  my.database = "d";
  // Unlike the URL from db_params_url, this one has no charset option.
  EXPECT_EQ(db_connection_url(my).value(), "mysql://u:@localhost:3307/d?ssl-mode=PREFERRED");
}

TEST(NodeUrls, ParamsFromNodeDropPublicSchema) {
  DbConnectionFields f;
  f.dialect = "postgresql";
  f.querySchema = std::nullopt;
  auto p = db_params_from_node(f);
  EXPECT_FALSE(p.schema.has_value());
  // The test sets neither port nor host, so both are defaults.
  EXPECT_EQ(p.port, 5432);
  EXPECT_EQ(p.host, "localhost");
}

TEST(DbParamsUrl, InformixWithoutPortPassesNone) {
  auto p = params("informix");
  // The blanks around the host are trimmed. With no port set, Service is 9088, and without a user
  // or password the string has no entry for them.
  p.host = " db1 ";
  p.database = "stores";
  EXPECT_EQ(db_params_url(p).value(),
            "Driver={IBM INFORMIX ODBC DRIVER};Host=db1;Service=9088;Database=stores;Protocol=onsoctcp;");
}

}  // namespace
}  // namespace kx
