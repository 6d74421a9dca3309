/*
 * Keeps one process-wide table of key sets behind a single mutex; callers get copies, never
 * references, so nothing they hold changes under a later merge or clear.
 */
#include "engine/exec/memory_dedup.hpp"

#include <map>
#include <mutex>

namespace kx {

namespace {

struct DedupTable {
  std::mutex mutex;
  std::map<std::string, std::set<std::string>, std::less<>> sets;
};

DedupTable& dedup_table() {
  static DedupTable table;
  return table;
}

}  // namespace

std::set<std::string> memory_dedup_copy(const std::string& watch_key) {
  auto& table = dedup_table();
  std::lock_guard lock(table.mutex);
  auto it = table.sets.find(watch_key);
  return it == table.sets.end() ? std::set<std::string>{} : it->second;
}

void memory_dedup_merge(const std::string& watch_key, const std::vector<std::string>& keys) {
  auto& table = dedup_table();
  std::lock_guard lock(table.mutex);
  // Makes the entry even when the list of keys is empty; keys already present are left as they
  // are.
  auto& set = table.sets[watch_key];
  set.insert(keys.begin(), keys.end());
}

void clear_memory_dedup(const std::string& watch_key) {
  auto& table = dedup_table();
  std::lock_guard lock(table.mutex);
  table.sets.erase(watch_key);
}

}  // namespace kx
