// Watches the statements a lane node runs on one PostgreSQL connection for a wait on a
// lock that a member connection of the lane's own transaction groups holds. Such a
// wait never ends by itself: a group ends only after every node of its lane. Once the
// statement has waited `after`, the watch asks the server every second, over another
// connection of the node's pool, which sessions block it; when one is a member's, the
// statement is cancelled and `verdict` gives the error that names both nodes and the
// table; the group is marked failed, so it rolls back instead of the lane hanging.
//
// Thread safety: one watch per connection; the watch runs on a thread of its own and
// only cancels the statement from there (libpq's cancel request).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "connect/pools/db_pools.hpp"
#include "engine/exec/tx_registry.hpp"

namespace kx {

inline constexpr std::chrono::milliseconds kLaneLockWait{3000};

class LaneLockWatch {
public:
  // Watches nothing without a registry or when the lane declares no transaction.
  LaneLockWatch(std::shared_ptr<TxRegistry> registry, PgPool& pool, PgConnection& conn, std::string node_id,
                std::chrono::milliseconds after = kLaneLockWait);
  LaneLockWatch(const LaneLockWatch&) = delete;
  LaneLockWatch& operator=(const LaneLockWatch&) = delete;
  ~LaneLockWatch();

  // Stops the watch; the error to report when it cancelled the statement.
  std::optional<std::string> verdict();

private:
  void watch(std::stop_token stop);
  // The error and the group holding the lock.
  std::optional<std::pair<std::string, std::string>> blocked_by_member(PgConnection& probe);

  std::shared_ptr<TxRegistry> registry_;
  PgPool& pool_;
  PgConnection& conn_;
  std::string node_id_, server_;
  int backend_ = 0;
  std::chrono::milliseconds after_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<std::string> verdict_;
  std::jthread thread_;  // last: started once everything else is set
};

}  // namespace kx
