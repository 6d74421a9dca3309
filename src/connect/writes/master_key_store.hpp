// Where a master-detail writer finds and writes master rows: the key lookup of a row
// already in the table and the one-row write that returns the generated key, on a
// resource's pool (each call takes a connection of its own) or on one PostgreSQL
// connection inside an open transaction. A store is used by one thread at a time; a stop
// of its stop token cancels the running statement.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "connect/pools/db_pools.hpp"
#include "connect/sql/db_request.hpp"
#include "connect/writes/sink_db_request.hpp"
#include "engine/values/value.hpp"

namespace kx {

class MasterKeyStore {
public:
  virtual ~MasterKeyStore() = default;
  // The key of the first row found, or none; failures read "identity map lookup failed: {}".
  virtual std::expected<std::optional<Value>, std::string> lookup(const KeyLookup& lookup) = 0;
  // The row writer's result, or its text unchanged.
  virtual std::expected<DbWriteResult, std::string> write(WriteClock::time_point start,
                                                          const DbWriteRequest& request) = 0;
};

// PostgreSQL, MySQL, SQLite or ODBC pool.
std::unique_ptr<MasterKeyStore> pool_key_store(const PoolHandle& pool, std::stop_token stop);
// The writes go through the savepoint writer; nothing is committed here.
std::unique_ptr<MasterKeyStore> pg_transaction_key_store(PgConnection& conn, std::stop_token stop);
// One ODBC connection with automatic commit off; nothing is committed here.
std::unique_ptr<MasterKeyStore> odbc_transaction_key_store(OdbcConnection& conn, std::stop_token stop);

}  // namespace kx
