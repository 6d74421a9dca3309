/*
 * Runs a background thread beside one connection's statements and cancels them when they wait on a
 * lock held by a member of the lane's own transactions. The thread sleeps for the grace period,
 * then compares the server's list of blocking sessions with the registry's lock holders once a
 * second. A match stores the error text, marks the group failed and cancels the statement, in that
 * order. `verdict` joins the thread before it reads the text, and the destructor goes through it
 * too.
 */
#include "nodes/db/lane_lock_watch.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "connect/postgres/pg_server_id.hpp"
#include "engine/text/ascii_text.hpp"

namespace kx {

LaneLockWatch::LaneLockWatch(std::shared_ptr<TxRegistry> registry, PgPool& pool, PgConnection& conn,
                             std::string node_id, std::chrono::milliseconds after)
    : registry_(std::move(registry)), pool_(pool), conn_(conn), node_id_(std::move(node_id)),
      server_(pg_server_text(pg_server_of(conn.raw()))), backend_(PQbackendPID(conn.raw())), after_(after) {
  // Without groups no thread starts, `thread_` is not joinable and `verdict` returns none at once.
  if (registry_ && registry_->has_groups()) thread_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

LaneLockWatch::~LaneLockWatch() { (void)verdict(); }

std::optional<std::string> LaneLockWatch::verdict() {
  // Join before taking the mutex, since the thread locks it too. After the first call nothing is
  // joinable, so further calls just return the stored text.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  return verdict_;
}

void LaneLockWatch::watch(std::stop_token stop) {
  auto pause = [&](std::chrono::milliseconds span) {
    std::unique_lock lock(mutex_);
    // The predicate is never true, so only the timeout or a stop request ends the wait; false
    // means stop.
    wake_.wait_for(lock, stop, span, [] { return false; });
    return !stop.stop_requested();
  };
  if (!pause(after_)) return;
  std::optional<PgPool::Lease> probe;
  do {
    std::vector<TxLockHolder> holders = registry_->lock_holders();
    const bool here = std::any_of(holders.begin(), holders.end(),
                                  [&](const TxLockHolder& h) { return h.server == server_ && h.session != backend_; });
    // In a do-while, `continue` jumps to the condition, so this path still pauses a second.
    if (!here) continue;  // no member on this server: nothing to ask it
    // The second connection is leased only once a member is on this server, then kept for later
    // rounds.
    if (!probe) {
      auto lease = pool_.acquire(stop);
      if (!lease) return;
      probe.emplace(std::move(*lease));
    }
    if (auto found = blocked_by_member(**probe)) {
      {
        std::lock_guard lock(mutex_);
        verdict_ = std::move(found->first);
      }
      // The group must not commit what the lane could not finish.
      registry_->with_group(found->second, [](TxGroup& group) { group.failed = true; });
      // Comes last, so the group is already marked failed when the node sees its statement end.
      conn_.cancel();
      return;
    }
  } while (pause(std::chrono::seconds(1)));
}

std::optional<std::pair<std::string, std::string>> LaneLockWatch::blocked_by_member(PgConnection& probe) {
  const BindValue pid{.kind = BindKind::text, .text = std::to_string(backend_)};
  auto rows = probe.exec_params(
      "SELECT b.pid, (SELECT l.relation::regclass::text FROM pg_locks l WHERE l.pid = $1::int AND NOT l.granted "
      "AND l.relation IS NOT NULL LIMIT 1) FROM unnest(pg_blocking_pids($1::int)) AS b(pid)",
      {pid});
  // A failed query counts as no finding; the next round asks again.
  if (!rows) return std::nullopt;
  // Read again: the holders may have changed while the server answered.
  const std::vector<TxLockHolder> holders = registry_->lock_holders();
  for (int i = 0; i < PQntuples(rows->get()); ++i) {
    const int blocker = std::atoi(PQgetvalue(rows->get(), i, 0));
    auto holder = std::find_if(holders.begin(), holders.end(),
                               [&](const TxLockHolder& h) { return h.server == server_ && h.session == blocker; });
    if (holder == holders.end()) continue;
    // The relation is NULL when the session waits for no table lock, as with a row held by another
    // transaction.
    const std::string table = PQgetisnull(rows->get(), i, 1) ? std::string("a row")
                                                              : fmt::format("table {}", PQgetvalue(rows->get(), i, 1));
    std::vector<std::string> nodes;
    for (const std::string& n : holder->nodes) nodes.push_back(fmt::format("'{}'", n));
    return std::pair{fmt::format(
        "node '{}' waited more than {} s for {}, locked by node {} in lane transaction '{}' of the same lane, which "
        "ends only after every node of the lane: the statement was cancelled",
        node_id_, std::chrono::duration_cast<std::chrono::seconds>(after_).count(), table,
        nodes.empty() ? std::string("(a member)") : join(nodes, ", "), holder->group), holder->group};
  }
  return std::nullopt;
}

}  // namespace kx
