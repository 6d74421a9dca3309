#include "connect/pools/db_pools.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "engine/exec/diagnostics.hpp"

namespace kx {
namespace {

template <class Conn, class Open, class Ping>
std::expected<std::shared_ptr<FifoPool<Conn>>, std::string> open_pool(FifoPoolSettings settings, Open open,
                                                                       Ping ping) {
  auto pool = std::make_shared<FifoPool<Conn>>(settings, std::move(open), std::move(ping));
  if (auto first = pool->acquire(); !first) return std::unexpected(first.error());
  return pool;
}

FifoPoolSettings pool_settings(const PoolRequest& r) {
  FifoPoolSettings s;
  s.max_connections = std::max<std::uint32_t>(r.max_connections, 1);
  s.acquire_timeout = std::chrono::seconds(std::max<std::uint64_t>(r.acquire_timeout, 1));
  return s;
}

// Sleeps `seconds` unless the stop token fires first; false when stopped.
bool wait_or_stop(std::uint64_t seconds, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, std::chrono::seconds(seconds), [] { return false; });
}

}  // namespace

std::shared_ptr<ResourcePool> PoolHandle::base() const {
  return std::visit([](const auto& p) -> std::shared_ptr<ResourcePool> { return p; }, pool);
}

std::expected<std::shared_ptr<PgPool>, std::string> pg_pool_open(const std::string& url, FifoPoolSettings s) {
  auto timeout = s.acquire_timeout;
  auto names = std::make_shared<PgTypeNames>();
  return open_pool<PgConnection>(s,
                                 [url, timeout, names]() -> std::expected<std::unique_ptr<PgConnection>, std::string> {
                                   auto conn = pg_connect(url, timeout);
                                   if (conn) (*conn)->share_type_names(names);
                                   return conn;
                                 },
                                 [](PgConnection& c) { return c.ping(); });
}

std::expected<std::shared_ptr<MysqlPool>, std::string> mysql_pool_open(const std::string& url, FifoPoolSettings s) {
  auto timeout = s.acquire_timeout;
  return open_pool<MysqlConnection>(s, [url, timeout] { return mysql_connect(url, timeout); },
                                    [](MysqlConnection& c) { return c.ping(); });
}

std::expected<std::shared_ptr<SqlitePool>, std::string> sqlite_pool_open(const std::string& url, FifoPoolSettings s) {
  auto parsed = parse_sqlite_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->memory()) s.max_connections = 1;
  auto timeout = s.acquire_timeout;
  return open_pool<SqliteConnection>(s, [u = *parsed, timeout] { return sqlite_connect(u, timeout); },
                                     [](SqliteConnection&) { return true; });
}

std::expected<PoolHandle, std::string> open_resource_pool(const PoolRequest& r) {
  const std::string& d = r.dialect;
  auto settings = pool_settings(r);
  auto wrap = [](const char* what, auto opened) -> std::expected<PoolHandle, std::string> {
    if (!opened) return std::unexpected(fmt::format("{} connection failed: {}", what, opened.error()));
    return PoolHandle{std::move(*opened)};
  };
  if (d == "postgresql") return wrap("PostgreSQL", pg_pool_open(r.url, settings));
  if (d == "mysql") return wrap("MySQL", mysql_pool_open(r.url, settings));
  if (d == "sqlite") return wrap("SQLite", sqlite_pool_open(r.url, settings));
  if (d == "odbc" || d == "oracle" || d == "informix") {
    auto pool = odbc_connect(r.url, d, settings.acquire_timeout.count(), settings.max_connections);
    if (!pool) return std::unexpected(fmt::format("{}: {}", d, pool.error()));
    return PoolHandle{std::move(*pool)};
  }
  return std::unexpected(fmt::format("Dialect '{}' not supported", d));
}

std::expected<PoolHandle, std::string> resource_pool_get(ResourcePoolRegistry& registry, const std::string& key,
                                                         const PoolRequest& request) {
  auto as_handle = [](const std::shared_ptr<ResourcePool>& p) -> std::optional<PoolHandle> {
    if (auto x = std::dynamic_pointer_cast<PgPool>(p)) return PoolHandle{x};
    if (auto x = std::dynamic_pointer_cast<MysqlPool>(p)) return PoolHandle{x};
    if (auto x = std::dynamic_pointer_cast<SqlitePool>(p)) return PoolHandle{x};
    if (auto x = std::dynamic_pointer_cast<OdbcPool>(p)) return PoolHandle{x};
    return std::nullopt;
  };
  if (auto found = registry.find(key)) {
    if (auto h = as_handle(found)) {
      diag_line(fmt::format("[pool] REUSING existing connection for resource '{}'\n", key));
      return *h;
    }
  }
  auto opened = open_resource_pool(request);
  if (!opened) return std::unexpected(opened.error());
  auto base = opened->base();
  auto registered = registry.insert(key, base);
  if (registered != base) {
    if (auto h = as_handle(registered)) return *h;  // another node registered it meanwhile
  }
  diag_line(fmt::format("[pool] OPENING new connection for resource '{}'\n", key));
  return opened;
}

std::expected<PoolHandle, std::string> resource_pool_get_with_retry(ResourcePoolRegistry& registry,
                                                                    const std::string& key,
                                                                    const PoolRequest& request,
                                                                    const std::optional<RetryPolicy>& policy,
                                                                    const NodeIdentity& node, std::stop_token stop) {
  if (!policy) return resource_pool_get(registry, key, request);
  const std::uint32_t retries = policy->retry_count;
  for (std::uint32_t attempt = 0;; ++attempt) {
    auto got = resource_pool_get(registry, key, request);
    if (got) {
      if (attempt > 0)
        emit_node_log(node, node.label, "warn", 0,
                      fmt::format("Connection succeeded on attempt {} of {}", attempt + 1, retries + 1), "panel");
      return got;
    }
    if (attempt >= retries) {
      if (attempt > 0)
        emit_node_log(node, node.label, "warn", 0,
                      fmt::format("Connection failed after {} attempts: {}", attempt + 1, got.error()), "panel");
      return got;
    }
    std::string message = fmt::format("Resource unavailable ({}). Retrying {}/{} in {}s", got.error(), attempt + 1,
                                      retries, policy->retry_delay_sec);
    diag_line(fmt::format("[pool] resource '{}': {}\n", key, message));
    emit_node_log(node, node.label, "warn", 0, std::move(message), "panel");
    if (!wait_or_stop(policy->retry_delay_sec, stop)) return got;
  }
}

}  // namespace kx
