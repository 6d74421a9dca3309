/*
 * Puts four kinds of database behind one key lookup and one row write. Each lookup function binds
 * the key values the way its driver takes them, runs the query and turns the first cell into a
 * `Value`. Two store templates pair such a function with a row writer at compile time: one goes
 * through a pool, the other stays on a connection its caller holds. The factory functions pick the
 * pairing, and the store keeps the stop token that it hands to its calls.
 */
#include "connect/writes/master_key_store.hpp"

#include <limits>

#include <fmt/format.h>

#include "connect/sql/json_bind_text.hpp"
#include "connect/odbc/odbc_prepared.hpp"
#include "connect/odbc/odbc_write.hpp"
#include "connect/writes/row_writer.hpp"
#include "connect/writes/row_writers.hpp"
#include "engine/values/value_json.hpp"

namespace kx {
namespace {

std::unexpected<std::string> lookup_failed(const std::string& error) {
  return std::unexpected(fmt::format("identity map lookup failed: {}", error));
}

// The dialect decides the kind of each bind, and the order of `lookup.binds` is kept because the
// parameters are matched by position.
std::vector<BindValue> typed_binds(const KeyLookup& lookup, std::string_view dialect) {
  std::vector<BindValue> out;
  for (const Json& v : lookup.binds) out.push_back(bind_json_value(v, dialect));
  return out;
}

// A value for which `json_bind_text` gives no text leaves the bind as default constructed.
BindValue text_bind(const Json& v) {
  BindValue b;
  if (auto text = json_bind_text(v)) {
    b.kind = BindKind::text;
    b.text = std::move(*text);
  }
  return b;
}

// A PostgreSQL key cell: a row found counts even when its key reads as null.
std::expected<std::optional<Value>, std::string> pg_lookup(PgConnection& conn, const KeyLookup& lookup,
                                                           std::stop_token stop) {
  auto res = cancellable(stop, conn, [&] { return conn.exec_params(lookup.sql, typed_binds(lookup, "postgresql")); });
  if (!res) return lookup_failed(res.error());
  // No row is an empty optional, which makes the caller write the master row. A row whose key
  // reads as null returns a `Value` holding null instead, so the caller does not insert that row a
  // second time.
  if (PQntuples(res->get()) < 1 || PQnfields(res->get()) < 1) return std::nullopt;
  return json_to_value(pg_key_value_to_json(res->get(), 0, 0));
}

// Keeps "nothing found" apart from a found key: an empty cell stays empty and is never turned into
// a null `Value`.
std::optional<Value> found_cell(std::optional<Json> cell) {
  if (!cell) return std::nullopt;
  return json_to_value(std::move(*cell));
}

// MySQL binds every value as text.
std::expected<std::optional<Value>, std::string> mysql_lookup(MysqlConnection& conn, const KeyLookup& lookup,
                                                              std::stop_token stop) {
  std::vector<BindValue> binds;
  for (const Json& v : lookup.binds) binds.push_back(text_bind(v));
  auto cell = cancellable(stop, conn, [&] { return conn.query_key(lookup.sql, binds); });
  if (!cell) return lookup_failed(cell.error());
  return found_cell(std::move(*cell));
}

// SQLite binds a 64-bit integer as an integer, every other value as text.
std::expected<std::optional<Value>, std::string> sqlite_lookup(SqliteConnection& conn, const KeyLookup& lookup,
                                                               std::stop_token stop) {
  std::vector<BindValue> binds;
  for (const Json& v : lookup.binds) {
    // `is_number_integer` is also true for unsigned numbers, so those are compared with the signed
    // maximum before the conversion below. 42 is bound as an integer; 9223372036854775808 is one
    // too large and goes as text, as does 1.5.
    const bool fits = v.is_number_integer() &&
                      (!v.is_number_unsigned() || v.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max());
    if (!fits) {
      binds.push_back(text_bind(v));
      continue;
    }
    BindValue b;
    b.kind = BindKind::integer;
    b.i = v.get<std::int64_t>();
    binds.push_back(b);
  }
  auto cell = cancellable(stop, conn, [&] { return conn.query_key(lookup.sql, binds); });
  if (!cell) return lookup_failed(cell.error());
  return found_cell(std::move(*cell));
}

// The ODBC lookup reads the cell as text; its failures already name the lookup.
std::expected<std::optional<Value>, std::string> odbc_lookup(OdbcConnection& conn, const KeyLookup& lookup,
                                                             std::stop_token) {
  // The binds are passed on as JSON, so their conversion is left to the ODBC call.
  auto cell = odbc_lookup_value(conn, lookup.sql, lookup.binds);
  if (!cell) return std::unexpected(cell.error());
  return found_cell(std::move(*cell));
}

// Each lookup and each write takes a connection of its own from the pool.
template <class Conn, auto Lookup, auto Write>
class PoolStore : public MasterKeyStore {
public:
  PoolStore(std::shared_ptr<FifoPool<Conn>> pool, std::stop_token stop) : pool_(std::move(pool)), stop_(std::move(stop)) {}
  std::expected<std::optional<Value>, std::string> lookup(const KeyLookup& lookup) override {
    // The lease lasts until the lookup has returned. Failing to get a connection is reported as a
    // failed lookup, so the caller sees one kind of error text.
    auto lease = pool_->acquire(stop_);
    if (!lease) return lookup_failed(lease.error());
    return Lookup(**lease, lookup, stop_);
  }
  std::expected<DbWriteResult, std::string> write(WriteClock::time_point start, const DbWriteRequest& r) override {
    // The writer gets the pool itself, not a lease, and takes its connections on its own.
    return Write(start, pool_, r, stop_);
  }

private:
  // Shared ownership keeps the pool alive as long as the store.
  std::shared_ptr<FifoPool<Conn>> pool_;
  std::stop_token stop_;
};

// Gives the ODBC loop the four-argument form in which `HeldStore` calls its writer, so it can be
// passed as a template argument.
std::expected<DbWriteResult, std::string> odbc_write_held(WriteClock::time_point start, OdbcConnection& conn,
                                                          const DbWriteRequest& request, std::stop_token stop) {
  return odbc_write_loop(start, conn, request, std::move(stop));
}

// Every lookup and write on one connection inside an open transaction.
template <class Conn, auto Lookup, auto Write>
class HeldStore : public MasterKeyStore {
public:
  HeldStore(Conn& conn, std::stop_token stop) : conn_(conn), stop_(std::move(stop)) {}
  std::expected<std::optional<Value>, std::string> lookup(const KeyLookup& lookup) override {
    return Lookup(conn_, lookup, stop_);
  }
  std::expected<DbWriteResult, std::string> write(WriteClock::time_point start, const DbWriteRequest& r) override {
    return Write(start, conn_, r, stop_);
  }

private:
  // Borrowed: the caller's connection must outlive the store. Because lookups and writes share it,
  // a lookup sees master rows written earlier in the same transaction, before any commit.
  Conn& conn_;
  std::stop_token stop_;
};

}  // namespace

std::unique_ptr<MasterKeyStore> odbc_transaction_key_store(OdbcConnection& conn, std::stop_token stop) {
  return std::make_unique<HeldStore<OdbcConnection, odbc_lookup, odbc_write_held>>(conn, std::move(stop));
}

// `get_if` gives null for a pool of another kind, so the tests fall through to ODBC. The last
// `std::get` throws when the variant holds something else, so a new kind of pool needs its own
// branch before it.
std::unique_ptr<MasterKeyStore> pool_key_store(const PoolHandle& pool, std::stop_token stop) {
  if (auto* p = std::get_if<std::shared_ptr<PgPool>>(&pool.pool))
    return std::make_unique<PoolStore<PgConnection, pg_lookup, pg_write_rows>>(*p, stop);
  if (auto* p = std::get_if<std::shared_ptr<MysqlPool>>(&pool.pool))
    return std::make_unique<PoolStore<MysqlConnection, mysql_lookup, mysql_write_rows>>(*p, stop);
  if (auto* p = std::get_if<std::shared_ptr<SqlitePool>>(&pool.pool))
    return std::make_unique<PoolStore<SqliteConnection, sqlite_lookup, sqlite_write_rows>>(*p, stop);
  return std::make_unique<PoolStore<OdbcConnection, odbc_lookup, odbc_write_rows>>(
      std::get<std::shared_ptr<OdbcPool>>(pool.pool), stop);
}

std::unique_ptr<MasterKeyStore> pg_transaction_key_store(PgConnection& conn, std::stop_token stop) {
  // PostgreSQL refuses further statements in a transaction after one has failed, until a rollback.
  // Savepoints let a refused row be undone alone, so the rows after it can still be written.
  return std::make_unique<HeldStore<PgConnection, pg_lookup, pg_write_rows_savepoint>>(conn, std::move(stop));
}

}  // namespace kx
