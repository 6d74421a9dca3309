// The connection pools of the PostgreSQL, MySQL and SQLite clients (five connections by
// default, idle 600 s, lifetime 1800 s, ping before hand-out, first come first served,
// acquire bounded by the time-out), the ODBC pool for the ODBC dialects, and the shared
// handle of one resource in a lane run: opened by the first node that needs it,
// registered under the resource id and reused by every later node.
//
// Thread safety: every function may be called from any node task; the registry's lock is
// never held while a pool opens.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "connect/pools/fifo_pool.hpp"
#include "connect/mysql/mysql_client.hpp"
#include "connect/odbc/odbc_pool.hpp"
#include "connect/postgres/pg_client.hpp"
#include "connect/sqlite/sqlite_client.hpp"
#include "engine/exec/node_events.hpp"
#include "engine/exec/resource_pools.hpp"

namespace kx {

using PgPool = FifoPool<PgConnection>;
using MysqlPool = FifoPool<MysqlConnection>;
using SqlitePool = FifoPool<SqliteConnection>;

struct PoolHandle {
  std::variant<std::shared_ptr<PgPool>, std::shared_ptr<MysqlPool>, std::shared_ptr<SqlitePool>,
               std::shared_ptr<OdbcPool>>
      pool;
  std::shared_ptr<ResourcePool> base() const;
};

struct PoolRequest {
  std::string dialect;
  std::string url;
  std::uint64_t acquire_timeout = 30;
  std::uint32_t max_connections = 5;
};

// Each pool opens and tests its first connection before it is returned.
std::expected<std::shared_ptr<PgPool>, std::string> pg_pool_open(const std::string& url, FifoPoolSettings settings);
std::expected<std::shared_ptr<MysqlPool>, std::string> mysql_pool_open(const std::string& url,
                                                                        FifoPoolSettings settings);
// ":memory:" gives a pool of one connection (each connection would see its own database).
std::expected<std::shared_ptr<SqlitePool>, std::string> sqlite_pool_open(const std::string& url,
                                                                          FifoPoolSettings settings);

std::expected<PoolHandle, std::string> open_resource_pool(const PoolRequest& request);
std::expected<PoolHandle, std::string> resource_pool_get(ResourcePoolRegistry& registry, const std::string& key,
                                                         const PoolRequest& request);
// With a policy: retried `retry_count` times, `retry_delay_sec` apart, each retry and the
// outcome logged to the node's panel and to standard error. The stop token ends a wait.
std::expected<PoolHandle, std::string> resource_pool_get_with_retry(ResourcePoolRegistry& registry,
                                                                    const std::string& key,
                                                                    const PoolRequest& request,
                                                                    const std::optional<RetryPolicy>& policy,
                                                                    const NodeIdentity& node,
                                                                    std::stop_token stop = {});

}  // namespace kx
