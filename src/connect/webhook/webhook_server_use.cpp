/*
 * Counts the runs that use each server and asks the registry to stop one when its count is gone
 * and no keep mark holds it. Take and let-go calls must name the same ids: an id taken twice in
 * one list counts two and needs two releases.
 */
#include "connect/webhook/webhook_server_use.hpp"

#include <map>
#include <mutex>
#include <set>

#include "connect/webhook/webhook_registry.hpp"

namespace kx {
namespace {

struct ServerUse {
  std::mutex mutex;
  // A count never stays at 0: the entry is erased then, so presence alone means in use.
  std::map<std::string, std::size_t, std::less<>> runs;  // server id → runs using it
  std::set<std::string, std::less<>> kept;
};

ServerUse& server_use() {
  // Never deleted, so it remains usable while other static objects are destroyed at exit.
  static auto* use = new ServerUse;
  return *use;
}

// Under the lock: closes the server when nothing holds it open.
void close_if_unused(ServerUse& use, std::string_view server_id) {
  if (use.runs.contains(server_id) || use.kept.contains(server_id)) return;
  (void)webhook_registry_stop_idle(server_id);
}

}  // namespace

void webhook_servers_take(const std::vector<std::string>& server_ids) {
  ServerUse& use = server_use();
  std::lock_guard lock(use.mutex);
  for (const std::string& id : server_ids) ++use.runs[id];
}

void webhook_servers_let_go(const std::vector<std::string>& server_ids) {
  ServerUse& use = server_use();
  std::lock_guard lock(use.mutex);
  for (const std::string& id : server_ids) {
    auto it = use.runs.find(id);
    // An id without a count is skipped, which keeps the unsigned count from wrapping below 0.
    if (it == use.runs.end()) continue;
    if (--it->second == 0) use.runs.erase(it);
    close_if_unused(use, id);
  }
}

void webhook_server_keep(std::string_view server_id, bool keep) {
  ServerUse& use = server_use();
  std::lock_guard lock(use.mutex);
  if (keep) {
    use.kept.emplace(server_id);
    return;
  }
  // Removing the mark closes nothing by itself.
  if (auto it = use.kept.find(server_id); it != use.kept.end()) use.kept.erase(it);
}

}  // namespace kx
